// Provisioning's record and the write sequences under signals, kills, concurrent runs and hostile
// report files; the device's rules as every command applies them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/file_calls.h"
#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "device/register_map.h"
#include "i18n/string_table.h"
#include "tests/support/cli_process.h"
#include "tests/support/device_peer.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace r = registers;

namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for a condition that another process brings about.
template <typename Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

std::vector<nlohmann::json> ReportLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object()) {
            lines.push_back(entry);
        }
    }
    return lines;
}

// The outcome lines of a report, by serial number.
std::map<std::string, nlohmann::json> Outcomes(const std::string& path) {
    std::map<std::string, nlohmann::json> outcomes;
    for (const nlohmann::json& line : ReportLines(path)) {
        // An outcome line of this version, or of the first (a report it appended to).
        if ((line.contains("outcome") || line.contains("result")) &&
            line.value("serialNumber", nlohmann::json()).is_string()) {
            outcomes[line["serialNumber"].get<std::string>()] = line;
        }
    }
    return outcomes;
}

class Provisioning : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }

    std::string PathOf(const std::string& name) { return (folder.Path() / name).string(); }

    // A profile that changes every group of a factory-fresh simulated bridge: Master, uplink on
    // 869,525 MHz, gateway 77, uplink data rate 3.
    std::string Profile() {
        const std::string path = PathOf("profile.json");
        WriteText(path, R"({"format": "quillon-rs485-profile", "version": 1,
            "rs485": {"mode": {"code": 1}, "silentTime": null},
            "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                     "uplinkFrequency": {"code": 7}, "downlinkFrequency": {"code": 7},
                     "gatewayId": 77}})");
        return path;
    }

    static DeviceSnapshot Read(const std::string& path, int station, int expected = ReadOk) {
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(path), 0, station), expected) << path;
        return snapshot;
    }

    static bool HoldsProfile(const DeviceSnapshot& s) {
        return s.rs485Mode == 1 && s.uplinkFrequency == 7 && s.gatewayId == 77 &&
               s.uplinkMode == 3 && s.txPower == 8;
    }

    TempFolder folder;
};

}  // namespace

// A signal that lands between two requests of a write sequence waits for the whole sequence, its
// check and its report line; then the command ends with 128 + the signal's number.
TEST_F(Provisioning, StopSignalsNeverCutAWriteSequence) {
    const std::string profile = Profile();
    const std::string report = PathOf("report.jsonl");
    const auto holdsProfile = [](const DeviceSnapshot& s) { return HoldsProfile(s); };
    struct Case {
        const char* name;
        int signal;
        std::vector<std::string> arguments;  // PORT stands for the bridge's port
        std::size_t sequenceWrites;
        std::size_t signalAfter;  // write requests the bridge has seen when the signal is sent
        int stationAfter;
        std::function<bool(const DeviceSnapshot&)> holds;
        int then = 0;  // a second signal right after the first: the first names the exit
    };
    const std::vector<Case> cases = {
        // A profile: two LoRa writes, then power, silent time and the RS-485 block.
        {"apply",
         SIGINT,
         {"apply", "PORT", profile, "--new-station", "20", "--yes"},
         5,
         1,
         20,
         holdsProfile},
        {"apply",
         SIGQUIT,
         {"apply", "PORT", profile, "--new-station", "20", "--yes"},
         5,
         3,
         20,
         holdsProfile},
        {"provision",
         SIGTERM,
         {"provision", profile, "--port", "PORT", "--assign-stations", "20-29", "--report", report,
          "--yes"},
         5,
         2,
         20,
         holdsProfile},
        {"provision",
         SIGHUP,
         {"provision", profile, "--port", "PORT", "--assign-stations", "20-29", "--report", report,
          "--yes"},
         5,
         4,
         20,
         holdsProfile},
        {"write-lora",
         SIGINT,
         {"write-lora", "PORT", "--uplink-freq", "7", "--gateway-id", "77", "--yes"},
         2,
         1,
         1,
         [](const DeviceSnapshot& s) { return s.gatewayId == 77 && s.txPower == 8; }},
        {"write-rs485",
         SIGHUP,
         {"write-rs485", "PORT", "--new-station", "20", "--mode", "master", "--yes"},
         3,
         2,
         20,
         [](const DeviceSnapshot& s) { return s.rs485Mode == 1; }},
        {"apply",
         SIGINT,
         {"apply", "PORT", profile, "--new-station", "20", "--yes"},
         5,
         2,
         20,
         holdsProfile,
         SIGTERM},
        {"provision",
         SIGINT,
         {"provision", profile, "--port", "PORT", "--assign-stations", "20-29", "--report", report,
          "--yes"},
         5,
         2,
         20,
         holdsProfile,
         SIGTERM},
        {"write-lora",
         SIGUSR1,
         {"write-lora", "PORT", "--uplink-freq", "7", "--gateway-id", "77", "--yes"},
         2,
         1,
         1,
         [](const DeviceSnapshot& s) { return s.gatewayId == 77 && s.txPower == 8; }},
        {"apply",
         SIGALRM,
         {"apply", "PORT", profile, "--new-station", "20", "--yes"},
         5,
         2,
         20,
         holdsProfile},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + " " + std::to_string(c.signal);
        std::filesystem::remove(report);
        // At 9600 baud with a slow turnaround each exchange takes about 100 ms.
        SimProcess bridge({"--turnaround", "40", "--log", "--serial", "H1"});
        std::vector<std::string> arguments = c.arguments;
        std::replace(arguments.begin(), arguments.end(), std::string("PORT"), bridge.Path());
        CliProcess cli(arguments);
        ASSERT_TRUE(Eventually([&] {
            return WriteRequestsIn(bridge.ErrorOutput()) >= c.signalAfter;
        })) << name
            << bridge.ErrorOutput();
        const std::size_t writesAtSignal = WriteRequestsIn(bridge.ErrorOutput());
        cli.Signal(c.signal);
        if (c.then != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cli.Signal(c.then);
        }
        EXPECT_EQ(cli.Wait(), 128 + c.signal) << name << cli.Err();
        // The signal landed in the middle of the sequence, and the sequence went on.
        EXPECT_LT(writesAtSignal, c.sequenceWrites) << name;
        EXPECT_EQ(WriteRequestsIn(bridge.ErrorOutput()), c.sequenceWrites) << name;
        EXPECT_TRUE(c.holds(Read(bridge.Path(), c.stationAfter))) << name;
        EXPECT_TRUE(Has(cli.Err(), "stopped by")) << name << cli.Err();
        if (std::string(c.name) == "provision") {
            const auto outcomes = Outcomes(report);
            ASSERT_EQ(outcomes.count("H1"), 1u) << name;
            EXPECT_EQ(outcomes.at("H1")["outcome"], "done") << name;
            EXPECT_EQ(outcomes.at("H1")["settingsAfter"]["station"], 20) << name;
            EXPECT_TRUE(Has(cli.Out(), "1 done, 0 failed")) << cli.Out();
        }
    }
}

// A closed output (`| head`) ends provisioning after the bridge under way, never in its middle.
TEST_F(Provisioning, AClosedOutputEndsTheRunAfterTheBridge) {
    const std::string profile = Profile();
    const std::string report = PathOf("report.jsonl");
    SimProcess bridge({"--no-wire-timing", "--serial", "P1"});
    CliProcess cli({"provision", profile, "--port", bridge.Path(), "--report", report, "--yes"},
                   std::nullopt, CliProcess::Output::ClosedPipe);
    // The bridge is whole and recorded; that nobody read the output is said and is a failure.
    EXPECT_EQ(cli.Wait(), 5) << cli.Err();
    EXPECT_EQ(Outcomes(report).at("P1")["outcome"], "done");
}

// A bridge written whose outcome the report cannot take (a full disk after its claim) is named in
// the summary, which agrees with the exit code.
TEST_F(Provisioning, ABridgeWhoseOutcomeWasNotRecordedIsNamed) {
    const std::string profile = Profile();
    const std::string report = PathOf("report.jsonl");
    SimProcess bridge({"--no-wire-timing", "--serial", "P2"});
    // Room for the claim's line (about 130 bytes) and the output, not for the outcome's (1 KB);
    // no backup fits either, so the write is told to go without one.
    CliProcess cli({"provision", profile, "--port", bridge.Path(), "--report", report, "--once",
                    "--yes", "--no-backup"},
                   std::nullopt, CliProcess::Output::File, "", 600);
    EXPECT_EQ(cli.Wait(), 2) << cli.Err();
    EXPECT_TRUE(HoldsProfile(Read(bridge.Path(), 1)));
    EXPECT_TRUE(cli.Out().find(": 1 done, 0 failed, 0 left alone; not recorded in the report: "
                               "P2\n") != std::string::npos)
        << cli.Out();
    EXPECT_TRUE(cli.Err().find("the outcome of P2 on ") != std::string::npos) << cli.Err();
    EXPECT_TRUE(Outcomes(report).empty());
}

// A bridge whose write fails part way is read back: its line holds what it holds, with the warning
// when its power no longer matches its transmitting frequency.
TEST_F(Provisioning, AFailedBridgeIsReadBackAndRecorded) {
    const std::string profile = Profile();
    DevicePeer refusing;
    refusing.Set(r::kSoftwareVersion, 0x020E);
    refusing.Set32(r::kRs485Station, 1);
    refusing.Set32(r::kTxPower, 2);
    refusing.RejectWritesTo(r::kTxPower, 4);
    const std::string report = PathOf("report.jsonl");
    const CliRun run = Cli(
        {"provision", profile, "--port", refusing.Path(), "--report", report, "--once", "--yes"});
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    const nlohmann::json line = Outcomes(report).begin()->second;
    EXPECT_EQ(line["format"], "quillon-rs485-report");
    EXPECT_EQ(line["version"], 2);
    EXPECT_EQ(line["outcome"], "failed") << line;
    EXPECT_EQ(line["problem"].get<std::string>().rfind("the write failed part way", 0), 0u) << line;
    EXPECT_EQ(line["settingsAfter"]["uplinkFrequency"]["code"], 7);
    EXPECT_EQ(line["settingsAfter"]["txPower"]["code"], 2);
    EXPECT_TRUE(line.contains("warning")) << line;
    EXPECT_TRUE(Has(run.err, "does not match the frequency")) << run.err;
    EXPECT_TRUE(Has(run.out, "0 done, 1 failed")) << run.out;
}

// Killed after the bridge was written but before its outcome line: the claim keeps the station,
// the next run names it and gives the next bridge the next station.
TEST_F(Provisioning, AKillAfterTheWriteLeavesTheStationClaimed) {
    const std::string profile = Profile();
    const std::string report = PathOf("report.jsonl");
    {
        SimProcess bridge({"--turnaround", "40", "--log", "--serial", "K1"});
        CliProcess cli({"provision", profile, "--port", bridge.Path(), "--assign-stations", "20-29",
                        "--report", report, "--yes"});
        ASSERT_TRUE(Eventually([&] { return WriteRequestsIn(bridge.ErrorOutput()) == 5; }));
        cli.Signal(SIGKILL);
        EXPECT_EQ(cli.Wait(), 128 + SIGKILL);
        EXPECT_EQ(Outcomes(report).count("K1"), 0u) << ReadText(report);
    }
    SimProcess next({"--no-wire-timing", "--serial", "K2"});
    const CliRun run = Cli({"provision", profile, "--port", next.Path(), "--assign-stations",
                            "20-29", "--report", report, "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "K1 was being given station 20")) << run.err;
    EXPECT_TRUE(Has(run.err, "station 20 stays taken")) << run.err;
    EXPECT_EQ(Outcomes(report).at("K2")["settingsAfter"]["station"], 21);
}

// With --again a run does not skip bridges the report lists, so only the claim under the report's
// lock, made after reading what the other run appended, keeps the stations apart.
TEST_F(Provisioning, TwoProvisionersOnOneReportNeverShareAStation) {
    const std::string profile = Profile();
    for (const bool again : {false, true}) {
        const std::string report = PathOf(again ? "again.jsonl" : "report.jsonl");
        std::vector<std::unique_ptr<SimProcess>> bridges;
        std::vector<std::unique_ptr<CliProcess>> runs;
        for (int run = 0; run < 2; ++run) {
            std::vector<std::string> arguments{"provision", profile,    "--assign-stations",
                                               "20-40",     "--report", report,
                                               "--once",    "--yes"};
            if (again) {
                arguments.push_back("--again");
            }
            for (int i = 0; i < 3; ++i) {
                bridges.push_back(std::make_unique<SimProcess>(
                    std::vector<std::string>{"--no-wire-timing", "--serial",
                                             "T" + std::to_string(run) + std::to_string(i)}));
                arguments.insert(arguments.end(), {"--port", bridges.back()->Path()});
            }
            runs.push_back(std::make_unique<CliProcess>(arguments));
        }
        for (const auto& run : runs) {
            EXPECT_EQ(run->Wait(), 0) << run->Err();
        }
        std::set<int> stations;
        const auto outcomes = Outcomes(report);
        for (const auto& [serial, line] : outcomes) {
            EXPECT_EQ(line["outcome"], "done") << serial;
            stations.insert(line["settingsAfter"]["station"].get<int>());
        }
        EXPECT_EQ(outcomes.size(), 6u);
        EXPECT_EQ(stations.size(), 6u) << "again " << again << "\n" << ReadText(report);
    }
}

// Two runs given the same port: the second leaves it to the first, which does the work.
TEST_F(Provisioning, TwoRunsOnOnePortNeverBothWriteItsBridge) {
    const std::string profile = Profile();
    SimProcess bridge({"--no-wire-timing", "--serial", "Z1"});
    CliProcess first(
        {"provision", profile, "--port", bridge.Path(), "--report", PathOf("a.jsonl"), "--yes"});
    // The first holds the port once its report lists the bridge.
    for (int wait = 0; wait < 100 && ReadText(PathOf("a.jsonl")).find("Z1") == std::string::npos;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const CliRun second = Cli({"provision", profile, "--port", bridge.Path(), "--report",
                               PathOf("b.jsonl"), "--once", "--yes"});
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(), 128 + SIGINT) << first.Err();
    EXPECT_NE(second.code, 0);
    EXPECT_TRUE(Has(second.err, "another provisioning run works on this port")) << second.err;
    EXPECT_EQ(ReadText(PathOf("b.jsonl")), "");

    // Without a session's runtime folder (su, ssh) the lock is in the user's state folder, never
    // among the settings.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> kept =
        runtime ? std::optional<std::string>(runtime) : std::nullopt;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
    setenv("XDG_STATE_HOME", PathOf("state").c_str(), 1);
    const CliRun alone = Cli({"provision", profile, "--port", bridge.Path(), "--report",
                              PathOf("c.jsonl"), "--once", "--yes"});
    kept ? setenv("XDG_RUNTIME_DIR", kept->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(alone.code, 0) << alone.err;
    const std::filesystem::path locks = PathOf("state") + "/Tarvel/QuillonRS485/locks";
    EXPECT_TRUE(std::filesystem::is_directory(locks));
    EXPECT_FALSE(std::filesystem::exists(PathOf("config") + "/Tarvel/QuillonRS485"));
}

// A report that cannot be used stops the run before any bridge is touched (exit 5); damaged lines
// are skipped with their number.
TEST_F(Provisioning, TheReportIsCheckedBeforeAnyBridgeIsTouched) {
    const std::string profile = Profile();
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
    std::filesystem::permissions(profile, std::filesystem::perms(0644));
    std::filesystem::create_directory(PathOf("read-only"));
    std::filesystem::permissions(PathOf("read-only"), std::filesystem::perms(0555));
    std::filesystem::create_directory(PathOf("a-folder"));
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    // What /proc/self/fd/1 leads to when standard output is a pipe.
    std::filesystem::create_symlink("pipe:[4026532]", PathOf("pipe-link"));
    struct Case {
        const char* name;
        std::string report;
        bool unprivileged;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing folder", PathOf("missing/report.jsonl"), false, "No such file or directory"},
        {"read-only folder", PathOf("read-only/report.jsonl"), true, "Permission denied"},
        {"a folder", PathOf("a-folder"), false, "not a file"},
        {"a FIFO", PathOf("fifo"), false, "not a file"},
        {"/dev/zero", "/dev/zero", false, "not a file"},
        {"standard input, a device", "/dev/stdin", false, "not a file"},
        {"a link to a pipe", PathOf("pipe-link"), false, "leads nowhere"},
    };
    for (const Case& c : cases) {
        SimProcess bridge({"--no-wire-timing", "--log"});
        // The simulator's port is root's; an ordinary user never gets that far.
        CliProcess cli(
            {"provision", profile, "--port", bridge.Path(), "--report", c.report, "--once",
             "--yes"},
            c.unprivileged && geteuid() == 0 ? std::optional(UnprivilegedUser()) : std::nullopt);
        EXPECT_EQ(cli.Wait(), 5) << c.name << cli.Err();
        EXPECT_TRUE(Has(cli.Err(), c.message)) << c.name << cli.Err();
        bridge.Finish();
        EXPECT_EQ(WriteRequestsIn(bridge.ErrorOutput()), 0u) << c.name;
    }

    // Damaged lines: skipped, named, and their stations never trusted.
    const std::string report = PathOf("damaged.jsonl");
    WriteText(report,
              "{\"result\":5}\n"
              "not json\n"
              "{\"serialNumber\":\"X\",\"result\":\"done\",\"after\":{\"station\":1e300}}\n"
              "{\"serialNumber\":\"Y\",\"claim\":-3}\n"
              "{\"serialNumber\":\"Z\",\"result\":\"done\",\"after\":{\"station\":20}}\n" +
                  std::string(70000, 'x') + "\n");
    SimProcess bridge({"--no-wire-timing", "--serial", "D1"});
    const CliRun run = Cli({"provision", profile, "--port", bridge.Path(), "--assign-stations",
                            "20-29", "--report", report, "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    for (const char* line : {"line 1 is damaged", "line 2 is damaged", "line 3 is damaged",
                             "line 4 is damaged", "line 6 is damaged"}) {
        EXPECT_TRUE(Has(run.err, line)) << line << run.err;
    }
    EXPECT_EQ(Outcomes(report).at("D1")["settingsAfter"]["station"], 21);
}

// A second run gives the next free station; a bridge with only a failed line is provisioned again.
TEST_F(Provisioning, ASecondRunGoesOnFromTheReport) {
    const std::string profile = Profile();
    const std::string report = PathOf("report.jsonl");
    WriteText(report, R"({"serialNumber":"A1","claim":20})"
                      "\n"
                      R"({"serialNumber":"A1","result":"done","after":{"station":20}})"
                      "\n"
                      R"({"serialNumber":"F1","claim":21})"
                      "\n"
                      R"({"serialNumber":"F1","result":"failed: unplugged","after":null})"
                      "\n");
    SimProcess failedBefore({"--no-wire-timing", "--serial", "F1"});
    const CliRun run = Cli({"provision", profile, "--port", failedBefore.Path(),
                            "--assign-stations", "20-29", "--report", report, "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    // Station 21 was claimed by the failed attempt and may be held by that bridge: never reused.
    EXPECT_EQ(Outcomes(report).at("F1")["outcome"], "done");
    EXPECT_EQ(Outcomes(report).at("F1")["settingsAfter"]["station"], 22);
}

// Each claim and each outcome line reaches the disk: the claim before the bridge's first write
// request, the outcome after its last.
TEST_F(Provisioning, TheClaimIsSyncedBeforeTheBridgeIsWritten) {
    const std::string profile = Profile();
    static DevicePeer* peer = nullptr;
    static std::vector<std::size_t> writesAtSync;
    static std::string report;
    report = PathOf("report.jsonl");
    DevicePeer bridge;
    bridge.Set(r::kSoftwareVersion, 0x020E);
    bridge.Set32(r::kRs485Station, 1);
    peer = &bridge;
    writesAtSync.clear();
    TheFileCalls().fsync = [](int fd) {
        // The report's own syncs; the backup of the bridge is synced as well, by other rules.
        struct stat synced {};
        struct stat reportFile {};
        if (fstat(fd, &synced) != 0 || stat(report.c_str(), &reportFile) != 0 ||
            synced.st_ino != reportFile.st_ino || synced.st_dev != reportFile.st_dev) {
            return ::fsync(fd);
        }
        std::size_t writes = 0;
        for (const auto& request : peer->Requests()) {
            writes += request[1] == 0x10 ? 1 : 0;
        }
        writesAtSync.push_back(writes);
        return ::fsync(fd);
    };
    // The peer answers on station 1 whatever it is given: the bridge keeps its station.
    const CliRun run =
        Cli({"provision", profile, "--port", bridge.Path(), "--report", report, "--once", "--yes"});
    TheFileCalls() = SystemFileCalls();
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(writesAtSync, (std::vector<std::size_t>{0, 5}));
}

// Only the mode changes: the power that follows the new transmitting frequency shows in the plan,
// ends in the device and in the report.
TEST_F(Provisioning, AModeOnlyProfileShowsAndRecordsThePower) {
    // A Slave on the uplink's 869,525 MHz at 20 dBm; as a Master it transmits on 865,2 MHz.
    const std::vector<std::string> slave{"--no-wire-timing", "--serial", "M1"};
    const std::string profile = PathOf("master.json");
    WriteText(profile, R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 1}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 7}, "downlinkFrequency": {"code": 1},
                 "gatewayId": 1}})");
    SimProcess bridge(slave);
    bridge.Command("set 85 7");
    bridge.Command("set 87 1");
    bridge.Command("set 103 8");
    CliRun run = Cli({"apply", bridge.Path(), profile, "--dry-run"});
    EXPECT_TRUE(Has(run.out, "20 dBm                      -> 14 dBm")) << run.out;
    run = Cli({"provision", profile, "--port", bridge.Path(), "--report", PathOf("r.jsonl"),
               "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Read(bridge.Path(), 1).txPower, 2);
    const nlohmann::json line = Outcomes(PathOf("r.jsonl")).at("M1");
    EXPECT_EQ(line["settings"]["txPower"]["code"], 8);
    EXPECT_EQ(line["settingsAfter"]["txPower"]["code"], 2);
    EXPECT_EQ(line["settingsAfter"]["txPower"]["text"], "14 dBm");
    EXPECT_TRUE(line["settingsAfter"].contains("syncId"));
}

// Whatever a read-out accepts, export writes and apply gives back: every LoRa code at 0 and at
// its highest.
TEST_F(Provisioning, EveryCodeAReadOutAcceptsMakesTheRoundTrip) {
    struct Case {
        int dataRate;
        int frequency;
        const char* frequencyText;
    };
    for (const Case& c : {Case{0, 0, "865,1 Mhz, g(125Khz)"}, Case{10, 9, "915 Mhz, g(US Band)"}}) {
        const std::string name = "codes " + std::to_string(c.dataRate);
        SimProcess source({"--no-wire-timing"});
        for (const int reg : {81, 83}) {
            source.Command("set " + std::to_string(reg) + " " + std::to_string(c.dataRate));
        }
        for (const int reg : {85, 87}) {
            source.Command("set " + std::to_string(reg) + " " + std::to_string(c.frequency));
        }
        CliRun run = Cli({"read", source.Path()});
        EXPECT_EQ(run.code, 0) << name << run.err;
        EXPECT_TRUE(Has(run.out, c.frequencyText)) << name << run.out;
        const std::string profile = PathOf("p.json");
        run = Cli({"export", source.Path(), "-o", profile});
        ASSERT_EQ(run.code, 0) << name << run.err;
        const nlohmann::json document = nlohmann::json::parse(ReadText(profile));
        EXPECT_EQ(document["lora"]["downlinkMode"]["code"], c.dataRate) << name;
        EXPECT_EQ(document["lora"]["uplinkFrequency"]["text"], c.frequencyText) << name;

        SimProcess target({"--no-wire-timing"});
        run = Cli({"apply", target.Path(), profile, "--yes"});
        EXPECT_EQ(run.code, 0) << name << run.out << run.err;
        const DeviceSnapshot after = Read(target.Path(), 1);
        EXPECT_EQ(after.uplinkMode, c.dataRate) << name;
        EXPECT_EQ(after.downlinkMode, c.dataRate) << name;
        EXPECT_EQ(after.uplinkFrequency, c.frequency) << name;
        EXPECT_EQ(after.downlinkFrequency, c.frequency) << name;
    }
    // What no profile can give a device is refused at export, naming the field.
    SimProcess odd({"--no-wire-timing"});
    odd.Command("set 107 5");  // an answer in silent time that is neither no nor yes
    const CliRun run = Cli({"export", odd.Path(), "-o", PathOf("odd.json")});
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(Has(run.err, "rs485.silentTime.code 5")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("odd.json")));
}

// A device that acknowledges every write but keeps one old value: the check after the write
// catches it on every command, says what the device holds, and the history records it.
TEST_F(Provisioning, TheCheckAfterAWriteComparesEveryValue) {
    const std::string profile = Profile();
    struct Case {
        std::vector<std::string> arguments;
        int kept;
        const char* row;
    };
    const Case cases[] = {
        {{"apply", "PORT", profile, "--yes"},
         r::kGatewayId,
         "Gateway ID              77                          -> 1"},
        {{"write-lora", "PORT", "--gateway-id", "77", "--yes"},
         r::kGatewayId,
         "Gateway ID              77                          -> 1"},
        {{"write-rs485", "PORT", "--mode", "master", "--yes"},
         r::kRs485Mode,
         "Operating mode          Master                      -> Slave"},
    };
    std::uint16_t serial = 40;
    for (const Case& c : cases) {
        DevicePeer stubborn;
        stubborn.Set(r::kSerialNumber + 2, ++serial);
        stubborn.Set(r::kSoftwareVersion, 0x020E);
        stubborn.Set32(r::kRs485Station, 1);
        stubborn.Set32(r::kGatewayId, 1);
        stubborn.KeepThroughWrites(c.kept);
        std::vector<std::string> arguments = c.arguments;
        arguments[1] = stubborn.Path();
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 2) << arguments[0] << run.out;
        EXPECT_TRUE(Has(run.err, "the device holds other values")) << run.err;
        EXPECT_TRUE(Has(run.err, c.row)) << run.err;
        EXPECT_FALSE(Has(run.out, "Applied") || Has(run.out, "Written")) << run.out;
        const CliRun history = Cli({"history", " " + std::to_string(serial), "--json"});
        EXPECT_TRUE(Has(history.out, "\"outcome\": \"other values\"")) << history.out;
    }
}

// A port path that is not UTF-8 is carried escaped, in messages and in the report.
TEST_F(Provisioning, APortPathThatIsNotUtf8NeverCrashes) {
    const std::string profile = Profile();
    SimProcess bridge({"--no-wire-timing", "--serial", "U1"});
    const std::string port = PathOf("port-\xFF\xFE");
    std::filesystem::create_symlink(bridge.Path(), port);
    const CliRun run = Cli(
        {"provision", profile, "--port", port, "--report", PathOf("r.jsonl"), "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(
        Has(Outcomes(PathOf("r.jsonl")).at("U1")["port"].get<std::string>(), "port-\\xFF\\xFE"));
    EXPECT_TRUE(Has(run.out, "port-\\xFF\\xFE: U1 station 1 -> 1")) << run.out;
}

// The serial number reads the same in a read-out, a scan and a report, with or without a prefix.
TEST_F(Provisioning, TheSerialNumberHasOneText) {
    const std::string profile = Profile();
    struct Case {
        std::uint16_t prefix;
        const char16_t* text;
        const char* utf8;
    };
    for (const Case& c :
         {Case{0x00D1, u"\u00D1100004", "\u00D1100004"}, Case{0, u" 100004", " 100004"}}) {
        DevicePeer bridge;
        bridge.Set(r::kSerialPrefix, c.prefix);
        bridge.Set32(r::kSerialNumber + 1, 100004);
        bridge.Set(r::kSoftwareVersion, 0x020E);
        bridge.Set32(r::kRs485Station, 1);
        EXPECT_EQ(Read(bridge.Path(), 1).serialNumber, XCStringW(c.text));

        std::vector<FoundDevice> found;
        DeviceScan scan;
        ScanPlan plan;
        plan.lines = {0};
        plan.stations = {1};
        scan.Run({DevicePort(std::filesystem::path(bridge.Path()))}, plan,
                 {{}, [&](const FoundDevice& device) { found.push_back(device); }, {}, {}, {}, {}});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].serialNumber, XCStringW(c.text));

        const CliRun run = Cli({"provision", profile, "--port", bridge.Path(), "--report",
                                PathOf("serials.jsonl"), "--once", "--yes", "--again"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Outcomes(PathOf("serials.jsonl")).count(c.utf8), 1u)
            << ReadText(PathOf("serials.jsonl"));
    }
}
