/*
 * Polls the device on the chosen port, shows what it answers, and opens the dialogs that find,
 * configure, compare and restore devices. The connection choices go from the controls through
 * SaveConnectionSettings into `settings` and the settings file; a read goes from
 * RefreshDeviceValues into `snapshot`, and from there ShowDeviceValues fills the controls. Polling
 * is a timer restarted after its own read, and handlers that search, save, apply, restore or
 * compare stop it for their duration. After a parameter dialog has written, the device is read
 * again before CheckWrite compares the two. The set-up must create the exchange log before the
 * first read, since reads report to it.
 */
#include "ui/main_window.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <filesystem>

#include "base/user_folder.h"
#include "config/app_config.h"
#include "device/device_rules.h"
#include "device/device_session.h"
#include "device/exchange_observer.h"
#include "device/port_map.h"
#include "device/port_pin.h"
#include "device/serial_line.h"
#include "device/tls_trust.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/about_dialog.h"
#include "ui/compare_profile_dialog.h"
#include "ui/configuration_files.h"
#include "ui/device_history_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/find_device_dialog.h"
#include "ui/framework/icons.h"
#include "ui/framework/message_box.h"
#include "ui/framework/mnemonics.h"
#include "ui/framework/qt_text.h"
#include "ui/lora_dialog.h"
#include "ui/resources/dialog_templates.h"
#include "ui/resources/icon_art.h"
#include "ui/rs485_dialog.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr int kPortChoice = 1101;
constexpr int kLineChoice = 1103;
constexpr int kStationField = 1105;
constexpr int kStatusIcon = 1214;
constexpr int kStatusText = 1004;
constexpr int kRs485Button = 1302;
constexpr int kLoRaButton = 1402;
constexpr int kPowerValue = 1414;

constexpr unsigned kTextPortNotOpened = 3;
constexpr unsigned kTextNoAnswer = 4;
constexpr unsigned kTextStationRange = 26;
constexpr unsigned kTextOutOfRange = 34;
constexpr unsigned kTextButtons = 17;
constexpr unsigned kTextYes = 45;
constexpr unsigned kTextNo = 46;
constexpr unsigned kTextFindDevice = 100;
constexpr unsigned kTextExchangeLog = 101;
constexpr unsigned kTextSettingsNotStored = 121;
constexpr unsigned kTextDeviceHistory = 123;
constexpr unsigned kTextSaveConfiguration = 160;
constexpr unsigned kTextApplyConfiguration = 161;
constexpr unsigned kTextCompareProfile = 198;
constexpr unsigned kTextPinPort = 232;
constexpr unsigned kTextCannotCompare = 206;
constexpr unsigned kTextStateFolderRefused = 171;
constexpr unsigned kTextPortMapRefused = 172;
constexpr unsigned kTextHoldsOther = 149;
constexpr unsigned kTextSettingsUnusable = 219;
constexpr unsigned kTextFirstSettingsProblem = 220;  // unreadable, comment, not settings
constexpr unsigned kTextNoPortChosen = 223;
constexpr unsigned kTextPortsOwnSettings = 159;
constexpr unsigned kTextPortsOwnShort = 228;
constexpr unsigned kTextPowerMismatch = 207;
constexpr unsigned kTextWrittenAndChecked = 208;
constexpr unsigned kTextDeviceState = 312;
constexpr unsigned kTextDeviceAnswers = 313;
constexpr unsigned kTextConfigureRs485 = 314;
constexpr unsigned kTextConfigureLoRa = 315;
constexpr unsigned kTextStatusDetails = 316;
constexpr unsigned kTextKeyboardHelp = 317;
constexpr unsigned kTextWrittenShort = 318;
constexpr unsigned kTextSettingsFolder = 319;
constexpr unsigned kTextSettingsFolderWhatToDo = 320;

// The window menu's item, a fixed text of the program.
constexpr const char16_t* kAboutItem = u"&Acerca de ...";

// The value controls, in the order ClearDeviceValues fills them.
constexpr int kValueControls[] = {1207, 1203, 1205, 1209, 1211, 1213, 1306, 1308, 1304,
                                  1310, 1404, 1406, 1408, 1410, 1412, 1414, 1416};

// The item of a port: "COMn", and for a port that exists its device, as "COM33 (ttyUSB0)". A
// text too wide for the closed list shows there as "COMn".
XCStringW PortItemText(int number) {
    XCStringW text = WidenLatin1(ComPortName(number));
    // A port on a serial device server shows the server, as "COM210 (rfc2217://10.0.0.5:4001)".
    if (const std::optional<ServerAddress> server = PortServer(number)) {
        text += WidenLatin1(" (" + server->Url() + ")");
        return text;
    }
    // Ports that exist on this machine show their device, as "COM33 (ttyUSB0)".
    if (PortIsPresent(number)) {
        std::error_code error;
        // Links are followed to the real device, so a link that leads to /dev/ttyUSB0 shows as
        // "ttyUSB0".
        const std::filesystem::path device =
            std::filesystem::canonical(*ResolvePortPath(number), error);
        const std::filesystem::path shown = device.lexically_relative("/dev");
        // "/dev/pts/3" becomes "pts/3" and is shown so. A device elsewhere, such as
        // "/home/u/vport", becomes "../home/u/vport"; its first element is "..", and just "vport"
        // is shown. The test for an empty path comes first because such a path has no first
        // element to look at.
        const bool underDev = !shown.empty() && *shown.begin() != "..";
        text += WidenLatin1(" (" + (underDev ? shown : device.filename()).string() + ")");
    }
    return text;
}

}  // namespace

// Only loads the stored choices into `settings`; the controls get them later, in
// FillConnectionPanel.
CQuillonRS485Dlg::CQuillonRS485Dlg(QWidget* parent) : TemplateDialog(MainWindowTemplate(), parent) {
    const MainWindowConfig config = LoadMainWindowConfig(configuration);
    settings.port = config.port;
    settings.portConfig = config.portConfig;
    settings.stNum = config.stNum;
    productName = config.productName;
    windowIcon = WindowIcon(config.iconFile);
    unusableSettings = config.unusableFile;
    settingsProblem = config.problem;
    // A folder where the settings file belongs is said once, as a folder, with what to do; the
    // saves it refuses add nothing to that.
    std::error_code error;
    // A lookup that fails counts as not a folder, and TellStartProblems then reports an unusable
    // file instead.
    settingsFileIsFolder = settingsProblem == SettingsFileProblem::Unreadable &&
                           std::filesystem::is_directory(unusableSettings, error);
    toldSettingsNotStored = settingsFileIsFolder;
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
}

// The observer holds a bare pointer to the log window, a child that Qt deletes after this body has
// run. Taking the observer out here keeps later exchanges from being sent to a deleted window.
CQuillonRS485Dlg::~CQuillonRS485Dlg() {
    SetExchangeObserver({});
}

void CQuillonRS485Dlg::OnInitDialog() {
    // The same keys stand beside the items in OpenMenu, but that menu and its actions exist only
    // while it is open, so the window needs shortcuts of its own. A key changed here has to be
    // changed there too.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { OpenAboutBox(); });
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    connect(find, &QShortcut::activated, this, [this] { OpenFindDevice(); });
    auto* history = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(history, &QShortcut::activated, this, [this] { OpenDeviceHistory(); });
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(save, &QShortcut::activated, this, [this] { SaveConfigurationFile(); });
    auto* apply = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(apply, &QShortcut::activated, this, [this] { ApplyConfigurationFile(); });
    auto* log = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(log, &QShortcut::activated, this, [this] { OpenExchangeLog(); });
    auto* compare = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(compare, &QShortcut::activated, this, [this] { CompareWithProfileFile(); });
    auto* pin = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    connect(pin, &QShortcut::activated, this, [this] {
        // The menu greys out its item on the same condition; the shortcut has to test it for
        // itself, since the port is -1 while none is chosen.
        if (settings.port >= kFirstPortNumber) {
            PinPortToAdapter();
        }
    });
    auto* details = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    connect(details, &QShortcut::activated, this, [this] { ShowStatusDetails(); });
    // The menu opens from the keyboard as from the mouse, below the control with the focus.
    for (const QKeySequence& key :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* menu = new QShortcut(key, this);
        connect(menu, &QShortcut::activated, this, [this] {
            // When no control has the focus, the menu opens at the window's own lower left corner.
            const QWidget* at = focusWidget() != nullptr ? focusWidget() : this;
            OpenMenu(at->mapToGlobal(QPoint(0, at->height())));
        });
    }
    // Every exchange, from this thread or a search's, reaches the log on this thread.
    exchangeLog = new ExchangeLogWindow(windowIcon, this);
    // The record is copied into the queued call, because the reference it came by need not last
    // until the window's thread gets to it. With the log window as the call's context, Qt drops
    // calls still waiting when that window is destroyed.
    SetExchangeObserver([log = exchangeLog](const ExchangeRecord& record) {
        QMetaObject::invokeMethod(
            log, [log, record] { log->Add(record); }, Qt::QueuedConnection);
    });
    setWindowIcon(windowIcon);
    // The order counts from here: SetLabels loads the two status icons, the dashes are put in, and
    // FillConnectionPanel then reads the device, which replaces the dashes and shows one of the
    // icons.
    SetLabels();
    SetAccessibleTexts();
    ClearDeviceValues();
    FillConnectionPanel();
    XCStringW caption = productName;
    caption += u" 2.0";
    setWindowTitle(ToQString(caption));
    SetTimer(kPollTimer, kFirstPollMs);
    // A settings file and folders the program could not use are said once, with what to do, once
    // the window is up.
    QTimer::singleShot(0, this, [this] { TellStartProblems(); });
}

void CQuillonRS485Dlg::TellStartProblems() {
    // Tested first because a folder also counts as an unreadable settings file; in the other order
    // the general text would be shown for it.
    if (settingsFileIsFolder) {
        XCStringW text = TableText(kTextSettingsFolder);
        text += u"\n";
        text += FromUtf8(unusableSettings);
        text += u"\n";
        text += TableText(kTextSettingsFolderWhatToDo);
        exchangeLog->AddEvent("the settings file " + unusableSettings +
                              " is a folder; the settings are kept until the window closes");
        ShowMessage(this, text, MessageKind::Warning);
    } else if (settingsProblem != SettingsFileProblem::None) {
        XCStringW text = TableText(kTextSettingsUnusable);
        text += u"\n";
        text += FromUtf8(unusableSettings);
        text += u"\n";
        // The texts follow each other in the order of the problems: a problem of value 1 takes
        // text 220, one of value 3 takes 222. None has been ruled out above, so nothing below 220
        // is asked for on its account.
        text += TableText(kTextFirstSettingsProblem + static_cast<unsigned>(settingsProblem) - 1);
        exchangeLog->AddEvent("the settings file " + unusableSettings +
                              " cannot be used; the window starts with nothing selected");
        ShowMessage(this, text, MessageKind::Warning);
    }
    const auto tell = [this](unsigned textId, const FolderTrust& trust) {
        XCStringW text = TableText(textId);
        text += u"\n";
        text += FolderTrustWords(trust);
        ShowMessage(this, text, MessageKind::Warning);
    };
    if (const FolderTrust trust = JudgeFolder(UserStateFolder()); !trust.Trusted()) {
        tell(kTextStateFolderRefused, trust);
    }
    std::error_code error;
    // This folder is judged only if it exists, unlike the state folder above. A lookup that fails
    // counts as absent and is passed over without a message.
    if (std::filesystem::exists(PortOverrideFolder(), error)) {
        if (const FolderTrust trust = JudgeFolder(PortOverrideFolder()); !trust.Trusted()) {
            tell(kTextPortMapRefused, trust);
        }
    }
}

void CQuillonRS485Dlg::SetLabels() {
    // One text variable receives every text: a missing one leaves the previous text in it.
    XCStringW text;
    const auto label = [&](int control, unsigned id) {
        LoadStcString(text, id);
        SetText(control, text);
    };
    label(1100, 7);
    label(1102, 5);
    label(1104, 6);
    label(1106, 8);
    // Kept in members because each read that succeeds or fails sets one of them again. The window
    // starts as not connected, until the first read says otherwise.
    connectedIcon = ResourceIcon(kIconConnected);
    notConnectedIcon = ResourceIcon(kIconNotConnected);
    SetIcon(kStatusIcon, notConnectedIcon);
    label(1201, 9);
    label(1202, 10);
    label(1204, 11);
    label(1206, 13);
    label(1208, 15);
    label(1210, 14);
    label(1212, 16);
    // Hidden, not left out: ClearDeviceValues and ShowDeviceValues go on writing to 1213, so the
    // control must stay in the template.
    for (int hidden : {1212, 1213}) {
        Enable(hidden, false);
        Show(hidden, false);
    }
    label(1301, 20);
    label(1305, 6);
    label(1307, 8);
    label(1303, 12);
    label(1309, 44);
    LoadStcString(text, kTextButtons);
    XCStringW caption(u"  ");
    caption += text;
    SetText(kRs485Button, caption);
    SetIcon(kRs485Button, ResourceIcon(kIconSerialConnector));
    label(1401, 21);
    label(1403, 27);
    label(1405, 28);
    label(1407, 29);
    label(1409, 30);
    label(1411, 33);
    label(1413, 32);
    // As with 1213 above, 1416 is still filled on a read, with the sync ID.
    for (int hidden : {1415, 1416}) {
        Enable(hidden, false);
        Show(hidden, false);
    }
    LoadStcString(text, kTextButtons);
    // Started afresh, since adding to the caption as it stands would put the RS-485 button's text
    // in front of this one.
    caption = XCStringW(u"  ");
    caption += text;
    SetText(kLoRaButton, caption);
    SetIcon(kLoRaButton, ResourceIcon(kIconRadioWaves));
}

void CQuillonRS485Dlg::SetAccessibleTexts() {
    // The two buttons read alike on screen, where their frames tell them apart; a screen reader
    // hears what each configures.
    Control(kRs485Button)->setAccessibleName(ToQString(TableText(kTextConfigureRs485)));
    Control(kLoRaButton)->setAccessibleName(ToQString(TableText(kTextConfigureLoRa)));
    Control(kStatusIcon)->setAccessibleName(ToQString(TableText(kTextDeviceState)));
    Control(kStatusText)->setAccessibleName(ToQString(TableText(kTextDeviceState)));
    setAccessibleDescription(ToQString(TableText(kTextKeyboardHelp)));
    // Reading order: the connection panel from left to right, then the two buttons.
    setTabOrder(Control(kPortChoice), Control(kLineChoice));
    setTabOrder(Control(kLineChoice), Control(kStationField));
    setTabOrder(Control(kStationField), Control(kRs485Button));
    setTabOrder(Control(kRs485Button), Control(kLoRaButton));
    Control(kPortChoice)->setFocus();
}

// The status text, its reason and the descriptions for a screen reader are set together, so that
// no reason of an earlier state is left on the pointer. ShowStatusDetails reads the reason back
// from the tool tip set here.
void CQuillonRS485Dlg::ShowStatus(const XCStringW& text, const XCStringW& reason, bool answering) {
    SetText(kStatusText, text);
    // The reason is on the pointer, and said to a screen reader with the state.
    Control(kStatusText)->setToolTip(ToQString(reason));
    // An answering device with nothing to report leaves the visible line empty. The description
    // and the icon's tool tip must not be empty as well, so they say in words that the device
    // answers.
    const QString meaning =
        ToQString(answering && text.IsEmpty() ? TableText(kTextDeviceAnswers) : text);
    QString description = meaning;
    if (!reason.IsEmpty()) {
        description += QStringLiteral("\n") + ToQString(reason);
    }
    Control(kStatusIcon)->setAccessibleDescription(description);
    Control(kStatusText)->setAccessibleDescription(description);
    Control(kStatusIcon)->setToolTip(description);
}

// Builds the message from what the status control holds at this moment, not from a copy: its text,
// then its tool tip as the reason. An empty text is taken to mean that the device answers, as
// ShowStatus leaves it.
void CQuillonRS485Dlg::ShowStatusDetails() {
    XCStringW text = Text(kStatusText);
    if (text.IsEmpty()) {
        text = TableText(kTextDeviceAnswers);
    }
    if (const QString reason = Control(kStatusText)->toolTip(); !reason.isEmpty()) {
        text += u"\n\n";
        text += FromQString(reason);
    }
    ShowMessage(this, text, MessageKind::Information);
}

void CQuillonRS485Dlg::FillConnectionPanel() {
    ChoiceReset(kPortChoice);
    for (int number = kFirstPortNumber; number <= kLastListedPortNumber; ++number) {
        // The port number travels as the item's data; readers of the list go through ChoiceData
        // and do not take the index for the number.
        const int index = ChoiceAdd(kPortChoice, WidenLatin1(ComPortName(number)), number);
        if (number == settings.port) {
            ChoiceSelect(kPortChoice, index);
        }
    }
    if (settings.port == -1) {
        ChoiceSelect(kPortChoice, -1);
    }
    UpdatePortItems();
    ChoiceReset(kLineChoice);
    for (int line = 0; line < kPortConfigCount; ++line) {
        ChoiceAdd(kLineChoice, snapshot.PortConfigText(line), line);
    }
    // Port and line must be selected before the station is set below. Setting the station stores
    // all three from the controls, so a list still without its selection would be saved as -1.
    ChoiceSelect(kLineChoice, settings.portConfig);
    ShowWhoSetsLineSettings();
    // Raises the station rule, as typing does.
    SetInt(kStationField, settings.stNum);
    RefreshDeviceValues();
}

void CQuillonRS485Dlg::ShowWhoSetsLineSettings() {
    // Behind a gateway or a server's raw port the line settings are the port's own: the list says
    // so and cannot be changed, and the window's choice is kept for the next port it sets.
    const bool portsOwn = settings.port != -1 && WhoSetsLineSettings(DevicePort(settings.port)) !=
                                                     LineSettingsSetBy::ThisTool;
    const int selected = ChoiceSelection(kLineChoice);
    // Only the selected item takes the other wording, and the rest get their own names back. The
    // same loop therefore restores the list when the user moves on to a port whose line settings
    // this program sets.
    for (int line = 0; line < kPortConfigCount; ++line) {
        if (portsOwn && line == selected) {
            ChoiceSetItemText(kLineChoice, line, TableText(kTextPortsOwnSettings),
                              TableText(kTextPortsOwnShort));
        } else {
            ChoiceSetItemText(kLineChoice, line, snapshot.PortConfigText(line));
        }
    }
    // With no line selected there is no item to reword; the placeholder, which a combo box shows
    // while it has no selection, says it in that case.
    auto* choice = qobject_cast<QComboBox*>(Control(kLineChoice));
    choice->setPlaceholderText(portsOwn ? ToQString(TableText(kTextPortsOwnSettings)) : QString());
    Enable(kLineChoice, !portsOwn);
}

// Rebuilds `settings` from the three controls and stores them, so the controls must already hold
// the new choice when this is called. An empty station field is kept as 0, which is what GetInt
// gives for a text that is not a number.
void CQuillonRS485Dlg::SaveConnectionSettings() {
    settings.stNum = GetInt(kStationField);
    settings.portConfig = ChoiceSelection(kLineChoice);
    const int portItem = ChoiceSelection(kPortChoice);
    // No selected item becomes -1, the value RefreshDeviceValues takes as no port chosen.
    settings.port = portItem < 0 ? -1 : ChoiceData(kPortChoice, portItem);
    // The store stands on the left of the && so that it runs on each call; the flag silences only
    // a repeated warning, not the saving.
    if (!StoreConnectionSettings(configuration, settings.stNum, settings.portConfig,
                                 settings.port) &&
        !toldSettingsNotStored) {
        toldSettingsNotStored = true;
        XCStringW text;
        LoadStcString(text, kTextSettingsNotStored);
        std::error_code error;
        XCStringW path;
        Utf8ToUtf16(path, (std::filesystem::current_path(error) / "default.xcfg").c_str());
        text += u"\n";
        text += path;
        ShowMessage(this, text, MessageKind::Warning);
    }
    // The port may have changed to one that keeps its own line settings, or back, so the line list
    // is brought up to date with it.
    ShowWhoSetsLineSettings();
}

// Decides what a station text means: an empty field is stored but nothing is read, 0 is wiped, a
// number above the last station is cut to it, and the remaining numbers are stored and read.
// Changing the field in here raises OnTextChanged and so runs this method again, inside the first
// call.
void CQuillonRS485Dlg::ApplyStationRule() {
    if (Text(kStationField).IsEmpty()) {
        SaveConnectionSettings();
        return;
    }
    const int station = GetInt(kStationField);
    if (station == 0) {
        // Emptying the field brings the rule back in through its first branch, and that inner call
        // does the storing. Typing "0" thus ends as an empty field with station 0 saved and no
        // read.
        SetText(kStationField, XCStringW());
        return;
    }
    if (station > kLastStation) {
        XCStringW message;
        LoadStcString(message, kTextStationRange);
        ShowMessage(this, message, MessageKind::Warning);
        // The inner call raised by this change finds a station in range, stores it and reads the
        // device, so no read is needed here.
        SetInt(kStationField, kLastStation);
        SaveConnectionSettings();
        return;
    }
    SaveConnectionSettings();
    RefreshDeviceValues();
}

void CQuillonRS485Dlg::OnTextChanged(int id) {
    if (id == kStationField) {
        // The note about a finished write belongs to the connection it was made on, and must not
        // be shown with another station's values.
        writtenNote = XCStringW();
        ApplyStationRule();
    }
}

// Reached by the user's choice alone. Code that selects a port or line itself, such as
// UseFoundDevice, has to see to storing and reading on its own.
void CQuillonRS485Dlg::OnSelectionChanged(int id) {
    if (id == kPortChoice || id == kLineChoice) {
        writtenNote = XCStringW();
        SaveConnectionSettings();
        RefreshDeviceValues();
    }
}

void CQuillonRS485Dlg::OnTimer(int) {
    // Stopped while its own read runs, message box included, so timer reads never nest.
    KillTimer(kPollTimer);
    RefreshDeviceValues();
    // The interval counts from the end of the read, so a slow device or an open message box puts
    // the next read off instead of letting reads pile up.
    SetTimer(kPollTimer, kPollMs);
}

void CQuillonRS485Dlg::OnDropDown(int id) {
    if (id == kPortChoice) {
        UpdatePortItems();
    }
}

void CQuillonRS485Dlg::UpdatePortItems() {
    // Adapters come and go while the window is open; the list shows what is plugged in now.
    for (int index = 0; index < ChoiceCount(kPortChoice); ++index) {
        const int number = ChoiceData(kPortChoice, index);
        // Only texts are replaced; no item is added or removed, so the indexes and the port
        // numbers behind them stay valid.
        ChoiceSetItemText(kPortChoice, index, PortItemText(number),
                          WidenLatin1(ComPortName(number)));
    }
}

void CQuillonRS485Dlg::OnClicked(int id) {
    if (id == kRs485Button) {
        OpenRs485Dialog();
    } else if (id == kLoRaButton) {
        OpenLoRaDialog();
    }
}

void CQuillonRS485Dlg::OpenRs485Dialog() {
    // The dialog is given a copy, so `settings` is left alone if it is cancelled. After an OK,
    // FollowDevice takes the line and station from this copy.
    ConnectionSettings copy = settings;
    BridgeRS485Dlg dialog(copy, this);
    dialog.SetLogLine(LogLine());
    if (dialog.DoModal() != kResultOk) {
        return;
    }
    // The argument is evaluated first: the device has been read again, and `snapshot` is fresh, by
    // the time CheckWrite compares.
    CheckWrite(dialog, FollowDevice(copy));
}

// Moves the window to the line and station in `moved`, leaving the port alone, and reads there.
// Returns what the read returns: whether the device answered.
bool CQuillonRS485Dlg::FollowDevice(const ConnectionSettings& moved) {
    // An answer with values out of range leaves the controls as they are. Cleared beforehand, they
    // show dashes in that case and not the values from before the write.
    ClearDeviceValues();
    // One read follows, below.
    SelectWithoutReading(moved.portConfig, moved.stNum);
    return RefreshDeviceValues();
}

void CQuillonRS485Dlg::SelectWithoutReading(int line, int station) {
    {
        // The station rule would read the device for the new station, and a text set to what it
        // already holds raises it all the same.
        const QSignalBlocker blocker(Control(kStationField));
        ChoiceSelect(kLineChoice, line);
        if (Text(kStationField) != WholeNumberText(station)) {
            SetInt(kStationField, station);
        }
    }
    // With the field's signals blocked, the station rule did not run, so the new choice has to be
    // stored here. The field's signals work again by now, as the blocker ended with its block.
    SaveConnectionSettings();
}

void CQuillonRS485Dlg::OpenDeviceHistory() {
    // A restore writes; polling waits until the dialog is closed.
    KillTimer(kPollTimer);
    DeviceHistoryDialog dialog(settings, windowIcon, this);
    dialog.SetWriteHooks(WriteHooks());
    dialog.DoModal();
    SetTimer(kPollTimer, kPollMs);
}

void CQuillonRS485Dlg::SaveConfigurationFile() {
    KillTimer(kPollTimer);
    SaveConfiguration(this, settings, LogLine());
    // KillTimer stops the poll for good. Without this restart the window would no longer read the
    // device on its own.
    SetTimer(kPollTimer, kPollMs);
}

// Needs a chosen port; the shortcut and the menu item both see to that before calling.
void CQuillonRS485Dlg::PinPortToAdapter() {
    const PinResult pin = PinPort(settings.port);
    // A port that was already pinned counts as success in the message, but only a new pin is worth
    // a line in the log.
    const bool kept = pin.outcome == PinOutcome::Pinned || pin.outcome == PinOutcome::AlreadyPinned;
    if (pin.outcome == PinOutcome::Pinned) {
        LogLine()(ComPortName(settings.port) + " now follows its adapter " +
                  pin.stableName.string());
    }
    ShowMessage(this, PinWords(settings.port, pin),
                kept ? MessageKind::Information : MessageKind::Warning);
}

void CQuillonRS485Dlg::ApplyConfigurationFile() {
    // An apply writes; polling waits until it is over.
    KillTimer(kPollTimer);
    ApplyConfiguration(this, settings, WriteHooks());
    SetTimer(kPollTimer, kPollMs);
}

void CQuillonRS485Dlg::CompareWithProfileFile() {
    // Apply from the comparison writes; polling waits until it is over.
    KillTimer(kPollTimer);
    // When no profile comes back the comparison is skipped, but the timer must still be restarted
    // below, hence no early return.
    if (const std::optional<ChosenProfile> chosen =
            ChooseProfile(this, kTextCompareProfile, kTextCannotCompare)) {
        CompareProfileDialog dialog(settings, chosen->profile,
                                    std::filesystem::path(chosen->path).filename().string(),
                                    windowIcon, this);
        dialog.SetWriteHooks(WriteHooks());
        dialog.DoModal();
    }
    SetTimer(kPollTimer, kPollMs);
}

// The function holds the log window's pointer and not this object, so it may be called for as long
// as the log window exists.
std::function<void(const std::string&)> CQuillonRS485Dlg::LogLine() const {
    return [log = exchangeLog](const std::string& line) { log->AddEvent(line); };
}

// Lets code that writes report back to this window: a line for the log, a device that was read
// again, or one that does not answer. Two of the functions capture `this`, so the hooks must not
// be kept beyond the window's life.
WindowWriteHooks CQuillonRS485Dlg::WriteHooks() {
    return {LogLine(), [this](const DeviceFoundAgain& found) { ShowFoundDevice(found); },
            [this](const DeviceFailure& failure) { ShowNotAnswering(kTextNoAnswer, failure); }};
}

void CQuillonRS485Dlg::ShowFoundDevice(const DeviceFoundAgain& found) {
    // The write's check has just read the device where it answers: that read is shown, and the
    // settings follow it without another.
    SelectWithoutReading(found.at.line, found.at.station);
    // ShowDeviceValues draws from `snapshot`, so the read that came with the write has to be put
    // there first.
    snapshot = found.device;
    ShowDeviceValues();
}

void CQuillonRS485Dlg::OpenLoRaDialog() {
    QuillonDlg dialog(settings, this);
    dialog.SetLogLine(LogLine());
    if (dialog.DoModal() != kResultOk) {
        return;
    }
    // The LoRa parameters include neither line nor station, so `settings` can stay and one read is
    // enough, where the RS-485 dialog needs FollowDevice. Clearing first has the same purpose as
    // there.
    ClearDeviceValues();
    CheckWrite(dialog, RefreshDeviceValues());
}

void CQuillonRS485Dlg::OpenAboutBox() {
    CAboutDlg about(this);
    about.DoModal();
}

void CQuillonRS485Dlg::OpenFindDevice() {
    // The search holds the ports it tries; polling waits until it is over.
    KillTimer(kPollTimer);
    FindDeviceDialog dialog(settings, windowIcon, this);
    dialog.SetLogLines(LogLine());
    if (dialog.DoModal() == kResultOk) {
        // The found device is selected and read while polling is still stopped, so no timer read
        // comes in between.
        UseFoundDevice(dialog.Chosen());
    }
    SetTimer(kPollTimer, kPollMs);
}

// Port and line are selected first, which by itself neither stores nor reads. The station comes
// last because its change stores all three from the controls. A port that is not in the list
// leaves the port selection as it was.
void CQuillonRS485Dlg::UseFoundDevice(const ConnectionSettings& found) {
    for (int index = 0; index < ChoiceCount(kPortChoice); ++index) {
        if (ChoiceData(kPortChoice, index) == found.port) {
            ChoiceSelect(kPortChoice, index);
        }
    }
    ChoiceSelect(kLineChoice, found.portConfig);
    // Raises the station rule, which stores the settings and reads the device.
    SetInt(kStationField, found.stNum);
}

void CQuillonRS485Dlg::OpenExchangeLog() {
    exchangeLog->Open();
}

void CQuillonRS485Dlg::contextMenuEvent(QContextMenuEvent* event) {
    OpenMenu(event->globalPos());
}

void CQuillonRS485Dlg::OpenMenu(const QPoint& at) {
    QMenu menu(this);
    menu.addAction(QString::fromUtf16(kAboutItem), this, [this] { OpenAboutBox(); });
    menu.addSeparator();
    XCStringW text;
    LoadStcString(text, kTextFindDevice);
    QAction* find = menu.addAction(ToQString(text), this, [this] { OpenFindDevice(); });
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    LoadStcString(text, kTextExchangeLog);
    QAction* log = menu.addAction(ToQString(text), this, [this] { OpenExchangeLog(); });
    log->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    LoadStcString(text, kTextDeviceHistory);
    QAction* history = menu.addAction(ToQString(text), this, [this] { OpenDeviceHistory(); });
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    LoadStcString(text, kTextSaveConfiguration);
    QAction* save = menu.addAction(ToQString(text), this, [this] { SaveConfigurationFile(); });
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    LoadStcString(text, kTextApplyConfiguration);
    QAction* apply = menu.addAction(ToQString(text), this, [this] { ApplyConfigurationFile(); });
    apply->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    LoadStcString(text, kTextCompareProfile);
    QAction* compare = menu.addAction(ToQString(text), this, [this] { CompareWithProfileFile(); });
    compare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    menu.addSeparator();
    LoadStcString(text, kTextPinPort);
    QAction* pin = menu.addAction(ToQString(text), this, [this] { PinPortToAdapter(); });
    pin->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    pin->setEnabled(settings.port >= kFirstPortNumber);
    QAction* details = menu.addAction(ToQString(TableText(kTextStatusDetails)), this,
                                      [this] { ShowStatusDetails(); });
    details->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    // Takes the first action to be the About item, so that item must stay at the top of the menu.
    QAction* about = menu.actions().front();
    about->setShortcut(QKeySequence(Qt::Key_F1));
    // Comes after the last item is added, so that the whole menu is there when the mnemonics are
    // given out.
    GiveMnemonics(menu);
    menu.exec(at);
}

// Returns true when the user accepted the certificate and it was added, which tells
// RefreshDeviceValues to try the port again.
bool CQuillonRS485Dlg::AskToTrust(const OpenFailure& failure) {
    // Asked once for each certificate while the window runs: a No stands until it is closed.
    const std::optional<ServerAddress> server = ServerAddressOf(failure.path);
    // The insertion stands last on purpose: a certificate is noted as asked about only if the
    // tests before it pass and the question is really put. An insertion that finds the certificate
    // already there ends the method without a question.
    if (!PinCanTrust(failure.error) || !failure.certificate || !server ||
        !certificatesAsked.insert(failure.certificate->sha256).second) {
        return false;
    }
    const std::string url = server->Url();
    // Looked up only when the server's certificate has changed; the question can then show the
    // earlier one, and the log line below names the one replaced.
    const std::optional<KnownServer> pinned =
        failure.error == PortOpenError::TlsServerChanged ? PinOf(*server) : std::nullopt;
    KillTimer(kPollTimer);
    const bool accepted = ShowMessage(this, TrustQuestionWords(url, *failure.certificate, pinned),
                                      MessageKind::QuestionNoByDefault) == kResultOk;
    // Not each caller is the timer, so polling has to be resumed here as well. When the timer did
    // call, OnTimer starts the same timer anew after its read, and there is still just one.
    SetTimer(kPollTimer, kPollMs);
    if (!accepted) {
        exchangeLog->AddEvent("the certificate of " + url + " was not trusted (SHA-256 " +
                              failure.certificate->sha256 + ")");
        return false;
    }
    // Trusted only once a new connection trusts it, as `trust` does.
    if (const TrustOutcome outcome = TrustServer(*server, *failure.certificate);
        outcome.error != PortOpenError::None) {
        ShowMessage(this, TrustNotAddedWords(outcome.problem, outcome.fault, KnownServersFile()),
                    MessageKind::Warning);
        return false;
    }
    exchangeLog->AddEvent("the certificate of " + url +
                          " is trusted now for this address (SHA-256 " +
                          failure.certificate->sha256 + ")" +
                          (pinned ? ", in place of " + pinned->sha256 : std::string()));
    return true;
}

void CQuillonRS485Dlg::ClearDeviceValues() {
    for (const int control : kValueControls) {
        SetText(control, XCStringW(u"-"));
    }
    // The mark goes with the value; otherwise the dash would stay bold and underlined, with a tool
    // tip about a power no longer shown.
    MarkAgainstRule(kPowerValue, {});
}

// Puts the window in its not connected state, which ShowDeviceValues undoes at the next good read.
// The two buttons are disabled because their dialogs are meant for a device that answers.
void CQuillonRS485Dlg::ShowNotAnswering(unsigned textId, const DeviceFailure& failure) {
    XCStringW text;
    LoadStcString(text, textId);
    writtenNote = XCStringW();
    // What the failure's facts add to the status, on the pointer.
    ShowStatus(text, DeviceFailureDetail(failure), false);
    ClearDeviceValues();
    Enable(kRs485Button, false);
    Enable(kLoRaButton, false);
    SetIcon(kStatusIcon, notConnectedIcon);
}

// Returns whether the device answered, not whether its values are shown: values out of range also
// give true. CheckWrite receives this result as `readOut`.
bool CQuillonRS485Dlg::RefreshDeviceValues() {
    if (settings.port == -1) {
        // The open fails as for any port that does not open; nothing is tried, and the log says
        // why once.
        DeviceFailure none;
        none.result = PortNotOpened;
        ShowNotAnswering(kTextPortNotOpened, none);
        // Replaces the reason that ShowNotAnswering has just set from the empty failure with the
        // real one, that no port is chosen.
        ShowStatus(TableText(kTextPortNotOpened), TableText(kTextNoPortChosen), false);
        // The poll comes through here at each turn, and without the flag it would add the same
        // line every time. Choosing a port resets it, so a later return to no port is logged
        // again.
        if (!toldNoPort) {
            toldNoPort = true;
            exchangeLog->AddEvent("no port is chosen");
        }
        return false;
    }
    toldNoPort = false;
    // The poll tries once: a port another program holds is tried again at the next turn.
    const DeviceRead read = ReadDeviceAt(snapshot, AddressOf(settings), Patience::Once);
    switch (read.result) {
        case PortNotOpened:
            ShowNotAnswering(kTextPortNotOpened, read.failure);
            // The second try cannot go round endlessly on one certificate: AskToTrust has noted it
            // as asked about and returns false if it comes up again.
            if (AskToTrust(read.failure.open)) {
                return RefreshDeviceValues();
            }
            return false;
        case ExchangeFailed:
            ShowNotAnswering(kTextNoAnswer, read.failure);
            return false;
        case OutOfRange: {
            XCStringW message;
            LoadStcString(message, kTextOutOfRange);
            ShowMessage(this, message, MessageKind::Warning);
            return true;
        }
        default:
            ShowDeviceValues();
            return true;
    }
}

// Compares what a dialog wrote with the read that followed, and expects that read to be in
// `snapshot` already. Without a recorded write, as when OK was pressed on unchanged values, there
// is nothing to check.
void CQuillonRS485Dlg::CheckWrite(ParameterDialog& dialog, bool readOut) {
    std::optional<ParameterDialog::Written>& written = dialog.LastWrite();
    if (!written) {
        return;
    }
    // Without a read there is nothing to compare, so the write is not reported as differing; the
    // log line says that the device did not answer.
    const bool held = !readOut || CheckLaterReadOut(written->report, written->plan, snapshot);
    exchangeLog->AddEvent(std::string(dialog.WriteName()) + " write on " +
                          ComPortName(settings.port) + ": " +
                          (readOut ? WriteOutcomeLogText(written->report.outcome)
                                   : "written; the device did not answer the read that follows"));
    if (held) {
        // When the read failed, the status line already says so and must not be replaced by the
        // note of success.
        if (readOut) {
            // Said where the values are, without a box to close: the status line.
            writtenNote = TableText(kTextWrittenShort);
            // The note stays in `writtenNote`, and ShowDeviceValues shows it again at each poll.
            // It goes when the user changes the connection or the device stops answering.
            ShowStatus(writtenNote, TableText(kTextWrittenAndChecked), true);
        }
        return;
    }
    if (!written->report.recordProblem.empty()) {
        exchangeLog->AddEvent("the backup does not say how the write ended: " +
                              written->report.recordProblem);
    }
    XCStringW message;
    LoadStcString(message, kTextHoldsOther);
    // The message goes on to list the rows that differ, the written value against the held one.
    AddWrittenHeldRows(message, snapshot, written->report.differences);
    ShowMessage(this, message, MessageKind::Warning);
}

// Sets the mark or takes it off: an empty `broken` turns bold and underline off and empties the
// tool tip, so callers pass it on each read. The control has to be a QLabel.
void CQuillonRS485Dlg::MarkAgainstRule(int control, const XCStringW& broken) {
    // A value the device holds against its own rules is marked by its type (bold, underlined),
    // legible in any palette, and why is on the pointer and said to a screen reader.
    auto* value = qobject_cast<QLabel*>(Control(control));
    QFont font = value->font();
    font.setBold(!broken.IsEmpty());
    font.setUnderline(!broken.IsEmpty());
    value->setFont(font);
    value->setToolTip(ToQString(broken));
    value->setAccessibleDescription(ToQString(broken));
}

void CQuillonRS485Dlg::ShowDeviceValues() {
    const DeviceSnapshot& s = snapshot;
    SetText(1207, s.SerialNumberText());
    SetText(1203, s.HardwareVersionText());
    SetText(1205, s.SoftwareVersionText());
    SetText(1209, s.VersionIdText());
    SetText(1211, WholeNumberText(s.chassisNumber));
    SetText(1213, s.EncryptionText());
    SetText(1308, WholeNumberText(s.rs485Station));
    SetText(1306, s.PortConfigText(s.rs485PortConfig));
    SetText(1304, DeviceSnapshot::ModeText(s.rs485Mode));
    XCStringW silentTime;
    // Any answer other than 0 reads as yes.
    LoadStcString(silentTime, s.silentTimeAnswer == 0 ? kTextNo : kTextYes);
    SetText(1310, silentTime);
    SetText(1404, s.DataRateText(static_cast<int>(s.uplinkMode)));
    SetText(1406, s.DataRateText(static_cast<int>(s.downlinkMode)));
    SetText(1408, s.FrequencyText(static_cast<int>(s.uplinkFrequency)));
    SetText(1410, s.FrequencyText(static_cast<int>(s.downlinkFrequency)));
    SetText(1412, WholeNumberText(s.gatewayId));
    SetText(1414, s.PowerText(static_cast<int>(s.txPower)));
    MarkAgainstRule(kPowerValue,
                    PowerMatchesFrequency(s) ? XCStringW() : TableText(kTextPowerMismatch));
    SetText(1416, WholeNumberText(s.syncId));
    // An empty note leaves the visible status line blank, the normal look of a device that
    // answers. A note still held is repeated with its explanation, so it outlasts the polls after
    // a write.
    ShowStatus(writtenNote, writtenNote.IsEmpty() ? XCStringW() : TableText(kTextWrittenAndChecked),
               true);
    // Takes back what ShowNotAnswering did; without it the buttons would stay disabled after one
    // missed answer.
    Enable(kRs485Button, true);
    Enable(kLoRaButton, true);
    SetIcon(kStatusIcon, connectedIcon);
}
