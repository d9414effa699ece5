#include "ui/application.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/instance_guard.h"
#include "base/program_folder.h"
#include "i18n/language.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/framework/qt_translation.h"
#include "ui/framework/stop_signal_watch.h"
#include "ui/main_window.h"
#include "ui/settings_language_store.h"

namespace {

constexpr unsigned kTextAlreadyRunning = 1;
constexpr unsigned kTextLanguageNotStored = 2;

// While the application connects to the display: what the platform plugin says (kept back, as
// "could not connect to display :99"), and Qt's printing of every other message.
std::vector<std::string> displayMessages;
std::string displayProblem;
QtMessageHandler qtPrinting = nullptr;

void Print(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (qtPrinting != nullptr) {
        qtPrinting(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n",
                     qFormatLogMessage(type, context, message).toLocal8Bit().data());
    }
}

// Qt ends the program (qFatal, then abort) when no platform plugin can open the display; that
// becomes one line and exit 1, as a missing display does, with the plugin's own reason.
void WhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string reason = displayProblem.empty() ? "" : " (" + displayProblem + ")";
        std::fprintf(stderr,
                     "quillon-rs485: the display cannot be opened%s; start it in a desktop "
                     "session, or use quillon-cli\n",
                     reason.c_str());
        std::_Exit(1);
    }
    if (context.category == nullptr || std::strncmp(context.category, "qt.qpa", 6) != 0) {
        Print(type, context, message);
        return;
    }
    if (displayProblem.empty()) {
        displayProblem = message.toStdString();
    }
    displayMessages.push_back(qFormatLogMessage(type, context, message).toStdString());
}

// The application, connected to its display; what the platform plugin said on the way is
// printed once it has connected.
class ConnectedApplication {
  public:
    ConnectedApplication(int& argc, char** argv) : application(argc, argv) {
        qInstallMessageHandler(qtPrinting);
        for (const std::string& line : displayMessages) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

  private:
    struct Watch {
        Watch() { qtPrinting = qInstallMessageHandler(WhileConnecting); }
    } watch;
    QApplication application;
};

}  // namespace

int RunApplication(int argc, char** argv) {
    const ConnectedApplication application(argc, argv);
    // Relative names (string tables, "default.xcfg", the icon file) resolve next to the program,
    // wherever it was started from, or in the user's folder for an installed copy; never in the
    // folder it was started from instead, and never in a folder of another user's.
    std::string problem;
    if (EnterWorkingFolder(ProgramFolder(), &problem).empty()) {
        // No string table can be read yet: the same fixed English as the start-up failure.
        XCStringW text;
        Utf8ToUtf16(text, (problem + ".\nProgram will exit.").c_str());
        ShowMessage(nullptr, text, MessageKind::Warning);
        return 1;
    }
    SettingsLanguageStore store;
    return RunFromProgramFolder(store, kInstanceGuardName);
}

int RunFromProgramFolder(LanguageStore& store, const char* guardName) {
    const StopSignalWatch stopSignals;
    switch (SelectLanguage(store)) {
        case LanguageSelection::NoStringTable:
            ShowMessage(
                nullptr,
                XCStringW(u"Unable to load specific language libraries. Program will exit."),
                MessageKind::Warning);
            return 1;
        case LanguageSelection::StoreFailed: {
            XCStringW text;
            LoadStcString(text, kTextLanguageNotStored);
            ShowMessage(nullptr, text, MessageKind::Warning);
            return 1;
        }
        case LanguageSelection::Selected:
            break;
    }
    const std::optional<XCStringW> code = store.ReadLanguage();
    const QtTranslation qtTexts(code ? ToQString(*code).toStdString() : std::string("en"));

    InstanceGuard guard(guardName);
    if (!guard.Acquire()) {
        XCStringW text;
        LoadStcString(text, kTextAlreadyRunning);
        ShowMessage(nullptr, text, MessageKind::Warning);
        return 1;
    }
    CQuillonRS485Dlg mainWindow;
    mainWindow.DoModal();
    // Ended by a stop signal: closed as by Cancel, and the exit says which signal it was.
    return stopSignals.Arrived() != 0 ? 128 + stopSignals.Arrived() : 0;
}
