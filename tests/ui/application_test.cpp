/*
 * Tests one whole program start, from the language tables and the single-instance guard to the
 * main window and its exit code. Each test prepares the environment and a language store held in
 * memory, then calls RunFromProgramFolder, which blocks while a window is open. Whatever has to
 * happen during the run is therefore queued on a timer beforehand. The results are read from the
 * return value, the captured messages, the store and default.xcfg in the current folder.
 */
#include "ui/application.h"

#include <stdlib.h>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>

#include "base/instance_guard.h"
#include "i18n/language.h"
#include "tests/ui/ui_fixture.h"

namespace {

class MemoryStore : public LanguageStore {
  public:
    std::optional<XCStringW> ReadLanguage() override { return stored; }
    bool Create() override { return true; }
    void WriteLanguage(const XCStringW& code) override { stored = code; }
    std::optional<XCStringW> stored;
};

class StartUp : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The table is shared by the whole process, so one opened by an earlier test would still
        // be there for the test that expects none.
        TheStringTable().Close();
        setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1);
        setenv("LANG", "es_ES.UTF-8", 1);
    }
    void ProvideTables() {
        for (const char* language : {"es", "en"}) {
            // The target is relative to the current folder. copy_file fails if the target exists,
            // so call this once per test, outside any loop.
            const std::string name = std::string("QuillonRS-485.") + language + ".stc";
            std::filesystem::copy_file(std::string(QUILLON_BIN_DIR) + "/" + name, name);
        }
    }

    MemoryStore store;
    const char* guardName = "Start-up Test";
};

}  // namespace

TEST_F(StartUp, WithoutStringTablesTheProgramEndsWithAFixedMessage) {
    EXPECT_NE(RunFromProgramFolder(store, guardName), 0);
    EXPECT_EQ(messages, std::vector<std::string>{
                            "Unable to load specific language libraries. Program will exit."});
    EXPECT_FALSE(std::filesystem::exists("default.xcfg"));
}

TEST_F(StartUp, ASecondCopyIsRefused) {
    ProvideTables();
    // Has to stay alive across the run below, which asks for the same name.
    InstanceGuard running(guardName);
    ASSERT_TRUE(running.Acquire());
    EXPECT_NE(RunFromProgramFolder(store, guardName), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Ya hay otra copia del programa en ejecución."});
    EXPECT_FALSE(std::filesystem::exists("default.xcfg"));
}

TEST_F(StartUp, RunsTheMainWindowInTheUsersLanguage) {
    ProvideTables();
    std::string caption;
    std::string portLabel;
    std::string qtCancel;
    QTimer::singleShot(100, [&] {
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        // Qt's own texts (the standard buttons of every question) in the window's language.
        const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        qtCancel = buttons.button(QDialogButtonBox::Cancel)->text().toStdString();
        caption = window->windowTitle().toStdString();
        portLabel = Text(*dynamic_cast<TemplateDialog*>(window), 1102);
        // Ends the modal loop; without this the run below would never return.
        dynamic_cast<TemplateDialog*>(window)->EndDialog(kResultCancel);
    });
    EXPECT_EQ(RunFromProgramFolder(store, guardName), 0);
    EXPECT_EQ(caption, "Quillon RS-485 2.0");
    EXPECT_EQ(portLabel, "Puerto");
    EXPECT_EQ(qtCancel, "Cancelar");
    // The store began empty, so this value was written during the run.
    EXPECT_EQ(store.stored, XCStringW(u"es"));
    EXPECT_TRUE(std::filesystem::exists("default.xcfg"));
    // The guard went with the main window: a new start is not refused.
    InstanceGuard next(guardName);
    EXPECT_TRUE(next.Acquire());
}

// A stop signal closes the open question as Cancel and then the main window; the exit names the
// signal, the settings are written and the single-instance lock is given back.
TEST_F(StartUp, AStopSignalClosesEveryWindowAsCancelWould) {
    ProvideTables();
    for (const int signal : {SIGTERM, SIGHUP}) {
        int answer = -1;
        QTimer::singleShot(100, [&] {
            // Queued before exec() blocks, so it fires inside the question's own event loop, with
            // both windows open.
            QTimer::singleShot(100, [signal] { raise(signal); });
            QMessageBox question(QMessageBox::Question, "", "Write?",
                                 QMessageBox::Ok | QMessageBox::Cancel);
            answer = question.exec();
        });
        // SIGTERM is 15 and gives 143; SIGHUP is 1 and gives 129.
        EXPECT_EQ(RunFromProgramFolder(store, guardName), 128 + signal);
        EXPECT_NE(answer, QMessageBox::Ok) << signal;
        EXPECT_TRUE(std::filesystem::exists("default.xcfg"));
        InstanceGuard next(guardName);
        EXPECT_TRUE(next.Acquire());
    }
}
