#include "ui/rs485_dialog.h"

#include "config/app_config.h"
#include "device/parameter_writes.h"
#include "device/serial_line.h"
#include "i18n/string_table.h"
#include "ui/framework/icons.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"
#include "ui/resources/icon_art.h"

namespace {

constexpr int kModeChoice = 1501;
constexpr int kLineChoice = 1503;
constexpr int kStationField = 1505;
constexpr int kSilentTimeLabel = 1508;
constexpr int kSilentTimeChoice = 1507;

void Message(QWidget* parent, unsigned id) {
    XCStringW text;
    LoadStcString(text, id);
    ShowMessage(parent, text);
}

}  // namespace

BridgeRS485Dlg::BridgeRS485Dlg(ConnectionSettings& settings, QWidget* parent)
    : TemplateDialog(Rs485DialogTemplate(), parent), settings(settings) {
    windowIcon = WindowIcon(LoadDialogConfig(configuration).iconFile);
}

void BridgeRS485Dlg::OnInitDialog() {
    setWindowIcon(windowIcon);
    XCStringW text;
    LoadStcString(text, 20);
    setWindowTitle(ToQString(text));
    LoadStcString(text, 22);
    SetText(kIdOk, text);
    SetIcon(kIdOk, ResourceIcon(kIconCheckMark), 16);
    LoadStcString(text, 23);
    SetText(kIdCancel, text);
    SetIcon(kIdCancel, ResourceIcon(kIconCross), 16);
    LoadStcString(text, 12);
    SetText(1502, text);
    ChoiceReset(kModeChoice);
    ChoiceAdd(kModeChoice, DeviceSnapshot::ModeText(0));
    ChoiceAdd(kModeChoice, DeviceSnapshot::ModeText(1));
    LoadStcString(text, 6);
    SetText(1504, text);
    ChoiceReset(kLineChoice);
    for (int line = 0; line < kPortConfigCount; ++line) {
        ChoiceAdd(kLineChoice, snapshot.PortConfigText(line));
    }
    LoadStcString(text, 8);
    SetText(1506, text);
    LoadStcString(text, 44);
    SetText(kSilentTimeLabel, text);
    ChoiceReset(kSilentTimeChoice);
    LoadStcString(text, 46);
    ChoiceAdd(kSilentTimeChoice, text);
    LoadStcString(text, 45);
    ChoiceAdd(kSilentTimeChoice, text);
    PresetFromDevice();
}

void BridgeRS485Dlg::PresetFromDevice() {
    const int result = snapshot.ReadDevice(settings.port, settings.portConfig, settings.stNum);
    if (result == PortNotOpened || result == ExchangeFailed) {
        // No control of the dialog holds a status, so the caption tells why nothing is preset.
        XCStringW why;
        LoadStcString(why, result == PortNotOpened ? 3 : 4);
        setWindowTitle(windowTitle() + QStringLiteral(" - ") + ToQString(why));
        return;
    }
    initialMode = snapshot.rs485Mode;
    ChoiceSelect(kModeChoice, initialMode);
    ChoiceSelect(kLineChoice, settings.portConfig);
    SetInt(kStationField, settings.stNum);
    initialSilentTime = snapshot.silentTimeAnswer;
    if (initialSilentTime == -1) {
        Enable(kSilentTimeLabel, false);
        Enable(kSilentTimeChoice, false);
        ChoiceSelect(kSilentTimeChoice, 1);
    } else {
        ChoiceSelect(kSilentTimeChoice, initialSilentTime);
    }
}

void BridgeRS485Dlg::OnOK() {
    if (ChoiceSelection(kSilentTimeChoice) < 0) {
        Message(this, 47);
        return;
    }
    if (ChoiceSelection(kModeChoice) < 0) {
        Message(this, 24);
        return;
    }
    if (ChoiceSelection(kLineChoice) < 0) {
        Message(this, 25);
        return;
    }
    const int mode = ChoiceSelection(kModeChoice);
    const int line = ChoiceSelection(kLineChoice);
    const int station = GetInt(kStationField);
    const int silentTime = initialSilentTime >= 0 ? ChoiceSelection(kSilentTimeChoice) : -1;
    if (station < 1 || station > 255) {
        Message(this, 26);
        return;
    }
    if (mode == initialMode && line == settings.portConfig && station == settings.stNum &&
        silentTime == initialSilentTime) {
        EndDialog(kResultOk);
        return;
    }
    XCStringW confirmation;
    LoadStcString(confirmation, 19);
    if (ShowMessage(this, confirmation, MessageButtons::OkCancel) != kResultOk) {
        return;
    }
    const int result = WriteRs485Parameters(settings.port, settings.portConfig, settings.stNum,
                                            station, line, mode, silentTime);
    if (result == PortNotOpened || result == ExchangeFailed) {
        Message(this, result == PortNotOpened ? 3 : 4);
        return;
    }
    settings.portConfig = line;
    settings.stNum = station;
    EndDialog(kResultOk);
}
