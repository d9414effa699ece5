#include "ui/exchange_log_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>

#include "base/output_file.h"
#include "device/exchange_text.h"
#include "i18n/string_table.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/resources/dialog_templates.h"

namespace {

constexpr int kLog = 1801;
constexpr int kShowBytes = 1802;
constexpr int kCopy = 1803;
constexpr int kSave = 1804;

constexpr unsigned kTextCaption = 101;
constexpr unsigned kTextShowBytes = 117;
constexpr unsigned kTextCopy = 118;
constexpr unsigned kTextSave = 119;
constexpr unsigned kTextNotSaved = 120;

}  // namespace

ExchangeLogWindow::ExchangeLogWindow(const QIcon& icon, QWidget* parent)
    : TemplateDialog(ExchangeLogTemplate(), parent), icon(icon) {
    // A window of its own beside the main window, not a dialog over it.
    setWindowFlag(Qt::Window, true);
    setModal(false);
    LogSetMaxLines(kLog, static_cast<int>(kMaxExchanges));
}

void ExchangeLogWindow::OnInitDialog() {
    setWindowIcon(icon);
    XCStringW text;
    LoadStcString(text, kTextCaption);
    setWindowTitle(ToQString(text));
    LoadStcString(text, kTextShowBytes);
    SetText(kShowBytes, text);
    LoadStcString(text, kTextCopy);
    SetText(kCopy, text);
    LoadStcString(text, kTextSave);
    SetText(kSave, text);
}

void ExchangeLogWindow::Open() {
    Initialise();
    show();
    raise();
    activateWindow();
}

XCStringW ExchangeLogWindow::LineOf(const ExchangeRecord& record) const {
    return WidenLatin1(ExchangeLine(record, showBytes));
}

void ExchangeLogWindow::Add(const ExchangeRecord& record) {
    records.push_back(record);
    if (records.size() > kMaxExchanges) {
        records.pop_front();
    }
    LogAppend(kLog, LineOf(record));
}

void ExchangeLogWindow::ShowAll() {
    LogClear(kLog);
    for (const ExchangeRecord& record : records) {
        LogAppend(kLog, LineOf(record));
    }
}

std::string ExchangeLogWindow::AllText() const {
    std::string text;
    for (const ExchangeRecord& record : records) {
        text += ExchangeLine(record, showBytes);
        text += '\n';
    }
    return text;
}

bool ExchangeLogWindow::SaveAsText(const std::string& path) const {
    return WriteOutputFile(path, AllText()) == ReplaceResult::Replaced;
}

void ExchangeLogWindow::AskAndSave() {
    XCStringW caption;
    LoadStcString(caption, kTextSave);
    const QString path = QFileDialog::getSaveFileName(this, ToQString(caption).remove("..."),
                                                      "quillon-exchanges.txt");
    if (path.isEmpty()) {
        return;
    }
    if (!SaveAsText(path.toStdString())) {
        XCStringW message;
        LoadStcString(message, kTextNotSaved);
        ShowMessage(this, message);
    }
}

void ExchangeLogWindow::OnClicked(int id) {
    if (id == kShowBytes) {
        showBytes = IsChecked(kShowBytes);
        ShowAll();
    } else if (id == kCopy) {
        QApplication::clipboard()->setText(QString::fromStdString(AllText()));
    } else if (id == kSave) {
        AskAndSave();
    }
}
