#include "ui/window_write.h"

#include "device/device_session.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "fleet/device_write.h"
#include "i18n/string_table.h"
#include "ui/framework/dialog_template.h"
#include "ui/framework/message_box.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr unsigned kTextHoldsOther = 149;
constexpr unsigned kTextNothingToChange = 162;

}  // namespace

std::optional<ConnectionSettings> PlanAskAndWrite(
    QWidget* parent, const ConnectionSettings& settings,
    const std::function<PlanResult(const DeviceSnapshot& now, int line)>& plan,
    const WindowWriteTexts& texts, const std::function<void(const std::string&)>& logLine) {
    DeviceSnapshot now;
    // A read before a write waits a moment for a port another program holds.
    const DeviceRead read = ReadDeviceAt(now, AddressOf(settings), Patience::WhileBusy);
    if (!read.Answered()) {
        ShowMessage(parent, DeviceFailureWords(read.failure));
        return std::nullopt;
    }
    const int line = read.answersAt.line;
    const PlanResult planned = plan(now, line);
    if (!planned.plan) {
        ShowMessage(parent, RefusalWords(now, planned.refusal));
        return std::nullopt;
    }
    const WritePlan& changes = *planned.plan;
    if (!changes.ChangesAnything()) {
        ShowMessage(parent, TableText(kTextNothingToChange));
        return std::nullopt;
    }
    XCStringW question = TableText(texts.question);
    AddChangeRows(question, now, PlannedValues(now, changes));
    if (ShowMessage(parent, question, MessageButtons::OkCancel) != kResultOk) {
        return std::nullopt;
    }
    // A whole-plan write is a write like any other: it leaves its own backup, so it can be
    // undone too.
    const std::string port = ComPortName(settings.port);
    const WriteReport written =
        WriteDevice({read.answersAt, port, WritePath::Window, ReadBack::Yes, WithoutBackup::Write},
                    &now, changes);
    if (logLine && !written.backupProblem.empty()) {
        logLine("no backup before the write on " + port + ": " + written.backupProblem);
    }
    if (logLine && !written.recordProblem.empty()) {
        logLine("the backup does not say how the write ended: " + written.recordProblem);
    }
    switch (written.outcome) {
        case WriteOutcome::Done:
            return ConnectionSettings{settings.port, changes.line, changes.station};
        case WriteOutcome::Unknown:
        case WriteOutcome::PortNotOpened:
        case WriteOutcome::NotBackedUp:
        case WriteOutcome::FailedPartWay:
            ShowMessage(parent, DeviceFailureWords(written.failure));
            break;
        case WriteOutcome::Differs: {
            XCStringW text = TableText(kTextHoldsOther);
            AddChangeRows(text, now, written.differences);
            ShowMessage(parent, text);
            break;
        }
        case WriteOutcome::NotAnswering:
            ShowMessage(parent, TableText(texts.notHeld));
            break;
    }
    return std::nullopt;
}
