/*
 * Fills the window's lists and fields from a device read, keeps the power in step with the chosen
 * frequency, and turns the controls back into a parameter set to write. The set-up adds list items
 * in code order, so an item's index is the code itself; the preset and the OK handler both rely on
 * this. The values read are kept in `initial`, and OK compares the controls with them to choose
 * between closing at once and confirming, planning and writing.
 */
#include "ui/lora_dialog.h"

#include "device/device_rules.h"
#include "device/parameter_tables.h"
#include "i18n/string_table.h"
#include "ui/resources/dialog_templates.h"
#include "ui/text_format.h"

namespace {

constexpr int kUplinkMode = 1601;
constexpr int kDownlinkMode = 1603;
constexpr int kUplinkFrequency = 1605;
constexpr int kDownlinkFrequency = 1607;
constexpr int kGatewayId = 1609;
constexpr int kPower = 1611;
constexpr int kSyncId = 1613;

// The field as an unsigned 32-bit decimal number: digits only, 0 to 4294967295.
bool ReadUnsigned32(const XCStringW& text, double& value) {
    // Ten characters are enough for the largest 32-bit number, and the cap keeps `number` from
    // overflowing in the loop. Leading zeros count towards the ten.
    if (text.IsEmpty() || text.Length() > 10) {
        return false;
    }
    unsigned long long number = 0;
    for (const char16_t unit : text.Str()) {
        if (unit < u'0' || unit > u'9') {
            return false;
        }
        // "407" goes through 4 and 40 to 407.
        number = number * 10 + (unit - u'0');
    }
    if (static_cast<double>(number) > kMaxRegisterPair) {
        return false;
    }
    // The caller's value is set on success alone; a refused text leaves it as it was.
    value = static_cast<double>(number);
    return true;
}

}  // namespace

QuillonDlg::QuillonDlg(ConnectionSettings settings, QWidget* parent)
    : ParameterDialog(LoRaDialogTemplate(), {"LoRa dialog", "lora-dialog"}, parent),
      settings(settings) {}

void QuillonDlg::OnInitDialog() {
    SetUpFrame(21);
    // One text variable receives every text: a missing one leaves the previous text in it.
    XCStringW text;
    // Resetting the list and adding from code 0 is what makes index and code equal. With the
    // selection cleared, OK can tell a list that got no value.
    const auto fill = [&](int label, unsigned id, int choice, int count, auto lookup) {
        LoadStcString(text, id);
        SetText(label, text);
        ChoiceReset(choice);
        for (int code = 0; code < count; ++code) {
            ChoiceAdd(choice, lookup(code));
        }
        ChoiceSelect(choice, -1);
    };
    const auto rate = [&](int code) { return snapshot.DataRateText(code); };
    const auto frequency = [&](int code) { return snapshot.FrequencyText(code); };
    fill(1602, 27, kUplinkMode, kDataRateCount, rate);
    fill(1604, 28, kDownlinkMode, kDataRateCount, rate);
    fill(1606, 29, kUplinkFrequency, kFrequencyChoiceCount, frequency);
    fill(1608, 30, kDownlinkFrequency, kFrequencyChoiceCount, frequency);
    LoadStcString(text, 33);
    SetText(1610, text);
    fill(1612, 32, kPower, kPowerCount, [&](int code) { return snapshot.PowerText(code); });
    // The sync ID is out of sight but still takes part: the preset fills its field and OK reads it
    // back.
    for (int hidden : {1614, kSyncId}) {
        Enable(hidden, false);
        Show(hidden, false);
    }
    PresetFromDevice();
}

// After a failed read the lists stay unselected, and `initial` and `deviceMode` keep their
// defaults.
void QuillonDlg::PresetFromDevice() {
    if (!ReadForPreset(settings)) {
        return;
    }
    const DeviceSnapshot& s = snapshot;
    ChoiceSelect(kUplinkMode, CodeIndex(s.uplinkMode));
    ChoiceSelect(kDownlinkMode, CodeIndex(s.downlinkMode));
    ChoiceSelect(kUplinkFrequency, CodeIndex(s.uplinkFrequency));
    ChoiceSelect(kDownlinkFrequency, CodeIndex(s.downlinkFrequency));
    SetText(kGatewayId, WholeNumberText(s.gatewayId));
    ChoiceSelect(kPower, CodeIndex(s.txPower));
    // From here the power changes through OnSelectionChanged, not by the user's hand.
    Enable(kPower, false);
    SetText(kSyncId, WholeNumberText(s.syncId));
    deviceMode = s.rs485Mode;
    initial = LoRaParametersOf(s);
}

void QuillonDlg::OnSelectionChanged(int id) {
    if (id != kUplinkFrequency && id != kDownlinkFrequency) {
        return;
    }
    const FrequencyLink link =
        id == kUplinkFrequency ? FrequencyLink::Uplink : FrequencyLink::Downlink;
    // A selection made by the program does not raise OnSelectionChanged, so this cannot loop.
    ChoiceSelect(kPower, static_cast<int>(PowerAfterFrequencyChoice(
                             deviceMode, link, ChoiceSelection(id), ChoiceSelection(kPower))));
}

// Each early return leaves the dialog open with its entries; it closes when nothing changed or the
// write succeeded.
void QuillonDlg::OnOK() {
    const std::pair<int, unsigned> required[] = {{kUplinkMode, 35},
                                                 {kDownlinkMode, 36},
                                                 {kUplinkFrequency, 37},
                                                 {kDownlinkFrequency, 38},
                                                 {kPower, 39}};
    for (const auto& [choice, message] : required) {
        if (ChoiceSelection(choice) < 0) {
            Message(message);
            return;
        }
    }
    LoRaParameters wanted;
    wanted.uplinkMode = ChoiceSelection(kUplinkMode);
    wanted.downlinkMode = ChoiceSelection(kDownlinkMode);
    wanted.uplinkFrequency = ChoiceSelection(kUplinkFrequency);
    wanted.downlinkFrequency = ChoiceSelection(kDownlinkFrequency);
    if (!ReadUnsigned32(Text(kGatewayId), wanted.gatewayId)) {
        Message(41);
        return;
    }
    wanted.txPower = ChoiceSelection(kPower);
    if (!ReadUnsigned32(Text(kSyncId), wanted.syncId)) {
        Message(42);
        return;
    }
    // Unchanged values also end with OK, so that result alone does not mean a write took place;
    // the main window asks LastWrite.
    if (wanted == initial) {
        EndDialog(kResultOk);
        return;
    }
    if (!ConfirmWrite()) {
        return;
    }
    PlanResult planned = PlanLoRaWrite(
        snapshot, {wanted.uplinkMode, wanted.downlinkMode, wanted.uplinkFrequency,
                   wanted.downlinkFrequency, wanted.gatewayId, wanted.txPower, wanted.syncId});
    if (planned.plan) {
        // The dialog's own comparison decided that something changes: both requests go out as
        // the dialog has always sent them.
        planned.plan->lora = true;
    }
    if (!Write(settings, planned)) {
        return;
    }
    EndDialog(kResultOk);
}
