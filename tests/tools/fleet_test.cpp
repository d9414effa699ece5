// Profiles, provisioning many bridges, traces and support reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "device/device_snapshot.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "i18n/string_table.h"
#include "tests/support/device_peer.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace r = registers;

namespace {

// The string table is opened once for all tests of the suite and closed after the last, while each
// test gets a new folder for its profiles and reports.
class Fleet : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }

    std::string PathOf(const char* name) { return (folder.Path() / name).string(); }

    // The profile of a bridge whose settings differ from the simulator's factory ones.
    std::string ExportedProfile() {
        SimProcess source({"--no-wire-timing", "--serial", "P1", "--mode", "master"});
        // These settings are 32 bits wide and span two registers. The commands set the low word
        // and rely on the high one being 0: uplink mode is in 80 and 81, so 3 in register 81 reads
        // as 3.
        source.Command("set 85 7");   // uplink frequency 869,525 MHz
        source.Command("set 89 77");  // gateway id 77
        source.Command("set 81 3");   // uplink mode DR 3
        const CliRun run = Cli({"export", source.Path(), "-o", PathOf("profile.json")});
        // ASSERT_EQ cannot be used in a function that returns a value. A failed export is recorded
        // here and the caller goes on with the path.
        EXPECT_EQ(run.code, 0) << run.err;
        return PathOf("profile.json");
    }

    // Calls Finish before counting, so the tests make this their last use of a bridge; WritesSoFar
    // counts without that. Both callers start the bridge with --log, as the count is taken from
    // its error output.
    static std::size_t Writes(SimProcess& bridge) {
        bridge.Finish();
        return WritesSoFar(bridge);
    }

    // The write requests the bridge has received so far.
    static std::size_t WritesSoFar(SimProcess& bridge) {
        return WriteRequestsIn(bridge.ErrorOutput());
    }

    // Reads the bridge through DeviceSnapshot and not through a command's output, so what a write
    // left behind is checked apart from what the tool printed. A failed read is recorded and the
    // snapshot is returned all the same.
    static DeviceSnapshot Read(const std::string& path, int station) {
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(path), 0, station), ReadOk) << path;
        return snapshot;
    }

    TempFolder folder;
};

// Repeats the values ExportedProfile gives its bridge, with master as mode 1, so the two have to
// be changed together.
bool HoldsExportedProfile(const DeviceSnapshot& s) {
    return s.rs485Mode == 1 && s.uplinkFrequency == 7 && s.gatewayId == 77 && s.uplinkMode == 3;
}

}  // namespace

TEST_F(Fleet, ExportThenApplyGivesAnotherBridgeTheSameSettings) {
    const std::string profile = ExportedProfile();
    const nlohmann::json document = nlohmann::json::parse(ReadText(profile));
    EXPECT_EQ(document["format"], "quillon-rs485-profile");
    EXPECT_EQ(document["lora"]["uplinkFrequency"]["text"], "869,525 Mhz, g3(125Khz)");
    EXPECT_EQ(document["rs485"]["mode"]["text"], "Master");
    EXPECT_EQ(document["device"]["serialNumber"], "P1");

    // A separate bridge for the dry run: it still has its own settings, so the table must show
    // changes, and its log must show that none was sent.
    SimProcess dry({"--no-wire-timing", "--log"});
    CliRun run = Cli({"apply", dry.Path(), profile, "--dry-run"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Gateway ID              1                           -> 77"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "Dry run: nothing written."));
    EXPECT_EQ(Writes(dry), 0u);

    SimProcess target({"--no-wire-timing", "--serial", "P2"});
    run = Cli({"apply", target.Path(), profile, "--new-station", "9", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The station came from the command line, so the bridge has to be addressed on 9 from here on.
    const DeviceSnapshot after = Read(target.Path(), 9);
    EXPECT_TRUE(HoldsExportedProfile(after));
    EXPECT_EQ(after.txPower, 8);  // a master transmits on the downlink one, 869,525 MHz: 20 dBm
    // Applied again: nothing left to change.
    run = Cli({"apply", target.Path(), profile, "--station", "9", "--yes"});
    EXPECT_TRUE(Has(run.out, "Nothing to change")) << run.out;
}

TEST_F(Fleet, EveryProfileErrorIsNamedAndNothingIsSent) {
    // With head in front, this is a valid profile that lacks only its last brace. The cases built
    // from it add that brace after swapping a part: cutting at "lora" leaves the rs485 half before
    // the cut and the lora half after it.
    const std::string good = R"("rs485": {"mode": {"code": 0}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 1}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 1})";
    const std::string head = R"({"format": "quillon-rs485-profile", "version": 1, )";
    struct Case {
        std::string profile;
        std::string message;
    };
    // The bad numbers lie one past their limit: mode 2 for 0 to 1, code 11 for 0 to 10, code 10
    // for 0 to 9, and 4294967296 for a 32-bit value, which would wrap to 0 if it were cut down.
    // The last case is well formed and fails on the firmware alone.
    const std::vector<Case> cases = {
        {"not json", "not a JSON document"},
        {R"({"format": "other", "version": 1})", "format must be \"quillon-rs485-profile\""},
        {R"({"format": "quillon-rs485-profile", "version": 2})", "version 2 is unknown"},
        {head + R"("lora": {}})", "missing field profile.rs485"},
        {head + good + R"(, "colour": "red"})", "unknown field profile.colour"},
        {head + R"("rs485": {"mode": {"code": 2}, "silentTime": null}, )" +
             good.substr(good.find("\"lora\"")) + "}",
         "rs485.mode.code 2 is not in its list: 0 (Slave) or 1 (Master)"},
        {head + R"("rs485": {"mode": {"code": 0}}, )" + good.substr(good.find("\"lora\"")) + "}",
         "missing field rs485.silentTime"},
        {head + good.substr(0, good.find("\"lora\"")) +
             R"("lora": {"uplinkMode": {"code": 11}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 1}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 1}})",
         "lora.uplinkMode.code 11 is not in its list: 0 to 10"},
        {head + good.substr(0, good.find("\"lora\"")) +
             R"("lora": {"uplinkMode": {"code": 1}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 10}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 1}})",
         "lora.uplinkFrequency.code 10 is not in its list: 0 to 9"},
        {head + good.substr(0, good.find("\"gatewayId\"")) + R"("gatewayId": 4294967296}})",
         "lora.gatewayId 4294967296 is not a number from 0 to 4294967295"},
        {head + good.substr(0, good.find("\"gatewayId\"")) + R"("gatewayId": "7"}})",
         "lora.gatewayId \"7\" is not a number"},
        {head + R"("rs485": {"mode": {"code": 0}, "silentTime": {"code": 1}}, )" +
             good.substr(good.find("\"lora\"")) + "}",
         "rs485.silentTime: this device's software 2.13 has no silent-time setting"},
    };
    for (const Case& c : cases) {
        // Each case needs its own bridge, because Writes finishes it. Version 2.13 matters to the
        // last case; the valid rs485 part avoids that refusal with a null silentTime.
        SimProcess bridge({"--no-wire-timing", "--software", "2.13", "--log"});
        WriteText(PathOf("bad.json"), c.profile);
        // With --yes, a missing confirmation cannot be the reason why nothing was written.
        const CliRun run = Cli({"apply", bridge.Path(), PathOf("bad.json"), "--yes"});
        // A profile that cannot be read is the script's own input (6); one that this bridge's
        // firmware cannot take is refused for the bridge (4).
        const bool firmware = Has(c.message, "software 2.13");
        EXPECT_EQ(run.code, firmware ? 4 : 6) << c.message;
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        EXPECT_EQ(Writes(bridge), 0u) << c.message;
    }
    // The port is no serial line either, yet the code is 6: the missing profile is reported ahead
    // of the port.
    EXPECT_EQ(Cli({"apply", "/dev/null", PathOf("missing.json")}).code, 6);
}

TEST_F(Fleet, ProvisionsSeveralPortsAtOnceWithDistinctStations) {
    const std::string profile = ExportedProfile();
    // The bridges are kept to the end of the test, since the second run talks to the first of them
    // again.
    std::vector<std::unique_ptr<SimProcess>> bridges;
    std::vector<std::string> arguments{"provision", profile,    "--assign-stations",
                                       "20-29",     "--report", PathOf("report.jsonl"),
                                       "--once",    "--yes"};
    for (int i = 0; i < 3; ++i) {
        bridges.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--no-wire-timing", "--serial", "S" + std::to_string(i)}));
        arguments.insert(arguments.end(), {"--port", bridges.back()->Path()});
    }
    const CliRun run = Cli(arguments);
    EXPECT_EQ(run.code, 0) << run.err;
    std::set<int> stations;
    std::string firstBridgeStation;
    std::ifstream report(PathOf("report.jsonl"));
    std::string line;
    while (std::getline(report, line)) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        if (entry.contains("claim")) {
            continue;  // the station about to be given, before the bridge is written
        }
        EXPECT_EQ(entry["outcome"], "done");
        stations.insert(entry["settingsAfter"]["station"].get<int>());
        // The test does not fix which bridge gets which station, so the one given to S0 is picked
        // out of the report for the second run.
        if (entry["serialNumber"] == "S0") {
            firstBridgeStation = std::to_string(entry["settingsAfter"]["station"].get<int>());
        }
        EXPECT_EQ(entry["settings"]["station"], 1);
        EXPECT_TRUE(entry.contains("durationMs") && entry.contains("time"));
    }
    // Being a set, it would be smaller than three if two bridges had been given the same station.
    // The lowest numbers of the range 20 to 29 are used first.
    EXPECT_EQ(stations, (std::set<int>{20, 21, 22}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Has(run.out, ": S" + std::to_string(i) + " station 1 -> ")) << run.out;
    }
    // A second run finds them in the report and leaves them alone.
    ASSERT_FALSE(firstBridgeStation.empty());
    // The same report file is passed again. The bridge has left station 1, so --station must name
    // the one it was given, or it would not answer.
    std::vector<std::string> again{
        "provision", profile,           "--report",  PathOf("report.jsonl"),
        "--once",    "--yes",           "--station", firstBridgeStation,
        "--port",    bridges[0]->Path()};
    const CliRun second = Cli(again);
    EXPECT_TRUE(Has(second.out, "was provisioned before")) << second.out;
}

TEST_F(Fleet, TraceShowsEveryExchange) {
    SimProcess bridge({"--no-wire-timing"});
    const CliRun run = Cli({"read", bridge.Path(), "--trace"});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.err, "station 1  read 108 from 0  answer after")) << run.err;
    // The request is a Modbus RTU frame: station 01, function 03 (read holding registers), start
    // 0000, count 006C, which is 108, then the CRC. The answer announces D8, or 216, bytes of
    // data: two for each of the 108 registers.
    EXPECT_TRUE(Has(run.err, "-> 01 03 00 00 00 6C 45 E7  <- 01 03 D8")) << run.err;
}

TEST_F(Fleet, ReportSaysWhatItFoundWhateverWorks) {
    SimProcess bridge({"--no-wire-timing"});
    CliRun run = Cli({"report", bridge.Path()});
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Has(run.out, std::string("Program:              quillon-cli ") + QUILLON_VERSION))
        << run.out;
    // The time with its offset from UTC, as history shows times.
    const std::regex time(
        "Time:                 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_search(run.out, time)) << run.out;
    EXPECT_TRUE(Has(run.out, "Serial line:          yes")) << run.out;
    EXPECT_TRUE(Has(run.out, "Serial number:          A123456")) << run.out;

    ASSERT_EQ(bridge.Command("fault silent"), "ok");
    run = Cli({"report", bridge.Path(), "-o", PathOf("report.txt")});
    // A silent device does not make the command fail: the failed exchange is itself what the
    // report has to say.
    EXPECT_EQ(run.code, 0);
    const std::string silent = ReadText(PathOf("report.txt"));
    EXPECT_TRUE(Has(silent, "no answer after")) << silent;
    EXPECT_TRUE(Has(silent, "Found: no valid answer from station 1")) << silent;

    // Busy: another process holds the port, and says so on a pipe once it does.
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    // The port is held by a child process so that the report has a pid to name that differs from
    // the test's own.
    const pid_t holder = fork();
    if (holder == 0) {
        XCRSDeviceConnection connection;
        connection.SetDevicePath(bridge.Path());
        const char opened = connection.Open(0) ? 'y' : 'n';
        (void)!write(held[1], &opened, 1);
        // The child keeps the connection, and with it the port, until a signal arrives.
        pause();
        // _exit keeps the child out of the rest of the test and out of the exit handlers it
        // inherited, which are the parent's to run.
        _exit(0);
    }
    ::close(held[1]);
    char opened = 0;
    // This blocks until the child has tried to open the port, so the report cannot start too
    // early. The parent has closed its own writing end, so a child that dies first gives 0 bytes
    // and a failure, not an endless wait.
    ASSERT_EQ(read(held[0], &opened, 1), 1);
    ::close(held[0]);
    ASSERT_EQ(opened, 'y');
    run = Cli({"report", bridge.Path()});
    // The child is ended and collected before the output is checked; the checks need only its
    // number.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(Has(run.out, "(pid " + std::to_string(holder) + ")")) << run.out;
    EXPECT_TRUE(Has(run.out, "in use by another program")) << run.out;

    // Nothing was created at this path. A missing port still has to give a report with its
    // conclusion.
    run = Cli({"report", PathOf("no-adapter")});
    EXPECT_TRUE(Has(run.out, "Device:               missing")) << run.out;
    EXPECT_TRUE(Has(run.out, "Found: ")) << run.out;
}
