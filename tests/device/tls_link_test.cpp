// Servers reached through TLS: a gateway behind socat's TLS front, read when its certificate is
// trusted, refused before any request when it is not (or is expired, not yet valid, for another
// name, or the port speaks no TLS), client certificates, and hostile peers whose handshake ends
// within the open bound whatever they send.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/user_folder.h"
#include "device/device_snapshot.h"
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
    WriteSecret(TlsFolder() / "client.pem", mine.certificate, 0644);
    WriteSecret(TlsFolder() / "client.key", mine.key, 0600);
    DeviceSnapshot withCertificate;
    EXPECT_EQ(withCertificate.ReadDevice(std::filesystem::path(Mbaps(strict.Port())), 0, 1),
              ReadOk);
}

// Every refusal comes before a request: the bridge behind the front never hears one.
TEST_F(TlsLink, ACertificateNobodyTrustedIsRefusedBeforeAnyRequest) {
    SimProcess bridge({"--gateway", "0", "--no-wire-timing"});
    const int gateway = PortOf(bridge.GatewayUrl());
    const TestCertificate clients = MakeCertificate("Client CA", -1, 365, nullptr, true);
    const TestCertificate selfSigned = MakeCertificate("127.0.0.1", -1, 30);
    const struct {
        const char* name;
        TestCertificate server;
        const TestCertificate* clientAuthority;
        bool trusted;
        PortOpenError error;
    } cases[] = {
        {"self-signed", selfSigned, nullptr, false, PortOpenError::TlsUntrusted},
        {"unknown authority", MakeCertificate("127.0.0.1", -1, 30, &authority), nullptr, false,
         PortOpenError::TlsUntrusted},
        {"expired", MakeCertificate("127.0.0.1", -30, -1, &authority), nullptr, true,
         PortOpenError::TlsExpired},
        {"not yet valid", MakeCertificate("127.0.0.1", 2, 30, &authority), nullptr, true,
         PortOpenError::TlsNotYetValid},
        {"another name", MakeCertificate("bridge.example", -1, 30, &authority), nullptr, true,
         PortOpenError::TlsOtherName},
        {"client certificate wanted", MakeCertificate("127.0.0.1", -1, 30, &authority), &clients,
         true, PortOpenError::TlsCertificateWanted},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(TlsFolder());
        if (c.trusted) {
            Trust(authority);
        }
        const TlsFront front(gateway, c.server, c.clientAuthority);
        const OpenFailure failure = OpenFailureOf(Mbaps(front.Port()));
        EXPECT_EQ(failure.error, c.error) << c.name << ": " << failure.detail;
        ASSERT_TRUE(failure.certificate.has_value()) << c.name;
        EXPECT_EQ(failure.certificate->sha256.size(), 95u) << c.name;  // 32 bytes as AB:CD:...
    }
    EXPECT_EQ(bridge.Requests(), 0);

    // A plain gateway asked for TLS speaks none; a client key others may read is not used.
    EXPECT_EQ(OpenFailureOf(Mbaps(gateway)).error, PortOpenError::TlsNotTls);
    Trust(authority);
    const TestCertificate mine = MakeCertificate("technician", -1, 30, &clients);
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
}

// ser2net's own TLS layer, from the example configuration the package installs: a bridge read
// through its raw and RFC 2217 ports inside TLS once the box's certificate is trusted, refused
// before any request while it is not.
TEST_F(TlsLink, ASerialDeviceServerBehindTlsCarriesEveryKindOfPort) {
    SimProcess bridge({"--no-wire-timing", "--serial", "S3"});
    const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
    const std::filesystem::path certificate = config.Path() / "bus1.crt";
    const std::filesystem::path key = config.Path() / "bus1.key";
    WriteSecret(certificate, box.certificate, 0644);
    WriteSecret(key, box.key, 0600);
    for (const SerialServer::Kind kind :
         {SerialServer::Kind::RawTls, SerialServer::Kind::Rfc2217Tls}) {
        std::filesystem::remove_all(TlsFolder());
        const SerialServer server(bridge.Path(), kind, "9600n81", certificate, key);
        const long before = bridge.Requests();
        EXPECT_EQ(OpenFailureOf(server.Url()).error, PortOpenError::TlsUntrusted) << server.Url();
        EXPECT_EQ(bridge.Requests(), before);
        Trust(authority);
        DeviceSnapshot snapshot;
        EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(server.Url()), 0, 1), ReadOk)
            << server.Url();
        EXPECT_EQ(snapshot.serialNumber, XCStringW(u"S3"));
        EXPECT_GT(bridge.Requests(), before);
    }
}
