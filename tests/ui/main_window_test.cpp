/*
 * Runs the main window against a simulated bridge or a mapped peer and checks what the user meets:
 * control texts, selections, message boxes, the status line, the exchange log and the stored
 * default.xcfg. A test usually starts the device and stores the settings first, because Initialise
 * loads them and reads the device at once; it then changes the device or a control and looks
 * again. A modal dialog blocks the press that opens it, so the steps inside it are queued on a
 * zero-delay timer beforehand. The fixture gathers the texts and kinds of the boxes shown in
 * messages and kinds, in order.
 */
#include "ui/main_window.h"

#include <sys/stat.h>

#include <QKeyEvent>
#include <QTimer>

#include "base/user_folder.h"
#include "device/exchange_observer.h"
#include "device/known_servers.h"
#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/history.h"
#include "tests/support/fake_system.h"
#include "tests/support/files.h"
#include "tests/support/mapped_peer.h"
#include "tests/support/tls_peer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/device_history_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/framework/icons.h"
#include "ui/lora_dialog.h"
#include "ui/resources/icon_art.h"

namespace {

// The first start's file is compared character by character, so this has to match what the window
// writes, with no line break between the declaration and the config element.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
// The labels that show "-" while there are no values from a device. 1416 belongs here although it
// starts hidden, because its text is cleared as well.
const int kValueControls[] = {1207, 1203, 1205, 1209, 1211, 1213, 1306, 1308, 1304,
                              1310, 1404, 1406, 1408, 1410, 1412, 1414, 1416};

class MainWindow : public WindowTest {
  protected:
    // True when both dialog buttons, RS-485 (1302) and LoRa (1402), are enabled; a false result
    // means that at least one of them is disabled.
    bool ButtonsEnabled(const CQuillonRS485Dlg& window) {
        return window.Control(1302)->isEnabled() && window.Control(1402)->isEnabled();
    }
    // Needs exactly "-" in each value label: an empty text or a value left over from an earlier
    // read makes it false.
    bool ValuesCleared(const CQuillonRS485Dlg& window) {
        for (int id : kValueControls) {
            if (Text(window, id) != "-") {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

TEST_F(MainWindow, FirstStartWithoutConfiguration) {
    CQuillonRS485Dlg window;
    window.Initialise();
    // -1 means nothing chosen, for the port and the line settings alike, and it leaves their lists
    // without a selection. The station uses 0 for that, shown as an empty field and stored as an
    // empty element.
    EXPECT_EQ(window.Settings().port, -1);
    EXPECT_EQ(window.Settings().portConfig, -1);
    EXPECT_EQ(window.Settings().stNum, 0);
    EXPECT_EQ(Choice(window, 1101)->currentIndex(), -1);
    EXPECT_EQ(Choice(window, 1101)->count(), 256);
    EXPECT_EQ(Choice(window, 1103)->currentIndex(), -1);
    EXPECT_EQ(Text(window, 1105), "");
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    EXPECT_TRUE(ValuesCleared(window));
    EXPECT_FALSE(ButtonsEnabled(window));
    EXPECT_EQ(Read("default.xcfg"),
              kDeclaration +
                  "<config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono>"
                  "<stNum></stNum><portConfig>-1</portConfig><port>-1</port></config>");
    EXPECT_EQ(window.windowTitle().toStdString(), "Quillon RS-485 2.0");
    EXPECT_EQ(Text(window, 1102), "Port");
    EXPECT_EQ(Text(window, 1302), "  Configure");
    // isVisibleTo tells whether the control would be seen once the window is shown, so this check
    // does not need the window on the screen.
    EXPECT_FALSE(window.Control(1212)->isVisibleTo(&window));
    EXPECT_FALSE(window.Control(1416)->isVisibleTo(&window));
    // With no port chosen, the status says why on the pointer and the log says it once; no port
    // named "COM-1" is tried.
    EXPECT_EQ(window.Control(1004)->toolTip().toStdString(),
              "No port is chosen: choose one in the list.");
    window.RefreshDeviceValues();
    const std::string log = window.ExchangeLog()->AllText();
    // Equal results from find and rfind mean that the words stand in one place. Two misses would
    // be equal too, which is why the next check asks that the words are there at all.
    EXPECT_EQ(log.find("no port is chosen"), log.rfind("no port is chosen")) << log;
    EXPECT_NE(log.find("no port is chosen"), std::string::npos) << log;
    EXPECT_EQ(log.find("COM-1"), std::string::npos) << log;
    QCoreApplication::processEvents();  // the start's own words, queued behind the window
    EXPECT_TRUE(messages.empty());
}

// A settings file that is there but cannot be used is said once at the start: which file, why,
// and that the window starts with nothing selected; the file is kept beside as .bad.
TEST_F(MainWindow, AnUnusableSettingsFileIsSaidAtTheStart) {
    const std::string lead =
        "This settings file cannot be used, so the window starts with nothing selected:\n";
    const std::pair<const char*, const char*> cases[] = {
        {"<?xml version=\"1.0\"?><!-- the site's bus --><config><port>3</port></config>",
         "It holds an XML comment (<!-- -->), which a settings file may not hold: remove it."},
        {"port=3",
         "It is not a settings file: an XML declaration, then one element config holding the "
         "values."},
    };
    for (const auto& [content, reason] : cases) {
        // The fixture lives through both cases, so the first case's box would otherwise end the
        // wait below at once and spoil the comparison.
        messages.clear();
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the window reads it.
        std::ofstream("default.xcfg") << content;
        CQuillonRS485Dlg window;
        window.Initialise();
        // The box is queued at the start and not shown inside Initialise, so the event loop has to
        // run before it can be checked.
        ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 3000));
        EXPECT_EQ(messages, std::vector<std::string>{
                                lead + (folder.Path() / "default.xcfg").string() + "\n" + reason});
        EXPECT_EQ(kinds.back(), MessageKind::Warning);
        // The second case meets the .bad file of the first and expects its own content there, so
        // an older copy has to give way.
        EXPECT_EQ(Read("default.xcfg.bad"), content);
        EXPECT_EQ(window.Settings().port, -1);
        EXPECT_NE(window.ExchangeLog()->AllText().find("cannot be used"), std::string::npos);
    }
}

TEST_F(MainWindow, StoredSettingsSelectTheirItems) {
    struct Case {
        const char* file;
        int portItem;
        int lineItem;
    };
    // A port's item is its number less one: port 7 selects item 6. Port 300 lies past the 256
    // items and port 0 before the first, so neither selects anything. Line settings are the item
    // itself, 3 for 3, and 9 selects nothing. A file without portConfig selects item 0, unlike a
    // start without a file, which selects none.
    const Case cases[] = {
        {"<config><port>7</port><portConfig>3</portConfig></config>", 6, 3},
        {"<config><port>300</port><portConfig>9</portConfig></config>", -1, -1},
        {"<config><port>0</port></config>", -1, 0},
        // Laid out one element a line, as the site-wide default is shipped.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<config>\n"
         "  <stNum></stNum>\n  <portConfig>2</portConfig>\n  <port>5</port>\n</config>\n",
         4, 2},
    };
    for (const Case& c : cases) {
        std::ofstream("default.xcfg") << c.file;
        CQuillonRS485Dlg window;
        window.Initialise();
        EXPECT_EQ(Choice(window, 1101)->currentIndex(), c.portItem) << c.file;
        EXPECT_EQ(Choice(window, 1103)->currentIndex(), c.lineItem) << c.file;
    }
}

TEST_F(MainWindow, ShowsTheDevicesValues) {
    // The chassis number is the largest unsigned 32-bit value, so passing it through a signed type
    // on the way to the screen would show up as -1.
    StartBridge({"--chassis", "4294967295"});
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_TRUE(Choice(window, 1101)->currentText().startsWith("COM200 ("));
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_EQ(Text(window, 1203), "1.0");
    EXPECT_EQ(Text(window, 1205), "2.14");
    EXPECT_EQ(Text(window, 1211), "4294967295");
    EXPECT_EQ(Text(window, 1213), "AES-128");
    EXPECT_EQ(Text(window, 1306), "9600, 8, N, 1");
    EXPECT_EQ(Text(window, 1308), "1");
    EXPECT_EQ(Text(window, 1304), "Slave");
    EXPECT_EQ(Text(window, 1310), "No");
    EXPECT_EQ(Text(window, 1404), "DR 5 (2148,44 bps)");
    EXPECT_EQ(Text(window, 1410), "869,525 Mhz, g3(125Khz)");
    EXPECT_EQ(Text(window, 1412), "1");
    EXPECT_EQ(Text(window, 1414), "14 dBm");
    EXPECT_EQ(Text(window, 1416), "18");
    EXPECT_EQ(Text(window, 1004), "");
    EXPECT_TRUE(ButtonsEnabled(window));

    // Unplugged: the values turn to "-", the buttons are disabled; plugged again, all returns.
    ASSERT_EQ(sim->Command("unplug"), "ok");
    // Nothing polls here, because the test runs no event loop for the window's timer; the refresh
    // is called by hand after each change of the device.
    window.RefreshDeviceValues();
    EXPECT_TRUE(ValuesCleared(window));
    EXPECT_FALSE(ButtonsEnabled(window));
    EXPECT_FALSE(Text(window, 1004).empty());
    sim->Command("plug");
    window.RefreshDeviceValues();
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_TRUE(ButtonsEnabled(window));

    // Here the port still opens but no answer comes, so the status has to name the device and not
    // the port.
    ASSERT_EQ(sim->Command("fault silent"), "ok");
    window.RefreshDeviceValues();
    EXPECT_EQ(Text(window, 1004), "The device does not answer.");
}

TEST_F(MainWindow, SetUpReadsTwiceWithAStoredStation) {
    StartBridge({"--station", "12", "--log"});
    Configure(kSimPort, 0, 12);
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        EXPECT_EQ(Text(window, 1308), "12");
    }
    sim->Finish();
    const std::string log = sim->ErrorOutput();
    std::size_t reads = 0;
    // A Modbus request starts with the station and the function: station 12 is 0C in hexadecimal
    // and 03 reads holding registers. Each match is therefore one read that reached the bridge.
    for (std::size_t at = log.find("<- 0C 03"); at != std::string::npos;
         at = log.find("<- 0C 03", at + 1)) {
        ++reads;
    }
    EXPECT_EQ(reads, 2u) << log;
}

TEST_F(MainWindow, OutOfRangeAnswersAreReportedAndChangeNothing) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    ASSERT_EQ(sim->Command("set 81 11"), "ok");  // uplink mode 11
    // A good value beside the bad one, in the register behind 1412. Were values shown one by one
    // as they are decoded, the label would turn to 77 in spite of the bad mode.
    ASSERT_EQ(sim->Command("set 89 77"), "ok");
    window.RefreshDeviceValues();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "The device answered with values out of range. Check its configuration.");
    EXPECT_EQ(Text(window, 1412), "1");
    // The snapshot takes what the device answered even when the screen refuses it: it holds 77
    // while the label still says 1. Code that works from the snapshot must not expect it to match
    // the screen.
    EXPECT_EQ(window.Snapshot().gatewayId, 77);
}

TEST_F(MainWindow, StationRule) {
    Configure(5, 0, 12);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Text(window, 1105), "12");
    // Too large a station is pulled back to the limit and that value is stored: 300 gives the
    // message, then 255 in the field, the file and the settings.
    Type(window, 1105, "300");
    EXPECT_EQ(messages, std::vector<std::string>{"The station must be between 1 and 255."});
    EXPECT_EQ(Text(window, 1105), "255");
    EXPECT_NE(Read("default.xcfg").find("<stNum>255</stNum>"), std::string::npos);
    EXPECT_EQ(window.Settings().stNum, 255);
    // 0 is taken as no station: the field and the stored element become empty.
    Type(window, 1105, "0");
    EXPECT_EQ(Text(window, 1105), "");
    EXPECT_NE(Read("default.xcfg").find("<stNum></stNum>"), std::string::npos);
    EXPECT_EQ(window.Settings().stNum, 0);
}

TEST_F(MainWindow, EnterEndsTheWindowUnlessAButtonHasTheFocus) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    window.Control(1302)->setFocus();
    // Queued before Enter is sent, because Enter presses the focused button and sendEvent returns
    // only after the dialog it opened has closed.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_NE(dialog, &window);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
    });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);  // opens the RS-485 dialog; Escape closes it
    // Sets the result back, so that Accepted at the end can come only from the second Enter, sent
    // with the focus in the station field.
    window.setResult(QDialog::Rejected);
    window.Control(1105)->setFocus();
    QApplication::sendEvent(&window, &enter);
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

TEST_F(MainWindow, ChoosingAnotherPortStoresAndReadsAtOnce) {
    StartBridge();
    Configure(5, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Text(window, 1207), "-");
    // COM5 has no device here: the status says so, and its tip says what to check.
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    EXPECT_EQ(window.Control(1004)->toolTip().toStdString(),
              "There is no device behind this port: check that the adapter is plugged in.");
    // Item 199 is port 200, the simulated one. No refresh is called after this, so the values
    // checked below show that the choice itself stores the port and reads the device.
    Choose(window, 1101, kSimPort - 1);
    EXPECT_EQ(window.Settings().port, kSimPort);
    EXPECT_NE(Read("default.xcfg").find("<port>200</port>"), std::string::npos);
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_TRUE(window.Control(1004)->toolTip().isEmpty());
}

// Settings that cannot be stored (the file marked read-only) are said once, and kept while the
// window lives.
TEST_F(MainWindow, SettingsThatCannotBeStoredAreSaidOnce) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    const std::string stored = Read("default.xcfg");
    ASSERT_EQ(chmod("default.xcfg", 0444), 0);
    CQuillonRS485Dlg window;
    window.Initialise();
    // Three changes that each call for a save, and the message may appear once among them. The
    // last one must still take effect in the window's own settings.
    Type(window, 1105, "7");
    Type(window, 1105, "1");
    Choose(window, 1103, 1);
    EXPECT_EQ(Count(Join(messages), "The connection settings cannot be stored"), 1u)
        << Join(messages);
    EXPECT_EQ(window.Settings().portConfig, 1);
    // Replacing a file by a rename needs write permission on its folder and not on the file. The
    // unchanged content therefore also shows that saving respects the file's own read-only mark.
    EXPECT_EQ(Read("default.xcfg"), stored);
}

TEST_F(MainWindow, PollingGoesOnWhileTheAboutBoxIsOpen) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    ASSERT_EQ(Text(window, 1412), "1");
    // Changed after set-up has read 1, so 42 can reach the label only by a later read, and in this
    // test that is a poll.
    ASSERT_EQ(sim->Command("set 89 42"), "ok");
    std::string captionSeen;
    std::string shownWhileOpen;
    // The first poll comes 1 s after set-up, inside the About box's own loop.
    QTimer::singleShot(0, &window, [&] { window.OpenAboutBox(); });
    QTimer watch;
    const auto finish = [&] {
        // Stopped first, so that the 50 ms tick does not call finish again while the two dialogs
        // are closing.
        watch.stop();
        // The main window is modal too while DoModal runs, so the active modal widget can be the
        // window itself when no About box is open. The second condition keeps it from being taken
        // for one.
        if (auto* about = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
            about != nullptr && about != &window) {
            captionSeen = about->windowTitle().toStdString();
            about->EndDialog(kResultOk);
        }
        shownWhileOpen = Text(window, 1412);
        window.EndDialog(kResultCancel);
    };
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (Text(window, 1412) == "42") {
            finish();
        }
    });
    watch.start(50);
    // A limit for the case that no poll gets through: both dialogs still close, and the test fails
    // on the old value instead of waiting forever.
    QTimer::singleShot(8000, &window, finish);  // cancelled with the window
    window.DoModal();
    EXPECT_EQ(captionSeen, "Acerca de Quillon RS-485");
    EXPECT_EQ(shownWhileOpen, "42");
}

TEST_F(MainWindow, Rs485DialogMovesTheConnection) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // The ASSERT inside such a lambda returns from the lambda alone; the test body goes on after
    // the press and makes its own checks.
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Choose(*dialog, 1503, 6);
        Type(*dialog, 1505, "9");
        Press(*dialog, kIdOk);
    });
    Press(window, 1302);
    EXPECT_EQ(messages.size(), 1u);  // the confirmation
    EXPECT_EQ(window.Settings().portConfig, 6);
    EXPECT_EQ(window.Settings().stNum, 9);
    EXPECT_EQ(Choice(window, 1103)->currentIndex(), 6);
    EXPECT_EQ(Text(window, 1105), "9");
    // The search also fixes the order of the elements, portConfig directly before stNum, which
    // differs from the file a first start writes.
    EXPECT_NE(Read("default.xcfg").find("<portConfig>6</portConfig><stNum>9</stNum>"),
              std::string::npos);
    // These two labels show what the device reports about itself, so they prove that the window
    // read it again after its own port settings and station had moved to item 6 and station 9.
    EXPECT_EQ(Text(window, 1308), "9");
    EXPECT_EQ(Text(window, 1306), "19200, 8, E, 1");
}

// The LoRa dialog sends its two writes and nothing more; the main window's read-out that follows
// is the check: a device that acknowledged but kept a value is said, and its backup records it.
TEST_F(MainWindow, AValueTheDeviceKeptAfterADialogIsSaid) {
    StartBridge();  // also makes the port map folder
    MappedPeer stubborn(213, 4711);
    stubborn.Peer().KeepThroughWrites(registers::kGatewayId);
    // 213 is the number the peer was mapped under, and the log line below names it as COM213.
    Configure(213, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // The starting value matters: the warning checked below quotes it as the value the device
    // kept.
    ASSERT_EQ(Text(window, 1412), "1");
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Type(*dialog, 1609, "77");
        Press(*dialog, kIdOk);
    });
    Press(window, 1402);
    ASSERT_EQ(messages.size(), 2u);  // the confirmation, then what the device holds
    EXPECT_EQ(messages[1],
              "The device holds other values than those written:\n"
              "Gateway ID: written 77, the device holds 1");
    EXPECT_EQ(kinds[1], MessageKind::Warning);
    EXPECT_EQ(Text(window, 1412), "1") << "the screen shows what the device holds";
    EXPECT_NE(window.ExchangeLog()->AllText().find(
                  "LoRa dialog write on COM213: written, but the device holds other values"),
              std::string::npos)
        << window.ExchangeLog()->AllText();
    // The key is the number the peer was made with, with a space in front. One write must leave
    // one entry, and its outcome is filled in from the read that followed.
    const std::vector<HistoryEntry> kept = DeviceHistory::List(" 4711");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Outcome(), WriteOutcome::Differs);
}

TEST_F(MainWindow, CancelledDialogsChangeNothing) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // Both dialogs go through the same steps: neither may ask, warn or move the connection when it
    // is cancelled.
    for (int button : {1302, 1402}) {
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Press(*dialog, kIdCancel);
        });
        Press(window, button);
    }
    EXPECT_EQ(window.Settings().stNum, 1);
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindow, AFailedRs485WriteLeavesTheConnectionAsItWas) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    const std::string stored = Read("default.xcfg");
    bool stayedOpen = false;
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Choose(*dialog, 1503, 6);
        Type(*dialog, 1505, "9");
        // Set while the dialog is already open, so its opening read succeeded and the fault meets
        // only what OK sends.
        ASSERT_EQ(sim->Command("fault exception"), "ok");
        Press(*dialog, kIdOk);
        // Noted before Cancel, since after it the dialog is closed in either case.
        stayedOpen = dialog->isVisible();
        // A failed write keeps the dialog open, so without this the press on 1302 would not
        // return.
        Press(*dialog, kIdCancel);
    });
    Press(window, 1302);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(messages.size(), 2u);  // the confirmation, then the failure
    // The bridge refused the read before the write, so no write request went out: the dialog's
    // words alone, with nothing said to have reached it.
    EXPECT_EQ(messages[1], "The device does not answer.");
    // The window's connection may follow the dialog only after a write that succeeded. Moving it
    // here would leave the window calling station 9 while the bridge still answers as station 1.
    EXPECT_EQ(window.Settings().portConfig, 0);
    EXPECT_EQ(window.Settings().stNum, 1);
    EXPECT_EQ(Choice(window, 1103)->currentIndex(), 0);
    EXPECT_EQ(Text(window, 1105), "1");
    EXPECT_EQ(Read("default.xcfg"), stored);
}

// An RS-485 dialog whose opening read failed plans only what it sends: a write the device took
// is never reported as values it holds otherwise.
TEST_F(MainWindow, AnRs485WriteAfterAFailedOpeningReadIsCheckedOnWhatItSent) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // Silent before the dialog opens, so that its opening read fails; the fault is lifted inside
    // the dialog, and the write itself goes through.
    ASSERT_EQ(sim->Command("fault silent"), "ok");
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(sim->Command("fault none"), "ok");
        // The dialog got no values from the device, so the test fills in the fields itself. Line
        // settings 0 and station 1 equal the present connection, and the change to look for is the
        // role, from Slave to Master.
        Choose(*dialog, 1501, 1);
        Choose(*dialog, 1503, 0);
        Type(*dialog, 1505, "1");
        Choose(*dialog, 1507, 1);
        Press(*dialog, kIdOk);
    });
    Press(window, 1302);
    EXPECT_EQ(messages.size(), 1u) << Join(messages);  // the confirmation alone
    EXPECT_EQ(Text(window, 1304), "Master");
}

TEST_F(MainWindow, LoRaOkWithoutAChangeWritesNothing) {
    StartBridge({"--log"});
    Configure(kSimPort, 0, 1);
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        QTimer::singleShot(0, &window, [&] {
            auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Press(*dialog, kIdOk);
        });
        Press(window, 1402);
        // No box at all, not even the confirmation: with nothing changed there is nothing to
        // confirm.
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(Text(window, 1207), "A123456");
    }
    sim->Finish();
    const std::string log = sim->ErrorOutput();
    // 01 is the station and 10, hexadecimal for 16, is the Modbus function that writes several
    // registers. None may have reached the bridge.
    EXPECT_EQ(Count(log, "<- 01 10"), 0u) << log;
    EXPECT_GE(Count(log, "<- 01 03"), 4u) << log;  // set-up, the dialog's preset, the refresh
}

TEST_F(MainWindow, StatusIconFollowsTheRead) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // Fetches the picture from the label at each call, so every comparison sees the icon as it is
    // after the latest read.
    const auto shown = [&] {
        return qobject_cast<QLabel*>(window.Control(1214))->pixmap().toImage();
    };
    const QImage connected = ResourceIcon(kIconConnected).pixmap(32, 32).toImage();
    const QImage notConnected = ResourceIcon(kIconNotConnected).pixmap(32, 32).toImage();
    // If the two drawings were equal, the checks below would pass whatever the window showed.
    ASSERT_NE(connected, notConnected);
    EXPECT_EQ(shown(), connected);
    ASSERT_EQ(sim->Command("fault silent"), "ok");
    window.RefreshDeviceValues();
    EXPECT_EQ(shown(), notConnected);
    ASSERT_EQ(sim->Command("fault none"), "ok");
    window.RefreshDeviceValues();
    EXPECT_EQ(shown(), connected);
}

TEST_F(MainWindow, NoSecondMessageBoxOpensWhileOneIsShowing) {
    StartBridge();
    // Set before the window exists, so that each read of the device, at set-up and by polling, has
    // an out-of-range value to report.
    ASSERT_EQ(sim->Command("set 81 11"), "ok");  // uplink mode out of range
    Configure(kSimPort, 0, 1);
    int depth = 0;
    int deepest = 0;
    // Takes the place of the fixture's handler and counts the boxes open at the same time: depth
    // rises on entry and falls on return, and deepest keeps the highest value. A poll that opened
    // a box during the long wait would bring it to 2.
    SetMessageHandler([&](const XCStringW& text, MessageKind) {
        messages.push_back(ToQString(text).toStdString());
        deepest = std::max(deepest, ++depth);
        if (messages.size() == 3) {
            // The first poll's message, read for longer than a poll interval.
            Pump(6000);
        }
        --depth;
        return kResultOk;
    });
    CQuillonRS485Dlg window;
    window.Initialise();
    ASSERT_EQ(messages.size(), 2u);  // the two set-up reads, one after the other
    QTimer::singleShot(0, &window, [&] {
        // Waiting for depth 0 as well keeps the window from being ended under an open box. The
        // first poll comes after about 1 s and its box stays for 6 s, so the third message is over
        // after some 7 s, within the limit of 10 s.
        WaitFor([&] { return messages.size() >= 3 && depth == 0; }, 10000);
        window.EndDialog(kResultCancel);
    });
    window.DoModal();
    EXPECT_EQ(deepest, 1);
    // Still three: a poll that fell due while the box was open neither showed a box of its own nor
    // left one waiting behind it.
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(MainWindow, AfterATimerReadTheNextComesFiveSecondsLater) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    using Clock = std::chrono::steady_clock;
    struct Read {
        Clock::time_point start;
        Clock::time_point end;
    };
    std::vector<Read> reads;
    // Replaces the window's own log for this test: each read's start and end.
    SetExchangeObserver([&](const ExchangeRecord& record) {
        // The record arrives when the exchange is over and carries its length, so the start is
        // reckoned back from now: a read that took 40 ms began 40 ms ago.
        const Clock::time_point end = Clock::now();
        reads.push_back({end - record.duration, end});
    });
    QTimer::singleShot(0, &window, [&] {
        // The polls are expected after about 1 s and a little over 6 s, so 9 s leaves room for
        // both and for no third.
        WaitFor([&] { return reads.size() >= 2; }, 9000);
        window.EndDialog(kResultCancel);
    });
    window.DoModal();
    // The observer holds a reference to the local list of reads, so it has to be taken away before
    // the test returns.
    SetExchangeObserver({});
    ASSERT_EQ(reads.size(), 2u);
    // Measured from the end of one read to the start of the next, so the time a read takes does
    // not shorten the pause.
    const auto pause =
        std::chrono::duration_cast<std::chrono::milliseconds>(reads[1].start - reads[0].end);
    // The lower bound leaves 5 ms for rounding. A coarse Qt timer may be off by 5 percent, which
    // is 250 ms in 5 s, and could fire too early for it.
    EXPECT_GE(pause.count(), 4995);
    EXPECT_LE(pause.count(), 5300);
}

// A state folder or port map that others may write is not used, and the window says so once, with
// the folder and what to do; Device history says why it shows nothing; nothing is made inside
// the refused folder.
TEST_F(MainWindow, RefusedFoldersAreSaidAndNothingIsMadeInThem) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    // The variable has to be set at this point, since a std::string cannot be made from a null
    // pointer. Its value is kept because the environment belongs to the whole process and is put
    // back below.
    const std::string previousState = std::getenv("XDG_STATE_HOME");
    const std::filesystem::path state = folder.Path() / "shared-state";
    std::filesystem::create_directory(state);
    // Set explicitly, because the process's umask takes permissions away from a newly made folder
    // and could leave it private.
    std::filesystem::permissions(state, std::filesystem::perms(0777));
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        Pump(50);
        ASSERT_EQ(messages.size(), 1u) << Join(messages);
        EXPECT_EQ(messages[0],
                  "Backups of what each write replaces, and the exchange log file, are not "
                  "kept: their folder is not safe.\n" +
                      state.string() + "\nOther users may write it: make it private (chmod go-w).");
        messages.clear();
        ConnectionSettings settings = window.Settings();
        QuillonDlg lora(settings);
        lora.Initialise();
        // A real change written to the device, the moment at which a backup would be made. It
        // gives the window a reason to create something in the refused folder.
        Type(lora, 1609, "55");
        Press(lora, kIdOk);
        DeviceHistoryDialog history(settings, QIcon());
        history.Initialise();
        EXPECT_EQ(Text(history, 2003),
                  "The kept configurations cannot be shown: their folder is "
                  "not safe (rest the pointer here).");
        EXPECT_NE(history.Control(2003)->toolTip().toStdString().find("chmod go-w"),
                  std::string::npos);
    }
    // Checked after the window and its dialogs are gone, so that anything they might write on
    // closing counts too.
    EXPECT_TRUE(std::filesystem::is_empty(state)) << "nothing made inside the refused folder";
    setenv("XDG_STATE_HOME", previousState.c_str(), 1);

    // The port map's folder, the same way.
    messages.clear();
    std::filesystem::permissions(PortOverrideFolder(), std::filesystem::perms(0777));
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        Pump(50);
        ASSERT_EQ(messages.size(), 1u) << Join(messages);
        EXPECT_TRUE(messages[0].starts_with("The port map is not used: its folder is not safe.\n"))
            << messages[0];
    }
    std::filesystem::permissions(PortOverrideFolder(), std::filesystem::perms(0700));
}

// The window's menu makes the chosen port follow its USB adapter, as 'ports --pin' does, and
// says what it did or why it could not.
TEST_F(MainWindow, APortIsPinnedToItsAdapter) {
    FakeSystem system;
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    // The simulated port has no stable adapter name yet, so there is nothing to pin it to and the
    // answer is a warning.
    window.PinPortToAdapter();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(Has(messages.back(), "cannot follow an adapter")) << messages.back();
    EXPECT_EQ(kinds.back(), MessageKind::Warning);

    const std::filesystem::path stable =
        system.AddStableName(sim->Path(), "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    window.PinPortToAdapter();
    EXPECT_TRUE(Has(messages.back(), "The port now follows its adapter")) << messages.back();
    EXPECT_TRUE(Has(messages.back(), "COM200 \u2192 " + stable.string())) << messages.back();
    EXPECT_EQ(kinds.back(), MessageKind::Information);
    // read_symlink gives the link's direct target, so this shows that the entry leads to the
    // adapter's stable name and not to the device path behind it.
    EXPECT_EQ(std::filesystem::read_symlink(PortOverrideFolder() / "COM200"), stable);
    window.PinPortToAdapter();
    EXPECT_TRUE(Has(messages.back(), "already follows its adapter")) << messages.back();
    // The window reads the bridge through the pinned name.
    window.RefreshDeviceValues();
    EXPECT_EQ(Text(window, 1207), "A123456");
}

// A bridge behind TLS: the window asks once whether to trust a certificate nobody trusted (No by
// default), says why nothing was sent while it is not, and reads the bridge once it is.
TEST_F(MainWindow, ABridgeBehindTlsIsReadOnlyWithATrustedCertificate) {
    SimProcess& bridge = StartBridge({"--gateway", "0"});
    const std::string gateway = bridge.GatewayUrl();
    // The gateway's port is what follows the last colon of its address: one ending in ":40001"
    // gives 40001.
    const TlsFront front(std::stoi(gateway.substr(gateway.rfind(':') + 1)),
                         MakeCertificate("127.0.0.1", -1, 30));
    const std::string url = "mbaps://127.0.0.1:" + std::to_string(front.Port());
    const std::filesystem::path entry = PortOverrideFolder() / "COM212";
    // A link's target need not exist as a file, so the port map entry can carry the server's
    // address as its target.
    std::filesystem::create_symlink(url, entry);
    Configure(212, 0, 1);
    answer = kResultCancel;
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(kinds[0], MessageKind::QuestionNoByDefault);
        EXPECT_TRUE(Has(messages[0], url + "\nSubject: CN=127.0.0.1\nIssuer: CN=127.0.0.1"))
            << messages[0];
        EXPECT_TRUE(Has(messages[0], "SHA-256:\n")) << messages[0];
        EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
        EXPECT_TRUE(Has(window.Control(1004)->toolTip().toStdString(),
                        "The server's certificate is not trusted here, so nothing was sent to it."))
            << window.Control(1004)->toolTip().toStdString();
        window.RefreshDeviceValues();
        EXPECT_EQ(messages.size(), 1u);  // asked once
        // A refusal must leave no trace in the trust file; the next window asks again.
        EXPECT_FALSE(std::filesystem::exists(UserConfigFolder() / "tls" / "known_servers"));
    }
    answer = kResultOk;
    // Yes, with a trust file that cannot be added to: said, and nothing trusted.
    const std::filesystem::path trusted = UserConfigFolder() / "tls" / "known_servers";
    // Makes a folder where the file belongs, so that adding the certificate fails even though the
    // user said yes.
    std::filesystem::create_directories(trusted);
    // The parent is made private to its owner, so that the refusal comes from the folder in the
    // file's place and not from the parent's permissions.
    std::filesystem::permissions(trusted.parent_path(), std::filesystem::perms::owner_all);
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        // The messages were not cleared: the first window's question, this window's question, and
        // then the warning at index 2.
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(kinds[2], MessageKind::Warning);
        EXPECT_EQ(messages[2], "The certificate could not be added to the trusted certificates:\n" +
                                   trusted.string() + "\nIt is not a file.");
        EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    }
    // The folder is empty, so remove takes it away and the next yes can create the file.
    std::filesystem::remove(trusted);
    messages.clear();
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(Text(window, 1207), "A123456");
    const KnownServersText pins = ParseKnownServers(ReadText(trusted));
    ASSERT_EQ(pins.servers.size(), 1u);

    // The server's certificate changes: the window warns as ssh does, old beside new (No by
    // default), and a yes replaces the pin.
    std::string earlier;
    // Builds a well-formed fingerprint that is not the server's: 32 pairs of "11" joined by
    // colons, as many as SHA-256 has bytes.
    for (int i = 0; i < 32; ++i) {
        earlier += i == 0 ? "11" : ":11";
    }
    // Overwrites the pin for the same address, so the server seems to have changed although it
    // still shows the same certificate. The line holds address, fingerprint and time, separated by
    // spaces.
    WriteSecret(trusted, url + " " + earlier + " 2026-01-02 03:04:05 UTC\n", 0600);
    messages.clear();
    kinds.clear();
    CQuillonRS485Dlg changed;
    changed.Initialise();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(kinds[0], MessageKind::QuestionNoByDefault);
    EXPECT_TRUE(Has(messages[0], "WARNING: the server's certificate has changed")) << messages[0];
    EXPECT_TRUE(Has(messages[0], "2026-01-02")) << messages[0];
    EXPECT_TRUE(Has(messages[0], "11:11:11")) << messages[0];
    // 47 characters are the first 16 pairs with the 15 colons between them (32 + 15), half the
    // fingerprint, so the message may break the line after that half.
    EXPECT_TRUE(Has(messages[0], pins.servers[0].sha256.substr(0, 47))) << messages[0];
    EXPECT_TRUE(Has(messages[0], "Replace it?")) << messages[0];
    EXPECT_EQ(Text(changed, 1207), "A123456");
    const KnownServersText replaced = ParseKnownServers(ReadText(trusted));
    // One entry and not two: the new pin takes the old one's place. It equals the first pin,
    // because the certificate behind the address never changed.
    ASSERT_EQ(replaced.servers.size(), 1u);
    EXPECT_EQ(replaced.servers[0].sha256, pins.servers[0].sha256);
    std::filesystem::remove(entry);
    std::filesystem::remove_all(UserConfigFolder() / "tls");
}
