/*
 * Shared steps of the dialogs that edit a device's parameters: dressing the frame, reading the
 * device, asking for confirmation, and carrying out a planned write. A successful ReadForPreset
 * fills the snapshot and sets presetRead and presetLine. The later steps depend on these:
 * ConfirmWrite words its question by them, and Write uses them to pick the line settings and to
 * decide whether the snapshot goes along. Without that read a write still goes ahead, but with a
 * log line saying that there is no backup.
 */
#include "ui/parameter_dialog.h"

#include "config/app_config.h"
#include "device/device_session.h"
#include "device/port_map.h"
#include "fleet/device_write.h"
#include "i18n/string_table.h"
#include "ui/framework/icons.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/icon_art.h"
#include "ui/station_question.h"
#include "ui/text_format.h"
#include "ui/value_words.h"
#include "ui/window_write.h"

namespace {

constexpr unsigned kTextConfirm = 19;
constexpr unsigned kTextOk = 22;
constexpr unsigned kTextCancel = 23;
constexpr unsigned kTextPortNotOpened = 3;
constexpr unsigned kTextNoAnswer = 4;
constexpr unsigned kTextCannotBeUndone = 216;

}  // namespace

ParameterDialog::ParameterDialog(const DialogTemplate& dialogTemplate, WindowWriteName writeName,
                                 QWidget* parent)
    : TemplateDialog(dialogTemplate, parent), writeName(writeName) {
    windowIcon = WindowIcon(LoadDialogConfig(configuration).iconFile);
}

void ParameterDialog::SetUpFrame(unsigned captionId) {
    setWindowIcon(windowIcon);
    XCStringW text;
    LoadStcString(text, captionId);
    setWindowTitle(ToQString(text));
    LoadStcString(text, kTextOk);
    SetText(kIdOk, text);
    SetIcon(kIdOk, ResourceIcon(kIconCheckMark), 16);
    LoadStcString(text, kTextCancel);
    SetText(kIdCancel, text);
    SetIcon(kIdCancel, ResourceIcon(kIconCross), 16);
}

// Call this after SetUpFrame: a failure appends its reason to the window title, and SetUpFrame
// would replace the whole title.
bool ParameterDialog::ReadForPreset(const ConnectionSettings& settings) {
    // The read before a write waits a moment for a port another program holds, as every write
    // does.
    const DeviceRead read = ReadDeviceAt(snapshot, AddressOf(settings), Patience::WhileBusy);
    if (read.Answered()) {
        presetRead = true;
        // The line settings the device answered at can differ from the selected ones, so they are
        // kept for DeviceLine.
        presetLine = read.answersAt.line;
        return true;
    }
    XCStringW why;
    // Every failure except a port that did not open is worded as no answer.
    LoadStcString(why, read.result == PortNotOpened ? kTextPortNotOpened : kTextNoAnswer);
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + ToQString(why));
    return false;
}

void ParameterDialog::Message(unsigned textId) {
    XCStringW text;
    LoadStcString(text, textId);
    ShowMessage(this, text, MessageKind::Warning);
}

bool ParameterDialog::ConfirmWrite() {
    XCStringW confirmation;
    // The order of the test matters: the history is asked about the snapshot only once a read has
    // filled it.
    LoadStcString(confirmation, kTextConfirm);
    // The dialogs write without a backup rather than not at all; the question says so first.
    if (!presetRead || !DeviceHistory::KeepingProblem(snapshot).empty()) {
        confirmation += u"\n\n";
        confirmation += TableText(kTextCannotBeUndone);
    }
    return ShowMessage(this, confirmation, MessageKind::Question) == kResultOk;
}

void ParameterDialog::Log(const std::string& line) const {
    // Without a sink the line is dropped; calling an empty std::function would throw.
    if (logLine) {
        logLine(line);
    }
}

int ParameterDialog::DeviceLine(const ConnectionSettings& settings) const {
    return presetRead ? presetLine : AddressOf(settings).line;
}

// True only when the outcome is Done; each other way out returns false, after a message or a
// declined question.
bool ParameterDialog::Write(const ConnectionSettings& settings, const PlanResult& planned) {
    if (!planned.plan) {
        ShowMessage(this, RefusalWords(snapshot, planned.refusal), MessageKind::Warning);
        return false;
    }
    // A copy, because the planned result is const and the plan must also carry whether the device
    // was read.
    WritePlan plan = *planned.plan;
    plan.deviceRead = presetRead;
    const std::string port = ComPortName(settings.port);
    if (!presetRead) {
        Log("no backup before the write on " + port + ": the device was not read");
    }
    const DeviceWrite write{{settings.port, DeviceLine(settings), settings.stNum},
                            port,
                            WritePath::Window,
                            ReadBack::No,
                            WithoutBackup::Write,
                            writeName.action};
    WriteReport report = WriteDevice(write, presetRead ? &snapshot : nullptr, plan);
    if (report.outcome == WriteOutcome::StationTaken) {
        // Two devices on one station is for a person to choose, knowing what answered there.
        if (ShowMessage(this, StationTakenQuestion(port, *report.station), MessageKind::Question) !=
            kResultOk) {
            // Declining leaves the member written untouched, so this attempt is not recorded as a
            // write.
            return false;
        }
        // Only the station check differs from the first attempt, and the second report replaces
        // the first for everything below.
        DeviceWrite forced = write;
        forced.stationCheck = StationCheck::Forced;
        report = WriteDevice(forced, presetRead ? &snapshot : nullptr, plan);
    }
    if (!report.backupProblem.empty()) {
        Log("no backup before the write on " + port + ": " + report.backupProblem);
    }
    if (!report.recordProblem.empty()) {
        Log("the backup does not say how the write ended: " + report.recordProblem);
    }
    // Kept for failed outcomes too, together with the plan as it was sent, deviceRead included.
    written = Written{plan, report};
    if (report.outcome != WriteOutcome::Done) {
        // A write that ended well is logged once its check is read, by the window that reads.
        Log(std::string(writeName.log) + " write on " + port + ": " +
            WriteOutcomeLogText(report.outcome));
    }
    switch (report.outcome) {
        case WriteOutcome::Done:
            return true;
        case WriteOutcome::Unknown:
        case WriteOutcome::PortNotOpened:
            Message(kTextPortNotOpened);
            return false;
        case WriteOutcome::FailedPartWay: {
            // The dialog's own words first; then, as every write says, what may have reached
            // the bridge and where to restore it from.
            XCStringW text;
            LoadStcString(text, kTextNoAnswer);
            text += u"\n\n";
            text += PartWayWords(report, plan);
            ShowMessage(this, text, MessageKind::Warning);
            return false;
        }
        // Also catches a station still reported as taken after the forced attempt; the question is
        // not asked twice.
        default:
            Message(kTextNoAnswer);
            return false;
    }
}
