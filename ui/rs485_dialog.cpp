/*
 * Lets the user change the RS-485 parameters of a device and writes them. Opening fills the texts
 * and choices, then reads the device and selects what it holds; those first values are kept for
 * comparison. OK checks the entries, compares them with the first values, asks, plans and writes.
 * The caller's settings are held by reference and change only after a successful write. In each
 * list the position of an entry is the value itself, so the order in which entries are added
 * matters.
 */
#include "ui/rs485_dialog.h"

#include "device/device_address.h"
#include "device/device_rules.h"
#include "device/serial_line.h"
#include "fleet/write_plan.h"
#include "i18n/string_table.h"
#include "ui/framework/message_box.h"
#include "ui/resources/dialog_templates.h"

namespace {

constexpr int kModeChoice = 1501;
constexpr int kLineChoice = 1503;
constexpr int kStationField = 1505;
constexpr int kSilentTimeLabel = 1508;
constexpr int kSilentTimeChoice = 1507;
constexpr unsigned kTextPortKeepsItsSettings = 157;
constexpr unsigned kTextChangeThePortToMatch = 158;

}  // namespace

BridgeRS485Dlg::BridgeRS485Dlg(ConnectionSettings& settings, QWidget* parent)
    : ParameterDialog(Rs485DialogTemplate(), {"RS-485 dialog", "rs485-dialog"}, parent),
      settings(settings) {}

void BridgeRS485Dlg::OnInitDialog() {
    SetUpFrame(20);
    // One text variable receives every text: a missing one leaves the previous text in it.
    XCStringW text;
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
    // "No" goes in first so that its position is 0 and "yes" gets 1, the values the snapshot uses.
    LoadStcString(text, 46);
    ChoiceAdd(kSilentTimeChoice, text);
    LoadStcString(text, 45);
    ChoiceAdd(kSilentTimeChoice, text);
    PresetFromDevice();
}

void BridgeRS485Dlg::PresetFromDevice() {
    // After a failed read nothing is selected here. The tests for a negative selection in OnOK
    // keep an unset choice from being written.
    if (!ReadForPreset(settings)) {
        return;
    }
    initialMode = snapshot.rs485Mode;
    ChoiceSelect(kModeChoice, initialMode);
    ChoiceSelect(kLineChoice, DeviceLine(settings));
    SetInt(kStationField, settings.stNum);
    initialSilentTime = snapshot.silentTimeAnswer;
    // -1 means that the device gave no value for this parameter. An entry is still selected in the
    // disabled list, because OnOK refuses a negative selection before it looks at anything else.
    if (initialSilentTime == -1) {
        Enable(kSilentTimeLabel, false);
        Enable(kSilentTimeChoice, false);
        ChoiceSelect(kSilentTimeChoice, 1);
    } else {
        ChoiceSelect(kSilentTimeChoice, initialSilentTime);
    }
}

void BridgeRS485Dlg::MessageWithLine(unsigned textId, int line) {
    XCStringW text;
    LoadStcString(text, textId);
    text += u"\n\n";
    text += snapshot.PortConfigText(line);
    ShowMessage(this, text, MessageKind::Warning);
}

void BridgeRS485Dlg::OnOK() {
    if (ChoiceSelection(kSilentTimeChoice) < 0) {
        Message(47);
        return;
    }
    if (ChoiceSelection(kModeChoice) < 0) {
        Message(24);
        return;
    }
    if (ChoiceSelection(kLineChoice) < 0) {
        Message(25);
        return;
    }
    const int mode = ChoiceSelection(kModeChoice);
    const int line = ChoiceSelection(kLineChoice);
    const int station = GetInt(kStationField);
    // For a device without the parameter the selection is ignored and -1 kept, so the comparison
    // below sees no change and the plan receives no value.
    const int silentTime = initialSilentTime >= 0 ? ChoiceSelection(kSilentTimeChoice) : -1;
    if (!IsStation(station)) {
        Message(26);
        return;
    }
    const int deviceLine = DeviceLine(settings);
    // With nothing changed the dialog closes as accepted without asking or writing. The line is
    // compared with the one the device answers on, which behind a gateway can differ from the
    // window's setting.
    if (mode == initialMode && line == deviceLine && station == settings.stNum &&
        silentTime == initialSilentTime) {
        EndDialog(kResultOk);
        return;
    }
    // A gateway or a server's raw port will not follow the device to other line settings.
    const bool leavesPort = LeavesPortLineSettings(DevicePort(settings.port), deviceLine, line);
    if (leavesPort) {
        MessageWithLine(kTextPortKeepsItsSettings, line);
    }
    if (!ConfirmWrite()) {
        return;
    }
    PlanResult planned = PlanRs485Write(
        snapshot, deviceLine, settings.stNum,
        {station, line, mode, silentTime >= 0 ? std::optional(silentTime) : std::nullopt});
    // The plan is empty when the values were refused; Write then reports the refusal.
    if (planned.plan) {
        // The dialog's own comparison decided that something changes: the write goes out as the
        // dialog has always sent it.
        planned.plan->rs485 = true;
    }
    // A refused or failed write leaves the dialog open with the entries as they are.
    if (!Write(settings, planned)) {
        return;
    }
    if (leavesPort) {
        MessageWithLine(kTextChangeThePortToMatch, line);
    }
    settings.portConfig = line;
    settings.stNum = station;
    EndDialog(kResultOk);
}
