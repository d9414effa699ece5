// Servers reached through TLS: a gateway behind socat's TLS front, read when its certificate is
// trusted, refused before any request when it is not (or is expired, not yet valid, for another
// name, or the port speaks no TLS), client certificates, and hostile peers whose handshake ends
// within the open bound whatever they send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "base/crc16.h"
#include "base/user_folder.h"
#include "device/device_snapshot.h"
#include "device/modbus_transaction.h"
#include "device/serial_connection.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_peer.h"

namespace {

int PortOf(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

std::string Mbaps(int port) {
    return "mbaps://127.0.0.1:" + std::to_string(port);
}

class TlsLink : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    static std::filesystem::path TlsFolder() { return UserConfigFolder() / "tls"; }
    static void Trust(const TestCertificate& authority) {
        WriteSecret(TlsFolder() / "ca.pem", authority.certificate, 0644);
    }
    static OpenFailure OpenFailureOf(const std::string& url) {
        XCRSDeviceConnection connection;
        connection.SetDevicePath(url);
        EXPECT_FALSE(connection.Open(0)) << url;
        return connection.Failure();
    }

    TempFolder config;
    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
};

}  // namespace

TEST_F(TlsLink, AGatewayBehindTlsIsReadWhenItsCertificateIsTrusted) {
    SimProcess bridge({"--gateway", "0", "--no-wire-timing", "--serial", "T1"});
    const TlsFront front(PortOf(bridge.GatewayUrl()),
                         MakeCertificate("127.0.0.1", -1, 30, &authority));
    Trust(authority);
    DeviceSnapshot snapshot;
    ASSERT_EQ(snapshot.ReadDevice(std::filesystem::path(Mbaps(front.Port())), 0, 1), ReadOk);
    EXPECT_EQ(snapshot.serialNumber, XCStringW(u"T1"));

    // A client certificate the server's authority signed is presented when it asks.
    const TestCertificate clients = MakeCertificate("Client CA", -1, 365, nullptr, true);
    const TlsFront strict(PortOf(bridge.GatewayUrl()),
                          MakeCertificate("127.0.0.1", -1, 30, &authority), &clients);
    const TestCertificate mine = MakeCertificate("technician", -1, 30, &clients);
    UseClientCertificate(mine);
    DeviceSnapshot withCertificate;
    EXPECT_EQ(withCertificate.ReadDevice(std::filesystem::path(Mbaps(strict.Port())), 0, 1),
              ReadOk);
}

// Every refusal comes before a request: the bridge behind the front never hears one. The
// servers are openssl's own, socat's and stunnel's.
TEST_F(TlsLink, ACertificateNobodyTrustedIsRefusedBeforeAnyRequest) {
    SimProcess bridge({"--gateway", "0", "--no-wire-timing"});
    const int gateway = PortOf(bridge.GatewayUrl());
    const TestCertificate clients = MakeCertificate("Client CA", -1, 365, nullptr, true);
    const TestCertificate stranger = MakeCertificate("Stranger CA", -1, 365, nullptr, true);
    const TestCertificate mine = MakeCertificate("technician", -1, 30, &stranger);
    const TestCertificate mismatched{mine.certificate, stranger.key};
    enum class Peer { OpenSsl, Socat, Stunnel };
    const struct {
        const char* name;
        Peer peer;
        TestCertificate server;
        const TestCertificate* clientAuthority;
        const TestCertificate* clientCertificate;
        bool trusted;
        PortOpenError error;
    } cases[] = {
        {"self-signed", Peer::OpenSsl, MakeCertificate("127.0.0.1", -1, 30), nullptr, nullptr,
         false, PortOpenError::TlsUntrusted},
        {"expired", Peer::OpenSsl, MakeCertificate("127.0.0.1", -30, -1, &authority), nullptr,
         nullptr, true, PortOpenError::TlsExpired},
        {"another name", Peer::OpenSsl, MakeCertificate("bridge.example", -1, 30, &authority),
         nullptr, nullptr, true, PortOpenError::TlsOtherName},
        {"unknown authority", Peer::Socat, MakeCertificate("127.0.0.1", -1, 30, &authority),
         nullptr, nullptr, false, PortOpenError::TlsUntrusted},
        {"not yet valid", Peer::Socat, MakeCertificate("127.0.0.1", 2, 30, &authority), nullptr,
         nullptr, true, PortOpenError::TlsNotYetValid},
        {"client certificate wanted", Peer::Socat, MakeCertificate("127.0.0.1", -1, 30, &authority),
         &clients, nullptr, true, PortOpenError::TlsCertificateWanted},
        {"client certificate wanted (stunnel)", Peer::Stunnel,
         MakeCertificate("127.0.0.1", -1, 30, &authority), &clients, nullptr, true,
         PortOpenError::TlsCertificateWanted},
        // TLS 1.3 ends the handshake before the server judges the client's certificate: its
        // refusal comes as the answer to the first request, which it never passes on.
        {"client certificate refused", Peer::Stunnel,
         MakeCertificate("127.0.0.1", -1, 30, &authority), &clients, &mine, true,
         PortOpenError::TlsCertificateRefused},
        {"client certificate refused (socat)", Peer::Socat,
         MakeCertificate("127.0.0.1", -1, 30, &authority), &clients, &mine, true,
         PortOpenError::TlsCertificateRefused},
        {"client key not the certificate's", Peer::Socat,
         MakeCertificate("127.0.0.1", -1, 30, &authority), &clients, &mismatched, true,
         PortOpenError::TlsClientFileUnusable},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(TlsFolder());
        if (c.trusted) {
            Trust(authority);
        }
        if (c.clientCertificate != nullptr) {
            UseClientCertificate(*c.clientCertificate);
        }
        std::unique_ptr<OpenSslServer> openssl;
        std::unique_ptr<TlsFront> front;
        if (c.peer == Peer::OpenSsl) {
            openssl = std::make_unique<OpenSslServer>(c.server);
        } else {
            front = std::make_unique<TlsFront>(
                gateway, c.server, c.clientAuthority,
                c.peer == Peer::Stunnel ? TlsFront::Program::Stunnel : TlsFront::Program::Socat);
        }
        const int port = openssl ? openssl->Port() : front->Port();
        // A read, as the window and every command make it: the refusal is the open's failure.
        DeviceSnapshot snapshot;
        DeviceFailure read;
        EXPECT_EQ(snapshot.ReadDevice(DevicePort(std::filesystem::path(Mbaps(port))), 0, 1, &read),
                  PortNotOpened)
            << c.name;
        const OpenFailure& failure = read.open;
        EXPECT_EQ(failure.error, c.error) << c.name << ": " << failure.detail;
        if (c.error == PortOpenError::TlsClientFileUnusable) {
            EXPECT_NE(failure.detail.find("the key is not the certificate's"), std::string::npos)
                << failure.detail;
        }
        ASSERT_TRUE(failure.certificate.has_value()) << c.name;
        EXPECT_EQ(failure.certificate->sha256.size(), 95u) << c.name;  // 32 bytes as AB:CD:...
    }
    EXPECT_EQ(bridge.Requests(), 0);

    // A plain gateway asked for TLS speaks none; a client key others may read is not used.
    EXPECT_EQ(OpenFailureOf(Mbaps(gateway)).error, PortOpenError::TlsNotTls);
    std::filesystem::remove_all(TlsFolder());
    Trust(authority);
    WriteSecret(TlsFolder() / "client.pem", mine.certificate, 0644);
    WriteSecret(TlsFolder() / "client.key", mine.key, 0644);
    const TlsFront front(gateway, MakeCertificate("127.0.0.1", -1, 30, &authority));
    const OpenFailure unsafe = OpenFailureOf(Mbaps(front.Port()));
    EXPECT_EQ(unsafe.error, PortOpenError::TlsUnsafeKey);
    EXPECT_NE(unsafe.detail.find("chmod 600"), std::string::npos) << unsafe.detail;
    EXPECT_EQ(bridge.Requests(), 0);
}

// Whatever a hostile peer does with the handshake, the open ends within its bound and says so.
TEST_F(TlsLink, AHostilePeerEndsTheHandshakeWithinItsBound) {
    for (const Hostility hostility :
         {Hostility::EndlessData, Hostility::Drip, Hostility::Echo, Hostility::HugeBanner}) {
        const LoopbackListener listener;
        std::thread peer = ServeHostile(listener, hostility);
        const OpenFailure failure = OpenFailureOf("mbaps://" + listener.Address());
        EXPECT_TRUE(failure.error == PortOpenError::TlsNotTls ||
                    failure.error == PortOpenError::TlsFailed)
            << static_cast<int>(hostility) << ": " << failure.detail;
        peer.join();
    }
    // A peer that takes the connection and never answers the handshake.
    const LoopbackListener silent;
    const OpenFailure stalled = OpenFailureOf("tcp+tls://" + silent.Address());
    EXPECT_EQ(stalled.error, PortOpenError::TlsFailed);
    EXPECT_EQ(stalled.detail, "no TLS handshake within 1.5 s");

    // Peers that speak TLS and then misbehave in the middle of the handshake.
    const struct {
        TlsHostility hostility;
        const char* detail;
    } tlsCases[] = {
        {TlsHostility::EndlessCertificateChain, "excessive message size"},
        {TlsHostility::CloseMidRecord, "unexpected eof"},
        {TlsHostility::StallMidHandshake, "no TLS handshake within 1.5 s"},
    };
    for (const auto& c : tlsCases) {
        const LoopbackListener listener;
        std::thread peer = ServeHostileTls(listener, c.hostility);
        const OpenFailure failure = OpenFailureOf("mbaps://" + listener.Address());
        EXPECT_EQ(failure.error, PortOpenError::TlsFailed) << c.detail;
        EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << failure.detail;
        peer.join();
    }
}

// ser2net's own TLS layer, from the example configuration the package installs: a bridge read
// through its raw and RFC 2217 ports inside TLS once the box's certificate is trusted and the
// technician's is allowed; refused before any request while the box's is not trusted or the
// technician has no certificate.
TEST_F(TlsLink, ASerialDeviceServerBehindTlsCarriesEveryKindOfPort) {
    SimProcess bridge({"--no-wire-timing", "--serial", "S3"});
    const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
    const TestCertificate technician = MakeCertificate("technician", -1, 30);
    const std::filesystem::path certificate = config.Path() / "bus1.crt";
    const std::filesystem::path key = config.Path() / "bus1.key";
    WriteSecret(certificate, box.certificate, 0644);
    WriteSecret(key, box.key, 0600);
    for (const SerialServer::Kind kind :
         {SerialServer::Kind::RawTls, SerialServer::Kind::Rfc2217Tls}) {
        std::filesystem::remove_all(TlsFolder());
        const SerialServer server(bridge.Path(), kind, "9600n81", certificate, key,
                                  technician.certificate);
        const long before = bridge.Requests();
        UseClientCertificate(technician);
        EXPECT_EQ(OpenFailureOf(server.Url()).error, PortOpenError::TlsUntrusted) << server.Url();
        Trust(authority);
        std::filesystem::remove(TlsFolder() / "client.pem");
        EXPECT_EQ(OpenFailureOf(server.Url()).error, PortOpenError::TlsCertificateWanted)
            << server.Url();
        EXPECT_EQ(bridge.Requests(), before);
        UseClientCertificate(technician);
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(server.Url()), 0, 1), ReadOk)
            << server.Url();
        EXPECT_EQ(snapshot.serialNumber, XCStringW(u"S3"));
        EXPECT_GT(bridge.Requests(), before);
    }
}

// A port given in clear that speaks TLS is named so, and the bridge behind hears nothing: a TLS
// server answers a raw request with an alert and hangs up, and hangs up on a Modbus TCP frame
// without a word (a TLS handshake at the same port then tells it from a full gateway). This
// process keeps SIGPIPE's default: a TLS write to a closed connection must fail, not end it.
TEST_F(TlsLink, APlainClientOnATlsPortIsToldToUseTls) {
    SimProcess bridge({"--gateway", "0", "--no-wire-timing"});
    const int gateway = PortOf(bridge.GatewayUrl());
    const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
    const TlsFront socat(gateway, box);
    const TlsFront stunnel(gateway, box, nullptr, TlsFront::Program::Stunnel);
    SimProcess serial({"--no-wire-timing"});
    const std::filesystem::path certificate = config.Path() / "bus1.crt";
    const std::filesystem::path key = config.Path() / "bus1.key";
    WriteSecret(certificate, box.certificate, 0644);
    WriteSecret(key, box.key, 0600);
    const SerialServer rawTls(serial.Path(), SerialServer::Kind::RawTls, "9600n81", certificate,
                              key);
    for (const std::string& url : {"modbus-tcp://127.0.0.1:" + std::to_string(socat.Port()),
                                   "modbus-tcp://127.0.0.1:" + std::to_string(stunnel.Port()),
                                   "tcp://127.0.0.1:" + std::to_string(rawTls.Port()),
                                   "tcp://127.0.0.1:" + std::to_string(socat.Port()),
                                   "rfc2217://127.0.0.1:" + std::to_string(stunnel.Port())}) {
        DeviceSnapshot snapshot;
        DeviceFailure read;
        EXPECT_EQ(snapshot.ReadDevice(DevicePort(std::filesystem::path(url)), 0, 1, &read),
                  PortNotOpened)
            << url;
        EXPECT_EQ(read.open.error, PortOpenError::PlainOnTlsPort) << url;
    }
    EXPECT_EQ(bridge.Requests(), 0);
    EXPECT_EQ(serial.Requests(), 0);

    // A plain gateway that hangs up on every client is still one that closed the connection.
    const LoopbackListener full;
    std::thread hangingUp([fd = full.fd] {
        for (int client = 0; client < 2; ++client) {
            ::close(::accept(fd, nullptr, nullptr));
        }
    });
    DeviceSnapshot snapshot;
    DeviceFailure read;
    EXPECT_EQ(snapshot.ReadDevice(
                  DevicePort(std::filesystem::path("modbus-tcp://" + full.Address())), 0, 1, &read),
              ExchangeFailed);
    ASSERT_TRUE(read.lastExchange.has_value());
    EXPECT_EQ(read.lastExchange->result, ExchangeResult::ConnectionClosed);
    hangingUp.join();

    // Station 21's answer begins as an alert does; its CRC tells it apart.
    const LoopbackListener raw;
    std::vector<std::uint8_t> answer = {0x15, 0x03, 0x02, 0x00, 0x02};
    const std::uint16_t crc = ModbusCrc16(answer.data(), answer.size());
    answer.insert(answer.end(),
                  {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)});
    std::thread server = ReplyAndHangUp(raw, 8, answer);
    XCRSDeviceConnection connection;
    connection.SetDevicePath("tcp://" + raw.Address());
    ASSERT_TRUE(connection.Open(0));
    XCModBusTransaction transaction;
    transaction.PrepareRead(21, 0, 1);
    connection.Execute(transaction);
    EXPECT_EQ(transaction.GetStatus(), Done);
    server.join();
}
