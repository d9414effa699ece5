// quillon-cli as a program that people pipe, redirect, parse and run under sudo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "i18n/string_table.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace {

class Conventions : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }

    std::string PathOf(const std::string& name) { return (folder.Path() / name).string(); }

    TempFolder folder;
};

bool IsLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// Where `-o` may lead, as root and as an ordinary user: a stream is written, a link that leads
// to no file or to another user's file is never replaced.
TEST_F(Conventions, OutputTargetsAreWrittenNeverReplaced) {
    std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
    const uid_t nobody = UnprivilegedUser();
    for (const bool unprivileged : {false, true}) {
        const std::string who = unprivileged ? "as an ordinary user: " : "as root: ";
        const std::optional<uid_t> user =
            unprivileged && geteuid() == 0 ? std::optional(nobody) : std::nullopt;
        const uid_t runner = user.value_or(geteuid());
        // A report is written whatever it finds, so no port is needed.
        const auto report = [&](const std::string& target,
                                CliProcess::Output output = CliProcess::Output::Pipe) {
            return std::make_unique<CliProcess>(
                std::vector<std::string>{"report", PathOf("no-port"), "-o", target}, user, output);
        };

        // Standard output, by "-" and through the system's /dev/stdout link to a pipe.
        for (const char* target : {"-", "/dev/stdout"}) {
            auto run = report(target);
            EXPECT_EQ(run->Wait(), 0) << who << target << run->Err();
            EXPECT_TRUE(Has(run->Out(), "Quillon RS-485 support report")) << who << target;
        }
        EXPECT_TRUE(IsLink("/dev/stdout")) << who;

        auto toNull = report("/dev/null");
        EXPECT_EQ(toNull->Wait(), 0) << who << toNull->Err();
        struct stat info {};
        ASSERT_EQ(stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << who;

        // A FIFO with a reader gets the report; nothing takes its place.
        const std::string fifo = PathOf(unprivileged ? "fifo-user" : "fifo-root");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
        // The reader is there before the writer: opened for reading and writing, it never
        // sees an end, and keeps whatever the report put into the pipe.
        const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto toFifo = report(fifo);
        EXPECT_EQ(toFifo->Wait(), 0) << who << toFifo->Err();
        std::string received;
        char chunk[4096];
        for (ssize_t n = 0; (n = read(reader, chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(n));
        }
        close(reader);
        EXPECT_TRUE(Has(received, "support report")) << who;
        ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << who;

        // A dangling link in the user's own folder becomes the file.
        const std::string own = PathOf(unprivileged ? "own-user" : "own-root");
        std::filesystem::create_directory(own);
        ASSERT_EQ(chown(own.c_str(), runner, runner), 0);
        std::filesystem::create_symlink("report.txt", own + "/link");
        ASSERT_EQ(lchown((own + "/link").c_str(), runner, runner), 0);
        auto toDangling = report(own + "/link");
        EXPECT_EQ(toDangling->Wait(), 0) << who << toDangling->Err();
        EXPECT_TRUE(Has(ReadText(own + "/link"), "support report")) << who;

        // A link of another user, into a file of root's: refused, the file untouched.
        const std::string guarded = PathOf(unprivileged ? "root-file-user" : "root-file-root");
        WriteText(guarded, "root's own\n");
        const std::string planted = PathOf(unprivileged ? "planted-user" : "planted-root");
        std::filesystem::create_symlink(guarded, planted);
        ASSERT_EQ(lchown(planted.c_str(), unprivileged ? runner : nobody, 0), 0);
        auto toPlanted = report(planted);
        EXPECT_EQ(toPlanted->Wait(), 5) << who << toPlanted->Err();
        EXPECT_EQ(ReadText(guarded), "root's own\n") << who;
        EXPECT_TRUE(IsLink(planted)) << who;
    }
}

// The question before a write goes to the terminal; redirected standard output holds only results.
TEST_F(Conventions, TheQuestionGoesToTheTerminalNotIntoTheResults) {
    SimProcess bridge({"--no-wire-timing"});
    PtyPeer terminal;
    CliProcess cli({"write-lora", bridge.Path(), "--gateway-id", "42"}, std::nullopt,
                   CliProcess::Output::File, terminal.SlavePath());
    std::string asked;
    for (int i = 0; i < 100 && !Has(asked, "[y/N]"); ++i) {
        const std::vector<std::uint8_t> bytes = terminal.ReadSome(std::chrono::milliseconds(50));
        asked.append(bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(Has(asked, "Write these values to the device? [y/N]")) << asked;
    terminal.Write({'y', '\n'});
    EXPECT_EQ(cli.Wait(), 0);
    EXPECT_FALSE(Has(cli.Out(), "[y/N]")) << cli.Out();
    EXPECT_TRUE(Has(cli.Out(), "-> 42")) << cli.Out();
}

// With --quiet a question still shows what it asks about, beside it on standard error.
TEST_F(Conventions, AQuietQuestionShowsTheChangesBesideIt) {
    SimProcess bridge({"--no-wire-timing"});
    const CliRun run = Cli({"write-lora", bridge.Path(), "--gateway-id", "42", "-q"}, "n\n", true);
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_TRUE(Has(run.err, "-> 42")) << run.err;
    EXPECT_LT(run.err.find("-> 42"), run.err.find("[y/N]")) << run.err;
    EXPECT_EQ(run.out, "");
    // Answered by --yes, --quiet leaves the results alone.
    const CliRun yes = Cli({"write-lora", bridge.Path(), "--gateway-id", "43", "-q", "-y"});
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_FALSE(Has(yes.out + yes.err, "-> 43")) << yes.out << yes.err;
}

// Each command's help ends with what its exit codes mean; a command that does not exist is named
// with the commands that do.
TEST_F(Conventions, EveryCommandListsItsExitCodesAndAnUnknownOneIsNamed) {
    for (const char* command : {"read", "write-rs485", "write-lora", "scan", "ports", "export",
                                "apply", "provision", "report", "history", "restore"}) {
        const CliRun help = Cli({command, "--help"});
        EXPECT_EQ(help.code, 0) << command;
        EXPECT_TRUE(Has(help.out, "Exit codes: 0 ")) << command << help.out;
    }
    const CliRun unknown = Cli({"nosuch", "COM1"});
    EXPECT_EQ(unknown.code, 64);
    EXPECT_TRUE(Has(unknown.err, "no command 'nosuch'; the commands are read, write-rs485"))
        << unknown.err;
    // A line the parser cannot take is said in the tool's words, never the parser's.
    const std::pair<std::vector<std::string>, const char*> usage[] = {
        {{}, "quillon-cli: give a command\n"},
        {{"read"}, "quillon-cli: read needs PORT\n"},
        {{"read", "COM1", "extra"}, "quillon-cli: read does not take 'extra'\n"},
        {{"read", "COM1", "--station"}, "quillon-cli: --station needs a value\n"},
        {{"read", "COM1", "--station", "x"}, "quillon-cli: --station: must be a whole number"},
        {{"write-rs485", "COM1", "--mode", "boss"}, "quillon-cli: --mode: must be slave or master"},
        {{"provision", "profile.json"}, "quillon-cli: provision needs --port\n"},
        {{"restore", "COM1", "--previous", "--at", "2026-12-15T08:00"},
         "quillon-cli: give --previous or --at, not both"},
    };
    for (const auto& [arguments, said] : usage) {
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 64) << said;
        EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
        for (const char* parser : {"is required", "not expected", "Could not convert", "Value "}) {
            EXPECT_FALSE(Has(run.err, parser)) << run.err;
        }
    }
}

// Line settings as mbpoll users give them map onto the nine; any other combination is a usage
// error that lists them.
TEST_F(Conventions, BaudParityAndStopBitsNameTheLineSettings) {
    struct Case {
        std::vector<std::string> options;
        int line;  // -1: refused
    };
    const std::vector<Case> cases = {
        // What is not given is mbpoll's default: 19200, even, 1.
        {{"-b", "9600", "-P", "none"}, 0},
        {{"--baud", "19200", "-P", "none"}, 1},
        {{"-b", "38400", "-P", "none", "-s", "1"}, 2},
        {{"-b", "57600", "-P", "NONE"}, 3},
        {{"-b", "115200", "-P", "None"}, 4},
        {{"-b", "9600"}, 5},
        {{"-P", "EVEN"}, 6},
        {{"-b", "19200"}, 6},
        {{"-b", "9600", "-P", "none", "--stop-bits", "2"}, 7},
        {{"-P", "none", "-s", "2"}, 8},
        {{"-b", "19200", "-P", "odd"}, -1},
        {{"-b", "2400"}, -1},
        {{"-b", "38400"}, -1},
        {{"-s", "2"}, -1},
        {{"-b", "19200", "--line", "1"}, -1},
    };
    for (const Case& c : cases) {
        const std::string name = c.options[0] + " " + c.options[1];
        const int line = c.line < 0 ? 0 : c.line;
        SimProcess bridge({"--no-wire-timing", "--line", std::to_string(line), "--station", "9"});
        std::vector<std::string> arguments{"read", bridge.Path(), "-a", "9", "--json"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const CliRun run = Cli(arguments);
        if (c.line < 0) {
            EXPECT_EQ(run.code, 64) << name;
            EXPECT_TRUE(Has(run.err, "8  19200, 8, N, 2") || Has(run.err, "either as --line"))
                << name << run.err;
            continue;
        }
        EXPECT_EQ(run.code, 0) << name << run.err;
        EXPECT_EQ(nlohmann::json::parse(run.out)["line"]["code"], c.line) << name;
    }
    // mbpoll's -V and station lists.
    const CliRun version = Cli({"-V"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("quillon-cli ", 0), 0u) << version.out;
    SimProcess bridge({"--no-wire-timing", "--station", "9"});
    const CliRun scan = Cli({"scan", bridge.Path(), "--lines", "0", "-a", "3,8:10", "--first"});
    EXPECT_EQ(scan.code, 0) << scan.err;
    EXPECT_TRUE(Has(scan.out, ": station 9 ")) << scan.out;
}

// Every JSON output names its format and version and calls a value by one name.
TEST_F(Conventions, JsonOutputsShareOneVocabulary) {
    // The port map in a folder of the test's own, for the simulator and the tool alike.
    const char* previous = getenv("XDG_CONFIG_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
    struct Restore {
        std::string value;
        bool was;
        ~Restore() {
            was ? setenv("XDG_CONFIG_HOME", value.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
        }
    } restore{kept, previous != nullptr};
    SimProcess bridge({"--no-wire-timing", "--com", "233", "--serial", "J1"});
    const nlohmann::json read = nlohmann::json::parse(Cli({"read", "COM233", "--json"}).out);
    EXPECT_EQ(read["format"], "quillon-rs485-readout");

    const CliRun scan = Cli({"scan", "COM233", "--lines", "0", "--stations", "1-2", "--json"});
    EXPECT_EQ(scan.code, 0) << scan.err;
    std::vector<nlohmann::json> lines;
    std::istringstream scanned(scan.out);
    for (std::string line; std::getline(scanned, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 2u) << scan.out;
    EXPECT_EQ(lines[0]["format"], "quillon-rs485-scan");
    EXPECT_EQ(lines[0]["serialNumber"], "J1");
    EXPECT_EQ(lines[0]["line"], read["settings"]["line"]);
    EXPECT_EQ(lines[1]["summary"]["found"], 1);
    EXPECT_EQ(lines[1]["summary"]["ports"], nlohmann::json::array({lines[0]["port"]}));

    const nlohmann::json ports = nlohmann::json::parse(Cli({"ports", "--json"}).out);
    EXPECT_EQ(ports["format"], "quillon-rs485-ports");
    bool listed = false;
    for (const nlohmann::json& port : ports["ports"]) {
        listed = listed || (port["name"] == "COM233" && port["present"] == true &&
                            port["linkTo"] == bridge.Path());
    }
    EXPECT_TRUE(listed) << ports.dump();

    ASSERT_EQ(Cli({"export", "COM233", "-o", PathOf("p.json")}).code, 0);
    nlohmann::json profile = nlohmann::json::parse(ReadText(PathOf("p.json")));
    profile["rs485"]["mode"] = {{"code", 1}};
    WriteText(PathOf("master.json"), profile.dump());
    const nlohmann::json plan = nlohmann::json::parse(
        Cli({"apply", "COM233", PathOf("master.json"), "--dry-run", "--json"}).out);
    EXPECT_EQ(plan["format"], "quillon-rs485-plan");
    ASSERT_EQ(plan["changes"].size(), 2u) << plan.dump();
    EXPECT_EQ(plan["changes"][0]["name"], "mode");
    EXPECT_EQ(plan["changes"][0]["before"], read["settings"]["mode"]);
    EXPECT_EQ(plan["changes"][1]["name"], "txPower");
    EXPECT_EQ(plan["changes"][1]["before"], read["settings"]["txPower"]);
    // Every settings name is a profile's field name (or a bridge's own station and line).
    for (const auto& [name, value] : read["settings"].items()) {
        const bool inProfile = profile["rs485"].contains(name) || profile["lora"].contains(name);
        EXPECT_TRUE(inProfile || name == "station" || name == "line" || name == "txPower" ||
                    name == "syncId")
            << name;
    }
}

// The advice for a port the user may not open follows from the port's owner, group and mode.
TEST_F(Conventions, PermissionAdviceFollowsTheFacts) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "changing a port's owner takes root";
    }
    SimProcess bridge({"--no-wire-timing"});
    const std::string port = bridge.Path();
    struct Case {
        gid_t group;
        mode_t mode;
        const char* advice;
        const char* never;
    };
    const gid_t dialout = 20;
    for (const Case& c : {Case{0, 0600, "belongs to root:root with mode 0600", "usermod"},
                          Case{0, 0660, "udev rule", "usermod -aG root"},
                          Case{dialout, 0660, "sudo usermod -aG dialout $USER", "udev"}}) {
        ASSERT_EQ(chown(port.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(port.c_str(), c.mode), 0);
        for (const char* command : {"read", "report"}) {
            CliProcess cli({command, port}, UnprivilegedUser());
            cli.Wait();
            const std::string said = cli.Out() + cli.Err();
            EXPECT_TRUE(Has(said, c.advice)) << command << " " << c.mode << said;
            EXPECT_FALSE(Has(said, c.never)) << command << " " << c.mode << said;
        }
    }
}

// `report -o /dev/stdout >> FILE`: the report is added to what the file holds; the shell's
// redirection is written through, never replaced.
TEST_F(Conventions, AReportToStandardOutputAppendedToAFileKeepsWhatItHeld) {
    SimProcess sim({"--no-wire-timing"});
    const std::string file = PathOf("kept.txt");
    WriteText(file, "before\n");
    const std::string command = std::string(QUILLON_BIN_DIR) + "/quillon-cli report '" +
                                sim.Path() + "' -o /dev/stdout >> '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = ReadText(file);
    EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
    EXPECT_NE(text.find("Quillon RS-485 support report"), std::string::npos) << text;
}

// A value a script passes is never dropped or judged twice: an empty one and one outside its
// range are usage errors, named, from every command, before any port is opened.
TEST_F(Conventions, AnEmptyOrOutOfRangeValueIsOneUsageErrorEverywhere) {
    const std::string port = PathOf("no-port");
    const std::string profile = PathOf("no-profile.json");
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"write-rs485", port, "--new-station", ""}, "--new-station needs a value"},
        {{"apply", port, profile, "--new-station", ""}, "--new-station needs a value"},
        {{"provision", profile, "--port", port, "--assign-stations", ""},
         "--assign-stations needs a value"},
        {{"write-lora", port, "--gateway-id="}, "--gateway-id needs a value"},
        {{"restore", port, "--at", ""}, "--at needs a value"},
        {{"read", ""}, "an empty argument names nothing"},
        {{"write-rs485", port, "--new-station", "300"}, "--new-station"},
        {{"apply", port, profile, "--new-station", "300"}, "--new-station"},
        {{"write-rs485", port, "--new-line", "9"}, "--new-line"},
        {{"write-lora", port, "--uplink-mode", "11"}, "--uplink-mode"},
        {{"write-lora", port, "--gateway-id", "4294967296"}, "0 to 4294967295"},
        {{"write-lora", port, "--gateway-id", "1.5"}, "0 to 4294967295"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.code, 64) << c.arguments[0] << " " << c.said << ": " << run.err;
        EXPECT_TRUE(Has(run.err, c.said)) << run.err;
    }
}
