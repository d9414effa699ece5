// The window with ports on serial device servers named in the port map.
#include <QComboBox>
#include <QTimer>
#include <memory>
#include <thread>

#include "base/user_folder.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "fleet/history.h"
#include "fleet/profile.h"
#include "tests/support/serial_server.h"
#include "tests/support/tls_peer.h"
#include "tests/ui/ui_fixture.h"
#include "ui/configuration_files.h"
#include "ui/device_history_dialog.h"
#include "ui/find_device_dialog.h"
#include "ui/main_window.h"
#include "ui/rs485_dialog.h"

namespace {

class ServerPortWindow : public WindowTest {
  protected:
    static void MapPort(int number, const std::string& url) {
        std::filesystem::remove(PortOverrideFolder() / ComPortName(number));
        std::filesystem::create_symlink(url, PortOverrideFolder() / ComPortName(number));
    }
    void TearDown() override {
        for (const int number : {210, 211, 212}) {
            std::filesystem::remove(PortOverrideFolder() / ComPortName(number));
        }
        std::filesystem::remove_all(UserConfigFolder() / "tls");
        WindowTest::TearDown();
    }
    // The bridge's gateway behind stunnel's TLS front, whose certificate the site's authority
    // signed and the user trusts.
    std::unique_ptr<TlsFront> TrustedFront() const {
        const std::string gateway = sim->GatewayUrl();
        WriteSecret(UserConfigFolder() / "tls" / "ca.pem", authority.certificate, 0644);
        return std::make_unique<TlsFront>(std::stoi(gateway.substr(gateway.rfind(':') + 1)),
                                          MakeCertificate("127.0.0.1", -1, 30, &authority), nullptr,
                                          TlsFront::Program::Stunnel);
    }

    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
};

TEST_F(ServerPortWindow, PollsABridgeBehindASerialDeviceServer) {
    StartBridge();  // also makes the port map folder
    auto server = std::make_unique<SerialServer>(sim->Path(), SerialServer::Kind::Rfc2217);
    const std::string url = server->Url();
    MapPort(210, url);
    MapPort(211, "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    // COM212: a server that hangs up in the middle of an answer.
    LoopbackListener hangsUp;
    std::thread hangingUp = ReplyAndHangUp(hangsUp, 8, {0x01, 0x03, 0xD8});
    MapPort(212, "tcp://" + hangsUp.Address());
    Configure(210, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Choice(window, 1101)->currentText().toStdString(), "COM210 (" + url + ")");
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_EQ(Text(window, 1004), "");

    // The five-second read goes through the server like any other, and between reads the
    // connection is closed, so another program may use the server.
    EXPECT_EQ(ConnectionsToLoopback(server->Port()), 0);
    ASSERT_EQ(sim->Command("set 89 4242"), "ok");
    EXPECT_TRUE(WaitFor([&] { return Text(window, 1412) == "4242"; }, 7000));
    EXPECT_EQ(ConnectionsToLoopback(server->Port()), 0);

    // A server that is gone is a port that could not be opened.
    server.reset();
    window.RefreshDeviceValues();
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    EXPECT_EQ(Text(window, 1207), "-");

    const int refused = Choice(window, 1101)->findText("COM211 (", Qt::MatchStartsWith);
    ASSERT_GE(refused, 0);
    Choose(window, 1101, refused);
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");

    // A server that hangs up in the middle of an answer: the device did not answer.
    const int cut = Choice(window, 1101)->findText("COM212 (", Qt::MatchStartsWith);
    ASSERT_GE(cut, 0);
    Choose(window, 1101, cut);
    hangingUp.join();
    EXPECT_EQ(Text(window, 1004), "The device does not answer.");
}

// Behind a gateway the window's line settings say nothing about the bridge: the RS-485 dialog
// shows and keeps the bridge's own, a move to others says before the question and after the
// write that the gateway must follow, and Find names no line settings there.
TEST_F(ServerPortWindow, AGatewayKeepsItsLineSettingsInTheDialogAndTheSearch) {
    StartBridge({"--line", "2", "--gateway", "0", "--serial", "W5"});
    MapPort(210, sim->GatewayUrl());
    ConnectionSettings settings{210, 0, 1};
    const auto readBridge = [&](int line) {
        DeviceSnapshot device;
        EXPECT_EQ(device.ReadDevice(std::filesystem::path(sim->Path()), line, 1), ReadOk);
        return device;
    };
    {
        BridgeRS485Dlg dialog(settings);
        dialog.Initialise();
        EXPECT_EQ(Choice(dialog, 1503)->currentIndex(), 2);
        Choose(dialog, 1501, 1);
        Press(dialog, kIdOk);
        EXPECT_EQ(messages.size(), 1u) << Join(messages);  // the confirmation only
        EXPECT_EQ(readBridge(2).rs485Mode, 1);
    }
    messages.clear();
    {
        BridgeRS485Dlg dialog(settings);
        dialog.Initialise();
        Choose(dialog, 1503, 0);
        Press(dialog, kIdOk);
        ASSERT_EQ(messages.size(), 3u) << Join(messages);
        EXPECT_TRUE(messages[0].starts_with("This port keeps its own port settings"));
        EXPECT_TRUE(messages[0].ends_with("\n\n9600, 8, N, 1")) << messages[0];
        EXPECT_TRUE(
            messages[2].starts_with("Written. The device now answers with the port "
                                    "settings below"));
        EXPECT_EQ(readBridge(0).rs485PortConfig, 0);
    }
    StartBridge({"--line", "2", "--gateway", "0", "--serial", "W5"});
    MapPort(210, sim->GatewayUrl());

    FindDeviceDialog find(settings, QIcon());
    ScanPlan plan;
    plan.lines = {0, 1};
    plan.stations = {1, 2};
    find.SetPlan(plan);
    find.Initialise();
    Press(find, 1703);  // Search
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
    ASSERT_EQ(find.ListCount(1706), 1);
    EXPECT_EQ(ToQString(find.ListCell(1706, 0, 1)).toStdString(), "the port's own settings");
    EXPECT_EQ(ToQString(find.ListCell(1706, 0, 3)).toStdString(), "W5");

    // The main window's list of line settings says the same and cannot be changed there; the
    // window's own choice comes back with a port whose line settings it sets.
    Configure(210, 3, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Choice(window, 1103)->currentText().toStdString(), "the port's own settings");
    EXPECT_FALSE(Choice(window, 1103)->isEnabled());
    EXPECT_EQ(Text(window, 1207), "W5");
    Choose(window, 1101, kSimPort - 1);
    EXPECT_EQ(Choice(window, 1103)->currentText().toStdString(), "57600, 8, N, 1");
    EXPECT_TRUE(Choice(window, 1103)->isEnabled());
    EXPECT_EQ(window.Settings().portConfig, 3);
}

// Through TLS the window finds, reads and writes the bridge as through the gateway in clear,
// a TLS port named in clear is said to be one, and ser2net's TLS port is read too.
TEST_F(ServerPortWindow, FindsReadsAndWritesABridgeBehindTls) {
    StartBridge({"--gateway", "0", "--serial", "T7"});
    const std::unique_ptr<TlsFront> front = TrustedFront();
    const std::string port = "127.0.0.1:" + std::to_string(front->Port());
    MapPort(210, "mbaps://" + port);
    MapPort(211, "modbus-tcp://" + port);
    const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
    WriteSecret(folder.Path() / "box.crt", box.certificate, 0644);
    WriteSecret(folder.Path() / "box.key", box.key, 0600);
    const TestCertificate technician = MakeCertificate("technician", -1, 30);
    UseClientCertificate(technician);
    const SerialServer server(sim->Path(), SerialServer::Kind::RawTls, "9600n81",
                              folder.Path() / "box.crt", folder.Path() / "box.key",
                              technician.certificate);
    MapPort(212, server.Url());
    ConnectionSettings settings{210, 0, 1};

    FindDeviceDialog find(settings, QIcon());
    ScanPlan plan;
    plan.lines = {0};
    plan.stations = {1, 2};
    find.SetPlan(plan);
    find.Initialise();
    Press(find, 1703);  // Search
    ASSERT_TRUE(WaitFor([&] { return !find.Searching(); }, 10000));
    ASSERT_EQ(find.ListCount(1706), 1);
    EXPECT_EQ(ToQString(find.ListCell(1706, 0, 3)).toStdString(), "T7");

    {
        BridgeRS485Dlg dialog(settings);
        dialog.Initialise();
        Choose(dialog, 1501, 1);
        Press(dialog, kIdOk);
        EXPECT_EQ(messages.size(), 1u) << Join(messages);  // the confirmation only
    }
    DeviceSnapshot device;
    ASSERT_EQ(device.ReadDevice(std::filesystem::path(sim->Path()), 0, 1), ReadOk);
    EXPECT_EQ(device.rs485Mode, 1);

    Configure(211, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Text(window, 1004), "The port could not be opened.");
    EXPECT_EQ(window.Control(1004)->toolTip().toStdString(),
              "The server speaks TLS on that port: use its TLS address (mbaps://, tcp+tls:// or "
              "rfc2217+tls://).");
    Choose(window, 1101, Choice(window, 1101)->findText("COM210 (", Qt::MatchStartsWith));
    EXPECT_EQ(Text(window, 1207), "T7");
    EXPECT_EQ(Text(window, 1004), "");

    // The same bridge through ser2net's raw port inside TLS.
    Choose(window, 1101, Choice(window, 1101)->findText("COM212 (", Qt::MatchStartsWith));
    EXPECT_EQ(Text(window, 1207), "T7");
    EXPECT_EQ(Text(window, 1004), "");
}

// A configuration applied through TLS, and undone from the history window through it: the same
// question, write, check and backup as on a serial port.
TEST_F(ServerPortWindow, AppliesAndRestoresThroughTls) {
    std::filesystem::remove_all(DeviceHistory::Folder());
    StartBridge({"--gateway", "0", "--serial", "T8"});
    const std::unique_ptr<TlsFront> front = TrustedFront();
    MapPort(210, "mbaps://127.0.0.1:" + std::to_string(front->Port()));
    DeviceSnapshot held;
    ASSERT_EQ(held.ReadDevice(std::filesystem::path(sim->Path()), 0, 1), ReadOk);
    DeviceProfile profile = ProfileOf(held);
    profile.gatewayId = 321;

    Configure(210, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    ASSERT_EQ(Text(window, 1207), "T8");
    messages.clear();
    QWidget parent;
    EXPECT_TRUE(ApplyProfile(&parent, window.Settings(), profile, "site.json", {}))
        << Join(messages);
    ASSERT_EQ(messages.size(), 2u) << Join(messages);
    EXPECT_TRUE(Has(messages[0], "Gateway ID: 1 -> 321")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("Written and checked")) << messages[1];
    ASSERT_EQ(held.ReadDevice(std::filesystem::path(sim->Path()), 0, 1), ReadOk);
    EXPECT_EQ(held.gatewayId, 321);

    QTimer::singleShot(0, [] {
        auto* history = dynamic_cast<DeviceHistoryDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(history, nullptr);
        Press(*history, kIdOk);  // the newest: before the configuration
    });
    messages.clear();
    window.OpenDeviceHistory();
    ASSERT_EQ(messages.size(), 2u) << Join(messages);
    EXPECT_TRUE(Has(messages[0], "Gateway ID: 321 -> 1")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("Written and checked")) << messages[1];
    ASSERT_EQ(held.ReadDevice(std::filesystem::path(sim->Path()), 0, 1), ReadOk);
    EXPECT_EQ(held.gatewayId, 1);
}

}  // namespace
