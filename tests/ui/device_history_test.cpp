// The window's side of the history: the two dialogs keep what they replace without changing
// their exchanges, and the history window restores a configuration and the window follows.
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/user_folder.h"
#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/history.h"
#include "tests/support/mapped_peer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/device_history_dialog.h"
#include "ui/lora_dialog.h"
#include "ui/main_window.h"
#include "ui/rs485_dialog.h"

namespace {

class DeviceHistoryTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::remove_all(DeviceHistory::Folder());
    }

    // The requests the simulated bridge received, as its log shows them.
    static std::vector<std::string> Requests(SimProcess& bridge) {
        bridge.Finish();
        std::vector<std::string> requests;
        std::istringstream log(bridge.ErrorOutput());
        for (std::string line; std::getline(log, line);) {
            if (const std::size_t at = line.find("<- "); at != std::string::npos) {
                requests.push_back(line.substr(at + 3, line.find("  ", at + 3) - (at + 3)));
            }
        }
        return requests;
    }

    // Runs both dialogs' writes; the requests the bridge received.
    std::vector<std::string> WriteWithBothDialogs() {
        StartBridge({"--log"});
        ConnectionSettings settings = Bridge();
        {
            QuillonDlg lora(settings);
            lora.Initialise();
            Type(lora, 1609, "4242");
            Press(lora, kIdOk);
            EXPECT_EQ(lora.result(), QDialog::Accepted);
        }
        {
            BridgeRS485Dlg rs485(settings);
            rs485.Initialise();
            Type(rs485, 1505, "9");
            Press(rs485, kIdOk);
            EXPECT_EQ(rs485.result(), QDialog::Accepted);
        }
        return Requests(*sim);
    }

    static ConnectionSettings Bridge() { return {kSimPort, 0, 1}; }
    static DeviceSnapshot ReadBridge(int station = 1) {
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(kSimPort, 0, station), ReadOk);
        return snapshot;
    }
};

}  // namespace

// Each dialog's write leaves one entry with what the device held at the dialog's opening; the
// bridge receives the very same requests whether a backup could be kept or not.
TEST_F(DeviceHistoryTest, TheDialogsKeepWhatTheyReplaceWithTheSameExchanges) {
    const std::vector<std::string> withHistory = WriteWithBothDialogs();
    ASSERT_GE(withHistory.size(), 5u) << "two reads, the LoRa write, the RS-485 write";
    const std::vector<HistoryEntry> entries = DeviceHistory::List("A123456");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Path(), WritePath::Window);
    EXPECT_EQ(entries[0].Changed(), (std::vector<std::string>{"station"}));
    EXPECT_EQ((*entries[0].document)["history"]["settings"]["gatewayId"], 4242);
    EXPECT_EQ(entries[1].Changed(), (std::vector<std::string>{"gatewayId"}));
    EXPECT_EQ((*entries[1].document)["history"]["settings"]["gatewayId"], 1);
    EXPECT_EQ(entries[1].Outcome(), WriteOutcome::Done);

    // No backup can be kept: a history folder others may write.
    std::filesystem::remove_all(DeviceHistory::Folder());
    ASSERT_EQ(MakeUserFolder(DeviceHistory::FolderOf("A123456")), "");
    std::filesystem::permissions(DeviceHistory::FolderOf("A123456"), std::filesystem::perms(0777));
    messages.clear();
    EXPECT_EQ(WriteWithBothDialogs(), withHistory);
    ASSERT_EQ(messages.size(), 2u) << "the two confirmations, nothing more";
    // Each says first that this write cannot be undone.
    for (const std::string& question : messages) {
        EXPECT_TRUE(
            question.ends_with("\n\nNo backup can be kept before this write: it cannot be undone."))
            << question;
    }
}

// The history window lists newest first and restores the chosen entry; the main window follows
// the device to the station it held then.
TEST_F(DeviceHistoryTest, RestoreMovesTheDeviceBackAndTheWindowFollows) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    ConnectionSettings moved = window.Settings();
    {
        QuillonDlg lora(moved);
        lora.Initialise();
        Type(lora, 1609, "55");
        Press(lora, kIdOk);
    }
    {
        BridgeRS485Dlg rs485(moved);
        rs485.Initialise();
        Type(rs485, 1505, "12");
        Press(rs485, kIdOk);
    }
    window.SetInt(1105, 12);
    ASSERT_TRUE(WaitFor([&] { return Text(window, 1207) == "A123456"; }, 3000));
    ASSERT_EQ(window.Settings().stNum, 12);

    std::size_t listed = 0;
    std::string firstChanged;
    std::string secondChanged;
    QTimer::singleShot(0, [&] {
        auto* history = dynamic_cast<DeviceHistoryDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(history, nullptr);
        listed = history->EntryCount();
        auto* list = qobject_cast<QTreeWidget*>(history->Control(2002));
        firstChanged = list->topLevelItem(0)->text(3).toStdString();
        secondChanged = list->topLevelItem(1)->text(3).toStdString();
        // Each write named by what it was.
        EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "window, RS-485 dialog");
        EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "window, LoRa dialog");
        // The whole list of changes, one a line, on the pointer: the column may cut it.
        EXPECT_EQ(ToQString(history->ListCellToolTip(2002, 0, 3)).toStdString(), "Station");
        Press(*history, kIdOk);  // restore the newest: before the move to station 12
    });
    messages.clear();
    window.OpenDeviceHistory();
    // Newest first.
    EXPECT_EQ(listed, 2u);
    EXPECT_EQ(firstChanged, "Station");
    EXPECT_EQ(secondChanged, "Gateway ID");
    // The question names the backup and the device; the end says where the device answers.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("Backup: ")) << messages[0];
    EXPECT_NE(messages[0].find("\nDevice: A123456, COM200\n\nRestore this configuration?"),
              std::string::npos)
        << messages[0];
    EXPECT_NE(messages[0].find("Station: 12 -> 1"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1],
              "Written and checked: the device holds every value written.\n"
              "The device answers at: COM200, station 1, 9600, 8, N, 1");
    EXPECT_EQ(window.Settings().stNum, 1);
    EXPECT_EQ(ReadBridge().rs485Station, 1);
    EXPECT_EQ(Text(window, 1207), "A123456");
    // The restore is a write too: it can be undone.
    EXPECT_EQ(DeviceHistory::List("A123456").size(), 3u);
    EXPECT_EQ(ReadBridge().gatewayId, 55) << "only the newest entry was restored";
}

// A restore the bridge refuses part way is said as such, and the dialog stays with the backup the
// restore kept listed at once, newest first.
TEST_F(DeviceHistoryTest, ARestoreCutPartWayListsItsOwnBackupAtOnce) {
    StartBridge();  // also makes the port map folder
    MappedPeer mapped(213, 4900);
    Configure(213, 0, 1);
    ConnectionSettings settings{213, 0, 1};
    {
        QuillonDlg lora(settings);
        lora.Initialise();
        Type(lora, 1609, "55");
        Press(lora, kIdOk);
    }
    ASSERT_EQ(DeviceHistory::List(" 4900").size(), 1u) << Join(messages);
    mapped.Peer().RejectWritesTo(registers::kUplinkMode, 4);
    CQuillonRS485Dlg window;
    window.Initialise();
    std::size_t listedAfter = 0;
    std::string newestOutcome;
    QTimer::singleShot(0, [&] {
        auto* history = dynamic_cast<DeviceHistoryDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(history, nullptr);
        EXPECT_EQ(history->EntryCount(), 1u);
        Press(*history, kIdOk);
        listedAfter = history->EntryCount();
        auto* list = qobject_cast<QTreeWidget*>(history->Control(2002));
        newestOutcome = list->topLevelItem(0)->text(2).toStdString();
        Press(*history, kIdCancel);
    });
    messages.clear();
    kinds.clear();
    window.OpenDeviceHistory();
    EXPECT_EQ(listedAfter, 2u);
    EXPECT_EQ(newestOutcome, "failed part way");
    ASSERT_EQ(messages.size(), 2u) << Join(messages);
    EXPECT_TRUE(messages[1].starts_with("The write stopped part way")) << messages[1];
    EXPECT_EQ(kinds[1], MessageKind::Warning);
    EXPECT_EQ(Text(window, 1412), "55") << "the screen shows what the bridge still holds";
}

// Below the list the window says whether every entry is as it was written, naming the first that
// is not; the pointer over an entry's origin says who wrote it and from where.
TEST_F(DeviceHistoryTest, TheHistoryTellsWhoWroteAndWhetherItWasAltered) {
    WriteWithBothDialogs();
    StartBridge();
    const std::vector<HistoryEntry> entries = DeviceHistory::List("A123456");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].User().empty());
    // COM200 as the window names it, and the simulator's terminal its port map entry led to.
    EXPECT_EQ(entries[0].Port(), "COM200");
    EXPECT_TRUE(entries[0].PortResolved().starts_with("/dev/pts/")) << entries[0].PortResolved();
    const auto shown = [&] {
        DeviceHistoryDialog dialog(Bridge(), QIcon());
        dialog.Initialise();
        return std::pair(Text(dialog, 2003),
                         ToQString(dialog.ListCellToolTip(2002, 0, 1)).toStdString());
    };
    const auto [intact, who] = shown();
    EXPECT_EQ(intact, "Every entry is as it was written: none changed, removed or reordered.");
    EXPECT_EQ(who.substr(0, who.find('\n')), entries[0].User() + "@" + entries[0].Host());
    EXPECT_NE(who.find(entries[0].PortResolved()), std::string::npos) << who;

    std::ofstream(entries[1].file, std::ios::app) << ' ';
    EXPECT_EQ(shown().first, "Altered: this entry was changed after it was written: " +
                                 LocalTimeText(entries[1].Time()));
}
