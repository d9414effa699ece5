// Every text of every window fits its control, in both languages and in every state a window
// can be in, measured with the window's own font.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QTreeWidget>

#include "fleet/history.h"
#include "tests/ui/ui_fixture.h"
#include "ui/about_dialog.h"
#include "ui/compare_profile_dialog.h"
#include "ui/device_history_dialog.h"
#include "ui/exchange_log_window.h"
#include "ui/find_device_dialog.h"
#include "ui/framework/choice_list.h"
#include "ui/lora_dialog.h"
#include "ui/main_window.h"
#include "ui/rs485_dialog.h"

namespace {

// What does not fit in one window: "control 1705 'text' needs 412 px, has 390".
std::vector<std::string> TextsThatDoNotFit(const QWidget& window) {
    std::vector<std::string> cut;
    // A text that needs exactly the room it has still fits: 390 of 390 passes, 412 of 390 is
    // reported. The entry names the widget by its Qt class.
    const auto report = [&](const QWidget& widget, const QString& text, int needed, int has) {
        if (needed > has) {
            cut.push_back(widget.metaObject()->className() + std::string(" '") +
                          text.toStdString() + "' needs " + std::to_string(needed) + " px, has " +
                          std::to_string(has));
        }
    };
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the window did. Several dialogs here
        // are measured after Initialise() without show(), where isVisible() would be false for
        // each control and nothing would be checked.
        if (!widget->isVisibleTo(&window)) {
            continue;
        }
        const QFontMetrics metrics(widget->font());
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            const QString text = label->text();
            // A label that is empty or holds a picture has no text to measure.
            if (text.isEmpty() || !label->pixmap().isNull()) {
                continue;
            }
            const QRect area = label->contentsRect();
            if (label->wordWrap()) {
                // The height of 10000 leaves the wrapped text free to grow downwards, so the
                // rectangle returned is what it really takes. The width is checked as well,
                // because a single word longer than the line cannot wrap and sticks out sideways.
                const QRect needed =
                    metrics.boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, text);
                report(*label, text, needed.height(), area.height());
                report(*label, text, needed.width(), area.width());
            } else {
                report(*label, text, metrics.horizontalAdvance(text), area.width());
            }
        } else if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
            // A check box is a QAbstractButton too, so this branch has to come before the button
            // branch. Its size hint includes the box beside the text, which the bare text width
            // would leave out.
            report(*check, check->text(), check->sizeHint().width(), check->width());
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            // The text with a character's room on each side of it.
            report(*button, button->text(),
                   metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth(),
                   button->width());
        } else if (const auto* choice = dynamic_cast<const ChoiceList*>(widget)) {
            report(*choice, choice->ShownText(), metrics.horizontalAdvance(choice->ShownText()),
                   choice->TextWidth());
        } else if (const auto* list = qobject_cast<const QTreeWidget*>(widget)) {
            const QHeaderView* header = list->header();
            // Measures the headings, not the rows, and leaves out the last column: with three
            // columns, 0 and 1 are checked.
            for (int column = 0; column + 1 < list->columnCount(); ++column) {
                const QString text = list->headerItem()->text(column);
                report(*list, text, QFontMetrics(header->font()).horizontalAdvance(text),
                       header->sectionSize(column));
            }
        }
    }
    return cut;
}

class TextsFit : public WindowTest {
  protected:
    // Closes the table that SetUp or the previous pass opened, then loads the other language. Call
    // it before building the windows that are to show that language.
    void UseLanguage(const char* language) {
        TheStringTable().Close();
        OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485." + language + ".stc").c_str());
    }

    // Every text fits, and every text is the string table's: none of the templates' "*"
    // placeholders is left on screen.
    void ExpectFits(const QWidget& window, const std::string& state) {
        const std::vector<std::string> cut = TextsThatDoNotFit(window);
        for (const std::string& text : cut) {
            ADD_FAILURE() << state << ": " << text;
        }
        // The title belongs to the window itself and is no child widget, so the loop below would
        // miss it.
        EXPECT_FALSE(window.windowTitle().startsWith('*')) << state;
        for (const QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&window)) {
                continue;
            }
            // Stays empty for widgets of other kinds, and an empty text passes the check below.
            QString text;
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                text = label->text();
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                text = button->text();
            } else if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
                text = group->title();
            }
            EXPECT_FALSE(text.startsWith('*')) << state << ": " << text.toStdString();
        }
    }
};

}  // namespace

// At the desktop's font and at twice its size (a large-print setting): the windows are laid out
// in dialog units of their font, so each text keeps fitting.
TEST_F(TextsFit, InEveryWindowAndStateInBothLanguages) {
    StartBridge({"--turnaround", "30"});
    const QFont desktop = QApplication::font();
    // A font sized in pixels reports a point size of -1, and scaling that would mean nothing.
    ASSERT_GT(desktop.pointSizeF(), 0);
    // Spelling out the first pair gives the list its element type; the bare braces after it
    // follow.
    for (const auto& [language, scale] : {std::pair{"en", 1}, {"es", 1}, {"en", 2}, {"es", 2}}) {
        UseLanguage(language);
        // Each pass scales the saved desktop font, not the current one, so sizes do not build up:
        // 10 points give 10, 10, 20 and 20 over the four passes.
        QFont font = desktop;
        font.setPointSizeF(desktop.pointSizeF() * scale);
        QApplication::setFont(font);
        // Proves that the larger font reaches the layout. If windows kept their size, the passes
        // at scale 2 would not test large print at all.
        ASSERT_EQ(CQuillonRS485Dlg().width() > 1000, scale == 2) << "the windows follow the font";
        const std::string in =
            std::string(" (") + language + ", scale " + std::to_string(scale) + ")";

        // Has to be written before the main window is built, since the window takes its port, line
        // and station from this file.
        Configure(kSimPort, 0, 1);
        CQuillonRS485Dlg window;
        window.Initialise();
        window.show();
        ExpectFits(window, "main window with values" + in);
        qobject_cast<QLineEdit*>(window.Control(1105))->setText("9");
        ExpectFits(window, "main window, no answer" + in);
        // Puts the answering station back before window.Settings() is handed to the dialogs below.
        qobject_cast<QLineEdit*>(window.Control(1105))->setText("1");

        ConnectionSettings settings = window.Settings();
        BridgeRS485Dlg rs485(settings, &window);
        rs485.Initialise();
        ExpectFits(rs485, "RS-485 dialog" + in);
        QuillonDlg lora(window.Settings(), &window);
        lora.Initialise();
        ExpectFits(lora, "LoRa dialog" + in);
        CAboutDlg about;
        about.Initialise();
        ExpectFits(about, "About box" + in);

        struct Search {
            const char* state;
            ConnectionSettings settings;
            std::vector<int> stations;
        };
        for (const Search& search :
             {Search{"no port", {0, 0, 1}, {1}}, Search{"found", {kSimPort, 0, 1}, {1}},
              Search{"none found", {kSimPort, 0, 1}, {5, 6}},
              Search{"searching", {kSimPort, 0, 1}, ScanPlan::DefaultStations()}}) {
            FindDeviceDialog find(search.settings, QIcon(), &window);
            ScanPlan plan;
            plan.stations = search.stations;
            // The plan goes in before Initialise() and the search starts after it. The plan
            // decides how the search ends: station 1 is found, 5 and 6 are not.
            find.SetPlan(plan);
            find.Initialise();
            Press(find, 1703);  // Search
            find.show();
            if (std::string(search.state) == "searching") {
                // This state passes by itself, so it is caught as soon as control 1705 shows a
                // text, measured, and the search is then stopped before the dialog goes out of
                // scope.
                ASSERT_TRUE(WaitFor([&] { return !Text(find, 1705).empty(); }, 5000));
                ExpectFits(find, "Find device, searching" + in);
                find.StopSearch();
            } else {
                ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 20000)) << search.state;
                // Lets events still queued when the search ended reach the controls before they
                // are measured.
                Pump(50);
                ExpectFits(find, std::string("Find device, ") + search.state + in);
            }
        }

        window.OpenExchangeLog();
        ExpectFits(*window.ExchangeLog(), "exchange log" + in);

        // The device history: none kept, then an entry of each kind of write.
        std::filesystem::remove_all(DeviceHistory::Folder());
        {
            // The history folder has just been emptied. Without that, entries recorded further
            // down would still be there from the second pass on, and this dialog would not be
            // empty.
            DeviceHistoryDialog empty(window.Settings(), QIcon(), &window);
            empty.Initialise();
            ExpectFits(empty, "device history, empty" + in);
            DeviceHistoryDialog silent({kSimPort, 0, 9}, QIcon(), &window);
            silent.Initialise();
            ExpectFits(silent, "device history, device silent" + in);
        }
        DeviceSnapshot device;
        ASSERT_EQ(device.ReadDevice(kSimPort, 0, 1), ReadOk);
        std::string problem;
        for (const WritePath path :
             {WritePath::Window, WritePath::Command, WritePath::Provisioning}) {
            auto entry = DeviceHistory::Record(
                device, "COM200", 0, 1, path,
                {{DeviceValue::Mode, 0, 1}, {DeviceValue::TxPower, 2, 8}}, problem);
            ASSERT_TRUE(entry) << problem;
            // Each entry is closed as failed part way, so the list shows that outcome beside each
            // of the three kinds of write.
            DeviceHistory::Finish(*entry, WriteOutcome::FailedPartWay, nullptr, problem);
        }
        DeviceHistoryDialog full(window.Settings(), QIcon(), &window);
        full.Initialise();
        ExpectFits(full, "device history, full" + in);

        // Compare with profile: every value differs (the power note too), the same, no answer.
        DeviceProfile other = ProfileOf(device);
        // Each assignment picks a value the device does not hold, whatever it holds now. Mode
        // swaps 0 and 1; an uplink frequency of 7 becomes 0, and another one becomes 7.
        other.mode = 1 - device.rs485Mode;
        other.gatewayId = device.gatewayId + 1;
        other.uplinkFrequency = device.uplinkFrequency == 7 ? 0 : 7;
        other.downlinkFrequency = device.downlinkFrequency == 7 ? 0 : 7;
        other.uplinkMode = device.uplinkMode == 9 ? 0 : 9;
        other.downlinkMode = device.downlinkMode == 9 ? 0 : 9;
        other.silentTime = device.silentTimeAnswer == 1 ? 0 : 1;
        for (const auto& [state, profile, at] :
             {std::tuple{"differs", other, window.Settings()},
              std::tuple{"same", ProfileOf(device), window.Settings()},
              std::tuple{"device silent", other, ConnectionSettings{kSimPort, 0, 9}}}) {
            // The long file name tests the texts that include it, and station 9 in the last case
            // gives the state without an answer.
            CompareProfileDialog compare(at, profile, "a-long-site-profile-name.json", QIcon(),
                                         &window);
            compare.Initialise();
            ExpectFits(compare, std::string("compare with profile, ") + state + in);
        }
    }
    // The application font is shared by the whole process, so tests that run later would otherwise
    // inherit the doubled size.
    QApplication::setFont(desktop);
}
