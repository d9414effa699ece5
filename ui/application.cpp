#include "ui/application.h"

#include <unistd.h>

#include <QApplication>
#include <filesystem>

#include "base/instance_guard.h"
#include "i18n/language.h"
#include "i18n/string_table.h"
#include "ui/framework/message_box.h"
#include "ui/main_window.h"
#include "ui/settings_language_store.h"

namespace {

constexpr unsigned kTextAlreadyRunning = 1;
constexpr unsigned kTextLanguageNotStored = 2;

// Relative names (string tables, "default.xcfg", the icon file) resolve next to the program,
// wherever it was started from.
void EnterProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::current_path(program.parent_path(), error);
    }
}

}  // namespace

int RunApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    EnterProgramFolder();
    SettingsLanguageStore store;
    return RunFromProgramFolder(store, kInstanceGuardName);
}

int RunFromProgramFolder(LanguageStore& store, const char* guardName) {
    switch (SelectLanguage(store)) {
        case LanguageSelection::NoStringTable:
            ShowMessage(
                nullptr,
                XCStringW(u"Unable to load specific language libraries. Program will exit."));
            return 1;
        case LanguageSelection::StoreFailed: {
            XCStringW text;
            LoadStcString(text, kTextLanguageNotStored);
            ShowMessage(nullptr, text);
            return 1;
        }
        case LanguageSelection::Selected:
            break;
    }

    InstanceGuard guard(guardName);
    if (!guard.Acquire()) {
        XCStringW text;
        LoadStcString(text, kTextAlreadyRunning);
        ShowMessage(nullptr, text);
        return 1;
    }
    CQuillonRS485Dlg mainWindow;
    mainWindow.DoModal();
    return 0;
}
