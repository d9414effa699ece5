// Ports on serial device servers: the address, the Telnet layer, the connection's failures and
// its bounds, and exchanges through ser2net in front of the simulator.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/com_port_telnet.h"
#include "device/device_scan.h"
#include "device/device_session.h"
#include "device/device_snapshot.h"
#include "device/exchange_observer.h"
#include "device/modbus_transaction.h"
#include "device/serial_connection.h"
#include "device/server_address.h"
#include "tests/support/instant_clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait_for.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(ServerAddress, ParsesTheThreeKindsAndRefusesTheRest) {
    const struct {
        const char* text;
        bool valid;
        ServerProtocol protocol;
        const char* host;
        const char* port;
    } cases[] = {
        {"tcp://10.0.0.5:4001", true, ServerProtocol::RawTcp, "10.0.0.5", "4001"},
        {"rfc2217://cabinet-7.example:2217", true, ServerProtocol::Rfc2217, "cabinet-7.example",
         "2217"},
        {"rfc2217://[::1]:65535", true, ServerProtocol::Rfc2217, "::1", "65535"},
        {"modbus-tcp://10.0.0.5:1502", true, ServerProtocol::ModbusTcp, "10.0.0.5", "1502"},
        {"modbus-tcp://gw.example", true, ServerProtocol::ModbusTcp, "gw.example", "502"},
        {"modbus-tcp://[fe80::1%eth0]", true, ServerProtocol::ModbusTcp, "fe80::1%eth0", "502"},
        // The forms inside TLS: Modbus/TCP Security's own port is 802.
        {"mbaps://gw.example", true, ServerProtocol::ModbusTcp, "gw.example", "802"},
        {"mbaps://10.0.0.9:1802", true, ServerProtocol::ModbusTcp, "10.0.0.9", "1802"},
        {"tcp+tls://10.0.0.5:4003", true, ServerProtocol::RawTcp, "10.0.0.5", "4003"},
        {"rfc2217+tls://[::1]:4004", true, ServerProtocol::Rfc2217, "::1", "4004"},
        {"tcp+tls://host", false, {}, "", ""},
        {"mbaps+tls://host", false, {}, "", ""},
        {"modbus-tcp://gw:", false, {}, "", ""},
        {"modbus-tcp://::1", false, {}, "", ""},
        {"modbus-tcp://", false, {}, "", ""},
        {"tcp://host:0", false, {}, "", ""},
        {"tcp://host:65536", false, {}, "", ""},
        {"tcp://host", false, {}, "", ""},
        {"tcp://:4001", false, {}, "", ""},
        {"tcp://::1:4001", false, {}, "", ""},
        {"tcp://[host]:4001", false, {}, "", ""},
        {"tcp://a b:4001", false, {}, "", ""},
        {"tcp://host:4001/x", false, {}, "", ""},
        {"udp://host:4001", false, {}, "", ""},
        {"TCP://host:4001", false, {}, "", ""},
        {"/dev/ttyUSB0", false, {}, "", ""},
    };
    for (const auto& c : cases) {
        const auto address = ParseServerAddress(c.text);
        ASSERT_EQ(address.has_value(), c.valid) << c.text;
        if (address) {
            EXPECT_EQ(address->protocol, c.protocol) << c.text;
            EXPECT_EQ(address->host, c.host) << c.text;
            EXPECT_EQ(address->port, c.port) << c.text;
            EXPECT_EQ(address->tls, std::string(c.text).find("tls") != std::string::npos ||
                                        std::string(c.text).starts_with("mbaps"))
                << c.text;
            // Written out with its port, a gateway's default one included.
            const std::string text = c.text;
            EXPECT_EQ(address->Url(),
                      text.ends_with(std::string(":") + c.port) ? text : text + ":" + c.port);
        }
    }
}

// What a ComPortTelnet sends, collected.
struct TelnetClient {
    Bytes sent;
    ComPortTelnet telnet{[this](const std::uint8_t* bytes, std::size_t count) {
        sent.insert(sent.end(), bytes, bytes + count);
    }};
};

Bytes Subnegotiation(const Bytes& payload) {
    Bytes bytes{0xFF, 0xFA, 44};
    for (const std::uint8_t byte : payload) {
        bytes.push_back(byte);
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xF0);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(ComPortTelnet, SetsEachLineSettingsWithTheOptionsCommands) {
    // Baud rate (4 bytes, network order), 8 data bits, parity 1 none / 3 even, stop size, no
    // flow control.
    const struct {
        int line;
        Bytes baud;
        std::uint8_t parity;
        std::uint8_t stop;
    } cases[] = {
        {0, {0x00, 0x00, 0x25, 0x80}, 1, 1}, {1, {0x00, 0x00, 0x4B, 0x00}, 1, 1},
        {2, {0x00, 0x00, 0x96, 0x00}, 1, 1}, {3, {0x00, 0x00, 0xE1, 0x00}, 1, 1},
        {4, {0x00, 0x01, 0xC2, 0x00}, 1, 1}, {5, {0x00, 0x00, 0x25, 0x80}, 3, 1},
        {6, {0x00, 0x00, 0x4B, 0x00}, 3, 1}, {7, {0x00, 0x00, 0x25, 0x80}, 1, 2},
        {8, {0x00, 0x00, 0x4B, 0x00}, 1, 2},
    };
    for (const auto& c : cases) {
        TelnetClient client;
        client.telnet.SetLine(*LineConfigOf(c.line));
        Bytes baud{1};
        baud.insert(baud.end(), c.baud.begin(), c.baud.end());
        EXPECT_EQ(client.sent, Concat({Subnegotiation(baud), Subnegotiation({2, 8}),
                                       Subnegotiation({3, c.parity}), Subnegotiation({4, c.stop}),
                                       Subnegotiation({5, 1})}))
            << "line " << c.line;
    }
}

TEST(ComPortTelnet, NegotiatesDoublesDataAndPurges) {
    TelnetClient client;
    client.telnet.Start();
    // WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
    EXPECT_EQ(client.sent, (Bytes{0xFF, 0xFB, 44, 0xFF, 0xFB, 0, 0xFF, 0xFD, 0}));
    client.sent.clear();
    const Bytes data{0x01, 0xFF, 0x02, 0xFF, 0xFF};
    client.telnet.SendData(data.data(), data.size());
    EXPECT_EQ(client.sent, (Bytes{0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
    client.sent.clear();
    client.telnet.Purge();
    EXPECT_EQ(client.sent, Subnegotiation({12, 3}));
}

// What a server sends, decoded in one piece and in every cut into two pieces, gives the same
// data and the same state.
TEST(ComPortTelnet, DecodesWhatTheServerSendsWhereverItIsCut) {
    const Bytes stream = Concat({
        {0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01},  // WILL SGA, DO SGA, WILL ECHO
        {0xFF, 0xFD, 44},                                        // DO COM-PORT-OPTION
        {0x01, 0x03, 0xFF, 0xFF, 0x00},                          // data with a doubled 0xFF
        Subnegotiation({107, 0x30}),                             // modem state: no data
        {0xFF, 0xF1},                                            // NOP
        Subnegotiation({101, 0x00, 0x00, 0x25, 0x80}),           // baud rate confirmed
        Subnegotiation({106, 0xFF, 0xFF}),                       // line state with a doubled 0xFF
        {0xFF, 0xFF, 0x42},
    });
    const Bytes expected{0x01, 0x03, 0xFF, 0x00, 0xFF, 0x42};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        TelnetClient client;
        Bytes data;
        client.telnet.Receive(stream.data(), cut, data);
        client.telnet.Receive(stream.data() + cut, stream.size() - cut, data);
        EXPECT_EQ(data, expected) << "cut at " << cut;
        EXPECT_EQ(client.telnet.Option(), ComPortTelnet::ComPortOption::Accepted);
        EXPECT_EQ(client.telnet.LineSettingsConfirmed(), 1);
        // Echo is refused, so that our own requests never come back as answers.
        const Bytes dontEcho{0xFF, 0xFE, 0x01};
        EXPECT_NE(
            std::search(client.sent.begin(), client.sent.end(), dontEcho.begin(), dontEcho.end()),
            client.sent.end());
    }
    TelnetClient refused;
    Bytes data;
    const Bytes dont{0xFF, 0xFE, 44};
    refused.telnet.Start();
    refused.telnet.Receive(dont.data(), dont.size(), data);
    EXPECT_EQ(refused.telnet.Option(), ComPortTelnet::ComPortOption::Refused);
}

std::string UrlOf(const char* scheme, const LoopbackListener& listener) {
    return std::string(scheme) + "://" + listener.Address();
}

struct OpenOutcome {
    bool opened;
    PortOpenError error;
    milliseconds took;
};

OpenOutcome OpenPort(const std::string& url, XCRSDeviceConnection& connection, int line = 0) {
    connection.SetDevicePath(url);
    const Clock::time_point start = Clock::now();
    const bool opened = connection.Open(line);
    return {opened, connection.LastOpenError(),
            std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

TEST(ServerConnection, EachFailureToConnectHasItsReasonAndItsBound) {
    // Nothing listens: refused at once.
    {
        XCRSDeviceConnection connection;
        const OpenOutcome outcome =
            OpenPort("tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()), connection);
        EXPECT_FALSE(outcome.opened);
        EXPECT_EQ(outcome.error, PortOpenError::ConnectionRefused);
        EXPECT_LT(outcome.took, milliseconds(500));
    }
    // A name no resolver knows.
    {
        XCRSDeviceConnection connection;
        const OpenOutcome outcome = OpenPort("rfc2217://no-such-server.invalid:4001", connection);
        EXPECT_EQ(outcome.error, PortOpenError::UnknownHost);
        EXPECT_FALSE(connection.OpenDetail().empty());
        EXPECT_LT(outcome.took, milliseconds(2000));
    }
    // A server whose queue of connections is full drops the handshake: no answer at all.
    {
        LoopbackListener full(0);
        const int queued = full.Connect();
        XCRSDeviceConnection connection;
        const OpenOutcome outcome = OpenPort(UrlOf("tcp", full), connection);
        EXPECT_EQ(outcome.error, PortOpenError::ConnectTimedOut);
        EXPECT_GE(outcome.took, milliseconds(1400));
        EXPECT_LT(outcome.took, milliseconds(2000));
        ::close(queued);
    }
    // A Telnet server without serial port control refuses the option.
    {
        LoopbackListener plainTelnet;
        std::thread server([&] {
            const int client = ::accept(plainTelnet.fd, nullptr, nullptr);
            std::uint8_t asked[9];
            ::recv(client, asked, sizeof asked, MSG_WAITALL);
            const std::uint8_t dont[] = {0xFF, 0xFE, 44};
            ::send(client, dont, sizeof dont, MSG_NOSIGNAL);
            std::uint8_t rest[64];
            while (::recv(client, rest, sizeof rest, 0) > 0) {
            }
            ::close(client);
        });
        XCRSDeviceConnection connection;
        const OpenOutcome outcome = OpenPort(UrlOf("rfc2217", plainTelnet), connection);
        server.join();
        EXPECT_EQ(outcome.error, PortOpenError::NoComPortControl);
        EXPECT_LT(outcome.took, milliseconds(500));
    }
    // A server that takes the connection and never speaks Telnet.
    {
        LoopbackListener silent;
        XCRSDeviceConnection connection;
        const OpenOutcome outcome = OpenPort(UrlOf("rfc2217", silent), connection);
        EXPECT_EQ(outcome.error, PortOpenError::NoComPortAnswer);
        EXPECT_GE(outcome.took, milliseconds(1400));
        EXPECT_LT(outcome.took, milliseconds(2000));
    }
    // One slow to take the connection (its queue full until 0.9 s, so the handshake completes
    // with the retry at about 1 s) and then silent: the wait for the connection counts towards
    // the same 1.5 s as the negotiation, never 1.5 s more.
    {
        LoopbackListener slow(0);
        const int queued = slow.Connect();
        std::thread server([&] {
            std::this_thread::sleep_for(milliseconds(900));  // the server's own pace
            const int first = ::accept(slow.fd, nullptr, nullptr);
            const int client = ::accept(slow.fd, nullptr, nullptr);
            std::uint8_t rest[64];
            while (::recv(client, rest, sizeof rest, 0) > 0) {
            }
            ::close(client);
            ::close(first);
        });
        XCRSDeviceConnection connection;
        const OpenOutcome outcome = OpenPort(UrlOf("rfc2217", slow), connection);
        connection.Close();
        server.join();
        ::close(queued);
        EXPECT_EQ(outcome.error, PortOpenError::NoComPortAnswer);
        EXPECT_GE(outcome.took, milliseconds(1400));
        EXPECT_LT(outcome.took, milliseconds(2000));
    }
}

// Every exchange record of the test, as the log sees them.
class RecordedExchanges {
  public:
    RecordedExchanges() {
        SetExchangeObserver([this](const ExchangeRecord& record) { records.push_back(record); });
    }
    ~RecordedExchanges() { SetExchangeObserver({}); }
    std::vector<ExchangeRecord> records;
};

TEST(ServerConnection, ASilentServerIsNoAnswerAndOneThatHangsUpMidAnswerSaysSo) {
    RecordedExchanges log;
    // Raw: the connection is made, nothing ever comes back.
    LoopbackListener silent;
    XCRSDeviceConnection quiet;
    ASSERT_TRUE(OpenPort(UrlOf("tcp", silent), quiet).opened);
    XCModBusTransaction read;
    read.PrepareRead(1, 0, 1);
    quiet.Execute(read);
    EXPECT_EQ(read.GetStatus(), TimedOut);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].result, ExchangeResult::NoAnswer);

    // A server that sends three bytes of the answer, then closes.
    LoopbackListener halfway;
    std::thread server = ReplyAndHangUp(halfway, 8, {0x01, 0x03, 0x02});
    XCRSDeviceConnection cut;
    ASSERT_TRUE(OpenPort(UrlOf("tcp", halfway), cut).opened);
    XCModBusTransaction second;
    second.PrepareRead(1, 0, 1);
    const Clock::time_point start = Clock::now();
    cut.Execute(second);
    server.join();
    EXPECT_EQ(second.GetStatus(), TimedOut);
    EXPECT_LT(Clock::now() - start, milliseconds(second.GetResponseTimeout()));
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[1].result, ExchangeResult::ConnectionClosed);
    EXPECT_EQ(log.records[1].answer, (Bytes{0x01, 0x03, 0x02}));
    // The next request finds the connection gone at once.
    XCModBusTransaction third;
    third.PrepareRead(1, 0, 1);
    cut.Execute(third);
    EXPECT_EQ(log.records.back().result, ExchangeResult::ConnectionClosed);
}

// A server whose port another client holds refuses with a line of text and hangs up; that is a
// busy port, waited for like a local one another program holds.
TEST(ServerConnection, ABusyServerIsWaitedForLikeABusyPort) {
    for (const auto kind : {SerialServer::Kind::Raw, SerialServer::Kind::Rfc2217}) {
        SimProcess bridge({"--station", "7"});
        SerialServer server(bridge.Path(), kind);
        const std::filesystem::path url(server.Url());
        const int otherClient = ConnectToLoopback(server.Port());
        ASSERT_TRUE(WaitUntilRefusedAsBusy(url)) << url;
        DeviceSnapshot snapshot;
        DeviceFailure refused;
        EXPECT_EQ(snapshot.ReadDevice(url, 0, 7, &refused), PortNotOpened) << url;
        EXPECT_EQ(refused.open.error, PortOpenError::ServerBusy) << url;
        EXPECT_EQ(refused.open.detail, "Port already in use") << url;

        // The other client leaves as soon as the wait has begun; the server frees its port at
        // its own pace, within the wait.
        bool released = false;
        const DeviceFailure read = RunWhileBusy(Patience::WhileBusy, SystemClock(), [&] {
            DeviceFailure failure;
            snapshot.ReadDevice(url, 0, 7, &failure);
            if (failure.PortBusy() && !released) {
                released = true;
                ::close(otherClient);
            }
            return failure;
        });
        EXPECT_EQ(read.result, ReadOk) << url;
        EXPECT_TRUE(released) << url;
    }
}

// A raw server refuses whenever its words arrive: at once, 40 ms or 300 ms after it accepted
// (a loaded server, a small box), before or after the request left; the read is a busy port,
// never "closed before any answer". A server that stays busy is named busy after the whole wait.
TEST(ServerConnection, ALateRefusalIsABusyServer) {
    for (const int delay : {0, 40, 300}) {
        const BusyServer late{milliseconds(delay)};
        RecordedExchanges log;
        DeviceSnapshot snapshot;
        DeviceFailure once;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(late.Url()), 0, 1, &once),
                  PortNotOpened)
            << delay;
        EXPECT_EQ(once.open.error, PortOpenError::ServerBusy) << delay;
        EXPECT_EQ(once.open.detail, "Port already in use") << delay;
        ASSERT_FALSE(log.records.empty());
        EXPECT_EQ(log.records.back().result, ExchangeResult::PortNotOpened) << delay;
    }
    const BusyServer busy{milliseconds(0)};
    InstantClock clock;
    DeviceSnapshot snapshot;
    const DeviceFailure waited = RunWhileBusy(Patience::WhileBusy, clock, [&] {
        DeviceFailure failure;
        snapshot.ReadDevice(std::filesystem::path(busy.Url()), 0, 1, &failure);
        return failure;
    });
    EXPECT_TRUE(waited.PortBusy());
    EXPECT_GE(clock.Slept(), kBusyPortWait);
    EXPECT_LT(clock.Slept(), kBusyPortWait + 2 * kBusyPortPause);
}

TEST(ServerConnection, ReadsThroughSer2netRawAndWithSerialPortControl) {
    for (const auto kind : {SerialServer::Kind::Raw, SerialServer::Kind::Rfc2217}) {
        SimProcess bridge({"--station", "7"});
        SerialServer server(bridge.Path(), kind);
        DeviceSnapshot snapshot;
        ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(server.Url()), 0, 7), ReadOk)
            << server.Url();
        EXPECT_EQ(snapshot.rs485Station, 7);
        // By name: the resolver's answer, each of its addresses in turn (localhost may be ::1
        // first, where ser2net does not listen here).
        const std::string byName =
            std::string(kind == SerialServer::Kind::Raw ? "tcp" : "rfc2217") +
            "://localhost:" + std::to_string(server.Port());
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(byName), 0, 7), ReadOk) << byName;
    }
}

TEST(ServerConnection, OnlySerialPortControlReachesADeviceAtOtherLineSettings) {
    // The device at 38400 8N1 behind a server whose port is set to 9600.
    SimProcess bridge({"--line", "2"});
    {
        SerialServer raw(bridge.Path(), SerialServer::Kind::Raw, "9600n81");
        DeviceSnapshot snapshot;
        EXPECT_NE(snapshot.ReadDevice(std::filesystem::path(raw.Url()), 2, 1), ReadOk);
    }
    SerialServer controlled(bridge.Path(), SerialServer::Kind::Rfc2217, "9600n81");
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(controlled.Url()), 2, 1), ReadOk);
    EXPECT_EQ(snapshot.rs485PortConfig, 2);
}

TEST(ServerConnection, BytesFFPassBothWays) {
    // Station 89's read of the block ends in the CRC 48 FF; the registers answer FF FF.
    SimProcess bridge({"--station", "89"});
    ASSERT_EQ(bridge.Command("set 88 65535"), "ok");
    ASSERT_EQ(bridge.Command("set 89 65535"), "ok");
    for (const auto kind : {SerialServer::Kind::Rfc2217, SerialServer::Kind::Raw}) {
        SerialServer server(bridge.Path(), kind);
        DeviceSnapshot snapshot;
        ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(server.Url()), 0, 89), ReadOk)
            << server.Url();
        EXPECT_EQ(snapshot.gatewayId, 4294967295.0) << server.Url();
        // The next server takes the port once this one has put it down.
        ASSERT_TRUE(WaitUntilPortFree(bridge.Path()));
    }
}

TEST(ServerConnection, ScansThroughSer2net) {
    SimProcess bridge({"--line", "6", "--station", "4"});
    ScanPlan plan;
    plan.stations = {1, 4};
    DeviceScan scan;
    std::vector<FoundDevice> found;
    ScanCallbacks callbacks;
    callbacks.found = [&](const FoundDevice& device) { found.push_back(device); };
    {
        // Serial port control: each line settings in turn, found on its own (and on 19200 8N1,
        // since a pseudo-terminal carries no parity).
        SerialServer server(bridge.Path(), SerialServer::Kind::Rfc2217);
        scan.Run({DevicePort(std::filesystem::path(server.Url()))}, plan, callbacks);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].portConfig, 1);
        EXPECT_EQ(found[1].portConfig, 6);
        EXPECT_EQ(found[1].station, 4);
    }
    ASSERT_TRUE(WaitUntilPortFree(bridge.Path()));
    // A raw port at the device's speed: only the preferred line settings are probed.
    found.clear();
    SerialServer raw(bridge.Path(), SerialServer::Kind::Raw, "19200e81");
    plan.preferredLine = 6;
    scan.Run({DevicePort(std::filesystem::path(raw.Url()))}, plan, callbacks);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].portConfig, 6);
}

}  // namespace
