// The window with ports on serial device servers named in the port map.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QTimer>
#include <thread>

#include "device/port_map.h"
#include "tests/support/serial_server.h"
#include "tests/ui/ui_fixture.h"
#include "ui/main_window.h"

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
        WindowTest::TearDown();
    }
};

TEST_F(ServerPortWindow, PollsABridgeBehindASerialDeviceServer) {
    StartBridge();  // also makes the port map folder
    auto server = std::make_unique<SerialServer>(sim->Path(), SerialServer::Kind::Rfc2217);
    const std::string url = server->Url();
    MapPort(210, url);
    MapPort(211, "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    // COM212: a server that hangs up in the middle of an answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread hangsUp([listener] {
        const int client = ::accept(listener, nullptr, nullptr);
        std::uint8_t request[8];
        ::recv(client, request, sizeof request, MSG_WAITALL);
        const std::uint8_t part[] = {0x01, 0x03, 0xD8};
        ::send(client, part, sizeof part, MSG_NOSIGNAL);
        ::close(client);
    });
    MapPort(212, "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    Configure(210, 0, 1);
    CQuillonRS485Dlg window;
    window.Initialise();
    EXPECT_EQ(Choice(window, 1101)->currentText().toStdString(), "COM210 (" + url + ")");
    EXPECT_EQ(Text(window, 1207), "A123456");
    EXPECT_EQ(Text(window, 1004), "");

    // The five-second read goes through the server like any other.
    ASSERT_EQ(sim->Command("set 89 4242"), "ok");
    EXPECT_TRUE(WaitFor([&] { return Text(window, 1412) == "4242"; }, 7000));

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
    hangsUp.join();
    ::close(listener);
    EXPECT_EQ(Text(window, 1004), "The device does not answer.");
}

}  // namespace
