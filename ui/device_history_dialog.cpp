/*
 * Lists the backups kept of the connected device and writes a chosen one back to it. OnInitDialog
 * reads the device into `device`, whose serial number selects the history, and FillList then loads
 * `entries` and the visible rows in the same order. That order is what lets OnOK use the selected
 * row as an index. Restore hands the entry to PlanAskAndWrite and either closes the window or
 * fills the list again.
 */
#include "ui/device_history_dialog.h"

#include <ctime>

#include "base/user_folder.h"
#include "device/device_rules.h"
#include "device/device_session.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "fleet/device_write.h"
#include "fleet/profile_format.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"
#include "ui/text_format.h"
#include "ui/value_words.h"
#include "ui/window_write.h"

namespace {

constexpr int kHeading = 2001;
constexpr int kList = 2002;
constexpr int kStatus = 2003;
// Column positions count from 0 in the order given to ListSetColumns and ListAdd: when, from,
// outcome, changed. Moving a column there means changing these too, or the tooltips land on the
// wrong cells.
constexpr int kFromColumn = 1;
constexpr int kChangedColumn = 3;

constexpr unsigned kTextCaption = 124;
constexpr unsigned kTextKeptOf = 125;
constexpr unsigned kTextWhen = 126;
constexpr unsigned kTextFrom = 127;
constexpr unsigned kTextChanged = 128;
constexpr unsigned kTextOutcome = 129;
constexpr unsigned kTextRestore = 130;
constexpr unsigned kTextClose = 131;
constexpr unsigned kTextNoneKept = 132;
constexpr unsigned kTextConfirm = 133;
constexpr unsigned kTextNotRead = 134;
constexpr unsigned kTextNotHeld = 135;
// First of a run of consecutive texts: the code adds an enum value to it, so texts and enumerators
// must keep the same order. The same goes for the first outcome and the first verdict below.
constexpr unsigned kTextFirstPath = 136;     // window, command, provisioning
constexpr unsigned kTextFirstOutcome = 139;  // done ... other values
constexpr unsigned kTextNotRecorded = 144;
constexpr unsigned kTextNotWritten = 290;
constexpr unsigned kTextFolderRefused = 170;
constexpr unsigned kTextBackup = 214;
// What a look along the entries' chain found, by ChainVerdict::Break (None to NotChecked), and
// for a history kept before entries were linked.
constexpr unsigned kTextFirstVerdict = 410;
constexpr unsigned kTextNoneLinked = 416;
constexpr unsigned kTextClientCertificate = 417;
constexpr unsigned kTextServerCertificate = 418;
constexpr unsigned kTextAllCut = 419;

// The window's writes by the name their backups give them, and the words for each.
constexpr std::pair<const char*, unsigned> kWindowActions[] = {
    {"rs485-dialog", 224}, {"lora-dialog", 225}, {"apply-configuration", 226}, {"restore", 227}};

}  // namespace

DeviceHistoryDialog::DeviceHistoryDialog(const ConnectionSettings& settings, const QIcon& icon,
                                         QWidget* parent)
    : TemplateDialog(DeviceHistoryTemplate(), parent), settings(settings), icon(icon) {}

// Gives the path's word, followed by the action where there is one to name. The same action can
// read differently: "restore" from the window becomes text 227, while from a command it stays
// "restore". A window action that is not in the table is also shown as recorded.
XCStringW DeviceHistoryDialog::FromText(const HistoryEntry& entry) const {
    XCStringW text = Text(kTextFirstPath + static_cast<unsigned>(entry.Path()));
    const std::string action = entry.Action();
    if (action.empty() || entry.Path() == WritePath::Provisioning) {
        return text;
    }
    text += u", ";
    for (const auto& [name, id] : kWindowActions) {
        if (entry.Path() == WritePath::Window && action == name) {
            text += Text(id);
            return text;
        }
    }
    // A command is named as it is typed.
    text += FromUtf8(action);
    return text;
}

XCStringW DeviceHistoryDialog::Text(unsigned id) const {
    XCStringW text;
    LoadStcString(text, id);
    return text;
}

void DeviceHistoryDialog::OnInitDialog() {
    setWindowIcon(icon);
    setWindowTitle(ToQString(Text(kTextCaption)));
    SetText(kIdOk, Text(kTextRestore));
    SetText(kIdCancel, Text(kTextClose));
    // What changed comes last: the longest, it takes the room that is left.
    ListSetColumns(kList,
                   {Text(kTextWhen), Text(kTextFrom), Text(kTextOutcome), Text(kTextChanged)});
    // Enabled by FillList once there is a row to restore.
    Enable(kIdOk, false);
    // Named once the device has answered; until then the status line says why not.
    SetText(kHeading, XCStringW());
    // Read into the member and not a local, because FillList needs the serial number again after a
    // restore that did not close the window.
    const DeviceRead read = ReadDeviceAt(device, AddressOf(settings), Patience::WhileBusy);
    if (!read.Answered()) {
        SetText(kStatus, Text(kTextNotRead));
        Control(kStatus)->setToolTip(ToQString(DeviceFailureDetail(read.failure)));
        return;
    }
    XCStringW heading = Text(kTextKeptOf);
    heading += u" ";
    heading += device.SerialNumberText();
    SetText(kHeading, heading);
    FillList();
}

// Rebuilds the rows and `entries` together, so row n always shows entries[n]. Sorting or skipping
// rows here would make OnOK restore a different backup from the one selected.
void DeviceHistoryDialog::FillList() {
    ListReset(kList);
    const std::string serial = JsonText(device.serialNumber);
    entries = DeviceHistory::List(serial);
    if (entries.empty()) {
        // A folder that is not trusted hides what it holds: say so, and why on the pointer.
        const FolderTrust trust = DeviceHistory::JudgeFolderOf(serial);
        SetText(kStatus, Text(trust.Trusted() ? kTextNoneKept : kTextFolderRefused));
        Control(kStatus)->setToolTip(ToQString(FolderTrustWords(trust)));
        return;
    }
    for (const HistoryEntry& entry : entries) {
        XCStringW changed;
        for (const std::string& name : entry.Changed()) {
            // Looks the recorded name up among the values numbered 0 to SyncId; a name that
            // matches none is left out of the cell. A value added after SyncId would not be found
            // unless this bound moves with it.
            for (int v = 0; v <= static_cast<int>(DeviceValue::SyncId); ++v) {
                if (name == ValueName(static_cast<DeviceValue>(v))) {
                    if (!changed.IsEmpty()) {
                        changed += u", ";
                    }
                    changed += ValueLabelText(static_cast<DeviceValue>(v));
                }
            }
        }
        const WriteOutcome outcome = entry.Outcome();
        // Unknown and NotWritten have texts of their own. The others count from 139 with 1 taken
        // off, so an outcome numbered 1 takes text 139 and one numbered 3 takes 141.
        const int row =
            ListAdd(kList, {FromUtf8(LocalTimeText(entry.Time())), FromText(entry),
                            outcome == WriteOutcome::Unknown ? Text(kTextNotRecorded)
                            : outcome == WriteOutcome::NotWritten
                                ? Text(kTextNotWritten)
                                : Text(kTextFirstOutcome + static_cast<unsigned>(outcome) - 1),
                            changed});
        // A long list of changes is cut in its column: the whole of it, one a line, on the
        // pointer.
        QString whole = ToQString(changed);
        whole.replace(", ", "\n");
        ListSetCellToolTip(kList, row, kChangedColumn, FromQString(whole));
        ListSetCellToolTip(kList, row, kFromColumn, WhoText(entry));
    }
    ListSelect(kList, 0);
    Enable(kIdOk, true);
    // The verdict on the chain is only shown; it does not change which rows can be restored.
    SetText(kStatus, VerdictText(DeviceHistory::Verify(serial)));
}

// Builds the tooltip of the "from" column, one fact a line, leaving out what the entry does not
// hold. User "operator", host "desk" and port "COM3" resolved to "/dev/ttyUSB0" give
// "operator@desk", then "COM3 (/dev/ttyUSB0)". A host without a user is not shown.
XCStringW DeviceHistoryDialog::WhoText(const HistoryEntry& entry) const {
    XCStringW text;
    if (!entry.User().empty()) {
        text += FromUtf8(entry.User() + (entry.Host().empty() ? "" : "@" + entry.Host()));
        text += u"\n";
    }
    text += FromUtf8(entry.Port());
    // The resolved name is added only when it says more than the port itself.
    if (!entry.PortResolved().empty() && entry.PortResolved() != entry.Port()) {
        text += FromUtf8(" (" + entry.PortResolved() + ")");
    }
    // The subject decides whether the client certificate is shown at all; the certificate then
    // follows on its own line.
    if (!entry.ClientSubject().empty()) {
        text += u"\n";
        text += Text(kTextClientCertificate);
        text += FromUtf8(" " + entry.ClientSubject() + "\n" + entry.ClientCertificate());
    }
    if (!entry.ServerCertificate().empty()) {
        text += u"\n";
        text += Text(kTextServerCertificate);
        text += FromUtf8(" " + entry.ServerCertificate());
    }
    return text;
}

// The two special cases must come before the general lookup. An unbroken chain with no linked
// entries has shown nothing, so it must not get the text of a good one, and a cut with no time to
// name has its own wording.
XCStringW DeviceHistoryDialog::VerdictText(const ChainVerdict& verdict) const {
    if (verdict.kind == ChainVerdict::Break::None && verdict.linked == 0) {
        return Text(kTextNoneLinked);
    }
    if (verdict.kind == ChainVerdict::Break::Cut && verdict.at.empty()) {
        return Text(kTextAllCut);
    }
    // A kind numbered 2 takes text 412. Only 410 to 415 are free for kinds: one numbered 6 would
    // land on 416, the text for entries that are not linked.
    XCStringW text = Text(kTextFirstVerdict + static_cast<unsigned>(verdict.kind));
    if (!verdict.at.empty()) {
        text += u" ";
        text += FromUtf8(LocalTimeText(verdict.at));
    }
    return text;
}

void DeviceHistoryDialog::OnSelectionChanged(int id) {
    if (id == kList) {
        // A negative selection means no row is selected, and then there is nothing to restore.
        Enable(kIdOk, ListSelection(kList) >= 0);
    }
}

void DeviceHistoryDialog::OnDoubleClicked(int id) {
    if (id == kList) {
        // Takes the same way as the button, so the row check in OnOK covers a double click as
        // well.
        OnOK();
    }
}

void DeviceHistoryDialog::OnOK() {
    const int row = ListSelection(kList);
    // A double click can arrive while the list is empty. The check must precede the cast below,
    // which would turn -1 into a huge index.
    if (row < 0 || row >= static_cast<int>(entries.size())) {
        return;
    }
    Restore(entries[static_cast<std::size_t>(row)]);
}

// `entry` refers to an element of `entries`, and FillList replaces that container. It must
// therefore not be used after the FillList call at the end.
void DeviceHistoryDialog::Restore(const HistoryEntry& entry) {
    // The plan is made against the snapshot that PlanAskAndWrite passes in, which hides the member
    // of the same name; the line number passed with it is not used. The backup's local time stands
    // where applying a configuration gives its file name.
    const bool held = PlanAskAndWrite(
        this, settings,
        [&entry](const DeviceSnapshot& device, int) { return PlanRestore(device, entry); },
        {kTextConfirm, kTextNotHeld, kTextBackup}, {"restore", "restore"},
        LocalTimeText(entry.Time()), hooks);
    if (held) {
        EndDialog(kResultOk);
        return;
    }
    // The dialog stays: the backup this restore kept is listed at once.
    FillList();
}
