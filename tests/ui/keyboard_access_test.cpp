#include <QAbstractItemView>
#include <QAccessible>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "base/user_folder.h"
#include "device/port_map.h"
#include "device/register_map.h"
#include "fleet/profile_format.h"
#include "tests/support/mapped_peer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/about_dialog.h"
#include "ui/configuration_files.h"
#include "ui/device_history_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/find_device_dialog.h"
#include "ui/framework/mnemonics.h"
#include "ui/lora_dialog.h"
#include "ui/main_window.h"
#include "ui/rs485_dialog.h"

namespace {

class KeyboardAccess : public WindowTest {
  protected:
    static void Key(QWidget* to, Qt::Key key, const QString& text = {},
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(to, &press);
    }
    // What a screen reader hears as the widget's name: its own, else its label's.
    static QString HeardName(QWidget* widget) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
        QString name = access == nullptr ? QString() : access->text(QAccessible::Name);
        if (name.trimmed().isEmpty() && access != nullptr) {
            for (const auto& [label, relation] : access->relations(QAccessible::Labelled)) {
                name += label->text(QAccessible::Name);
            }
        }
        return name.trimmed();
    }
    static bool Interactive(QWidget* widget) {
        return qobject_cast<QAbstractButton*>(widget) != nullptr ||
               qobject_cast<QComboBox*>(widget) != nullptr ||
               qobject_cast<QLineEdit*>(widget) != nullptr ||
               qobject_cast<QAbstractItemView*>(widget) != nullptr ||
               qobject_cast<QPlainTextEdit*>(widget) != nullptr;
    }
    // Every control of the window a user can reach, with no name a screen reader would say.
    static std::vector<std::string> Unnamed(TemplateDialog& window) {
        std::vector<std::string> unnamed;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // A choice list's own open list and a list's header belong to it.
            if (!Interactive(widget) || !widget->isVisibleTo(&window) ||
                qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr ||
                widget->parentWidget() != &window) {
                continue;
            }
            if (HeardName(widget).isEmpty()) {
                unnamed.push_back(window.windowTitle().toStdString() + ": control " +
                                  widget->objectName().toStdString());
            }
        }
        return unnamed;
    }
    // Buttons and fields' labels without a letter of their own (none, or one another has).
    static std::vector<std::string> WithoutOwnLetter(TemplateDialog& window) {
        std::vector<std::string> problems;
        std::set<QChar> letters;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            QString text;
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                text = button->text();
            } else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy()) {
                text = label->text();
            } else {
                continue;
            }
            if (!widget->isVisibleTo(&window) || widget->parentWidget() != &window) {
                continue;
            }
            const QRegularExpression mark(QStringLiteral("&([^&])"));
            const QRegularExpressionMatch found = mark.match(text.replace("&&", ""));
            if (!found.hasMatch() || !letters.insert(found.captured(1)[0].toLower()).second) {
                problems.push_back(window.windowTitle().toStdString() + ": " + text.toStdString());
            }
        }
        return problems;
    }
    // What Qt does when the keys of a window's shortcut are pressed.
    static void Activate(QWidget& window, const QKeySequence& keys) {
        bool found = false;
        for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
            if (shortcut->key() == keys) {
                found = true;
                emit shortcut->activated();
            }
        }
        EXPECT_TRUE(found) << keys.toString().toStdString();
    }
    void UseLanguage(const char* language) {
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485." + language + ".stc").c_str());
    }
};

}  // namespace

// A technician who types a port's number into the port list and presses Enter chooses that port:
// the list takes Enter, the window stays, and the port is read at once. Only a push button ends
// a window by Enter.
TEST_F(KeyboardAccess, EnterInAChoiceListChoosesAndKeepsTheWindow) {
    StartBridge();
    Configure(5, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    window.show();
    QComboBox* ports = Choice(window, 1101);
    ports->setFocus();
    for (const char* digit : {"C", "O", "M", "2", "0", "0"}) {
        Key(ports, Qt::Key_unknown, QString::fromLatin1(digit));
    }
    window.setResult(QDialog::Rejected);
    Key(ports, Qt::Key_Return);
    Key(ports, Qt::Key_Enter, {}, Qt::KeypadModifier);
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Settings().port, kSimPort);
    EXPECT_EQ(Text(window, 1207), "A123456");

    // The open list: Enter chooses the item the keys moved to and closes the list; Escape closes
    // it without choosing. The window stays either way.
    ports->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    Key(ports->view(), Qt::Key_Up);
    Key(ports->view(), Qt::Key_Return);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window.Settings().port, kSimPort - 1);
    ports->showPopup();
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Key(ports->view(), Qt::Key_Down);
    Key(ports->view(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(window.Settings().port, kSimPort - 1);
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_TRUE(window.isVisible());
    window.hide();
}

// A gateway or a server's raw port chosen before any line settings is read: it keeps its own.
// A serial port without them says why nothing was tried.
TEST_F(KeyboardAccess, APortThatKeepsItsOwnLineSettingsIsReadWithoutChosenOnes) {
    SimProcess& bridge = StartBridge({"--gateway", "0"});
    const std::filesystem::path entry = PortOverrideFolder() / "COM211";
    std::filesystem::create_symlink(bridge.GatewayUrl(), entry);
    Configure(211, -1, 1);
    {
        CQuillonRS485Dlg window;
        window.Initialise();
        EXPECT_EQ(window.Settings().portConfig, -1);
        EXPECT_EQ(Text(window, 1207), "A123456");
        EXPECT_EQ(Text(window, 1004), "");
    }
    std::filesystem::remove(entry);
    Configure(kSimPort, -1, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    EXPECT_EQ(window.Control(1004)->toolTip().toStdString(),
              "No port settings are chosen: choose them in the list.");
    EXPECT_TRUE(Has(window.Control(1214)->accessibleDescription().toStdString(),
                    "No port settings are chosen"));
}

// A dialog's write says what Apply says: a write cut part way what may have reached the bridge
// and where to restore from, after the dialog's own words; a checked write in the status line
// and the log, with no box to close; the log's outcome line after the exchanges it sums up.
TEST_F(KeyboardAccess, ADialogsWriteEndsWithWhatTheDeviceNowHolds) {
    StartBridge();  // also makes the port map folder
    MappedPeer mapped(213, 4712);
    Configure(213, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    const auto writeGatewayId = [&](const char* id) {
        QTimer::singleShot(0, &window, [&window, id] {
            auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Type(*dialog, 1609, id);
            Press(*dialog, kIdOk);
            if (dialog->isVisible()) {
                Press(*dialog, kIdCancel);
            }
        });
        Press(window, 1402);
    };
    writeGatewayId("77");
    EXPECT_EQ(messages.size(), 1u) << Join(messages);  // the confirmation alone
    EXPECT_EQ(Text(window, 1004), "Written and checked.");
    EXPECT_EQ(window.Control(1004)->toolTip().toStdString(),
              "Written and checked: the device holds every value written.");
    EXPECT_EQ(Text(window, 1412), "77");
    const std::string log = window.ExchangeLog()->AllText();
    const std::size_t outcome = log.find("LoRa dialog write on COM213: written and checked");
    ASSERT_NE(outcome, std::string::npos) << log;
    EXPECT_GT(outcome, log.rfind("  write ")) << log;
    // The next poll keeps saying it while the device answers the same.
    window.RefreshDeviceValues();
    EXPECT_EQ(Text(window, 1004), "Written and checked.");

    messages.clear();
    kinds.clear();
    mapped.Peer().FallSilentAfterWrites(1);
    writeGatewayId("78");
    ASSERT_EQ(messages.size(), 2u) << Join(messages);
    EXPECT_TRUE(messages[1].starts_with(
        "The device does not answer.\n\nThe write stopped part way: part of it may have reached "
        "the device."))
        << messages[1];
    EXPECT_TRUE(messages[1].ends_with(
        "Device history keeps what the device held before the write: restore it from there."))
        << messages[1];
    EXPECT_EQ(kinds[1], MessageKind::Warning);
}

// The main window marks a power that does not follow the frequency the device transmits on, by
// the device's own rule, with why on the pointer and for a screen reader.
TEST_F(KeyboardAccess, APowerAgainstTheDevicesRuleIsMarked) {
    StartBridge();
    MappedPeer mapped(213, 4713);
    mapped.Peer().Set32(registers::kUplinkFrequency, 7);
    mapped.Peer().Set32(registers::kTxPower, 2);
    Configure(213, 0, 1);
    for (const char* language : {"en", "es"}) {
        UseLanguage(language);
        CQuillonRS485Dlg window;
        window.Initialise();
        auto* power = qobject_cast<QLabel*>(window.Control(1414));
        EXPECT_TRUE(power->font().underline() && power->font().bold()) << language;
        EXPECT_FALSE(power->toolTip().isEmpty()) << language;
        EXPECT_EQ(power->toolTip(), power->accessibleDescription());
    }
    mapped.Peer().Set32(registers::kTxPower, 8);
    UseLanguage("en");
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_FALSE(window.Control(1414)->font().underline());
    EXPECT_TRUE(window.Control(1414)->toolTip().isEmpty());
}

// The menu opens from the keyboard; every item has a shortcut and a letter of its own, in both
// languages; the reason for the status is said on request.
TEST_F(KeyboardAccess, TheMenuAndTheStatusReasonAreReachedByKeyboard) {
    for (const char* language : {"en", "es"}) {
        UseLanguage(language);
        Configure(5, 0, 1);
        CQuillonRS485Dlg window;
        window.Initialise();
        window.show();
        std::vector<std::string> items;
        std::set<QChar> letters;
        bool everyItemHasAKey = true;
        for (const QKeySequence& key :
             {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
            items.clear();
            QTimer::singleShot(0, &window, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                for (QAction* action : menu->actions()) {
                    if (action->isSeparator()) {
                        continue;
                    }
                    items.push_back(action->text().toStdString());
                    everyItemHasAKey = everyItemHasAKey && !action->shortcut().isEmpty();
                    const qsizetype mark = action->text().indexOf(u'&');
                    ASSERT_GE(mark, 0) << action->text().toStdString();
                    EXPECT_TRUE(letters.insert(action->text()[mark + 1].toLower()).second)
                        << action->text().toStdString();
                }
                menu->close();
            });
            letters.clear();
            Activate(window, key);
            EXPECT_GE(items.size(), 9u) << language;
        }
        EXPECT_TRUE(everyItemHasAKey) << language;
        messages.clear();
        window.ShowStatusDetails();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(Has(messages[0], Plain(window.Text(1004)) + "\n\n" +
                                         window.Control(1004)->toolTip().toStdString()))
            << messages[0];
        window.hide();
    }
}

TEST(Mnemonics, EachTextGetsALetterNoOtherUses) {
    EXPECT_EQ(WithMnemonics({"&About", "Apply", "Apply again", "A & B"}),
              QStringList({"&About", "A&pply", "App&ly again", "A && &B"}));
    EXPECT_EQ(WithMnemonics({"ab", "ba", "ab"}), QStringList({"&ab", "&ba", "ab"}));
}

// Every control a user can reach has a name a screen reader says, and every button and field a
// letter of its own, in both languages; a label is the buddy of its field; the status ball says
// what it means.
TEST_F(KeyboardAccess, EveryControlOfEveryWindowHasANameInBothLanguages) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    for (const char* language : {"en", "es"}) {
        UseLanguage(language);
        std::vector<std::string> unnamed;
        CQuillonRS485Dlg window;
        window.Initialise();
        for (const auto& [label, field] : {std::pair{1102, 1101}, {1104, 1103}, {1106, 1105}}) {
            EXPECT_EQ(qobject_cast<QLabel*>(window.Control(label))->buddy(), window.Control(field));
        }
        EXPECT_FALSE(HeardName(window.Control(1214)).isEmpty());
        EXPECT_FALSE(window.Control(1214)->accessibleDescription().isEmpty());
        unnamed = Unnamed(window);
        const std::vector<std::string> clashes = WithoutOwnLetter(window);
        unnamed.insert(unnamed.end(), clashes.begin(), clashes.end());
        ConnectionSettings settings = window.Settings();
        BridgeRS485Dlg rs485(settings);
        rs485.Initialise();
        QuillonDlg lora(settings);
        lora.Initialise();
        FindDeviceDialog find(settings, QIcon());
        find.Initialise();
        DeviceHistoryDialog history(settings, QIcon());
        history.Initialise();
        CAboutDlg about;
        about.Initialise();
        window.ExchangeLog()->Initialise();
        for (TemplateDialog* dialog : std::initializer_list<TemplateDialog*>{
                 &rs485, &lora, &find, &history, &about, window.ExchangeLog()}) {
            const std::vector<std::string> more = Unnamed(*dialog);
            unnamed.insert(unnamed.end(), more.begin(), more.end());
            const std::vector<std::string> clashes = WithoutOwnLetter(*dialog);
            unnamed.insert(unnamed.end(), clashes.begin(), clashes.end());
        }
        EXPECT_TRUE(unnamed.empty()) << language << ":\n" << Join(unnamed);
    }
}

// A folder where the settings file belongs is said once, as a folder, with what to do.
TEST_F(KeyboardAccess, AFolderInPlaceOfTheSettingsFileIsNamedOnce) {
    std::filesystem::create_directory("default.xcfg");
    CQuillonRS485Dlg window;
    window.Initialise();
    Choose(window, 1101, 4);  // a save the folder refuses
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 3000));
    Pump(20);
    EXPECT_EQ(messages, std::vector<std::string>{"The settings file is a folder here:\n" +
                                                 (folder.Path() / "default.xcfg").string() +
                                                 "\nRemove or rename that folder; the window "
                                                 "keeps its settings until it closes."});
    EXPECT_EQ(window.Settings().port, 5);
    EXPECT_TRUE(std::filesystem::is_directory("default.xcfg"));
}

// One read after any write: the check's own read is the window's next picture of the device,
// for Apply as for a dialog.
TEST_F(KeyboardAccess, OneReadFollowsEachWrite) {
    StartBridge();
    MappedPeer mapped(213, 4714);
    Configure(213, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    const auto readsAfterTheLastWrite = [&] {
        const std::string log = window.ExchangeLog()->AllText();
        return Count(log.substr(log.rfind("  write ")), "read 108 from 0");
    };
    DeviceProfile profile = ProfileOf(window.Snapshot());
    profile.gatewayId = 42;
    ApplyProfile(&window, window.Settings(), profile, "site.json", window.WriteHooks());
    Pump(50);
    EXPECT_EQ(readsAfterTheLastWrite(), 1u) << window.ExchangeLog()->AllText();
    EXPECT_EQ(Text(window, 1412), "42");
    QTimer::singleShot(0, &window, [] {
        auto* dialog = dynamic_cast<TemplateDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Type(*dialog, 1609, "43");
        Press(*dialog, kIdOk);
    });
    Press(window, 1402);
    Pump(50);
    EXPECT_EQ(readsAfterTheLastWrite(), 1u) << window.ExchangeLog()->AllText();
    EXPECT_EQ(Text(window, 1412), "43");
}
