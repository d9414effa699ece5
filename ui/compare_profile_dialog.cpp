/*
 * Reads the device once when the window opens, lists where it departs from a profile, and can then
 * write that profile to it. The snapshot is local to OnInitDialog and only the number of
 * differences is kept. Apply therefore works from the stored settings and profile through
 * ApplyProfile, not from the rows shown.
 */
#include "ui/compare_profile_dialog.h"

#include "device/device_session.h"
#include "device/port_map.h"
#include "fleet/bridge_comparison.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/configuration_files.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr int kHeading = 2001;
constexpr int kList = 2002;
constexpr int kStatus = 2003;

constexpr unsigned kTextClose = 131;
constexpr unsigned kTextCompare = 198;
constexpr unsigned kTextDevice = 199;
constexpr unsigned kTextProfile = 200;
constexpr unsigned kTextValue = 201;
constexpr unsigned kTextSame = 202;
constexpr unsigned kTextDiffer = 203;
constexpr unsigned kTextApply = 204;
constexpr unsigned kTextNotRead = 205;
constexpr unsigned kTextPowerMismatch = 207;

}  // namespace

// Settings and profile are members held by value, so the caller's own may change or go away while
// the window is open. The device is not touched until OnInitDialog.
CompareProfileDialog::CompareProfileDialog(const ConnectionSettings& settings,
                                           const DeviceProfile& profile, std::string profileName,
                                           const QIcon& icon, QWidget* parent)
    : TemplateDialog(CompareProfileTemplate(), parent),
      settings(settings),
      profile(profile),
      profileName(std::move(profileName)),
      icon(icon) {}

void CompareProfileDialog::OnInitDialog() {
    setWindowIcon(icon);
    setWindowTitle(ToQString(TableText(kTextCompare)).remove("..."));
    SetText(kIdOk, TableText(kTextApply));
    SetText(kIdCancel, TableText(kTextClose));
    ListSetColumns(kList, {TableText(kTextValue), TableText(kTextProfile), TableText(kTextDevice)});
    // Stays disabled until a comparison has found a difference, also after the early return for a
    // device that did not answer.
    Enable(kIdOk, false);
    // The profile is named at once; the device once it has answered.
    XCStringW heading = TableText(kTextProfile);
    heading += u" ";
    heading += FromUtf8(profileName);
    SetText(kHeading, heading);
    DeviceSnapshot device;
    const DeviceRead read = ReadDeviceAt(device, AddressOf(settings), Patience::WhileBusy);
    // On this path `differences` stays 0, so DifferenceCount alone does not tell an equal device
    // from an unread one.
    if (!read.Answered()) {
        SetText(kStatus, TableText(kTextNotRead));
        Control(kStatus)->setToolTip(ToQString(DeviceFailureDetail(read.failure)));
        return;
    }
    heading += u"  \u00B7  ";
    heading += TableText(kTextDevice);
    heading += u" ";
    heading += device.SerialNumberText();
    heading += u" (";
    heading += WidenLatin1(ComPortName(settings.port));
    heading += u")";
    SetText(kHeading, heading);
    // Uses the line and station the device answered at, as the read reports them, not the ones in
    // `settings`.
    const BridgeComparison comparison =
        CompareWithProfile(device, read.answersAt.line, read.answersAt.station, profile);
    for (const ValueChange& row : comparison.differences) {
        // `before` is the profile's value and `after` the device's, in step with the column titles
        // set above.
        ListAdd(kList, {ValueLabelText(row.value), ValueCodeText(device, row.value, row.before),
                        ValueCodeText(device, row.value, row.after)});
    }
    differences = comparison.differences.size();
    XCStringW status = TableText(comparison.Same() ? kTextSame : kTextDiffer);
    if (comparison.powerMismatch) {
        status += u"\n";
        status += TableText(kTextPowerMismatch);
    }
    SetText(kStatus, status);
    // Only Same() decides whether Apply is offered; a power mismatch adds a line to the status and
    // nothing more.
    Enable(kIdOk, !comparison.Same());
}

// The window closes only when ApplyProfile returns true; otherwise it stays open with the rows
// already listed.
void CompareProfileDialog::OnOK() {
    if (ApplyProfile(this, settings, profile, profileName, hooks)) {
        EndDialog(kResultOk);
    }
}
