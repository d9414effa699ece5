// Every write keeps the configuration it replaced, and a restore gives it back.
#include "fleet/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "device/device_snapshot.h"
#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/profile_format.h"
#include "i18n/string_table.h"
#include "tests/support/device_peer.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"

namespace r = registers;

namespace {

class History : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    }
    static void TearDownTestSuite() { TheStringTable().Close(); }
    void SetUp() override { setenv("XDG_STATE_HOME", state.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

    std::string PathOf(const std::string& name) { return (folder.Path() / name).string(); }

    std::string Profile() {
        WriteText(PathOf("profile.json"), R"({"format": "quillon-rs485-profile", "version": 1,
            "rs485": {"mode": {"code": 1}, "silentTime": null},
            "lora": {"uplinkMode": {"code": 3}, "downlinkMode": {"code": 5},
                     "uplinkFrequency": {"code": 7}, "downlinkFrequency": {"code": 7},
                     "gatewayId": 77}})");
        return PathOf("profile.json");
    }

    static DeviceSnapshot Read(const std::string& path, int station = 1) {
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(path), 0, station), ReadOk) << path;
        return snapshot;
    }

    TempFolder state;
    TempFolder folder;
};

// Every value a configuration holds, for comparing two of them.
std::vector<double> Values(const DeviceSnapshot& s) {
    std::vector<double> values;
    for (int v = 0; v <= static_cast<int>(DeviceValue::SyncId); ++v) {
        values.push_back(ValueOf(s, static_cast<DeviceValue>(v)));
    }
    return values;
}

}  // namespace

// Each command's write leaves one entry: what the device held before, and how the write ended.
TEST_F(History, EveryWriteOfTheCommandLineKeepsWhatItReplaced) {
    const std::string profile = Profile();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // PORT stands for the bridge
        const char* path;
        std::vector<std::string> changed;
    };
    const std::vector<Case> cases = {
        {"write-rs485",
         {"write-rs485", "PORT", "--mode", "master", "-y"},
         "command",
         {"mode", "txPower"}},
        {"write-lora",
         {"write-lora", "PORT", "--gateway-id", "42", "-y"},
         "command",
         {"gatewayId"}},
        {"apply",
         {"apply", "PORT", profile, "-y"},
         "command",
         {"mode", "uplinkMode", "uplinkFrequency", "gatewayId", "txPower"}},
        {"provision",
         {"provision", profile, "--port", "PORT", "--once", "-y"},
         "provisioning",
         {"mode", "uplinkMode", "uplinkFrequency", "gatewayId", "txPower"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(state.Path() / "Tarvel");
        SimProcess bridge({"--no-wire-timing", "--serial", "H7"});
        const DeviceSnapshot before = Read(bridge.Path());
        std::vector<std::string> arguments = c.arguments;
        std::replace(arguments.begin(), arguments.end(), std::string("PORT"), bridge.Path());
        const CliRun run = Cli(arguments);
        ASSERT_EQ(run.code, 0) << c.name << run.err;
        const std::vector<HistoryEntry> entries = DeviceHistory::List("H7");
        ASSERT_EQ(entries.size(), 1u) << c.name;
        const HistoryEntry& entry = entries[0];
        EXPECT_EQ(WritePathName(entry.Path()), std::string(c.path)) << c.name;
        EXPECT_EQ(entry.Outcome(), WriteOutcome::Done) << c.name;
        EXPECT_EQ(entry.Changed(), c.changed) << c.name;
        DeviceProfile kept;
        std::string problem;
        ASSERT_TRUE(ParseProfile(entry.document->dump(), kept, problem)) << c.name << problem;
        EXPECT_EQ(kept.mode, before.rs485Mode) << c.name;
        EXPECT_EQ(kept.gatewayId, before.gatewayId) << c.name;
        EXPECT_EQ((*entry.document)["history"]["settings"]["txPower"]["code"], before.txPower);
        EXPECT_EQ((*entry.document)["history"]["settingsAfter"]["gatewayId"].is_number(), true)
            << c.name;
        // The file is readable by its user alone, in a folder of its own.
        struct stat info {};
        ASSERT_EQ(stat(entry.file.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

// A write cut after each of its requests, then `restore --previous`: the device holds exactly
// what it held before, the power included; the restore leaves a backup of its own.
TEST_F(History, ARestoreUndoesAWriteCutAnywhere) {
    const std::string profile = Profile();
    // The profile's sequence: LoRa values (80), power and sync id (102); then the RS-485 write's
    // power (102 again), silent time (107) and block (14).
    struct Cut {
        const char* after;
        int rejected;
    };
    for (const Cut& cut : {Cut{"the LoRa values", r::kTxPower}, Cut{"power", r::kSilentTimeAnswer},
                           Cut{"silent time", r::kRs485Station}}) {
        std::filesystem::remove_all(state.Path() / "Tarvel");
        DevicePeer bridge;
        bridge.Set(r::kSerialPrefix, 'C');
        bridge.Set(r::kSoftwareVersion, 0x020E);
        bridge.Set32(r::kRs485Station, 1);
        bridge.Set32(r::kUplinkFrequency, 3);
        bridge.Set32(r::kDownlinkFrequency, 7);
        bridge.Set32(r::kTxPower, 2);
        bridge.Set32(r::kSyncId, 18);
        const DeviceSnapshot before = Read(bridge.Path());
        bridge.RejectWritesTo(cut.rejected, 4);
        CliRun run = Cli({"apply", bridge.Path(), profile, "-y"});
        EXPECT_EQ(run.code, 2) << cut.after << run.err;
        EXPECT_NE(Values(Read(bridge.Path())), Values(before)) << cut.after;
        bridge.RejectWritesTo(-1, 0);

        run = Cli({"restore", bridge.Path(), "--previous", "-y"});
        EXPECT_EQ(run.code, 0) << cut.after << run.out << run.err;
        EXPECT_EQ(Values(Read(bridge.Path())), Values(before)) << cut.after;
        const std::vector<HistoryEntry> entries = DeviceHistory::List("C0");
        ASSERT_EQ(entries.size(), 2u) << cut.after;
        EXPECT_EQ(entries[1].Outcome(), WriteOutcome::FailedPartWay) << cut.after;
        EXPECT_EQ(entries[0].Outcome(), WriteOutcome::Done) << cut.after;
    }
}

// Without --at a restore undoes the newest write: after two, the device holds what it held between
// them, not what it held first.
TEST_F(History, ARestoreWithoutATimeUndoesTheNewestWrite) {
    SimProcess bridge({"--no-wire-timing", "--serial", "N2"});
    for (const char* gateway : {"10", "20"}) {
        ASSERT_EQ(Cli({"write-lora", bridge.Path(), "--gateway-id", gateway, "--yes"}).code, 0);
    }
    // By its serial number alone, the bridge is sought where the newest write left it.
    const CliRun bySerial = Cli({"restore", "N2", "--dry-run", "--json"});
    ASSERT_EQ(bySerial.code, 0) << bySerial.err;
    const nlohmann::json plan = nlohmann::json::parse(bySerial.out);
    EXPECT_EQ(plan["port"], bridge.Path());
    EXPECT_EQ(plan["changes"][0]["before"], 20);
    EXPECT_EQ(plan["changes"][0]["after"], 10);
    // A serial number without a history names a bridge with nothing kept, never a file.
    const CliRun unknown = Cli({"restore", "N3", "--yes"});
    EXPECT_EQ(unknown.code, 6) << unknown.err;
    EXPECT_TRUE(Has(unknown.err, "no configuration of N3 is kept; nothing written")) << unknown.err;
    const CliRun run = Cli({"restore", bridge.Path(), "--yes"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Read(bridge.Path()).gatewayId, 10);
}

// By its serial number a bridge is sought where its newest write left it (another station), and a
// restore writes to it only when the bridge found there is that bridge.
TEST_F(History, ARestoreBySerialNumberFollowsTheBridgeAndNoOther) {
    setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
    const std::filesystem::path link = PortOverrideFolder() / "COM212";
    {
        SimProcess bridge({"--no-wire-timing", "--serial", "M1", "--com", "212"});
        ASSERT_EQ(Cli({"write-rs485", "COM212", "--new-station", "7", "--yes"}).code, 0);
        const CliRun plan = Cli({"restore", "M1", "--dry-run", "--json"});
        ASSERT_EQ(plan.code, 0) << plan.err;
        const nlohmann::json planned = nlohmann::json::parse(plan.out);
        EXPECT_EQ(planned["serialNumber"], "M1");
        EXPECT_EQ(planned["changes"][0]["name"], "station");
        EXPECT_EQ(planned["changes"][0]["before"], 7);
        EXPECT_EQ(planned["changes"][0]["after"], 1);
    }
    // Another bridge now answers there, on the same station.
    SimProcess other({"--no-wire-timing", "--serial", "M2", "--station", "7"});
    std::filesystem::remove(link);
    std::filesystem::create_symlink(other.Path(), link);
    const CliRun refused = Cli({"restore", "M1", "--yes"});
    EXPECT_EQ(refused.code, 4) << refused.err;
    EXPECT_TRUE(Has(refused.err, "is M2, not M1; nothing written")) << refused.err;
    EXPECT_EQ(Read(other.Path(), 7).rs485Station, 7);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(History, ListsNewestFirstAndKeepsTheLastHundred) {
    SimProcess bridge({"--no-wire-timing", "--serial", "N1"});
    const DeviceSnapshot device = Read(bridge.Path());
    std::string problem;
    for (std::size_t i = 0; i < DeviceHistory::kMaxEntries + 1; ++i) {
        ASSERT_TRUE(DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command, {}, problem))
            << problem;
    }
    const std::vector<HistoryEntry> entries = DeviceHistory::List("N1");
    ASSERT_EQ(entries.size(), DeviceHistory::kMaxEntries);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_GE(entries[i - 1].Time(), entries[i].Time());
    }

    const CliRun listed = Cli({"history", "N1", "--json"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    const nlohmann::json document = nlohmann::json::parse(listed.out);
    EXPECT_EQ(document["format"], "quillon-rs485-history");
    EXPECT_EQ(document["entries"].size(), DeviceHistory::kMaxEntries);
    EXPECT_TRUE(Has(Cli({"history", bridge.Path()}).out, "Configurations N1 held"));
    // Where no bridge answers (one a write moved), the way that needs no answer is named.
    for (const char* command : {"history", "restore"}) {
        const CliRun moved = Cli({command, bridge.Path(), "--station", "9"});
        EXPECT_EQ(moved.code, 2) << moved.err;
        EXPECT_TRUE(Has(moved.err, std::string("quillon-cli ") + command + " SERIAL")) << moved.err;
    }
}

// A history folder another user owns or others may write is neither written nor read.
TEST_F(History, AFolderNobodyElseControlsOrNone) {
    SimProcess bridge({"--no-wire-timing", "--serial", "W1"});
    const DeviceSnapshot device = Read(bridge.Path());
    std::string problem;
    ASSERT_TRUE(DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command, {}, problem));
    std::filesystem::permissions(DeviceHistory::FolderOf("W1"), std::filesystem::perms(0777));
    EXPECT_FALSE(DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command, {}, problem));
    EXPECT_TRUE(Has(problem, "may be written by other users")) << problem;
    EXPECT_TRUE(DeviceHistory::List("W1").empty());
    // No command writes what it could not undo, unless told to.
    const std::string profile = Profile();
    const std::vector<std::vector<std::string>> writes = {
        {"write-lora", bridge.Path(), "--gateway-id", "9", "-y"},
        {"write-rs485", bridge.Path(), "--mode", "master", "-y"},
        {"apply", bridge.Path(), profile, "-y"},
    };
    for (const std::vector<std::string>& write : writes) {
        const CliRun refused = Cli(write);
        EXPECT_EQ(refused.code, 6) << write[0] << refused.err;
        EXPECT_TRUE(Has(refused.err,
                        "no backup of the device's configuration can be kept, so "
                        "this write could not be undone: "))
            << refused.err;
        EXPECT_TRUE(Has(refused.err, "nothing written (--no-backup writes without one)"))
            << refused.err;
    }
    const CliRun provision = Cli({"provision", profile, "--port", bridge.Path(), "--once", "-y"});
    EXPECT_EQ(provision.code, 2) << provision.err;
    EXPECT_TRUE(Has(provision.out + provision.err,
                    "not written: no backup of its configuration can be kept"))
        << provision.out << provision.err;
    EXPECT_EQ(Read(bridge.Path()).gatewayId, device.gatewayId);
    EXPECT_EQ(Read(bridge.Path()).rs485Mode, device.rs485Mode);
    const CliRun run = Cli({"write-lora", bridge.Path(), "--gateway-id", "9", "-y", "--no-backup"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "no backup of the device's configuration was kept")) << run.err;
    EXPECT_EQ(Read(bridge.Path()).gatewayId, 9);
    // Its entries are not shown, and it says why instead of "nothing kept".
    const CliRun listed = Cli({"history", "W1"});
    EXPECT_EQ(listed.code, 6);
    EXPECT_TRUE(Has(listed.err, "the history of W1 is not shown: ")) << listed.err;
    EXPECT_TRUE(Has(listed.err, "may be written by other users")) << listed.err;
    if (geteuid() == 0) {
        // Another user's folder: refused the same way.
        std::filesystem::permissions(DeviceHistory::FolderOf("W1"), std::filesystem::perms(0700));
        ASSERT_EQ(chown(DeviceHistory::FolderOf("W1").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command, {}, problem));
        EXPECT_TRUE(Has(problem, "belongs to")) << problem;
    }
    // A link planted as the bridge's own folder, even to a private folder of the user's: nothing
    // is written through it, and it is named.
    std::filesystem::remove_all(DeviceHistory::FolderOf("W1"));
    const std::filesystem::path elsewhere = PathOf("elsewhere");
    std::filesystem::create_directory(elsewhere);
    std::filesystem::permissions(elsewhere, std::filesystem::perms(0700));
    std::filesystem::create_directory_symlink(elsewhere, DeviceHistory::FolderOf("W1"));
    EXPECT_FALSE(DeviceHistory::Record(device, "COM1", 0, 1, WritePath::Command, {}, problem));
    EXPECT_TRUE(Has(problem, "is not a folder; remove or rename it")) << problem;
    const CliRun linked = Cli({"write-lora", bridge.Path(), "--gateway-id", "11", "-y"});
    EXPECT_EQ(linked.code, 6) << linked.err;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(Cli({"history", "W1"}).code, 6);
}

// A restore takes the times the tools print and the bridge's serial number; a mistyped port is
// a usage error, never a serial number with nothing kept.
TEST_F(History, ARestoreTakesPrintedTimesAndTheBridgesSerialNumber) {
    SimProcess bridge({"--no-wire-timing", "--serial", "777"});  // shown as " 777"
    ASSERT_EQ(Cli({"write-lora", bridge.Path(), "--gateway-id", "10", "--yes"}).code, 0);
    const CliRun listed = Cli({"history", "777", "--json"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const nlohmann::json history = nlohmann::json::parse(listed.out);
    EXPECT_EQ(history["version"], 2);
    EXPECT_EQ(history["serialNumber"], " 777");
    ASSERT_EQ(history["entries"].size(), 1u);
    EXPECT_EQ(history["entries"][0]["writtenBy"], "command");
    EXPECT_EQ(history["entries"][0]["action"], "write-lora");
    const std::string time = history["entries"][0]["time"];

    const CliRun other = Cli({"restore", bridge.Path(), "--serial", "778", "--yes"});
    EXPECT_EQ(other.code, 4) << other.err;
    EXPECT_TRUE(Has(other.err, "is  777, not 778; nothing written")) << other.err;
    const CliRun empty = Cli({"restore", bridge.Path(), "--at", "", "--yes"});
    EXPECT_EQ(empty.code, 64) << empty.err;
    EXPECT_TRUE(Has(empty.err, "--at needs a value")) << empty.err;
    // A time that starts no backup names none, whatever is near it; a text that is no time
    // is no prefix of one.
    const CliRun none = Cli({"restore", bridge.Path(), "--at", "2000-01-01T00:00:00", "--yes"});
    EXPECT_EQ(none.code, 6) << none.err;
    EXPECT_TRUE(Has(none.err, "the nearest backups are at:\n  " + LocalTimeText(time, true)))
        << none.err;
    const CliRun year = Cli({"restore", bridge.Path(), "--at", time.substr(0, 4), "--yes"});
    EXPECT_EQ(year.code, 64) << year.err;
    EXPECT_TRUE(Has(year.err, "is no time; give one as 'history' shows it")) << year.err;
    EXPECT_EQ(Read(bridge.Path()).gatewayId, 10);

    // A provisioning report's time: to the second, with its Z.
    const CliRun plan = Cli({"restore", bridge.Path(), "--serial", "777", "--at",
                             time.substr(0, 19) + "Z", "--dry-run", "--json"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    const nlohmann::json planned = nlohmann::json::parse(plan.out);
    EXPECT_EQ(planned["format"], "quillon-rs485-plan");
    EXPECT_EQ(planned["backup"], time);
    ASSERT_EQ(planned["changes"].size(), 1u) << planned;
    EXPECT_EQ(planned["changes"][0]["name"], "gatewayId");

    const CliRun typo = Cli({"history", "COM2O3"});
    EXPECT_EQ(typo.code, 64) << typo.out << typo.err;
    EXPECT_FALSE(Has(typo.out + typo.err, "kept")) << typo.out << typo.err;

    // Digits naming a present port and a bridge with a history name both, the same for history
    // and restore: refused with the way to say each.
    setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
    {
        SimProcess registered({"--no-wire-timing", "--serial", "210", "--com", "210"});
        ASSERT_EQ(Cli({"write-lora", "COM210", "--gateway-id", "10", "--yes"}).code, 0);
        const std::vector<std::vector<std::string>> commands = {{"history", "210"},
                                                                {"restore", "210", "--dry-run"}};
        for (const std::vector<std::string>& command : commands) {
            const CliRun both = Cli(command);
            EXPECT_EQ(both.code, 64) << command[0] << both.out << both.err;
            EXPECT_TRUE(Has(both.err, "'210' names both the port COM210 (")) << both.err;
            EXPECT_TRUE(Has(both.err,
                            "give COM210 for the port, or ' 210' (with its space) for "
                            "the bridge"))
                << both.err;
        }
        EXPECT_EQ(Cli({"history", " 210"}).code, 0);
        const CliRun port = Cli({"history", "COM210"});
        EXPECT_EQ(port.code, 0) << port.err;
        EXPECT_TRUE(Has(port.out, "Configurations  210 held")) << port.out;
    }
    unsetenv("XDG_CONFIG_HOME");
}
