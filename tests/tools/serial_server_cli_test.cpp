// quillon-cli through a serial device server: every command through ser2net, and the messages
// for a server that cannot be used.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "device/device_snapshot.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "tests/support/cli_process.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(CliThroughServer, ReadsWritesAppliesAndScans) {
    TempFolder folder;
    const std::string profile = (folder.Path() / "profile.json").string();
    {
        SimProcess source({"--no-wire-timing", "--serial", "P1", "--mode", "master"});
        source.Command("set 89 77");  // gateway id 77
        ASSERT_EQ(Cli({"export", source.Path(), "-o", profile}).code, 0);
    }
    // Behind a raw port or a gateway the server's own line settings hold: nothing claims others.
    const struct {
        const char* scheme;
        const char* at;
        const char* scanNote;
        const char* probes;
    } kinds[] = {
        {"tcp", "at the server's line settings",
         "the server keeps its own line settings, so only stations are tried there", ": 2 probes"},
        {"rfc2217", "at 9600, 8, N, 1", nullptr, ": 18 probes"},
        {"modbus-tcp", "at the gateway's line settings",
         "the gateway keeps its own line settings, so only stations are tried there", ": 2 probes"},
    };
    for (const auto& kind : kinds) {
        const std::string scheme = kind.scheme;
        SimProcess bridge(scheme == "modbus-tcp"
                              ? std::vector<std::string>{"--serial", "S7", "--gateway", "0"}
                              : std::vector<std::string>{"--serial", "S7"});
        std::optional<SerialServer> server;
        if (scheme != "modbus-tcp") {
            server.emplace(bridge.Path(),
                           scheme == "tcp" ? SerialServer::Kind::Raw : SerialServer::Kind::Rfc2217);
        }
        const std::string url = server ? server->Url() : bridge.GatewayUrl();

        CliRun run = Cli({"read", url});
        EXPECT_EQ(run.code, 0) << url << run.err;
        EXPECT_TRUE(Has(run.out, "Device on " + url + ", station 1, " + kind.at)) << run.out;
        // JSON claims line settings only where the tool set them.
        const nlohmann::json readout = nlohmann::json::parse(Cli({"read", url, "--json"}).out);
        EXPECT_EQ(readout["line"].is_null(), kind.scanNote != nullptr) << url << readout;
        EXPECT_EQ(readout["settings"]["line"]["code"], 0) << url;

        // Every byte of the gateway id is 0xFF, in the write and in the answers.
        run = Cli({"write-lora", url, "--gateway-id", "4294967295", "--yes"});
        EXPECT_EQ(run.code, 0) << url << run.err;
        run = Cli({"apply", url, profile, "--yes"});
        EXPECT_EQ(run.code, 0) << url << run.err;
        EXPECT_TRUE(Has(run.out, "Gateway ID              4294967295                  -> 77"))
            << run.out;

        // A new station on the same line settings: a raw port cannot follow new ones.
        run = Cli({"write-rs485", url, "--new-station", "12", "--yes"});
        EXPECT_EQ(run.code, 0) << url << run.err;
        EXPECT_TRUE(Has(run.out, std::string("answers on station 12 ") + kind.at)) << run.out;

        run = Cli({"scan", url, "--stations", "11-12", "--line", "0"});
        EXPECT_EQ(run.code, 0) << url << run.err;
        EXPECT_TRUE(Has(run.out, "found on " + url + ": station 12 " + kind.at)) << run.out;
        EXPECT_EQ(Has(run.out, "(--line 0)"), kind.scanNote == nullptr) << run.out;
        if (kind.scanNote != nullptr) {
            EXPECT_TRUE(Has(run.err, kind.scanNote)) << run.err;
        }
        EXPECT_TRUE(Has(run.err, kind.probes)) << run.err;
    }
}

// Behind a gateway the tool's --line says nothing about the bridge: a write keeps the bridge's own
// line settings, and one that moves it says before the question and after the write that the
// gateway must follow.
TEST(CliThroughServer, AGatewayKeepsItsLineSettingsAndAWriteSaysSo) {
    SimProcess bridge({"--serial", "S9", "--line", "2", "--gateway", "0"});
    const std::string url = bridge.GatewayUrl();
    CliRun run = Cli({"write-rs485", url, "--mode", "master", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    DeviceSnapshot device;
    EXPECT_EQ(device.ReadDevice(std::filesystem::path(bridge.Path()), 2, 1), ReadOk);
    EXPECT_EQ(device.rs485Mode, 1);
    // Provisioning too keeps the bridge's own line settings.
    TempFolder folder;
    const std::string profile = (folder.Path() / "profile.json").string();
    std::ofstream(profile) << R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 0}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 5}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 3}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 31}})";
    run = Cli({"provision", profile, "--port", url, "--report",
               (folder.Path() / "report.jsonl").string(), "--once", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(device.ReadDevice(std::filesystem::path(bridge.Path()), 2, 1), ReadOk);
    EXPECT_EQ(device.gatewayId, 31);
    EXPECT_EQ(device.rs485Mode, 0);
    // And a restore: the newest backup is the configuration before the provisioning.
    run = Cli({"restore", url, "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(device.ReadDevice(std::filesystem::path(bridge.Path()), 2, 1), ReadOk);
    EXPECT_EQ(device.gatewayId, 1);
    EXPECT_EQ(device.rs485Mode, 1);

    run = Cli({"write-rs485", url, "--new-line", "0", "--yes"});
    EXPECT_EQ(run.code, 2) << run.err;
    const std::size_t warning = run.err.find(
        "warning: the bridge moves to 9600, 8, N, 1, but the gateway keeps its own line settings");
    const std::size_t after = run.err.find(
        "written; the bridge now answers on station 1 at 9600, 8, N, 1, which the "
        "gateway reaches only once its own line settings are changed to match");
    EXPECT_NE(warning, std::string::npos) << run.err;
    EXPECT_NE(after, std::string::npos) << run.err;
    EXPECT_LT(warning, after);
    EXPECT_EQ(device.ReadDevice(std::filesystem::path(bridge.Path()), 0, 1), ReadOk);

    // Now the gateway's line settings are not the bridge's: the advice says so, and the trace
    // names no line settings of the tool's.
    run = Cli({"read", url, "--trace"});
    EXPECT_TRUE(Has(run.err, url + " (its own line settings)  station 1  read 108 from 0"))
        << run.err;
    EXPECT_FALSE(Has(run.err, "9600 8N1")) << run.err;
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Has(run.err,
                    "did not answer it (exception 11): check the station number, that "
                    "the gateway's serial line settings are the bridge's"))
        << run.err;
}

TEST(CliThroughServer, RfcPortsFollowTheDeviceToNewLineSettings) {
    SimProcess bridge({"--serial", "S8"});
    SerialServer server(bridge.Path(), SerialServer::Kind::Rfc2217);
    const CliRun run =
        Cli({"write-rs485", server.Url(), "--new-station", "3", "--new-line", "2", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "answers on station 3 at 38400, 8, N, 1")) << run.out;
    const CliRun found = Cli({"scan", server.Url(), "--stations", "3", "--lines", "0,2"});
    EXPECT_TRUE(Has(found.out, "station 3 at 38400, 8, N, 1 (--line 2)")) << found.out;
}

struct Expected {
    std::string url;
    std::string message;
    std::string trace;
    int code;
    milliseconds bound;
};

TEST(CliThroughServer, EachServerFailureIsNamedWithinItsBound) {
    const std::string free = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    LoopbackListener full(0);
    const int queued = full.Connect();  // the queue is full: the next handshake goes unanswered
    LoopbackListener silent;
    LoopbackListener hangsUp;
    std::thread server = ReplyAndHangUp(hangsUp, 8, {0x01, 0x03, 0xD8});
    const Expected cases[] = {
        {"tcp://" + free, "the server refused the connection: nothing listens on port",
         "port not opened: the server refused the connection", 1, milliseconds(500)},
        {"rfc2217://no-such-server.invalid:4001",
         "the server name 'no-such-server.invalid' is not known", "unknown server name", 1,
         milliseconds(2000)},
        {"tcp://" + full.Address(),
         "tcp://" + full.Address() + ": no connection to the server within 1.5 s",
         "no connection to the server within 1.5 s", 1, milliseconds(2000)},
        {"rfc2217://" + silent.Address(),
         "the server took the connection but gave no RFC 2217 answer within 1.5 s; if it is a "
         "raw port, use tcp://" +
             silent.Address(),
         "no RFC 2217 answer from the server within 1.5 s", 1, milliseconds(2000)},
        {"tcp://" + silent.Address(), "no valid answer from station 1", "no answer", 2,
         milliseconds(3000)},
        {"tcp://" + hangsUp.Address(),
         "closed the connection in the middle of an answer (3 bytes received)",
         "the server closed the connection after 3 answer bytes", 2, milliseconds(1000)},
    };
    for (const Expected& c : cases) {
        const Clock::time_point start = Clock::now();
        const CliRun run = Cli({"read", c.url, "--trace"});
        const auto took = Clock::now() - start;
        EXPECT_EQ(run.code, c.code) << c.url << ": " << run.err;
        EXPECT_TRUE(Has(run.err, "quillon-cli: ")) << run.err;
        EXPECT_TRUE(Has(run.err, c.message)) << c.url << ": " << run.err;
        EXPECT_TRUE(Has(run.err, c.trace)) << c.url << ": " << run.err;
        EXPECT_LT(took, c.bound) << c.url;
    }
    server.join();
    ::close(queued);
    // A mistyped server is no file name.
    const CliRun typo = Cli({"read", "tcp://10.0.0.5"});
    EXPECT_EQ(typo.code, 64);
    EXPECT_TRUE(Has(typo.err,
                    "use COMn, n, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT, "
                    "modbus-tcp://HOST[:PORT] or their TLS forms tcp+tls://, rfc2217+tls://, "
                    "mbaps://HOST[:PORT]"))
        << typo.err;
}

// What a command may hold beyond what it needs to start and fail at once.
constexpr long kResidentBoundKb = 50 * 1024;

// A server that sends whatever it likes, as much as it likes: every command ends within the bound
// of its open and its exchange, with flat memory, a clear message and never a find.
TEST(CliThroughServer, AHostileServerIsBoundedInTimeAndBytes) {
    struct Case {
        Hostility hostility;
        const char* scheme;
    };
    const Case cases[] = {
        {Hostility::EndlessData, "tcp"},
        {Hostility::EndlessData, "rfc2217"},
        {Hostility::TelnetFlood, "rfc2217"},
        {Hostility::EndlessSubnegotiation, "rfc2217"},
        {Hostility::NegotiationStorm, "rfc2217"},
        {Hostility::HugeBanner, "tcp"},
        {Hostility::HugeBanner, "rfc2217"},
        {Hostility::Echo, "tcp"},
        {Hostility::Drip, "tcp"},
        {Hostility::Drip, "rfc2217"},
        {Hostility::EndlessData, "modbus-tcp"},
        {Hostility::HugeBanner, "modbus-tcp"},
        {Hostility::Echo, "modbus-tcp"},
        {Hostility::Drip, "modbus-tcp"},
    };
    // AddressSanitizer keeps freed memory resident in its quarantine by design; without one, the
    // memory of the sanitized programs means what the plain ones' does. A child's peak counts the
    // memory of this process it was forked from, so the bound is taken from a child that fails at
    // once.
    const char* given = getenv("ASAN_OPTIONS");
    const std::optional<std::string> sanitizerOptions =
        given != nullptr ? std::optional<std::string>(given) : std::nullopt;
    setenv("ASAN_OPTIONS", (sanitizerOptions.value_or("") + ":quarantine_size_mb=0").c_str(), 1);
    CliProcess failing({"read", "/dev/null"});
    failing.Wait();
    const long residentBound = failing.MaxResidentKilobytes() + kResidentBoundKb;
    for (const Case& c : cases) {
        for (const char* command : {"read", "scan"}) {
            LoopbackListener listener;
            std::thread server = ServeHostile(listener, c.hostility);
            const std::string url = std::string(c.scheme) + "://" + listener.Address();
            const std::string name =
                url + " " + command + " hostility " + std::to_string(static_cast<int>(c.hostility));
            std::vector<std::string> arguments{command, url};
            if (std::string(command) == "scan") {
                arguments.insert(arguments.end(), {"--lines", "0", "--stations", "1-3"});
            }
            const Clock::time_point start = Clock::now();
            CliProcess cli(arguments);
            const int code = cli.Wait();
            const auto took = Clock::now() - start;
            server.join();
            // Open (lookup, connect, negotiation) 1.5 s, then the exchanges' own time.
            EXPECT_LT(took, milliseconds(std::string(command) == "scan" ? 5000 : 3500)) << name;
            EXPECT_LT(cli.MaxResidentKilobytes(), residentBound) << name;
            EXPECT_NE(code, 0) << name << ": " << cli.Out();
            EXPECT_FALSE(Has(cli.Out(), "found on")) << name << ": " << cli.Out();
            EXPECT_TRUE(Has(cli.Err(), "quillon-cli: ")) << name << ": " << cli.Err();
        }
    }
    sanitizerOptions ? setenv("ASAN_OPTIONS", sanitizerOptions->c_str(), 1)
                     : unsetenv("ASAN_OPTIONS");
}

// A port given as raw TCP that greets with Telnet negotiation is named for what it is.
// A server that stays busy is named busy once the wait for it is over, however late its refusal
// comes; a script sees exit 1.
TEST(CliThroughServer, AServerThatStaysBusyIsNamedBusy) {
    const BusyServer busy{milliseconds(300)};
    const CliRun run = Cli({"read", busy.Url()});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "the server's serial port is busy (it said \"Port already in use\")"))
        << run.err;
}

TEST(CliThroughServer, ATelnetPortGivenAsRawIsNamed) {
    SimProcess bridge({"--no-wire-timing"});
    SerialServer server(bridge.Path(), SerialServer::Kind::Rfc2217);
    const CliRun run = Cli({"read", "tcp://127.0.0.1:" + std::to_string(server.Port())});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "this looks like an RFC 2217 port; use rfc2217://127.0.0.1:"))
        << run.err;
}

TEST(CliThroughServer, ThePortMapNamesAServer) {
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    SimProcess bridge({"--serial", "S9"});
    SerialServer server(bridge.Path(), SerialServer::Kind::Rfc2217);
    std::filesystem::create_directories(PortOverrideFolder());
    std::filesystem::permissions(home.Path() / "Tarvel", std::filesystem::perms::owner_all);
    std::filesystem::permissions(PortOverrideFolder().parent_path(),
                                 std::filesystem::perms::owner_all);
    std::filesystem::permissions(PortOverrideFolder(), std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(server.Url(), PortOverrideFolder() / "COM210");
    const CliRun ports = Cli({"ports"});
    EXPECT_TRUE(Has(ports.out, "COM210\t" + (PortOverrideFolder() / "COM210").string() + " -> " +
                                   server.Url() + "\n"))
        << ports.out;
    const CliRun read = Cli({"read", "COM210"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(Has(read.out, "Device on COM210 (" + server.Url() + "), station 1")) << read.out;
    // The support report names the server, and the reason when it cannot be used.
    std::filesystem::create_symlink("tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                                    PortOverrideFolder() / "COM211");
    for (const char* port : {"COM210", "COM211"}) {
        const CliRun report = Cli({"report", port, "-o", "-"});
        EXPECT_EQ(report.code, 0) << report.err;
        EXPECT_TRUE(Has(report.out, "Serial device server: ")) << report.out;
        if (std::string(port) == "COM210") {
            EXPECT_TRUE(Has(report.out, "The device answered:")) << report.out;
        } else {
            EXPECT_TRUE(Has(report.out, "port not opened: the server refused the connection"))
                << report.out;
            EXPECT_TRUE(Has(report.out, "Found: COM211 (tcp://127.0.0.1:")) << report.out;
        }
    }
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
