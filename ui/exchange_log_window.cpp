/*
 * Keeps exchanges and search probes in two queues of bounded length and shows one of them as lines
 * of text. Add and AddEvent both end in Keep, which drops the oldest entry, writes main-view lines
 * to the log file and appends to the log on screen when that queue is the one shown. The queues
 * are the source and the control only a rendering of them, so a changed check box clears it and
 * formats the chosen queue again. Copy and Save take the text from the same queue and the same
 * settings.
 */
#include "ui/exchange_log_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

#include "base/output_file.h"
#include "base/user_folder.h"
#include "device/exchange_text.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/framework/documents_folder.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"
#include "ui/text_format.h"
#include "ui/value_words.h"

namespace {

constexpr int kLog = 1801;
constexpr int kShowBytes = 1802;
constexpr int kCopy = 1803;
constexpr int kSave = 1804;
constexpr int kShowProbes = 1805;

constexpr unsigned kTextCaption = 101;
constexpr unsigned kTextShowBytes = 117;
constexpr unsigned kTextCopy = 118;
constexpr unsigned kTextSave = 119;
constexpr unsigned kTextNotSaved = 120;
constexpr unsigned kTextShowProbes = 122;

}  // namespace

ExchangeLogWindow::ExchangeLogWindow(const QIcon& icon, QWidget* parent)
    : TemplateDialog(ExchangeLogTemplate(), parent), icon(icon) {
    // A window of its own beside the main window, not a dialog over it.
    setWindowFlag(Qt::Window, true);
    setModal(false);
    // One control shows either queue, so it needs room for the longer one; with a smaller limit it
    // would lose lines the queue still holds.
    LogSetMaxLines(kLog, static_cast<int>(std::max(kMaxExchanges, kMaxProbes)));
    // The folder has to exist before the file is opened in it. Either step's failure lands in the
    // same string and becomes a line of the main view, and the window goes on without the file.
    std::string problem = MakeUserFolder(UserStateFolder());
    if (problem.empty()) {
        file.Open(FilePath(), kMaxFileBytes, problem);
    }
    if (!problem.empty()) {
        AddEvent("the log is not kept in a file: " + problem);
    }
}

std::string ExchangeLogWindow::FilePath() const {
    return (UserStateFolder() / kFileName).string();
}

void ExchangeLogWindow::OnInitDialog() {
    setWindowIcon(icon);
    XCStringW text;
    LoadStcString(text, kTextCaption);
    setWindowTitle(ToQString(text));
    // The log has no label of its own: the window's caption names it.
    Control(kLog)->setAccessibleName(ToQString(text));
    LoadStcString(text, kTextShowBytes);
    SetText(kShowBytes, text);
    LoadStcString(text, kTextShowProbes);
    SetText(kShowProbes, text);
    LoadStcString(text, kTextCopy);
    SetText(kCopy, text);
    LoadStcString(text, kTextSave);
    SetText(kSave, text);
}

void ExchangeLogWindow::Open() {
    Initialise();
    // The window may already be open behind others, where show alone changes nothing, so it is
    // also raised and activated.
    show();
    raise();
    activateWindow();
}

std::string ExchangeLogWindow::LineOf(const Entry& entry, bool withBytes) const {
    // Of an event's record only the time is filled in, so the record must not be formatted as an
    // exchange.
    if (!entry.event.empty()) {
        return LocalTime(entry.record.time) + "  " + entry.event;
    }
    return ExchangeLine(entry.record, withBytes);
}

void ExchangeLogWindow::Keep(std::deque<Entry>& entries, std::size_t most, Entry entry) {
    // Shown returns a reference to one of the two members, so comparing addresses tells which
    // queue this is.
    const bool shown = &entries == &Shown();
    entries.push_back(std::move(entry));
    // One entry is added per call, so dropping one is enough: the 501st pushes out the first.
    if (entries.size() > most) {
        entries.pop_front();
    }
    // The file gets the bytes whatever the check box says, and probes stay out of it.
    if (&entries == &exchanges) {
        file.Add(LineOf(entries.back(), true));
    }
    if (shown) {
        LogAppend(kLog, FromUtf8(LineOf(entries.back(), showBytes)));
    }
}

void ExchangeLogWindow::Add(const ExchangeRecord& record) {
    if (record.searchProbe) {
        Keep(probes, kMaxProbes, {record, {}});
    } else {
        Keep(exchanges, kMaxExchanges, {record, {}});
    }
    // Said once in the main view, whether a read or a search met it.
    for (const std::string& notice : notices.Notice(record)) {
        AddEvent(notice);
    }
}

void ExchangeLogWindow::AddEvent(const std::string& text) {
    // The exchanges made before this line was written may still wait in the queue to the log: a
    // line that sums them up (a write's outcome) stands below them, as it came after them.
    if (!takingQueued && QThread::currentThread() == thread()) {
        // Delivering the queued calls can lead through Add and a notice back to this method; the
        // flag keeps that inner call from delivering again.
        takingQueued = true;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        takingQueued = false;
    }
    Entry entry;
    entry.record.time = std::chrono::system_clock::now();
    entry.event = text;
    Keep(exchanges, kMaxExchanges, std::move(entry));
}

void ExchangeLogWindow::ShowAll() {
    LogClear(kLog);
    for (const Entry& entry : Shown()) {
        LogAppend(kLog, FromUtf8(LineOf(entry, showBytes)));
    }
}

std::string ExchangeLogWindow::AllText() const {
    std::string text;
    for (const Entry& entry : Shown()) {
        text += LineOf(entry, showBytes);
        text += '\n';
    }
    return text;
}

bool ExchangeLogWindow::SaveAsText(const std::string& path, XCStringW& problem) const {
    int failure = 0;
    const ReplaceResult result = WriteOutputFile(path, AllText(), &failure);
    if (result != ReplaceResult::Replaced) {
        problem = ReplaceFailureWords(path, result, failure);
        return false;
    }
    return true;
}

void ExchangeLogWindow::AskAndSave() {
    XCStringW caption;
    LoadStcString(caption, kTextSave);
    const QString path = QFileDialog::getSaveFileName(this, ToQString(caption).remove("..."),
                                                      DocumentsFolder() + "/quillon-exchanges.txt");
    if (path.isEmpty()) {
        return;
    }
    XCStringW problem;
    if (!SaveAsText(path.toStdString(), problem)) {
        XCStringW message;
        LoadStcString(message, kTextNotSaved);
        message += u"\n";
        message += problem;
        ShowMessage(this, message, MessageKind::Warning);
    }
}

void ExchangeLogWindow::OnClicked(int id) {
    if (id == kShowBytes) {
        // The flag is set first because ShowAll reads it for each line it formats.
        showBytes = IsChecked(kShowBytes);
        ShowAll();
    } else if (id == kShowProbes) {
        showProbes = IsChecked(kShowProbes);
        ShowAll();
    } else if (id == kCopy) {
        QApplication::clipboard()->setText(QString::fromStdString(AllText()));
    } else if (id == kSave) {
        AskAndSave();
    }
}
