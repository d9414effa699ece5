#include "fleet/device_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "device/read_result.h"
#include "device/register_map.h"
#include "device/serial_connection.h"
#include "fleet/profile_format.h"
#include "tests/support/device_peer.h"
#include "tests/support/instant_clock.h"
#include "tests/support/serial_server.h"
#include "tests/support/temp_folder.h"

namespace {

using std::chrono::milliseconds;

// A Slave on station 1 at 9600 8N1 with firmware 2.14, as a bridge leaves the factory.
void MakeBridge(DevicePeer& peer, std::uint32_t serial) {
    peer.Set(registers::kSerialPrefix, 'Q');
    peer.Set32(registers::kSerialNumber + 1, serial);
    peer.Set(registers::kSoftwareVersion, 0x020E);
    peer.Set32(registers::kRs485Station, 1);
    peer.Set32(registers::kRs485PortConfig, 0);
    peer.Set32(registers::kRs485Mode, 0);
    peer.Set32(registers::kUplinkFrequency, 0);
    peer.Set32(registers::kDownlinkFrequency, 7);
    peer.Set32(registers::kTxPower, 2);
    peer.Set(registers::kSilentTimeAnswer, 1);
}

// What the bridge holds now, read as every front reads it first.
DeviceSnapshot ReadBridge(const DevicePeer& peer) {
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(peer.Path()), 0, 1), ReadOk);
    return snapshot;
}

// A write from the command line to the bridge, read back.
DeviceWrite CommandWrite(const DevicePeer& peer) {
    return {{std::filesystem::path(peer.Path()), 0, 1},
            peer.Path(),
            WritePath::Command,
            ReadBack::Yes,
            WithoutBackup::Refuse,
            "write-lora"};
}

// The plan every case writes: a Slave made a Master with a new gateway id, both writes.
WritePlan MasterPlan(const DeviceSnapshot& before) {
    DeviceProfile profile = ProfileOf(before);
    profile.mode = 1;
    profile.gatewayId = 4242;
    const PlanResult planned = PlanProfileWrite(before, profile, 0, 1);
    EXPECT_TRUE(planned.plan);
    return *planned.plan;
}

// A write path as the fronts use it: the command line, provisioning and the history window read
// back; the editing dialogs do not, and the main window's next read-out checks them.
enum class Path { ReadsBack, Dialog };

// The tool's own waits pass at once unless a test gives the real clock: a peer that holds a port
// for a while holds it in real time.
WriteOutcome Write(Path path, const std::filesystem::path& port, const DeviceSnapshot& before,
                   const WritePlan& plan, WriteReport& report, DeviceClock* clock = nullptr) {
    const DeviceWrite write{{port, 0, 1},
                            port.string(),
                            path == Path::Dialog ? WritePath::Window : WritePath::Command,
                            path == Path::Dialog ? ReadBack::No : ReadBack::Yes,
                            WithoutBackup::Refuse,
                            path == Path::Dialog ? "lora-dialog" : "apply"};
    InstantClock instant;
    report = WriteDevice(write, &before, plan, clock != nullptr ? *clock : instant);
    if (path == Path::ReadsBack || report.outcome != WriteOutcome::Done) {
        return report.outcome;
    }
    // The main window's read-out after the dialog closed, where the device should answer.
    DeviceSnapshot readOut;
    const int read = readOut.ReadDevice(port, plan.line, plan.station);
    if (read != ReadOk && read != OutOfRange) {
        return WriteOutcome::NotAnswering;
    }
    CheckLaterReadOut(report, plan, readOut);
    return report.outcome;
}

// Another program holding the port for a moment, as the window's poll or a colleague's read does.
std::thread HoldFor(const std::function<void()>& take, const std::function<void()>& release) {
    take();
    return std::thread([release] {
        std::this_thread::sleep_for(milliseconds(500));
        release();
    });
}

}  // namespace

class DeviceWriteTest : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_STATE_HOME", state.Path().c_str(), 1); }
    TempFolder state;
};

// Every path gives the same outcome for the same device behaviour, and its backup records it.
TEST_F(DeviceWriteTest, EveryPathGivesTheSameOutcomeForTheSameDevice) {
    struct Behaviour {
        const char* name;
        std::function<void(DevicePeer&)> set;
        WriteOutcome outcome;
    };
    const Behaviour behaviours[] = {
        {"answers and holds the plan", [](DevicePeer&) {}, WriteOutcome::Done},
        {"acknowledges but keeps the gateway id",
         [](DevicePeer& peer) { peer.KeepThroughWrites(registers::kGatewayId); },
         WriteOutcome::Differs},
        {"fails after the first block",
         [](DevicePeer& peer) { peer.RejectWritesTo(registers::kTxPower, 4); },
         WriteOutcome::FailedPartWay},
        // LoRa values, power and sync id; then power, silent time and the RS-485 block.
        {"silent after the write", [](DevicePeer& peer) { peer.FallSilentAfterWrites(5); },
         WriteOutcome::NotAnswering},
    };
    std::uint32_t serial = 100;
    for (const Behaviour& behaviour : behaviours) {
        for (const Path path : {Path::ReadsBack, Path::Dialog}) {
            const std::string name =
                std::string(behaviour.name) + (path == Path::Dialog ? ", dialog" : ", read back");
            DevicePeer peer;
            MakeBridge(peer, ++serial);
            DeviceSnapshot before;
            ASSERT_EQ(before.ReadDevice(std::filesystem::path(peer.Path()), 0, 1), ReadOk) << name;
            const WritePlan plan = MasterPlan(before);
            behaviour.set(peer);
            WriteReport report;
            EXPECT_EQ(Write(path, peer.Path(), before, plan, report), behaviour.outcome) << name;
            if (behaviour.outcome == WriteOutcome::Differs) {
                ASSERT_EQ(report.differences.size(), 1u) << name;
                EXPECT_EQ(report.differences[0].value, DeviceValue::GatewayId) << name;
                EXPECT_EQ(report.differences[0].before, 4242) << name;
                EXPECT_EQ(report.differences[0].after, 0) << name;
            }
            // The backup was on the disk before the first request and names the outcome; a
            // dialog's silent device is told by the window, its write itself went through.
            ASSERT_TRUE(report.backup) << name << report.backupProblem;
            const std::vector<HistoryEntry> kept =
                DeviceHistory::List(JsonText(before.serialNumber));
            ASSERT_EQ(kept.size(), 1u) << name;
            const bool silentDialog =
                path == Path::Dialog && behaviour.outcome == WriteOutcome::NotAnswering;
            EXPECT_EQ(kept[0].Outcome(), silentDialog ? WriteOutcome::Done : behaviour.outcome)
                << name;
            EXPECT_EQ(kept[0].Action(), path == Path::Dialog ? "lora-dialog" : "apply") << name;
        }
    }
}

// A write fails part way only once a write request went out: when the read the RS-485 values
// need first gets no answer, nothing was written, and the backup says so.
TEST_F(DeviceWriteTest, NothingWrittenIsNotAWriteThatFailedPartWay) {
    for (const bool withLoRa : {false, true}) {
        DevicePeer peer;
        MakeBridge(peer, withLoRa ? 301 : 302);
        const DeviceSnapshot before = ReadBridge(peer);
        WritePlan plan = MasterPlan(before);
        plan.lora = withLoRa;
        peer.FallSilentAfterWrites(0);
        WriteReport report;
        const WriteOutcome outcome = Write(Path::ReadsBack, peer.Path(), before, plan, report);
        const std::vector<std::vector<std::uint8_t>> requests = peer.Requests();
        const bool wroteAny = std::any_of(
            requests.begin(), requests.end(),
            [](const std::vector<std::uint8_t>& request) { return request[1] == 0x10; });
        EXPECT_EQ(wroteAny, withLoRa);
        EXPECT_EQ(outcome, withLoRa ? WriteOutcome::FailedPartWay : WriteOutcome::NotWritten);
        const std::vector<HistoryEntry> kept = DeviceHistory::List(JsonText(before.serialNumber));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].Outcome(), outcome);
    }
}

// A port another program holds, or a server another client holds, is waited for on every path.
TEST_F(DeviceWriteTest, ABusyPortOrServerIsWaitedFor) {
    for (const bool throughServer : {false, true}) {
        for (const Path path : {Path::ReadsBack, Path::Dialog}) {
            DevicePeer peer;
            MakeBridge(peer, throughServer ? 7 : 8);
            std::unique_ptr<SerialServer> server;
            std::filesystem::path port = peer.Path();
            if (throughServer) {
                server = std::make_unique<SerialServer>(peer.Path(), SerialServer::Kind::Raw);
                port = server->Url();
            }
            DeviceSnapshot before;
            ASSERT_EQ(before.ReadDevice(port, 0, 1), ReadOk);
            const WritePlan plan = MasterPlan(before);
            XCRSDeviceConnection holder;
            int client = -1;
            std::thread release = HoldFor(
                [&] {
                    if (throughServer) {
                        client = ConnectToLoopback(server->Port());
                        ASSERT_TRUE(WaitUntilRefusedAsBusy(port));
                    } else {
                        holder.SetDevicePath(port);
                        ASSERT_TRUE(holder.Open(0));
                    }
                },
                [&] {
                    if (throughServer) {
                        ::close(client);
                    } else {
                        holder.Close();
                    }
                });
            WriteReport report;
            EXPECT_EQ(Write(path, port, before, plan, report, &SystemClock()), WriteOutcome::Done)
                << port << (path == Path::Dialog ? ", dialog" : ", read back");
            release.join();
        }
    }
}

// Damaged history entries of every kind are left out and named; they never stop a write or a
// restore of another entry.
TEST_F(DeviceWriteTest, DamagedHistoryEntriesAreSkippedAndNamed) {
    DevicePeer peer;
    MakeBridge(peer, 900);
    const DeviceSnapshot before = ReadBridge(peer);
    const std::string serial = JsonText(before.serialNumber);
    const WriteReport first = WriteDevice(CommandWrite(peer), &before, MasterPlan(before));
    ASSERT_EQ(first.outcome, WriteOutcome::Done);
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    const std::string damaged[] = {
        R"({"history": {"time": 5}})",
        R"({"history": {"time": "2026-12-15T08:00:00.000Z", "settings": {"station": "one"}},
            "rs485": 7})",
        R"({"history": ["time"]})",
        R"({"format": "quillon-rs485-profile", "version": )" + deep + "}",
        "not json",
        deep,
    };
    int number = 0;
    for (const std::string& text : damaged) {
        std::ofstream(DeviceHistory::FolderOf(serial) /
                      ("9999-damaged-" + std::to_string(++number) + ".json"))
            << text;
    }
    // A link planted among the entries, to an entry that would be whole, is not followed.
    std::filesystem::create_symlink(first.backup->file,
                                    DeviceHistory::FolderOf(serial) / "9999-planted.json");
    std::vector<std::filesystem::path> named;
    const std::vector<HistoryEntry> entries = DeviceHistory::List(serial, &named);
    // The second stands as an entry (it has a time) but gives no configuration to go back to.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(named.size(), 6u);
    const PlanResult fromDamaged = PlanRestore(before, entries[0]);
    ASSERT_FALSE(fromDamaged.plan);
    EXPECT_EQ(fromDamaged.refusal.reason, WriteRefusal::Reason::EntryUnreadable);
    // The whole entry still restores.
    const DeviceSnapshot now = ReadBridge(peer);
    const PlanResult restore = PlanRestore(now, entries[1]);
    ASSERT_TRUE(restore.plan);
    const WriteReport restored = WriteDevice(CommandWrite(peer), &now, *restore.plan);
    EXPECT_EQ(restored.outcome, WriteOutcome::Done);
    EXPECT_EQ(peer.Get32(registers::kRs485Mode), 0u);
}

// A device's history folder the user's group may write is refused like one all may write: its
// entries are not shown, no backup goes into it, and a write that must keep one sends nothing.
TEST_F(DeviceWriteTest, AHistoryFolderTheGroupMayWriteIsRefused) {
    DevicePeer peer;
    MakeBridge(peer, 950);
    const DeviceSnapshot before = ReadBridge(peer);
    const std::string serial = JsonText(before.serialNumber);
    const DeviceWrite write = CommandWrite(peer);
    ASSERT_EQ(WriteDevice(write, &before, MasterPlan(before)).outcome, WriteOutcome::Done);
    ASSERT_EQ(DeviceHistory::List(serial).size(), 1u);
    const std::filesystem::path folder = DeviceHistory::FolderOf(serial);
    std::filesystem::permissions(folder, std::filesystem::perms(0770));
    EXPECT_TRUE(DeviceHistory::List(serial).empty());
    const DeviceSnapshot now = ReadBridge(peer);
    DeviceProfile back = ProfileOf(now);
    back.mode = 0;
    const WritePlan plan = *PlanProfileWrite(now, back, 0, 1).plan;
    const WriteReport refused = WriteDevice(write, &now, plan);
    EXPECT_EQ(refused.outcome, WriteOutcome::NotBackedUp);
    EXPECT_EQ(peer.Get32(registers::kRs485Mode), 1u);
    DeviceWrite anyway = write;
    anyway.withoutBackup = WithoutBackup::Write;
    const WriteReport second = WriteDevice(anyway, &now, plan);
    EXPECT_EQ(second.outcome, WriteOutcome::Done);
    EXPECT_EQ(peer.Get32(registers::kRs485Mode), 0u);
    EXPECT_NE(second.backupProblem.find("may be written by other users"), std::string::npos)
        << second.backupProblem;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.path().extension() == ".json" ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
}
