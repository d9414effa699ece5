// Text from outside quillon-cli (a bridge's serial number, a report, a history, an argument) on
// every command's way out, checked on the bytes written; and inputs refused before a port opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/utf8_escape.h"
#include "i18n/string_table.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"
#include "tools/cli/terminal_text.h"

namespace {

class OutsideText : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }
    void SetUp() override { setenv("XDG_STATE_HOME", (folder.Path() / "state").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

    std::string PathOf(const std::string& name) { return (folder.Path() / name).string(); }

    std::string Profile() {
        const std::string path = PathOf("site.json");
        WriteText(path, R"({"format": "quillon-rs485-profile", "version": 1,
            "rs485": {"mode": {"code": 0}, "silentTime": null},
            "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                     "uplinkFrequency": {"code": 3}, "downlinkFrequency": {"code": 7},
                     "gatewayId": 77}})");
        return path;
    }

    TempFolder folder;
};

// Where a byte could steer a terminal: a control other than the line feed and the tab (C0, DEL,
// C1) or a byte that is not well-formed UTF-8. Empty when there is none.
std::string Steering(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceLength(bytes, at);
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const bool c0 =
            length == 1 && (lead < 0x20 || lead == 0x7F) && lead != '\n' && lead != '\t';
        const bool c1 =
            length == 2 && lead == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0;
        if (length == 0 || c0 || c1) {
            return "byte " + std::to_string(lead) + " at " + std::to_string(at) + " of:\n" + bytes;
        }
        at += length;
    }
    return "";
}

}  // namespace

// Each prefix a bridge may hold before its serial number's digits, through every command that
// prints it: shown escaped in text, exact in JSON, and never a byte that steers the terminal.
TEST_F(OutsideText, ASerialNumberReachesNoTerminalRaw) {
    struct Case {
        int prefix;
        const char* exact;  // in JSON
        const char* shown;  // in text
    };
    const Case cases[] = {
        {27, "\x1B", "\\x1B"},
        {10, "\n", "\\x0A"},
        {13, "\r", "\\x0D"},
        {7, "\x07", "\\x07"},
        {0x7F, "\x7F", "\\x7F"},
        {0x9B, "\xC2\x9B", "\\xC2\\x9B"},
        {0x85, "\xC2\x85", "\\xC2\\x85"},
        {0xD800, nullptr, ""},
    };
    const std::string profile = Profile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        SimProcess bridge({"--no-wire-timing"});
        ASSERT_EQ(bridge.Command("set 0 " + std::to_string(c.prefix)), "ok");
        const std::string shown = std::string(c.shown);
        const std::string report = PathOf("report-" + std::to_string(c.prefix) + ".jsonl");
        struct Run {
            std::vector<std::string> arguments;
            bool namesIt;  // whether its output names the serial number
        };
        const Run runs[] = {
            {{"read", bridge.Path()}, true},
            {{"scan", bridge.Path(), "--lines", "0", "--stations", "1-2"}, true},
            {{"write-lora", bridge.Path(), "--gateway-id", "42", "--yes"}, false},
            {{"history", bridge.Path()}, true},
            {{"restore", bridge.Path(), "--dry-run"}, true},
            {{"apply", bridge.Path(), profile, "--dry-run"}, true},
            {{"export", bridge.Path(), "-o", PathOf("profile.json")}, true},
            {{"provision", profile, "--port", bridge.Path(), "--assign-stations", "20-20",
              "--report", report, "--once", "--yes"},
             true},
            {{"check", "--report", report}, true},
            {{"check", profile, bridge.Path(), "--stations", "20"}, true},
            {{"history", bridge.Path(), "--station", "20", "--line", "0"}, true},
        };
        for (const Run& r : runs) {
            const CliRun run = Cli(r.arguments);
            SCOPED_TRACE(r.arguments[0] + " " + r.arguments.back());
            EXPECT_LE(run.code, 7) << run.out << run.err;
            EXPECT_EQ(Steering(run.out), "");
            EXPECT_EQ(Steering(run.err), "");
            EXPECT_EQ(Has(run.out + run.err, shown + "123456"), r.namesIt) << run.out << run.err;
            // Every line the command printed stays a line of its own.
            EXPECT_FALSE(Has(run.out + run.err, "\n123456")) << run.out << run.err;
        }
        // The scan's line stays one line.
        const CliRun scan = Cli({"scan", bridge.Path(), "--lines", "0", "--stations", "20"});
        EXPECT_EQ(Count(scan.out, "\n"), 1u) << scan.out;
        // A profile on standard output is JSON too.
        const CliRun exported = Cli({"export", bridge.Path(), "--station", "20", "-o", "-"});
        EXPECT_EQ(exported.code, 0) << exported.err;
        EXPECT_EQ(Steering(exported.out), "");
        // JSON carries the serial number as it is, in a form no terminal obeys.
        const CliRun json = Cli({"read", bridge.Path(), "--station", "20", "--json"});
        ASSERT_EQ(json.code, 0) << json.err;
        EXPECT_EQ(Steering(json.out), "");
        if (c.exact != nullptr) {
            EXPECT_EQ(nlohmann::json::parse(json.out)["device"]["serialNumber"],
                      std::string(c.exact) + "123456");
        }
    }
}

// Arguments and files of any length and content come back escaped in every message.
TEST_F(OutsideText, ArgumentsAndFilesComeBackEscaped) {
    const std::string hostile = "x\x1B[2J\r\n\x9B\xC2\x9B\xFF" + std::string(3000, 'y') + "\x07";
    const std::string file = PathOf("hostile\x1B[31m.json");
    WriteText(file, "{\"format\": \"" + hostile + "\"}");
    const std::vector<std::vector<std::string>> runs = {
        {"read", "/dev/" + hostile},
        {"read", hostile},
        {"scan", "./" + hostile},
        {"apply", "COM1", file, "--dry-run"},
        {"check", file, "COM1"},
        {"check", "--report", file},
        {"history", hostile},
        {"restore", "COM1", "--at", hostile},
        {"export", "COM1", "-o", PathOf("no-folder/" + hostile)},
        {hostile},
        {"read", "COM1", "--" + hostile},
    };
    for (const std::vector<std::string>& arguments : runs) {
        const CliRun run = Cli(arguments);
        SCOPED_TRACE(arguments[0] + " " + arguments.back().substr(0, 20));
        EXPECT_NE(run.code, 0);
        EXPECT_EQ(Steering(run.out), "");
        EXPECT_EQ(Steering(run.err), "");
    }
}

// A wrong input is a usage error (64) whatever the port, the device and its history: judged
// before the port is opened, so the bridge receives nothing.
TEST_F(OutsideText, WrongInputsAreRefusedBeforeThePortOpens) {
    SimProcess bridge({"--no-wire-timing"});
    const std::string port = bridge.Path();
    const std::string profile = Profile();
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"restore", port, "--at", "yesterday", "--yes"}, "--at yesterday is no time"},
        {{"restore", port, "--at", "2026-13-45 25:00", "--yes"}, "is no time"},
        {{"restore", "A123456", "--at", "yesterday"}, "is no time"},
        {{"restore", port, "--json", "--yes"}, "give --dry-run with it"},
        {{"apply", port, profile, "--json", "--yes"}, "give --dry-run with it"},
        {{"restore", port, "--serial=", "--yes"}, "--serial needs a value"},
        {{"restore", port, "--serial", "", "--yes"}, "--serial needs a value"},
        {{"restore", port, "--previous", "--at", "2026-12-15T08:00"}, "not both"},
        {{"read", port, "--station", "0"}, "--station"},
        {{"read", port, "--line", "2", "-b", "9600"}, ""},
        {{"write-rs485", port, "--new-station", "256", "--yes"}, "--new-station"},
        {{"write-lora", port, "--gateway-id", "x", "--yes"}, "--gateway-id"},
        {{"scan", port, "--lines", "9"}, "--lines"},
        {{"scan", port, "--stations", "0-3"}, "--stations"},
        {{"check", profile, port, "--stations", "300"}, "--stations"},
    };
    for (const Case& c : cases) {
        const long before = bridge.Requests();
        const CliRun run = Cli(c.arguments);
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2]);
        EXPECT_EQ(run.code, 64) << run.out << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(bridge.Requests(), before);
    }
}

// The way out escapes by whole UTF-8 sequences, also when a stream hands them over byte by byte,
// and a sequence cut off at the end is escaped, never left half.
TEST(TerminalText, EscapesWholeSequencesWrittenInPieces) {
    std::ostringstream target;
    {
        TerminalTextBuffer escaping(target.rdbuf());
        std::ostream out(&escaping);
        for (const char byte : std::string("\xC3\xA9\x1B[1m\n\t\xC2\x9B\xE2\x82\xAC\r")) {
            out.put(byte);
        }
        out << "ok \xE2\x82";
        out.flush();
    }
    EXPECT_EQ(target.str(), "\xC3\xA9\\x1B[1m\n\t\\xC2\\x9B\xE2\x82\xAC\\x0Dok \\xE2\\x82");
}
