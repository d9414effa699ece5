// The audit of a site: every bridge on its ports against a profile, or against the provisioning
// report that configured it; nothing written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "device/register_map.h"
#include "i18n/string_table.h"
#include "tests/support/device_peer.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace r = registers;

namespace {

// Runs the check command through Cli and compares its exit code, text and JSON lines with bridges
// whose state the test has set up itself. The fixture writes a profile into a temporary folder and
// can load a DevicePeer with register values that match it, so that a test can then make one
// bridge depart from it. Other tests use SimProcess bridges, which are provisioned, changed by
// further commands, or told to fall silent. Request counts taken around an audit show that it
// wrote nothing. The string table has to be open while the tests run, so it is opened once for the
// suite and closed after the last test.
class Check : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }

    // Only builds the path and creates nothing, which is why names such as "unplugged" and
    // "no-such-tty" can stand for ports that cannot be opened.
    std::string PathOf(const char* name) { return (folder.Path() / name).string(); }

    // The profile of a factory-fresh bridge (a Slave, gateway id 1), with `gatewayId`.
    std::string Profile(int gatewayId) {
        // The file name is fixed, so a second call within one test would replace the first
        // profile. The id is spliced in before the two closing braces: 77 makes the text end in
        // "gatewayId": 77}}.
        const std::string path = PathOf("site.json");
        WriteText(path, R"({"format": "quillon-rs485-profile", "version": 1,
            "rs485": {"mode": {"code": 0}, "silentTime": null},
            "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                     "uplinkFrequency": {"code": 3}, "downlinkFrequency": {"code": 7},
                     "gatewayId": )" +
                            std::to_string(gatewayId) + "}}");
        return path;
    }

    // Mode, uplink, downlink and frequency codes repeat those in Profile, so a bridge given the
    // same gateway id compares as same. Change one side and the other must follow.
    static void Configure(DevicePeer& bridge, std::uint16_t serial, std::uint32_t gatewayId) {
        // Only this one register of the serial number is set, and the tests expect 11 to be shown
        // as " 11", with a leading space.
        bridge.Set(r::kSerialNumber + 2, serial);
        bridge.Set(r::kSoftwareVersion, 0x020E);
        bridge.Set32(r::kRs485Station, 1);
        bridge.Set32(r::kRs485Mode, 0);
        bridge.Set32(r::kUplinkMode, 5);
        bridge.Set32(r::kDownlinkMode, 5);
        bridge.Set32(r::kUplinkFrequency, 3);
        bridge.Set32(r::kDownlinkFrequency, 7);
        // The profile does not mention txPower, so this value must not turn up among the
        // differences.
        bridge.Set32(r::kTxPower, 2);
        bridge.Set32(r::kGatewayId, gatewayId);
    }

    // Takes output with one JSON value to a line. The parser throws on a blank line or plain text,
    // so a stray message on standard output fails the test instead of being skipped.
    static std::vector<nlohmann::json> JsonLines(const std::string& text) {
        std::vector<nlohmann::json> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // GoogleTest builds a new fixture for each test, so files written by one test are not seen by
    // another.
    TempFolder folder;
};

}  // namespace

// Every port is read at once; each bridge is one line, same or differs with what the profile
// has and what the bridge holds; the exit code says the worst; no request writes.
TEST_F(Check, EachBridgeIsComparedAndNothingIsWritten) {
    const std::string profile = Profile(1);
    DevicePeer same;
    Configure(same, 11, 1);
    DevicePeer other;
    Configure(other, 12, 42);
    DevicePeer elsewhere(2);  // answers on station 2 alone
    Configure(elsewhere, 13, 1);
    // The fragments in said are looked for anywhere in standard output, so they do not fix the
    // order in which the ports are reported.
    struct Case {
        std::vector<std::string> ports;
        int code;
        std::vector<std::string> said;
    };
    // The first bridge matches throughout, so the added port decides the code: gateway id 42
    // against 1 gives 7, and silence on station 1 gives 2. In the last case the unopened port
    // turns 7 into 1, yet the two bridges that were read are still counted.
    const Case cases[] = {
        {{same.Path()}, 0, {" 11 on ", "station 1 at 9600, 8, N, 1: same", "1 same, 0 differ"}},
        {{same.Path(), other.Path()},
         7,
         {" 12 on ", ": differs: lora.gatewayId profile 1, bridge 42", "1 same, 1 differ"}},
        {{same.Path(), elsewhere.Path()},
         2,
         {elsewhere.Path() + ": no bridge answers on stations 1 at 9600, 8, N, 1"}},
        {{same.Path(), other.Path(), PathOf("unplugged")}, 1, {"1 same, 1 differ"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"check", profile};
        arguments.insert(arguments.end(), c.ports.begin(), c.ports.end());
        // Limits the search to station 1, which is what leaves the bridge on station 2 unfound.
        arguments.insert(arguments.end(), {"--stations", "1"});
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        for (const std::string& said : c.said) {
            EXPECT_TRUE(Has(run.out, said)) << said << "\n" << run.out;
        }
    }
    const CliRun json =
        Cli({"check", profile, same.Path(), other.Path(), "--stations", "1", "--json"});
    EXPECT_EQ(json.code, 7);
    const std::vector<nlohmann::json> lines = JsonLines(json.out);
    // Two bridge lines and the summary, which comes last.
    ASSERT_EQ(lines.size(), 3u) << json.out;
    for (const nlohmann::json& line : lines) {
        EXPECT_EQ(line["format"], "quillon-rs485-check");
        EXPECT_EQ(line["version"], 1);
    }
    // The two bridge lines may come in either order, so the differing one is picked by its
    // verdict. If neither differs, the second is taken and the checks below fail.
    const nlohmann::json& differs = lines[0]["verdict"] == "differs" ? lines[0] : lines[1];
    EXPECT_EQ(differs["serialNumber"], " 12");
    // Comparing the whole array also proves that nothing but the gateway id was reported.
    EXPECT_EQ(differs["differences"],
              nlohmann::json::parse(R"([{"name": "gatewayId", "expected": 1, "held": 42}])"));
    EXPECT_EQ(lines[2]["summary"]["same"], 1);
    EXPECT_EQ(lines[2]["summary"]["differs"], 1);
    EXPECT_EQ(lines[2]["profile"], profile);
    for (DevicePeer* bridge : {&same, &other, &elsewhere}) {
        for (const std::vector<std::uint8_t>& request : bridge->Requests()) {
            // Byte 0 of a Modbus request is the station and byte 1 the function code; 3 reads
            // holding registers.
            EXPECT_EQ(request[1], 3) << "only reads";
        }
    }
}

// A site audited from its provisioning report: each bridge where the report left it, compared
// with every value it held then; one moved to another station is found on its port and named,
// one gone from its line settings is missing.
TEST_F(Check, AReportIsAuditedWhereItLeftEachBridge) {
    // 77 is not the factory id 1, so provisioning has something to change on each bridge.
    const std::string profile = Profile(77);
    // The bridges run with --log because write requests are counted from their error output
    // further down.
    SimProcess kept({"--no-wire-timing", "--serial", "K1", "--log"});
    SimProcess changed({"--no-wire-timing", "--serial", "K2", "--log"});
    SimProcess moved({"--no-wire-timing", "--serial", "K3", "--log"});
    const std::string report = PathOf("site.jsonl");
    const CliRun provisioned =
        Cli({"provision", profile, "--port", kept.Path(), "--port", changed.Path(), "--port",
             moved.Path(), "--assign-stations", "20-22", "--report", report, "--once", "--yes"});
    ASSERT_EQ(provisioned.code, 0) << provisioned.out << provisioned.err;
    // Neither profile nor port is given: the report supplies both the places to look and the
    // values to expect.
    const CliRun before = Cli({"check", "--report", report});
    EXPECT_EQ(before.code, 0) << before.out << before.err;
    EXPECT_EQ(Count(before.out, ": same\n"), 3u) << before.out;

    // Whoever visited the site: a gateway id changed, a bridge moved to station 5.
    const auto stationOf = [&](SimProcess& bridge) {
        // Asks the bridge for its station instead of assuming which of 20 to 22 each port was
        // given. It works only until the bridge is moved out of that range.
        const CliRun scan = Cli(
            {"scan", bridge.Path(), "--lines", "0", "--stations", "20-22", "--json", "--first"});
        return std::to_string(JsonLines(scan.out).at(0)["station"].get<int>());
    };
    ASSERT_EQ(Cli({"write-lora", changed.Path(), "--station", stationOf(changed), "--gateway-id",
                   "3", "--yes", "-q"})
                  .code,
              0);
    ASSERT_EQ(Cli({"write-rs485", moved.Path(), "--station", stationOf(moved), "--new-station", "5",
                   "--yes", "-q"})
                  .code,
              0);
    // Provisioning and the two changes above wrote as well, so the count is taken just before the
    // audit and must be the same after it.
    const std::size_t writes = WriteRequestsIn(changed.ErrorOutput()) +
                               WriteRequestsIn(moved.ErrorOutput()) +
                               WriteRequestsIn(kept.ErrorOutput());
    const CliRun after = Cli({"check", "--report", report});
    EXPECT_EQ(after.code, 7) << after.out << after.err;
    EXPECT_EQ(WriteRequestsIn(changed.ErrorOutput()) + WriteRequestsIn(moved.ErrorOutput()) +
                  WriteRequestsIn(kept.ErrorOutput()),
              writes);
    EXPECT_TRUE(Has(after.out, "K1 on ")) << after.out;
    EXPECT_TRUE(Has(after.out, "K2 on " + changed.Path())) << after.out;
    EXPECT_TRUE(Has(after.out, ": differs: lora.gatewayId report 77, bridge 3\n")) << after.out;
    // The text stops before the old station's number because the test does not fix which one K3
    // was assigned.
    EXPECT_TRUE(Has(after.out, "K3 on " + moved.Path() +
                                   ", station 5 at 9600, 8, N, 1: differs: "
                                   "moved from station "))
        << after.out;
    // The moved bridge counts as differing, so K2 and K3 make 2 and the exit code is 7, not 2.
    EXPECT_TRUE(Has(after.out, "3 bridge(s): 1 same, 2 differ")) << after.out;

    // Gone from its line settings: not where the report left it, nor on any station of them.
    ASSERT_EQ(
        Cli({"write-rs485", moved.Path(), "--station", "5", "--new-line", "1", "--yes", "-q"}).code,
        0);
    // Changing the line settings was another write, so the earlier count no longer serves.
    const std::size_t writesBefore = WriteRequestsIn(changed.ErrorOutput()) +
                                     WriteRequestsIn(moved.ErrorOutput()) +
                                     WriteRequestsIn(kept.ErrorOutput());
    const CliRun gone = Cli({"check", "--report", report, "--json"});
    // K2 still differs, which alone would give 7; the missing K3 outranks it.
    EXPECT_EQ(gone.code, 2) << gone.out << gone.err;
    const std::vector<nlohmann::json> lines = JsonLines(gone.out);
    ASSERT_EQ(lines.size(), 4u) << gone.out;
    EXPECT_EQ(lines[3]["summary"]["missing"], 1);
    bool named = false;
    for (const nlohmann::json& line : lines) {
        // The summary line has no serial number, and operator[] on a const object needs the key to
        // exist, so value() supplies null there, which never equals "K3".
        if (line.value("serialNumber", nlohmann::json()) == "K3") {
            EXPECT_EQ(line["verdict"], "missing");
            named = true;
        }
    }
    // Without this flag the loop would pass even if no line mentioned K3.
    EXPECT_TRUE(named) << gone.out;
    EXPECT_EQ(WriteRequestsIn(changed.ErrorOutput()) + WriteRequestsIn(moved.ErrorOutput()) +
                  WriteRequestsIn(kept.ErrorOutput()),
              writesBefore);
    // Shows that the counter does rise when a bridge is written, so the equal counts around the
    // audits mean something.
    EXPECT_GT(writesBefore, writes);
}

// Wrong input is refused before any port is touched, with the way to say it.
TEST_F(Check, WrongInputIsRefusedWithTheWayToSayIt) {
    const std::string profile = Profile(1);
    WriteText(PathOf("empty.jsonl"), "not json\n");
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* said;
    };
    // The second case names a report that this test never creates and still expects 64, not 5: the
    // arguments are judged before the report is opened. An unreadable profile gives 6, an
    // unreadable report or one without a finished bridge gives 5.
    const Case cases[] = {
        {{"check", profile}, 64, "check needs a profile and at least one port"},
        {{"check", "--report", PathOf("site.jsonl"), "COM1"}, 64, "give either PROFILE PORT..."},
        {{"check", profile, "COM1", "COM1"}, 64, "is given twice"},
        {{"check", profile, "COM1", "--stations", "0"}, 64, "--stations takes 1 to 255"},
        {{"check", PathOf("none.json"), "COM1"}, 6, "none.json"},
        {{"check", "--report", PathOf("none.jsonl")}, 5, "none.jsonl"},
        {{"check", "--report", PathOf("empty.jsonl")}, 5, "lists no bridge as done"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.code, c.code) << c.said << run.err;
        EXPECT_TRUE(Has(run.err, c.said)) << c.said << "\n" << run.err;
    }
}

// One exit code for a site, whatever else it holds: a port not opened (1) before a bridge not
// read or a port without one (2), before a bridge that differs (7), before all the same (0);
// each pair of them on two ports.
TEST_F(Check, TheGravestFindingGivesTheExitCode) {
    const std::string profile = Profile(1);  // what a factory-fresh bridge holds
    SimProcess same({"--no-wire-timing", "--serial", "S1"});
    SimProcess differs({"--no-wire-timing", "--serial", "D1"});
    ASSERT_EQ(differs.Command("set 89 77"), "ok");  // gateway id 77
    SimProcess silent({"--no-wire-timing", "--serial", "Q1"});
    // The port still opens but its bridge gives no answer, which separates code 2 from the
    // unopened port's code 1.
    ASSERT_EQ(silent.Command("fault silent"), "ok");
    const std::string notOpened = PathOf("no-such-tty");
    struct Pair {
        std::string graver;
        std::string other;
        int code;
    };
    // Four findings make six pairs, each with the graver one first and the code that it must give.
    const Pair pairs[] = {
        {notOpened, silent.Path(), 1},   {notOpened, differs.Path(), 1},
        {notOpened, same.Path(), 1},     {silent.Path(), differs.Path(), 2},
        {silent.Path(), same.Path(), 2}, {differs.Path(), same.Path(), 7},
    };
    for (const Pair& pair : pairs) {
        // Both orders are run, twelve runs in all, so a code taken simply from the first or the
        // last port would fail.
        for (const bool reversed : {false, true}) {
            const std::string& first = reversed ? pair.other : pair.graver;
            const std::string& second = reversed ? pair.graver : pair.other;
            const CliRun run = Cli({"check", profile, first, second, "--stations", "1", "-q"});
            EXPECT_EQ(run.code, pair.code) << first << " " << second << "\n" << run.out << run.err;
        }
    }
    // The pairs always hold something worse than same, so 0 needs a run of its own.
    EXPECT_EQ(Cli({"check", profile, same.Path(), "--stations", "1", "-q"}).code, 0);
}
