// Adapters and lines as technicians have them: an adapter that hears its own requests, stray
// bytes around answers, a USB adapter's latency timer, a gateway that answers every unit id,
// adapters renumbered by the kernel and programs that take serial ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "device/parameter_writes.h"
#include "device/port_map.h"
#include "i18n/string_table.h"
#include "tests/support/device_peer.h"
#include "tests/support/fake_system.h"
#include "tests/support/files.h"
#include "tests/support/program_holding_port.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace {

// Every bridge here is at 115200 8N1 (line settings 4), station 1.
constexpr int kLine = 4;

struct Behaviour {
    const char* name;
    std::vector<std::string> simArguments;
    bool throughGateway = false;
    int latencyMs = 0;  // the latency timer the system shows for the port
    // What the trace says once; empty where the port shows nothing of it.
    const char* notice = "";
};

class AdapterBehaviour : public testing::TestWithParam<Behaviour> {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }
};

std::vector<FoundDevice> Find(const std::string& port, int line, std::vector<int>* alsoStations) {
    ScanPlan plan;
    plan.lines = {line};
    plan.stations = {1, 2, 3};
    std::vector<FoundDevice> found;
    ScanCallbacks callbacks;
    callbacks.found = [&](const FoundDevice& device) { found.push_back(device); };
    callbacks.everyStation = [&](const FoundDevice&, int station) {
        if (alsoStations != nullptr) {
            alsoStations->push_back(station);
        }
    };
    DeviceScan scan;
    scan.Run({DevicePort(std::filesystem::path(port))}, plan, callbacks);
    return found;
}

}  // namespace

// Through each behaviour, without an option: 100 read-outs of 100, a write that the device then
// holds, a scan that finds the bridge once (and nothing where it cannot answer), a provisioning
// run whose trace says once what it met.
TEST_P(AdapterBehaviour, ReadWriteFindAndProvisionWithoutOptions) {
    const Behaviour& behaviour = GetParam();
    FakeSystem system;
    TempFolder folder;
    std::vector<std::string> arguments = {"--line", std::to_string(kLine), "--serial", "A7"};
    arguments.insert(arguments.end(), behaviour.simArguments.begin(), behaviour.simArguments.end());
    SimProcess bridge(arguments);
    const std::string port = behaviour.throughGateway ? bridge.GatewayUrl() : bridge.Path();
    const DevicePort at{std::filesystem::path(port)};

    if (behaviour.latencyMs > 0) {
        // The bridge answers within its usual turnaround, but the adapter holds the answer too:
        // a scan that knows nothing of the adapter gives up before the first byte.
        EXPECT_TRUE(Find(port, kLine, nullptr).empty());
        system.SetLatency(bridge.Path(), behaviour.latencyMs);
    }

    int good = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        DeviceSnapshot snapshot;
        good += snapshot.ReadDevice(at, kLine, 1) == ReadOk ? 1 : 0;
    }
    EXPECT_EQ(good, 100);

    EXPECT_EQ(WriteRs485Parameters(at, kLine, 1, 1, kLine, 1, 1), ReadOk);
    DeviceSnapshot written;
    ASSERT_EQ(written.ReadDevice(at, kLine, 1), ReadOk);
    EXPECT_EQ(written.rs485Mode, 1);

    std::vector<int> alsoStations;
    const std::vector<FoundDevice> found = Find(port, kLine, &alsoStations);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].station, 1);
    EXPECT_EQ(found[0].serialNumber, XCStringW(u"A7"));
    EXPECT_EQ(alsoStations, behaviour.throughGateway ? std::vector<int>{2} : std::vector<int>{});

    const std::string profile = (folder.Path() / "profile.json").string();
    WriteText(profile, R"({"format": "quillon-rs485-profile", "version": 1,
        "rs485": {"mode": {"code": 1}, "silentTime": null},
        "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                 "uplinkFrequency": {"code": 7}, "downlinkFrequency": {"code": 7},
                 "gatewayId": 77}})");
    const std::string report = (folder.Path() / "report.jsonl").string();
    // Traced: the run's exchanges say once what the line carried (noise after an answer shows
    // at the next request).
    const CliRun provision =
        Cli({"provision", profile, "--port", port, "--line", std::to_string(kLine), "--report",
             report, "--once", "--yes", "--trace"});
    EXPECT_EQ(provision.code, 0) << provision.err;
    if (behaviour.notice[0] != '\0') {
        EXPECT_EQ(Count(provision.err, std::string("note: ") + behaviour.notice), 1u)
            << provision.err;
    }
    DeviceSnapshot provisioned;
    ASSERT_EQ(provisioned.ReadDevice(at, kLine, 1), ReadOk);
    EXPECT_EQ(provisioned.gatewayId, 77);

    // Where the bridge cannot answer, nothing is found whatever the line brings.
    if (behaviour.throughGateway) {
        ASSERT_EQ(bridge.Command("fault silent"), "ok");
        EXPECT_TRUE(Find(port, kLine, nullptr).empty());
    } else {
        EXPECT_TRUE(Find(port, 0, nullptr).empty());  // other line settings: silence or echo
    }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterBehaviour,
    testing::Values(
        Behaviour{"Echo", {"--fault", "echo"}, false, 0, "the adapter echoes what it sends"},
        Behaviour{"JunkBefore", {"--fault", "junk-before"}, false, 0, "3 stray bytes before"},
        Behaviour{"JunkAfter", {"--fault", "junk-after"}, false, 0, "2 stray bytes after"},
        Behaviour{"Latency16", {"--latency", "16", "--turnaround", "22"}, false, 16, ""},
        Behaviour{"EveryUnitId", {"--gateway", "0", "--gateway-any-unit"}, true, 0, ""}),
    [](const testing::TestParamInfo<Behaviour>& info) { return info.param.name; });

// After a failed read the advice tells apart what the line brought: silence, only the echo, only
// stray bytes, damaged frames (most often parity), another station.
TEST(AdapterAdvice, NamesWhatTheLineBrought) {
    SimProcess silent({"--fault", "silent", "--no-wire-timing"});
    SimProcess echoing({"--fault", "echo", "--no-wire-timing", "--line", "1"});
    SimProcess damaged({"--fault", "bad-crc", "--no-wire-timing"});
    SimProcess another({"--fault", "wrong-station", "--no-wire-timing"});
    DevicePeer noisy;
    noisy.SendOnly({0x00, 0xFF, 0xFF});
    const struct {
        const char* name;
        std::string port;
        const char* says;
    } cases[] = {
        {"silence", silent.Path(), "no valid answer from station 1"},
        {"echo only", echoing.Path(), "only the echo of the request came back"},
        {"noise only", noisy.Path(), "3 stray bytes and no answer came"},
        {"damaged", damaged.Path(), "parity or stop bits differ"},
        {"another station", another.Path(), "an answer came from station 2"},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli({"read", c.port});
        EXPECT_EQ(run.code, 2) << c.name;
        EXPECT_TRUE(Has(run.err, c.says)) << c.name << ": " << run.err;
    }
}

// The port list shows an adapter's stable name and latency timer, and --pin makes its COM number
// follow the adapter when the kernel gives it another device (here: the simulator unplugged and
// plugged in again on a new pseudo-terminal, its by-id link following as udev's does).
TEST(AdapterPorts, APinnedPortFollowsItsAdapterAcrossReplugs) {
    FakeSystem system;
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const std::string byId = (system.ById() / "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    SimProcess bridge({"--no-wire-timing", "--link", byId, "--serial", "P1"});
    system.SetLatency(bridge.Path(), 16);
    // The user's own link to today's device, as a first setup makes it.
    std::filesystem::create_directories(PortOverrideFolder());
    const std::filesystem::path entry = PortOverrideFolder() / "COM40";
    std::filesystem::create_symlink(bridge.Path(), entry);

    const CliRun listed = Cli({"ports"});
    EXPECT_TRUE(Has(listed.out, "stable name " + byId)) << listed.out;
    EXPECT_TRUE(Has(listed.out, "latency timer 16 ms")) << listed.out;
    EXPECT_TRUE(Has(listed.out, "echo 1 | sudo tee")) << listed.out;
    const nlohmann::json json = nlohmann::json::parse(Cli({"ports", "--json"}).out);
    const auto com40 = std::find_if(json["ports"].begin(), json["ports"].end(),
                                    [](const nlohmann::json& p) { return p["name"] == "COM40"; });
    ASSERT_NE(com40, json["ports"].end());
    EXPECT_EQ((*com40)["stableName"], byId);
    EXPECT_EQ((*com40)["latencyMs"], 16);

    const CliRun pinned = Cli({"ports", "--pin", "COM40"});
    EXPECT_EQ(pinned.code, 0) << pinned.err;
    EXPECT_EQ(std::filesystem::read_symlink(entry), byId);
    EXPECT_TRUE(Has(Cli({"ports", "--pin", "COM40"}).out, "already names"));

    ASSERT_EQ(bridge.Command("unplug"), "ok");
    ASSERT_EQ(bridge.Command("plug").rfind("ready /dev/pts/", 0), 0u);
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.ReadDevice(DevicePort(40), 0, 1), ReadOk);
    EXPECT_EQ(snapshot.serialNumber, XCStringW(u"P1"));

    // What cannot be pinned is refused with the reason, the port map untouched.
    DevicePeer plain;
    std::filesystem::create_symlink(plain.Path(), PortOverrideFolder() / "COM41");
    // A second entry for the same adapter, as a user may have made it.
    std::filesystem::create_symlink(bridge.Path(), PortOverrideFolder() / "COM42");
    const struct {
        const char* argument;
        int code;
        const char* says;
    } refusals[] = {
        {"COM41", 64, "has no stable name to pin"},
        {"COM43", 1, "nothing is plugged in behind COM43"},
        {"COM300", 64, "COM300 does not exist"},
        {"COM42", 64, "is already COM40"},
        {"nonsense", 64, "--pin takes a port number"},
    };
    for (const auto& refusal : refusals) {
        const CliRun run = Cli({"ports", "--pin", refusal.argument});
        EXPECT_EQ(run.code, refusal.code) << refusal.argument << ": " << run.err;
        EXPECT_TRUE(Has(run.err, refusal.says)) << refusal.argument << ": " << run.err;
    }
    EXPECT_EQ(std::filesystem::read_symlink(PortOverrideFolder() / "COM41"), plain.Path());
    EXPECT_EQ(std::filesystem::read_symlink(PortOverrideFolder() / "COM42"), bridge.Path());
    unsetenv("XDG_CONFIG_HOME");
}

// A program known to take serial ports that holds the port is named with the command that stops
// it, in the port list and the support report.
TEST(AdapterPorts, APortThiefIsNamedWithHowToStopIt) {
    DevicePeer bridge;
    // A program that calls itself ModemManager and holds the port open, as the real one does
    // while it probes a new port for a modem.
    const ProgramHoldingPort thief("ModemManager", bridge.Path());

    const CliRun report = Cli({"report", bridge.Path()});
    EXPECT_TRUE(Has(report.out,
                    "ModemManager holds this port; stop it: sudo systemctl stop "
                    "ModemManager"))
        << report.out;
}
