/*
 * Carries a planned change to a device from the first read to the closing message, and puts the
 * outcome into words for the user and the log. PlanAskAndWrite reads the device, hands the
 * read-out to the caller's plan function, asks the user, and passes the same read-out and plan to
 * WriteDevice. The WriteReport that comes back then drives the log lines, the screen hooks and the
 * last message, in that order. PartWayWords and WriteOutcomeLogText turn that report into text for
 * the message box and the log.
 */
#include "ui/window_write.h"

#include "device/device_session.h"
#include "device/exchange_text.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "i18n/string_table.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/message_box.h"
#include "ui/station_question.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

// Ids handed to TableText. The texts that vary from one kind of write to another come in through
// WindowWriteTexts instead.
constexpr unsigned kTextHoldsOther = 149;
constexpr unsigned kTextNothingToChange = 162;
constexpr unsigned kTextWrittenAndChecked = 208;
constexpr unsigned kTextStoppedPartWay = 211;
constexpr unsigned kTextHistoryKeeps = 212;
constexpr unsigned kTextDevice = 215;
constexpr unsigned kTextCannotBeUndone = 216;
constexpr unsigned kTextAnswersAt = 218;
constexpr unsigned kTextStationWord = 116;
constexpr unsigned kTextNoBackupKept = 311;

// "A123456, COM200": the device a question is about.
XCStringW DeviceNamed(const DeviceSnapshot& device, const std::string& port) {
    XCStringW text = TableText(kTextDevice);
    text += u" ";
    text += device.SerialNumberText();
    text += u", ";
    text += FromUtf8(port);
    return text;
}

// "The device answers at: COM200, station 1, 9600, 8, N, 1".
XCStringW AnswersAt(const std::string& port, const DeviceAddress& at, const DeviceSnapshot& texts) {
    XCStringW text = TableText(kTextAnswersAt);
    text += u" ";
    text += FromUtf8(port);
    text += u", ";
    text += TableText(kTextStationWord);
    text += u" ";
    text += WholeNumberText(at.station);
    text += u", ";
    text += texts.PortConfigText(at.line);
    // Unbroken takes the finished line, so the spaces and commas joined in above are held together
    // too, not just those inside the port settings.
    return Unbroken(text);
}

}  // namespace

// These are fixed English phrases, not string table texts, so the log reads the same in whatever
// language the window uses. The switch has no default, which lets a compiler warn when a new
// outcome has no phrase here.
std::string WriteOutcomeLogText(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Done:
            return "written and checked";
        case WriteOutcome::Unknown:
            return "not recorded";
        case WriteOutcome::PortNotOpened:
            return "nothing written: the port did not open";
        case WriteOutcome::FailedPartWay:
            return "stopped part way";
        case WriteOutcome::NotAnswering:
            return "written, but the device does not answer where it should";
        case WriteOutcome::Differs:
            return "written, but the device holds other values";
        case WriteOutcome::NotBackedUp:
            return "nothing written: no backup could be kept";
        case WriteOutcome::NotWritten:
            return "nothing written: no valid answer before the write";
        case WriteOutcome::StationTaken:
            return "nothing written: another device answers on the new station";
    }
    // Reached only by a value outside the enumerators, and gives the same words as Unknown.
    return "not recorded";
}

XCStringW PartWayWords(const WriteReport& written, const WritePlan& plan) {
    XCStringW text = TableText(kTextStoppedPartWay);
    // An empty detail adds no line break either, so the message has no blank line where the reason
    // would be.
    if (const XCStringW detail = DeviceFailureDetail(written.failure); !detail.IsEmpty()) {
        text += u"\n";
        text += detail;
    }
    // Without a read-back there is nothing to compare with the plan, so the message goes straight
    // on to the backup line. With one, only values that differ from the plan are listed: if two
    // were planned and the device holds one of them, one row appears.
    if (written.now) {
        const std::vector<ValueChange> missing = Differences(written.now->device, plan);
        // The heading is added only when rows follow it, since a write can stop with no planned
        // value differing.
        if (!missing.empty()) {
            text += u"\n";
            text += TableText(kTextHoldsOther);
            AddWrittenHeldRows(text, written.now->device, missing);
        }
    }
    // The way back is there only when a backup was kept before the write.
    text += u"\n";
    text += TableText(written.backup ? kTextHistoryKeeps : kTextNoBackupKept);
    return text;
}

// False covers more than a refusal, a declined question or an empty plan: a write that stopped
// part way, or whose check did not end in Done, returns false as well. A caller must not take
// false to mean that the device is unchanged.
bool PlanAskAndWrite(QWidget* parent, const ConnectionSettings& settings,
                     const std::function<PlanResult(const DeviceSnapshot& now, int line)>& plan,
                     const WindowWriteTexts& texts, const WindowWriteName& name,
                     const std::string& sourceName, const WindowWriteHooks& hooks) {
    DeviceSnapshot now;
    // A read before a write waits a moment for a port another program holds.
    const DeviceRead read = ReadDeviceAt(now, AddressOf(settings), Patience::WhileBusy);
    if (!read.Answered()) {
        ShowMessage(parent, DeviceFailureWords(read.failure), MessageKind::Warning);
        return false;
    }
    // The plan gets the line settings from the read's answer, and the write below uses the same
    // answersAt, so planning and writing rest on where the device was actually reached.
    const int line = read.answersAt.line;
    const PlanResult planned = plan(now, line);
    if (!planned.plan) {
        ShowMessage(parent, RefusalWords(now, planned.refusal), MessageKind::Warning);
        return false;
    }
    // A reference into `planned`, which therefore has to live until the last use of `changes` in
    // the messages at the end.
    const WritePlan& changes = *planned.plan;
    if (!changes.ChangesAnything()) {
        ShowMessage(parent, TableText(kTextNothingToChange), MessageKind::Information);
        return false;
    }
    const std::string port = ComPortName(settings.port);
    XCStringW question = TableText(texts.source);
    question += u" ";
    question += FromUtf8(sourceName);
    question += u"\n";
    question += DeviceNamed(now, port);
    question += u"\n\n";
    question += TableText(texts.question);
    // No line break is added before the rows because AddChangeRows starts each of them with one.
    AddChangeRows(question, now, PlannedValues(now, changes));
    // Asked before the write, so the user learns that there will be no way back while it is still
    // possible to decline.
    if (!DeviceHistory::KeepingProblem(now).empty()) {
        question += u"\n\n";
        question += TableText(kTextCannotBeUndone);
    }
    // Any result other than kResultOk counts as a no, and nothing has been written at this point.
    if (ShowMessage(parent, question, MessageKind::Question) != kResultOk) {
        return false;
    }
    // A whole-plan write is a write like any other: it leaves its own backup, so it can be
    // undone too.
    WriteReport written = WriteDevice(
        {read.answersAt, port, WritePath::Window, ReadBack::Yes, WithoutBackup::Write, name.action},
        &now, changes);
    if (written.outcome == WriteOutcome::StationTaken) {
        // Two devices on one station is for a person to choose, knowing what answered there.
        if (ShowMessage(parent, StationTakenQuestion(port, *written.station),
                        MessageKind::Question) != kResultOk) {
            // Leaves before the log lines and the hooks below, so a declined station question adds
            // nothing to the log and does not touch the screen.
            return false;
        }
        // Repeats the call with StationCheck::Forced as the only difference. Its report replaces
        // the first one whole, so everything below speaks of this second attempt.
        written = WriteDevice({read.answersAt, port, WritePath::Window, ReadBack::Yes,
                               WithoutBackup::Write, name.action, StationCheck::Forced},
                              &now, changes);
    }
    // A hook may be left unset, and calling an empty std::function throws, so each one is tested
    // before use.
    const auto log = [&](const std::string& text) {
        if (hooks.logLine) {
            hooks.logLine(text);
        }
    };
    // The two problem notes go in ahead of the outcome line and do not depend on the outcome: even
    // a write that ended in Done logs them.
    if (!written.backupProblem.empty()) {
        log("no backup before the write on " + port + ": " + written.backupProblem);
    }
    if (!written.recordProblem.empty()) {
        log("the backup does not say how the write ended: " + written.recordProblem);
    }
    // The std::string around name.log is needed because two C strings cannot be joined with +.
    // With the action "Apply configuration" and the source "a.json" on COM200, the line starts
    // "Apply configuration a.json to", then gives the serial number, and ends "on COM200: written
    // and checked".
    log(std::string(name.log) + " " + sourceName + " to " + JsonText(now.serialNumber) + " on " +
        port + ": " + WriteOutcomeLogText(written.outcome));
    // The screen shows what the check found before a word is said about it.
    if (written.now && hooks.showFound) {
        hooks.showFound(*written.now);
    } else if (!written.now && hooks.showLost) {
        // The test for a missing read-back is repeated in this branch so that a device that was
        // found, with showFound unset, is not reported as lost.
        hooks.showLost(written.failure);
    }
    // Done is the only case that returns true; the others break to the return at the end. Done and
    // Differs read written.now directly, so a report with either outcome must carry the read-back.
    switch (written.outcome) {
        case WriteOutcome::Done: {
            XCStringW text = TableText(kTextWrittenAndChecked);
            text += u"\n";
            text += AnswersAt(port, written.now->at, written.now->device);
            ShowMessage(parent, text, MessageKind::Information);
            return true;
        }
        // These outcomes share one message built from the report's failure. StationTaken gets here
        // only from the forced attempt, since the first one is dealt with by the question above.
        case WriteOutcome::Unknown:
        case WriteOutcome::PortNotOpened:
        case WriteOutcome::NotBackedUp:
        case WriteOutcome::NotWritten:
        case WriteOutcome::StationTaken:
            ShowMessage(parent, DeviceFailureWords(written.failure), MessageKind::Warning);
            break;
        case WriteOutcome::FailedPartWay:
            ShowMessage(parent, PartWayWords(written, changes), MessageKind::Warning);
            break;
        case WriteOutcome::Differs: {
            XCStringW text = TableText(kTextHoldsOther);
            // The rows come from the report's own differences, whereas PartWayWords works them out
            // from the plan.
            AddWrittenHeldRows(text, written.now->device, written.differences);
            ShowMessage(parent, text, MessageKind::Warning);
            break;
        }
        case WriteOutcome::NotAnswering:
            ShowMessage(parent, TableText(texts.notHeld), MessageKind::Warning);
            break;
    }
    return false;
}
