#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "i18n/string_table.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "ui/framework/message_box.h"
#include "ui/framework/qt_text.h"
#include "ui/framework/template_dialog.h"

// A window test: a fresh program folder as working directory, the English texts, a simulated
// bridge registered as COM200, and message boxes answered without showing them.
class WindowTest : public testing::Test {
  protected:
    static constexpr int kSimPort = 200;

    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
        SetMessageHandler([this](const XCStringW& text, MessageKind kind) {
            messages.push_back(Plain(text));
            kinds.push_back(kind);
            return answer;
        });
    }
    void TearDown() override {
        SetMessageHandler({});
        TheStringTable().Close();
        std::filesystem::current_path(previous);
    }

    // Starts the bridge on COM200 with these options.
    SimProcess& StartBridge(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--no-wire-timing", "--com", std::to_string(kSimPort)});
        sim.reset();
        sim = std::make_unique<SimProcess>(options);
        return *sim;
    }

    // Writes the configuration file the main window will find.
    void Configure(int port, int line, int station) {
        std::ofstream("default.xcfg") << "<config><port>" << port << "</port><portConfig>" << line
                                      << "</portConfig><stNum>" << station << "</stNum></config>";
    }

    static std::string Text(const TemplateDialog& dialog, int id) {
        return ToQString(dialog.Text(id)).toStdString();
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static QComboBox* Choice(const TemplateDialog& dialog, int id) {
        return qobject_cast<QComboBox*>(dialog.Control(id));
    }
    // Chooses an item as the user does, raising the selection event.
    static void Choose(const TemplateDialog& dialog, int id, int index) {
        QComboBox* choice = Choice(dialog, id);
        choice->setCurrentIndex(index);
        emit choice->activated(index);
    }
    static void Type(const TemplateDialog& dialog, int id, const QString& text) {
        qobject_cast<QLineEdit*>(dialog.Control(id))->setText(text);
    }
    static void Press(const TemplateDialog& dialog, int id) {
        qobject_cast<QAbstractButton*>(dialog.Control(id))->click();
    }
    // Runs the event loop until the condition holds or the time is up; whether it held.
    // A message as read: the no-break spaces and word joiners that keep a row on one line read
    // as spaces and nothing.
    static std::string Plain(const XCStringW& text) {
        return ToQString(text).replace(QChar(0xA0), ' ').remove(QChar(0x2060)).toStdString();
    }
    static bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > milliseconds) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return true;
    }
    static void Pump(int milliseconds) {
        WaitFor([] { return false; }, milliseconds);
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& line : lines) {
            all += line + "\n";
        }
        return all;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    TempFolder folder;
    std::filesystem::path previous;
    std::unique_ptr<SimProcess> sim;
    std::vector<std::string> messages;
    std::vector<MessageKind> kinds;  // of each message, in the same order
    int answer = kResultOk;
};
