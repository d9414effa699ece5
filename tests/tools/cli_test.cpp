#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "device/port_map.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "i18n/string_table.h"
#include "tests/support/cli_process.h"
#include "tests/support/device_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/tools/cli_run.h"
#include "tools/cli/cli_app.h"

namespace {

class CommandLine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }

    SimProcess sim{{"--no-wire-timing"}};
};

}  // namespace

TEST_F(CommandLine, ReadPrintsTheWindowsTexts) {
    const CliRun run = Cli({"read", sim.Path()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Serial number:          A123456")) << run.out;
    EXPECT_TRUE(Has(run.out, "Uplink mode:            DR 5 (2148,44 bps)")) << run.out;
    EXPECT_TRUE(Has(run.out, "Transmission power:     14 dBm")) << run.out;
    EXPECT_TRUE(Has(run.out, "Operating mode:         Slave")) << run.out;
}

TEST_F(CommandLine, ReadAsJson) {
    const CliRun run = Cli({"read", sim.Path(), "--json"});
    ASSERT_EQ(run.code, 0);
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["format"], "quillon-rs485-readout");
    EXPECT_EQ(report["version"], 2);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["line"]["text"], "9600, 8, N, 1");
    EXPECT_EQ(report["device"]["serialNumber"], "A123456");
    EXPECT_EQ(report["device"]["softwareVersion"], "2.14");
    EXPECT_EQ(report["device"]["encryption"]["text"], "AES-128");
    const nlohmann::json& settings = report["settings"];
    EXPECT_EQ(settings["station"], 1);
    EXPECT_EQ(settings["syncId"], 18);
    EXPECT_EQ(settings["silentTime"]["text"], "No");
    EXPECT_EQ(settings["txPower"]["text"], "14 dBm");
    // The same names as a profile's fields and a provisioning report's before and after.
    for (const char* field :
         {"station", "line", "mode", "silentTime", "uplinkMode", "downlinkMode", "uplinkFrequency",
          "downlinkFrequency", "gatewayId", "txPower", "syncId"}) {
        EXPECT_TRUE(settings.contains(field)) << field;
    }
    const CliRun failed = Cli({"read", sim.Path(), "--json", "--station", "3"});
    EXPECT_EQ(failed.code, 2);
    EXPECT_EQ(nlohmann::json::parse(failed.out)["result"], 2);
    EXPECT_FALSE(nlohmann::json::parse(failed.out).contains("settings"));
}

TEST_F(CommandLine, CodesBeyondTheRangeOfAnIntShowAsNoText) {
    // Uplink mode 4294967295: out of range, shown as no text and kept unsigned in JSON.
    ASSERT_EQ(sim.Command("set 80 65535"), "ok");
    ASSERT_EQ(sim.Command("set 81 65535"), "ok");
    CliRun run = Cli({"read", sim.Path()});
    EXPECT_EQ(run.code, 3);
    EXPECT_TRUE(Has(run.out, "Uplink mode:            \n")) << run.out;
    run = Cli({"read", sim.Path(), "--json"});
    EXPECT_EQ(nlohmann::json::parse(run.out)["settings"]["uplinkMode"]["code"], 4294967295u);
}

TEST_F(CommandLine, ExitCodesSayWhatWentWrong) {
    TempFolder folder;
    EXPECT_EQ(Cli({"read", (folder.Path() / "nothing").string()}).code, 1);
    const CliRun wrongStation = Cli({"read", sim.Path(), "--station", "2"});
    EXPECT_EQ(wrongStation.code, 2);
    EXPECT_TRUE(Has(wrongStation.err, "check the station number, the line settings"));
    ASSERT_EQ(sim.Command("set 19 2"), "ok");  // operating mode 2 is out of range
    // ... and reads the same in the read-out, its JSON and a write's table of changes.
    const CliRun modeTwo = Cli({"read", sim.Path()});
    EXPECT_EQ(modeTwo.code, 3);
    EXPECT_TRUE(Has(modeTwo.out, "Operating mode:         Slave (code 2)")) << modeTwo.out;
    const nlohmann::json modeTwoJson =
        nlohmann::json::parse(Cli({"read", sim.Path(), "--json"}).out);
    EXPECT_EQ(modeTwoJson["settings"]["mode"]["text"], "Slave (code 2)");
    const CliRun modeTwoChange = Cli({"write-rs485", sim.Path(), "--mode", "slave"});
    EXPECT_TRUE(Has(modeTwoChange.out, "Slave (code 2)")) << modeTwoChange.out;
    ASSERT_EQ(sim.Command("set 19 0"), "ok");
    for (const std::vector<std::string>& usage : {std::vector<std::string>{},
                                                  {"read"},
                                                  {"read", sim.Path(), "--line", "9"},
                                                  {"frobnicate"},
                                                  {"scan", sim.Path(), "--lines", "9"},
                                                  {"scan", sim.Path(), "--stations", "0-3"},
                                                  {"read", "COM0"},
                                                  {"read", "COM-1"},
                                                  {"read", "COM99999999999999"},
                                                  {"read", "COMx"}}) {
        EXPECT_EQ(Cli(usage).code, 64) << (usage.empty() ? "(none)" : usage[0]);
    }
    EXPECT_EQ(Cli({"--help"}).code, 0);
}

TEST_F(CommandLine, PortInUseIsNamedAfterWaitingForItBriefly) {
    XCRSDeviceConnection holder;
    holder.SetDevicePath(sim.Path());
    ASSERT_TRUE(holder.Open(0));
    const CliRun run = Cli({"read", sim.Path()});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(Has(run.err, "is in use by another program")) << run.err;
    // The window holds a port for one exchange: a port freed within 2 s is used.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder.Close();
    });
    const CliRun waited = Cli({"read", sim.Path()});
    release.join();
    EXPECT_EQ(waited.code, 0) << waited.err;
}

TEST_F(CommandLine, AnswersThatAreNotValidSayWhatCameBack) {
    struct Case {
        const char* fault;
        const char* message;
    };
    const Case cases[] = {
        {"exception", "answered with exception 4 (server device failure)"},
        {"wrong-station", "an answer came from station 2, not from station 1"},
        {"bad-crc", "arrive damaged (wrong CRC)"},
        {"silent", "no valid answer from station 1"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sim.Command(std::string("fault ") + c.fault), "ok");
        const CliRun run = Cli({"read", sim.Path()});
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(Has(run.err, c.message)) << c.fault << ": " << run.err;
    }
}

TEST_F(CommandLine, AWriteCutInTheMiddleShowsWhatTheDeviceNowHolds) {
    // A Slave transmitting on 869,525 MHz at 20 dBm; the new uplink frequency goes in, then the
    // power write that should follow it is refused.
    DevicePeer device;
    device.Set(registers::kSoftwareVersion, 0x020E);
    device.Set32(registers::kRs485Station, 1);
    device.Set32(registers::kUplinkFrequency, 7);
    device.Set32(registers::kTxPower, 8);
    device.RejectWritesTo(registers::kTxPower, 4);
    const CliRun run = Cli({"write-lora", device.Path(), "--uplink-freq", "3", "--yes"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(device.Get32(registers::kUplinkFrequency), 3u);
    EXPECT_TRUE(Has(run.out, "The device now answers on station 1 at 9600, 8, N, 1")) << run.out;
    EXPECT_TRUE(Has(run.out, "Transmission power:     20 dBm")) << run.out;
    EXPECT_TRUE(Has(run.err, "does not match the frequency it transmits on")) << run.err;
    EXPECT_TRUE(Has(run.err, "quillon-cli write-lora " + device.Path() +
                                 " --line 0 --station 1 --uplink-freq 3 --yes"))
        << run.err;
    // Only the two writes went out after the read-out: nothing more was sent in between.
    const auto requests = device.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[1][1], 0x10);
    EXPECT_EQ(requests[2][1], 0x10);
}

TEST_F(CommandLine, TheGatewayIdIsShownAsANumber) {
    const CliRun run = Cli({"write-lora", sim.Path(), "--gateway-id", "4000000000"});
    EXPECT_TRUE(Has(run.out, "Gateway ID              1                           -> 4000000000"))
        << run.out;
}

TEST_F(CommandLine, WriteRs485MovesTheDeviceAndChecksItAnswers) {
    const CliRun run = Cli({"write-rs485", sim.Path(), "--new-station", "12", "--new-line", "3",
                            "--mode", "master", "--silent-time", "yes", "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "-> 12")) << run.out;
    EXPECT_TRUE(Has(run.out, "answers on station 12 at 57600, 8, N, 1")) << run.out;
    const nlohmann::json report = nlohmann::json::parse(
        Cli({"read", sim.Path(), "--json", "--station", "12", "--line", "3"}).out);
    EXPECT_EQ(report["settings"]["mode"]["code"], 1);
    EXPECT_EQ(report["settings"]["silentTime"]["text"], "Yes");
}

// What a user typed is echoed escaped: control characters never reach the terminal as they are.
TEST_F(CommandLine, ControlCharactersOfAnArgumentAreShownEscaped) {
    const CliRun run = Cli({"read", "tcp://\x1b[2J:1"});
    EXPECT_EQ(run.code, 64);
    EXPECT_TRUE(Has(run.err, "'tcp://\\x1B[2J:1' is no port")) << run.err;
    EXPECT_FALSE(Has(run.err, "\x1b")) << run.err;
    // Every mention of it, also the second.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"read", "./po\x1b[31mrt"}, {"history", "A1\x1b[31m"}}) {
        const CliRun mentioned = Cli(arguments);
        EXPECT_NE(mentioned.code, 0);
        EXPECT_TRUE(Has(mentioned.err, "\\x1B[31m")) << mentioned.err;
        EXPECT_FALSE(Has(mentioned.err, "\x1b")) << mentioned.err;
    }
}

// A port another program holds is tried again for 2 s; with --trace each attempt is shown.
TEST_F(CommandLine, EachAttemptOnABusyPortIsTraced) {
    XCRSDeviceConnection holder;
    holder.SetDevicePath(sim.Path());
    ASSERT_TRUE(holder.Open(0));
    const CliRun run = Cli({"read", sim.Path(), "--trace"});
    EXPECT_EQ(run.code, 1);
    EXPECT_GE(Count(run.err, "port not opened: in use by another program"), 5u) << run.err;
    EXPECT_TRUE(Has(run.err, "is in use by another program; close it and try again")) << run.err;
}

TEST_F(CommandLine, WritesAreCheckedAndConfirmed) {
    struct Case {
        std::vector<std::string> arguments;
        const char* why;
    };
    // A value outside its option's range is a usage error, named with the values it takes.
    const Case usage[] = {
        {{"write-rs485", sim.Path(), "--new-station", "0", "--yes"},
         "--new-station: must be a whole number from 1 to 255"},
        {{"write-rs485", sim.Path(), "--new-station", "256", "--yes"}, "from 1 to 255"},
        {{"write-lora", sim.Path(), "--gateway-id", "4294967296", "--yes"},
         "--gateway-id: must be a whole number from 0 to 4294967295"},
        {{"write-lora", sim.Path(), "--gateway-id", "12x", "--yes"}, "from 0 to 4294967295"},
        {{"write-lora", sim.Path(), "--gateway-id", "-1", "--yes"}, "from 0 to 4294967295"},
        // A read-out, a profile and write-lora accept the same codes: frequency 9 and data rate 10
        // are the device's own, past the lists.
        {{"write-lora", sim.Path(), "--uplink-freq", "10", "--yes"},
         "--uplink-freq: must be a whole number from 0 to 9"},
        {{"write-lora", sim.Path(), "--downlink-mode", "11", "--yes"}, "from 0 to 10"},
    };
    for (const Case& c : usage) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.code, 64) << c.why;
        EXPECT_TRUE(Has(run.err, "quillon-cli: ")) << run.err;
        EXPECT_TRUE(Has(run.err, c.why)) << run.err;
        EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
    }
    // Without a terminal and without --yes nothing is written.
    const CliRun unasked = Cli({"write-rs485", sim.Path(), "--new-station", "4"});
    EXPECT_EQ(unasked.code, 4);
    EXPECT_TRUE(Has(unasked.err, "add --yes")) << unasked.err;
    EXPECT_EQ(Cli({"write-rs485", sim.Path(), "--new-station", "4"}, "n\n", true).code, 4);
    EXPECT_EQ(Cli({"read", sim.Path(), "--station", "4"}).code, 2);
    EXPECT_EQ(Cli({"write-rs485", sim.Path(), "--new-station", "4"}, "y\n", true).code, 0);
    EXPECT_EQ(Cli({"read", sim.Path(), "--station", "4"}).code, 0);

    const CliRun unchanged = Cli({"write-rs485", sim.Path(), "--station", "4", "--mode", "slave"});
    EXPECT_EQ(unchanged.code, 0);
    EXPECT_TRUE(Has(unchanged.out, "Nothing to change")) << unchanged.out;
}

TEST_F(CommandLine, SilentTimeNeedsTheFirmwareThatHasIt) {
    ASSERT_EQ(sim.Command("set 5 0x020D"), "ok");
    const CliRun run = Cli({"write-rs485", sim.Path(), "--silent-time", "yes", "--yes"});
    EXPECT_EQ(run.code, 4);
    EXPECT_TRUE(Has(run.err, "no silent-time setting")) << run.err;
    EXPECT_EQ(Cli({"write-rs485", sim.Path(), "--mode", "master", "--yes"}).code, 0);
    // read says what its JSON says (null): the firmware has no such setting.
    EXPECT_TRUE(
        Has(Cli({"read", sim.Path()}).out, "Answer in silent time:  not in this firmware\n"));
    EXPECT_TRUE(
        nlohmann::json::parse(Cli({"read", sim.Path(), "--json"}).out)["settings"]["silentTime"]
            .is_null());
}

TEST_F(CommandLine, WriteLoRaPowerFollowsTheTransmittingFrequency) {
    // A slave transmits on the uplink frequency: code 7 allows 20 dBm.
    CliRun run = Cli(
        {"write-lora", sim.Path(), "--uplink-freq", "7", "--gateway-id", "4294967295", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    nlohmann::json report =
        nlohmann::json::parse(Cli({"read", sim.Path(), "--json"}).out)["settings"];
    EXPECT_EQ(report["uplinkFrequency"]["code"], 7);
    EXPECT_EQ(report["txPower"]["code"], 8);
    EXPECT_EQ(report["gatewayId"], 4294967295u);
    EXPECT_EQ(report["syncId"], 18);
    // The downlink frequency does not set a slave's power.
    run = Cli({"write-lora", sim.Path(), "--downlink-freq", "2", "--uplink-mode", "9", "--yes"});
    ASSERT_EQ(run.code, 0) << run.err;
    report = nlohmann::json::parse(Cli({"read", sim.Path(), "--json"}).out)["settings"];
    EXPECT_EQ(report["txPower"]["code"], 8);
    EXPECT_EQ(report["uplinkMode"]["code"], 9);
    EXPECT_TRUE(
        Has(Cli({"write-lora", sim.Path(), "--uplink-mode", "9"}).out, "Nothing to change"));
}

TEST_F(CommandLine, WriteFailuresAreReported) {
    ASSERT_EQ(sim.Command("set 103 10"), "ok");  // a power beyond what a read-out accepts
    CliRun run = Cli({"write-lora", sim.Path(), "--gateway-id", "5", "--yes"});
    EXPECT_EQ(run.code, 4);
    EXPECT_TRUE(Has(run.err, "transmission power")) << run.err;
    ASSERT_EQ(sim.Command("set 103 2"), "ok");
    // The device reads fine, then refuses the write.
    SimProcess refusing({"--no-wire-timing"});
    ASSERT_EQ(Cli({"read", refusing.Path()}).code, 0);
    ASSERT_EQ(refusing.Command("fault exception"), "ok");
    run = Cli({"write-lora", refusing.Path(), "--gateway-id", "5", "--yes"});
    EXPECT_EQ(run.code, 2);
}

TEST_F(CommandLine, ScanFindsTheDevice) {
    SimProcess other({"--no-wire-timing", "--station", "3", "--line", "4", "--serial", "Z9"});
    const CliRun run = Cli({"scan", other.Path(), "--lines", "0,4", "--stations", "1-4"});
    EXPECT_EQ(run.code, 0) << run.err;
    // One line format whatever the number of ports.
    EXPECT_EQ(run.out, "found on " + other.Path() +
                           ": station 3 at 115200, 8, N, 1 (--line 4), serial number Z9\n");
    const CliRun none = Cli({"scan", other.Path(), "--lines", "0", "--stations", "1-2"});
    EXPECT_EQ(none.code, 2);
}

// A scan goes on after a find, and says so; --first stops at the first find.
TEST_F(CommandLine, AScanStopsAtTheFirstFindWhenAsked) {
    for (const bool first : {false, true}) {
        SimProcess bridge({"--no-wire-timing", "--log"});
        std::vector<std::string> arguments{"scan", bridge.Path(), "--lines",
                                           "0",    "--stations",  "1-30"};
        if (first) {
            arguments.push_back("--first");
        }
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(Has(run.out, "station 1 at 9600, 8, N, 1")) << run.out;
        EXPECT_EQ(Has(run.err, "--first stops at the first"), !first) << run.err;
        bridge.Finish();
        // The probe and its confirmation, or those and the 29 other stations.
        EXPECT_EQ(Count(bridge.ErrorOutput(), "<- "), first ? 2u : 31u) << first;
    }
}

// A scan whose reader has gone (`scan ... | head -1` after its line) stops probing at once and
// says so with its own exit code, found or not.
TEST_F(CommandLine, AScanStopsWhenNobodyReadsItsOutput) {
    SimProcess silent({"--fault", "silent"});
    CliProcess scan({"scan", silent.Path(), "--lines", "0", "--stations", "1-60"}, std::nullopt,
                    CliProcess::Output::ClosedPipe);
    EXPECT_EQ(scan.Wait(), 5) << scan.Err();
    EXPECT_TRUE(Has(scan.Err(), "the output's reader has gone, so the scan stopped")) << scan.Err();
    EXPECT_LE(silent.Requests(), 1);
}

// A port that goes away in the middle of a scan is named with the probes that were not made.
TEST_F(CommandLine, AScanSaysWhatItDidNotTry) {
    SimProcess silent({"--fault", "silent"});
    CliProcess scan({"scan", silent.Path(), "--lines", "0", "--stations", "1-60"});
    // Unplugged once the scan is under way: after its third probe has reached the bridge.
    ASSERT_TRUE(WaitFor([&] { return silent.Requests() >= 3; }));
    ASSERT_EQ(silent.Command("unplug"), "ok");
    EXPECT_EQ(scan.Wait(), 1) << scan.Err();
    EXPECT_TRUE(Has(scan.Err(), silent.Path() + " went away after ")) << scan.Err();
    EXPECT_TRUE(Has(scan.Err(),
                    " of 60 probes (an adapter unplugged, or the server ended the "
                    "connection); the other "))
        << scan.Err();
}

TEST_F(CommandLine, PortsListsTheMap) {
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    {
        SimProcess registered({"--no-wire-timing", "--com", "200"});
        const CliRun run = Cli({"ports"});
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(Has(run.out, "COM200\t" + (PortOverrideFolder() / "COM200").string() + " -> " +
                                     registered.Path()))
            << run.out;
        const CliRun read = Cli({"read", "COM200"});
        EXPECT_EQ(read.code, 0) << read.err;
        EXPECT_TRUE(Has(read.out, "Device on COM200 (")) << read.out;
    }
    EXPECT_FALSE(Has(Cli({"ports"}).out, "COM200"));
    // Entries that lead nowhere or to no serial line show as absent.
    std::ofstream(home.Path() / "plain") << "";
    std::filesystem::create_symlink(home.Path() / "plain", PortOverrideFolder() / "COM201");
    std::filesystem::create_symlink(home.Path() / "gone", PortOverrideFolder() / "COM202");
    std::filesystem::create_symlink("/dev/null", PortOverrideFolder() / "COM203");
    const std::string listed = Cli({"ports"}).out;
    for (const char* absent : {"COM201", "COM202", "COM203"}) {
        EXPECT_TRUE(Has(listed, std::string(absent) + "\t")) << listed;
    }
    EXPECT_EQ(Count(listed, "(absent)"), 3u) << listed;
    unsetenv("XDG_CONFIG_HOME");
}
