// The window's tools for the field: finding a device, the port list, the exchange log.
#include <QTimer>

#include "base/user_folder.h"
#include "device/port_map.h"
#include "device/serial_connection.h"
#include "tests/support/serial_server.h"
#include "tests/ui/ui_fixture.h"
#include "ui/exchange_log_window.h"
#include "ui/find_device_dialog.h"
#include "ui/framework/choice_list.h"
#include "ui/main_window.h"

namespace {

constexpr int kScopeChoice = 1701;
constexpr int kSearchButton = 1703;
constexpr int kStatusText = 1705;
constexpr int kFoundList = 1706;

class FieldTools : public WindowTest {
  protected:
    static std::size_t PollReads(const CQuillonRS485Dlg& window) {
        return Count(window.ExchangeLog()->AllText(), "read 108 from 0");
    }
    static ScanPlan NarrowPlan(std::vector<int> stations) {
        ScanPlan plan;
        plan.lines = {0, 1};
        plan.stations = std::move(stations);
        return plan;
    }
    static bool PortIsFree(const std::string& path) {
        XCRSDeviceConnection connection;
        connection.SetDevicePath(path);
        return connection.Open(0);
    }
};

}  // namespace

TEST_F(FieldTools, FindDeviceUsesTheFoundDeviceWithPollingPausedMeanwhile) {
    StartBridge({"--line", "1"});
    Configure(kSimPort, 0, 7);
    CQuillonRS485Dlg window;
    window.Initialise();
    ASSERT_EQ(Text(window, 1004), "The device does not answer.");
    std::size_t pollsWhileSearching = 99;
    QTimer::singleShot(0, [&] {
        auto* find = dynamic_cast<FindDeviceDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(find, nullptr);
        const std::size_t before = PollReads(window);
        EXPECT_FALSE(find->Searching()) << "a search starts only when asked";
        Press(*find, kSearchButton);
        ASSERT_TRUE(WaitFor([&] { return find->ListCount(kFoundList) > 0; }, 10000));
        // Longer than a poll interval: the window would have read the device by now.
        Pump(5500);
        pollsWhileSearching = PollReads(window) - before;
        Press(*find, kIdOk);
    });
    window.OpenFindDevice();
    EXPECT_EQ(pollsWhileSearching, 0u);
    EXPECT_EQ(window.Settings().port, kSimPort);
    EXPECT_EQ(window.Settings().portConfig, 1);
    EXPECT_EQ(window.Settings().stNum, 1);
    for (const char* stored :
         {"<stNum>1</stNum>", "<portConfig>1</portConfig>", "<port>200</port>"}) {
        EXPECT_NE(Read("default.xcfg").find(stored), std::string::npos) << stored;
    }
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_EQ(Text(window, 1004), "");
    Pump(50);  // the read that followed Use reaches the log
    const std::size_t reads = PollReads(window);
    EXPECT_TRUE(WaitFor([&] { return PollReads(window) > reads; }, 7000)) << "polling resumed";
}

TEST_F(FieldTools, FindDeviceReportsNoneFoundAndStopsAtOnce) {
    SimProcess& bridge = StartBridge({"--fault", "silent"});
    FindDeviceDialog find({kSimPort, 0, 1}, QIcon());
    find.SetPlan(NarrowPlan({1, 2}));
    find.Initialise();
    EXPECT_EQ(Choice(find, kScopeChoice)->currentIndex(), 0);
    EXPECT_EQ(Choice(find, kScopeChoice)->currentText().toStdString(), "Selected port (COM200)");
    EXPECT_FALSE(find.Searching());
    EXPECT_EQ(Text(find, kSearchButton), "Search");
    Press(find, kSearchButton);
    ASSERT_TRUE(find.Searching());
    EXPECT_EQ(Text(find, kSearchButton), "Stop");
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
    Pump(50);
    EXPECT_EQ(Text(find, kStatusText),
              "No device answered. Check the wiring (A/B) and that the device is powered.");
    EXPECT_EQ(Text(find, kSearchButton), "Search");
    EXPECT_EQ(find.ListCount(kFoundList), 0);
    EXPECT_FALSE(find.Control(kIdOk)->isEnabled());

    // The whole range takes minutes; Stop ends it at once and frees the port.
    find.SetPlan(ScanPlan{});
    Press(find, kSearchButton);
    ASSERT_TRUE(find.Searching());
    Press(find, kSearchButton);
    EXPECT_FALSE(find.Searching());
    EXPECT_EQ(Text(find, kStatusText), "Search stopped.");
    EXPECT_TRUE(PortIsFree(bridge.Path()));

    // Cancel while searching ends the dialog and frees the port too.
    Press(find, kSearchButton);
    ASSERT_TRUE(find.Searching());
    Press(find, kIdCancel);
    EXPECT_FALSE(find.Searching());
    EXPECT_EQ(find.result(), QDialog::Rejected);
    EXPECT_TRUE(PortIsFree(bridge.Path()));
}

TEST_F(FieldTools, FindDeviceSearchesEveryPortWithADevice) {
    StartBridge({"--station", "2", "--serial", "Q42"});
    FindDeviceDialog find({-1, -1, 0}, QIcon());
    find.SetPlan(NarrowPlan({1, 2}));
    find.Initialise();
    // Without a selected port the search goes where adapters are plugged in.
    EXPECT_EQ(Choice(find, kScopeChoice)->currentIndex(), 1);
    EXPECT_FALSE(find.Searching());
    Press(find, kSearchButton);
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 20000));
    Pump(50);
    bool found = false;
    for (int row = 0; row < find.ListCount(kFoundList); ++row) {
        find.ListSelect(kFoundList, row);
        Press(find, kIdOk);
        if (find.Chosen().port == kSimPort) {
            found = find.Chosen().stNum == 2 && find.Chosen().portConfig == 0;
            break;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Text(find, kStatusText), "Search finished.");
}

TEST_F(FieldTools, PortListShowsWhatIsPluggedInWhenItOpens) {
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    QComboBox* ports = Choice(window, 1101);
    EXPECT_EQ(ports->itemText(kSimPort - 1).toStdString(), "COM200");
    StartBridge();
    ports->showPopup();
    const std::string shown = ports->itemText(kSimPort - 1).toStdString();
    EXPECT_EQ(shown, "COM200 (" + sim->Path().substr(5) + ")");
    // The closed list shows "COMn" where the whole text does not fit; the tooltip has it all.
    EXPECT_EQ(ports->itemData(kSimPort - 1, ChoiceList::kShortTextRole).toString().toStdString(),
              "COM200");
    EXPECT_EQ(ports->toolTip().toStdString(), shown);
    ports->hidePopup();
    sim.reset();
    ports->showPopup();
    EXPECT_EQ(ports->itemText(kSimPort - 1).toStdString(), "COM200");
    ports->hidePopup();
    EXPECT_EQ(ports->currentIndex(), kSimPort - 1);
}

TEST_F(FieldTools, ExchangeLogDecodesEveryResult) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    ExchangeLogWindow& log = *window.ExchangeLog();
    struct Case {
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        {"fault none", "station 1  read 108 from 0  answer after"},
        {"fault silent", "station 1  read 108 from 0  no answer after "},
        {"fault wrong-station", "answer from station 2 after"},
        {"fault bad-crc", "answer with a wrong CRC after"},
        {"fault exception", "exception 4 (server device failure) after"},
        {"unplug", "COM200 9600 8N1  port not opened: no such port"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sim->Command(c.command), "ok");
        window.RefreshDeviceValues();
        Pump(20);
        const std::string text = log.AllText();
        const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        EXPECT_NE(last.find(c.line), std::string::npos) << c.command << ": " << last;
        EXPECT_NE(last.find("COM200 9600 8N1"), std::string::npos) << last;
    }
    window.OpenExchangeLog();
    EXPECT_TRUE(log.isVisible());
    EXPECT_FALSE(log.isModal());
    Press(log, 1802);  // show bytes
    EXPECT_NE(log.AllText().find("-> 01 03 00 00 00 6C 45 E7  <- 01 03 D8"), std::string::npos);
    const std::filesystem::path saved = folder.Path() / "exchanges.txt";
    XCStringW problem;
    ASSERT_TRUE(log.SaveAsText(saved.string(), problem));
    EXPECT_EQ(Read(saved), log.AllText());
    // A failed save names the file and the reason, in the window's language.
    const std::string missing = (folder.Path() / "missing" / "x.txt").string();
    EXPECT_FALSE(log.SaveAsText(missing, problem));
    EXPECT_EQ(ToQString(problem).toStdString(), missing + "\nThe file could not be written.");

    // It keeps the last 500 exchanges.
    ExchangeRecord record;
    record.port = "COM9";
    record.portConfig = 0;
    for (int i = 0; i < 600; ++i) {
        log.Add(record);
    }
    EXPECT_EQ(Count(log.AllText(), "\n"), ExchangeLogWindow::kMaxExchanges);
    EXPECT_EQ(Count(log.AllText(), "COM200"), 0u);
}

// A search keeps its probes apart: it never pushes the reads out of the log, which is also kept
// in a file that outlives the window.
TEST_F(FieldTools, ASearchNeverCostsTheLogItsHistory) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    std::string file;
    std::size_t readsKept = 0;
    {
        // The log file as a first start finds it: none.
        std::filesystem::remove(UserStateFolder() / ExchangeLogWindow::kFileName);
        CQuillonRS485Dlg window;
        window.Initialise();
        ExchangeLogWindow& log = *window.ExchangeLog();
        for (int read = 0; read < 3; ++read) {
            window.RefreshDeviceValues();
        }
        Pump(50);
        const std::size_t reads = Count(log.AllText(), "read 108 from 0  answer after");
        EXPECT_GE(reads, 3u);
        FindDeviceDialog find(window.Settings(), QIcon());
        find.SetLogLines([&](const std::string& line) { log.AddEvent(line); });
        ScanPlan plan;
        plan.lines = {0};
        plan.stations = {1, 2};
        find.SetPlan(plan);
        find.Initialise();
        Press(find, kSearchButton);
        ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
        Pump(50);
        // A search's thousands of probes, more than the log keeps.
        ExchangeRecord probe;
        probe.port = "COM9";
        probe.portConfig = 0;
        probe.searchProbe = true;
        for (std::size_t i = 0; i < ExchangeLogWindow::kMaxExchanges + 100; ++i) {
            log.Add(probe);
        }
        const std::string main = log.AllText();
        EXPECT_EQ(Count(main, "read 108 from 0  answer after"), reads) << main;
        EXPECT_EQ(Count(main, "COM9"), 0u);
        EXPECT_NE(main.find("search of COM200 started: 2 probes"), std::string::npos) << main;
        EXPECT_NE(main.find("search of COM200: found station 1 at 9600 8N1, serial number A123456"),
                  std::string::npos)
            << main;
        EXPECT_NE(main.find("search of COM200 ended: 1 device found"), std::string::npos) << main;
        // Every line is dated.
        EXPECT_EQ(main.substr(0, 2), "20") << main;
        EXPECT_EQ(main[4], '-') << main;

        window.OpenExchangeLog();
        Press(log, 1805);  // the search's probes
        EXPECT_EQ(Count(log.AllText(), "COM9"), ExchangeLogWindow::kMaxProbes);
        ASSERT_TRUE(log.KeepsAFile());
        file = log.FilePath();
        readsKept = reads;
    }
    // The window is gone; its history is not, and the probes never reached it.
    const std::string kept = Read(file);
    EXPECT_EQ(Count(kept, "read 108 from 0  answer after"), readsKept) << kept;
    EXPECT_NE(kept.find("search of COM200 ended"), std::string::npos);
    EXPECT_EQ(Count(kept, "COM9"), 0u);
    std::filesystem::remove(file);
}

// A port lost in the middle of a search, or one that never opened, ends the search with that port
// named and how many tries were not made, in the window and in the log; never "Search finished.".
TEST_F(FieldTools, FindDeviceSaysWhatItDidNotTry) {
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    SimProcess& bridge = StartBridge({"--fault", "silent"});
    {
        FindDeviceDialog find({kSimPort, 0, 1}, QIcon());
        find.SetLogLines([&](const std::string& line) { window.ExchangeLog()->AddEvent(line); });
        find.SetPlan(NarrowPlan({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        find.Initialise();
        Press(find, kSearchButton);
        ASSERT_TRUE(WaitFor(
            [&] { return Text(find, kStatusText).find("station 3") != std::string::npos; }, 10000));
        ASSERT_EQ(bridge.Command("unplug"), "ok");
        ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
        Pump(50);
        const std::string status = Text(find, kStatusText);
        EXPECT_TRUE(
            status.starts_with("COM200: The port was lost during the search. Tries not made: "))
            << status;
        EXPECT_NE(status, "COM200: The port was lost during the search. Tries not made: 0");
        const std::string log = window.ExchangeLog()->AllText();
        EXPECT_NE(log.find("search of COM200 ended early: the port was lost after "),
                  std::string::npos)
            << log;
    }
    // The port is gone for good now: nothing is tried at all.
    bridge.Finish();
    FindDeviceDialog find({kSimPort, 0, 1}, QIcon());
    find.SetPlan(NarrowPlan({1, 2}));
    find.Initialise();
    Choose(find, kScopeChoice, 0);  // the selected port, though it is gone
    Press(find, kSearchButton);
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
    Pump(50);
    EXPECT_EQ(
        Text(find, kStatusText),
        "COM200: The port could not be opened. There is no device behind this port: check that "
        "the adapter is plugged in. Tries not made: 4");
}

// A search of every port at once names each port it could not search through, and the log says
// each port's end when that port ended: servers refused at once end before the bridge's port.
TEST_F(FieldTools, FindOnEveryPortNamesEachFailedPortWhenItEnds) {
    StartBridge();
    Configure(kSimPort, 0, 1);
    for (const int number : {221, 222}) {
        const std::filesystem::path link = PortOverrideFolder() / ComPortName(number);
        std::filesystem::remove(link);
        std::filesystem::create_symlink("tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                                        link);
    }
    CQuillonRS485Dlg window;
    window.Initialise();
    {
        FindDeviceDialog find({kSimPort, 0, 1}, QIcon());
        find.SetLogLines([&](const std::string& line) { window.ExchangeLog()->AddEvent(line); });
        find.SetPlan(NarrowPlan({1, 2, 3}));
        find.Initialise();
        Choose(find, kScopeChoice, 1);
        EXPECT_FALSE(find.Searching()) << "choosing where to search starts nothing";
        Press(find, kSearchButton);
        ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 20000));
        QCoreApplication::processEvents();
        const std::string status = Text(find, kStatusText);
        // One a line, in the order the ports failed.
        EXPECT_NE(
            status.find("COM221: The port could not be opened. The serial device server cannot be "
                        "reached: check its address, the network and that it runs. Tries "
                        "not made: 3"),
            std::string::npos)
            << status;
        EXPECT_NE(
            status.find("COM222: The port could not be opened. The serial device server cannot be "
                        "reached: check its address, the network and that it runs. Tries "
                        "not made: 3"),
            std::string::npos)
            << status;
        EXPECT_NE(status.find('\n'), std::string::npos) << status;
        const std::string log = window.ExchangeLog()->AllText();
        const std::size_t refused221 =
            log.find("search of COM221 ended: the port could not be opened, nothing was tried");
        const std::size_t refused222 =
            log.find("search of COM222 ended: the port could not be opened, nothing was tried");
        const std::size_t bridgeEnded = log.find("search of COM200 ended: 1 device found");
        ASSERT_NE(refused221, std::string::npos) << log;
        ASSERT_NE(refused222, std::string::npos) << log;
        ASSERT_NE(bridgeEnded, std::string::npos) << log;
        EXPECT_LT(std::max(refused221, refused222), bridgeEnded) << log;
    }
    for (const int number : {221, 222}) {
        std::filesystem::remove(PortOverrideFolder() / ComPortName(number));
    }
}

// A gateway that answers every unit id with the same bridge: the search lists it once and says
// why it stopped there.
TEST_F(FieldTools, FindListsADeviceThatAnswersEveryStationOnce) {
    SimProcess& bridge = StartBridge({"--gateway", "0", "--gateway-any-unit", "--serial", "G9"});
    const std::filesystem::path entry = PortOverrideFolder() / "COM211";
    std::filesystem::create_symlink(bridge.GatewayUrl(), entry);
    FindDeviceDialog find({211, 0, 1}, QIcon());
    find.SetPlan(NarrowPlan({1, 2, 3, 4}));
    find.Initialise();
    Press(find, kSearchButton);
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 20000));
    Pump(50);
    EXPECT_EQ(find.ListCount(kFoundList), 1);
    EXPECT_EQ(Text(find, kStatusText),
              "Search finished: the device answers every station, so it is listed once (a "
              "gateway that ignores station numbers).");
    std::filesystem::remove(entry);
}

// The log says once what the line carries besides answers, and each exchange names it.
TEST_F(FieldTools, TheLogSaysOnceWhatTheLineCarries) {
    StartBridge({"--fault", "echo"});
    Configure(kSimPort, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    for (int read = 0; read < 3; ++read) {
        window.RefreshDeviceValues();
    }
    ASSERT_EQ(sim->Command("fault junk-before"), "ok");
    window.RefreshDeviceValues();
    window.RefreshDeviceValues();
    Pump(20);
    const std::string text = window.ExchangeLog()->AllText();
    EXPECT_EQ(Count(text, "the adapter echoes what it sends"), 1u) << text;
    EXPECT_GE(Count(text, "echo of the request dropped"), 3u) << text;
    EXPECT_EQ(Count(text, "3 stray bytes before the answer: the line turns around slowly"), 1u)
        << text;
    EXPECT_EQ(Text(window, 1207), "A123456");
}
