// The command line through TLS: a refusal that shows the certificate and how to trust it, and
// `trust`, which adds a certificate only once a person has seen its fingerprint.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "base/user_folder.h"
#include "device/known_servers.h"
#include "fleet/history.h"
#include "tests/support/files.h"
#include "tests/support/serial_server.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_peer.h"
#include "tests/tools/cli_run.h"

TEST(TlsCommandLine, AServerIsTrustedOnlyOnceAPersonSawItsFingerprint) {
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    SimProcess bridge({"--gateway", "0", "--no-wire-timing", "--serial", "T2"});
    const std::string gateway = bridge.GatewayUrl();
    const TlsFront front(std::stoi(gateway.substr(gateway.rfind(':') + 1)),
                         MakeCertificate("127.0.0.1", -1, 30));
    const std::string url = "mbaps://127.0.0.1:" + std::to_string(front.Port());

    const CliRun refused = Cli({"read", url});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(Has(refused.err, "the server's certificate is not trusted here")) << refused.err;
    EXPECT_TRUE(Has(refused.err, "quillon-cli trust " + url)) << refused.err;
    const std::size_t at = refused.err.find("SHA-256:  ");
    ASSERT_NE(at, std::string::npos);
    const std::string fingerprint = refused.err.substr(at + 10, 95);

    const std::filesystem::path trusted = UserConfigFolder() / "tls" / "ca.pem";
    const std::filesystem::path known = UserConfigFolder() / "tls" / "known_servers";
    std::string lower = fingerprint;
    std::erase(lower, ':');
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        bool interactive;
        int code;
    } declined[] = {
        {"no person", {"trust", url}, "", false, 4},
        {"answered no", {"trust", url}, "n\n", true, 4},
        {"another fingerprint",
         {"trust", url, "--fingerprint", std::string(64, '0')},
         "",
         false,
         4},
        // No fingerprint at all: a usage error, said before anything is contacted.
        {"no fingerprint", {"trust", url, "--fingerprint", "AB:CD"}, "", false, 64},
        {"not hexadecimal",
         {"trust", "mbaps://127.0.0.1:1", "--fingerprint", std::string(64, 'G')},
         "",
         false,
         64},
        {"colons astray",
         {"trust", url, "--fingerprint", lower.substr(0, 2) + ":" + lower.substr(2)},
         "",
         false,
         64},
        {"not TLS", {"trust", gateway}, "", false, 64},
        {"both a server and --ca", {"trust", url, "--ca", "x.pem"}, "", false, 64},
    };
    for (const auto& c : declined) {
        const CliRun run = Cli(c.arguments, c.input, c.interactive);
        EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(known)) << c.name;
    }
    // A trust file that cannot be read is named, and nothing is added to it.
    const std::filesystem::path big = config.Path() / "big.pem";
    std::filesystem::create_directories(trusted.parent_path());
    std::filesystem::permissions(trusted.parent_path(), std::filesystem::perms::owner_all);
    WriteSecret(big, std::string(1024 * 1024 + 1, '#'), 0644);
    for (const auto& [problem, make] :
         std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>>{
             {"is a folder, not a file",
              [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
             {"is larger than 1 MiB",
              [&](const std::filesystem::path& at) { std::filesystem::copy_file(big, at); }}}) {
        make(trusted);
        make(known);
        const CliRun read = Cli({"read", url});
        EXPECT_TRUE(
            Has(read.err, "note: " + trusted.string() + " " + problem + ", so it is not used"))
            << read.err;
        EXPECT_TRUE(Has(read.err, "note: " + known.string() + " " + problem)) << read.err;
        const CliRun trust = Cli({"trust", url, "--fingerprint", fingerprint});
        EXPECT_EQ(trust.code, 5) << trust.err;
        EXPECT_TRUE(Has(trust.err, known.string() + " " + problem)) << trust.err;
        EXPECT_TRUE(Has(trust.err, "nothing was added")) << trust.err;
        const CliRun report = Cli({"report", url});
        EXPECT_TRUE(Has(report.out, problem)) << report.out;
        EXPECT_TRUE(
            Has(report.out, "Verified here:        no, the server's certificate is not trusted ("))
            << report.out;
        std::filesystem::remove_all(trusted);
        std::filesystem::remove_all(known);
    }

    // Written under a umask that leaves new files group-writable, the pin is still kept from
    // others' writing, and so used.
    const mode_t umaskBefore = ::umask(002);
    const CliRun accepted = Cli({"trust", url}, "y\n", true);
    ::umask(umaskBefore);
    EXPECT_EQ(accepted.code, 0) << accepted.err;
    EXPECT_TRUE(Has(accepted.out, fingerprint)) << accepted.out;
    // Every form an administrator pastes names the same certificate.
    for (const std::string& form : {fingerprint, lower, "SHA256 Fingerprint=" + fingerprint}) {
        EXPECT_TRUE(Has(Cli({"trust", url, "--fingerprint", form}).out, "trusted already")) << form;
    }
    const CliRun read = Cli({"read", url});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(Has(read.out, "T2")) << read.out;
    EXPECT_TRUE(Has(Cli({"report", url}).out, "Verified here:        yes\n"));
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

// A certificate's SHA-256 fingerprint as the tools print it, "AB:CD:...".
std::string PemFingerprintOf(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text;
    if (certificate != nullptr && X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            char cell[4];
            std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : ":%02X", digest[i]);
            text += cell;
        }
    }
    X509_free(certificate);
    return text;
}

}  // namespace

// Every command through the TLS kinds, as through their clear counterparts: a gateway behind an
// mbaps front and a serial device server's raw port inside TLS (ser2net's ssl layer, which lets
// in only the technician's certificate).
TEST(TlsCommandLine, EveryCommandWorksThroughTheTlsKinds) {
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    setenv("XDG_STATE_HOME", (config.Path() / "state").c_str(), 1);
    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
    const TestCertificate box = MakeCertificate("127.0.0.1", -1, 30, &authority);
    WriteSecret(UserConfigFolder() / "tls" / "ca.pem", authority.certificate, 0644);
    WriteSecret(config.Path() / "box.crt", box.certificate, 0644);
    WriteSecret(config.Path() / "box.key", box.key, 0600);
    SimProcess gatewayBridge({"--gateway", "0", "--no-wire-timing", "--serial", "M1"});
    const std::string gateway = gatewayBridge.GatewayUrl();
    const TlsFront front(std::stoi(gateway.substr(gateway.rfind(':') + 1)), box);
    SimProcess serverBridge({"--no-wire-timing", "--serial", "M2"});
    const TestCertificate technician = MakeCertificate("technician", -1, 30);
    UseClientCertificate(technician);
    const SerialServer server(serverBridge.Path(), SerialServer::Kind::RawTls, "9600n81",
                              (config.Path() / "box.crt").string(),
                              (config.Path() / "box.key").string(), technician.certificate);
    const std::string profile = (config.Path() / "profile.json").string();
    for (const std::string& url :
         {"mbaps://127.0.0.1:" + std::to_string(front.Port()), server.Url()}) {
        const std::vector<std::vector<std::string>> commands = {
            {"read", url},
            {"write-lora", url, "--gateway-id", "5", "--yes"},
            {"export", url, "-o", profile},
            {"apply", url, profile, "--yes"},
            {"check", profile, url, "--stations", "1"},
            {"restore", url, "--previous", "--yes"},
            {"history", url},
            {"scan", url, "--stations", "1-2", "--first"},
            {"report", url},
            {"provision", profile, "--port", url, "--report",
             (config.Path() / "report.jsonl").string(), "--once", "--yes"},
        };
        for (const std::vector<std::string>& command : commands) {
            const CliRun run = Cli(command);
            EXPECT_EQ(run.code, 0) << command[0] << " " << url << ": " << run.err;
            if (command[0] == "report") {
                EXPECT_TRUE(
                    Has(run.out, "TLS certificate:      CN=127.0.0.1, issued by CN=Site CA"))
                    << run.out;
            }
        }
    }
    // Every backup and report line names the certificates on either end: the box's, and the
    // technician's where the server asked for one (ser2net; the mbaps front asks for none).
    const std::string boxPrint = PemFingerprintOf(box.certificate);
    for (const auto& [serial, asked] : {std::pair{"M1", false}, std::pair{"M2", true}}) {
        const std::vector<HistoryEntry> entries = DeviceHistory::List(serial);
        ASSERT_FALSE(entries.empty()) << serial;
        for (const HistoryEntry& entry : entries) {
            EXPECT_EQ(entry.ServerCertificate(), boxPrint) << serial;
            EXPECT_EQ(entry.ClientSubject(), asked ? "CN=technician" : "") << serial;
            EXPECT_EQ(entry.ClientCertificate(),
                      asked ? PemFingerprintOf(technician.certificate) : "")
                << serial;
        }
    }
    std::ifstream report(config.Path() / "report.jsonl");
    std::size_t lines = 0;
    for (std::string line; std::getline(report, line); ++lines) {
        EXPECT_EQ(nlohmann::json::parse(line)["tls"]["serverSha256"], boxPrint) << line;
    }
    EXPECT_EQ(lines, 4u);
    // ser2net hangs up on a certificate it does not know without a word: said as a cause.
    UseClientCertificate(MakeCertificate("stranger", -1, 30));
    const long requestsBefore = serverBridge.Requests();
    const CliRun stranger = Cli({"read", server.Url()});
    EXPECT_EQ(stranger.code, 2) << stranger.err;
    EXPECT_TRUE(Has(stranger.err, "closed the connection before any answer")) << stranger.err;
    EXPECT_TRUE(Has(stranger.err, "or it does not accept the client certificate")) << stranger.err;
    EXPECT_EQ(serverBridge.Requests(), requestsBefore);
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

std::string FingerprintOf(const std::string& out) {
    const std::size_t at = out.find("SHA-256:  ");
    return at == std::string::npos ? std::string() : out.substr(at + 10, 95);
}

}  // namespace

// Every kind of certificate against both kinds of trust, each judged by what the next connection
// does (report's verdict, from the same handshake a read makes): a person's acceptance pins a
// server's own certificate to its address alone; a site's authority vouches for the names it
// signs, in subjectAltName.
TEST(TlsCommandLine, EveryCertificateKindIsTrustedOnlyWhereTheNextConnectionTrustsIt) {
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
    const std::filesystem::path authorityFile = config.Path() / "site-ca.pem";
    WriteSecret(authorityFile, authority.certificate, 0644);
    const TestCertificate selfSignedAuthority = MakeCertificate("127.0.0.1", -1, 30, nullptr, true);
    enum class Trust { Pin, Authority };
    const struct {
        const char* name;
        TestCertificate server;
        Trust trust;
        int trustCode;      // what trust answers
        bool verified;      // whether the next connection trusts the server
        const char* words;  // in trust's answer or report's verdict
    } cases[] = {
        {"self-signed, pinned", MakeCertificate("127.0.0.1", -1, 30), Trust::Pin, 0, true,
         "Trusted: "},
        {"self-signed authority, pinned", selfSignedAuthority, Trust::Pin, 0, true, "Trusted: "},
        {"signed by the site, pinned", MakeCertificate("127.0.0.1", -1, 30, &authority), Trust::Pin,
         0, true, "Trusted: "},
        {"signed by the site, authority", MakeCertificate("127.0.0.1", -1, 30, &authority),
         Trust::Authority, 0, true, "Trusted: 1 certificate authority"},
        {"name in the common name only, authority",
         MakeCertificate("127.0.0.1", -1, 30, &authority, false, CertificateShape::CommonNameOnly),
         Trust::Authority, 0, false, "is only in its common name"},
        {"name in the common name only, pinned",
         MakeCertificate("127.0.0.1", -1, 30, &authority, false, CertificateShape::CommonNameOnly),
         Trust::Pin, 0, true, "Trusted: "},
        {"another name, authority", MakeCertificate("bridge.example", -1, 30, &authority),
         Trust::Authority, 0, false, "it holds bridge.example"},
        {"another name, pinned", MakeCertificate("bridge.example", -1, 30, &authority), Trust::Pin,
         0, true, "Trusted: "},
        {"expired, pinned", MakeCertificate("127.0.0.1", -30, -1), Trust::Pin, 4, false,
         "cannot be trusted: it expired"},
        {"expired, authority", MakeCertificate("127.0.0.1", -30, -1, &authority), Trust::Authority,
         0, false, "certificate has expired"},
        {"a server's own certificate as an authority", MakeCertificate("127.0.0.1", -1, 30),
         Trust::Authority, 6, false, "is a server's own certificate, not an authority"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(UserConfigFolder());
        const OpenSslServer server(c.server);
        const std::string url = "mbaps://127.0.0.1:" + std::to_string(server.Port());
        const std::string fingerprint = FingerprintOf(Cli({"trust", url}).out);
        ASSERT_FALSE(fingerprint.empty()) << c.name;
        CliRun trust{};
        if (c.trust == Trust::Pin) {
            trust = Cli({"trust", url, "--fingerprint", fingerprint});
        } else {
            const std::filesystem::path given = config.Path() / "given.pem";
            WriteSecret(given, c.trustCode == 6 ? c.server.certificate : authority.certificate,
                        0644);
            trust = Cli({"trust", "--ca", given.string()});
        }
        EXPECT_EQ(trust.code, c.trustCode) << c.name << ": " << trust.out << trust.err;
        const CliRun report = Cli({"report", url});
        EXPECT_EQ(Has(report.out, "Verified here:        yes\n"), c.verified)
            << c.name << ": " << report.out;
        EXPECT_TRUE(Has(trust.out + trust.err + report.out, c.words))
            << c.name << ": " << trust.out << trust.err << report.out;
        // Whatever `trust` said trusted, it says so again by the same check.
        if (c.verified) {
            EXPECT_TRUE(Has(Cli({"trust", url}).out, "It is trusted already")) << c.name;
        }
    }

    // A host reached by name: the authority vouches for the names it signed, and no other.
    std::filesystem::remove_all(UserConfigFolder());
    const std::filesystem::path given = config.Path() / "given.pem";
    WriteSecret(given, authority.certificate, 0644);
    ASSERT_EQ(Cli({"trust", "--ca", given.string()}).code, 0);
    const OpenSslServer named(MakeCertificate("localhost", -1, 30, &authority));
    const OpenSslServer otherName(MakeCertificate("other.example", -1, 30, &authority));
    EXPECT_TRUE(Has(Cli({"report", "mbaps://localhost:" + std::to_string(named.Port())}).out,
                    "Verified here:        yes\n"));
    const CliRun other = Cli({"read", "mbaps://localhost:" + std::to_string(otherName.Port())});
    EXPECT_EQ(other.code, 1);
    EXPECT_TRUE(Has(other.err, "made for another name than localhost (it holds other.example)"))
        << other.err;

    // A pin holds for its address alone; an authority's certificate pinned as a server vouches
    // for no one it signed.
    std::filesystem::remove_all(UserConfigFolder());
    const OpenSslServer pinned(selfSignedAuthority);
    const OpenSslServer signedByIt(MakeCertificate("127.0.0.1", -1, 30, &selfSignedAuthority));
    const OpenSslServer sameCertificateElsewhere(selfSignedAuthority);
    const std::string pinnedUrl = "mbaps://127.0.0.1:" + std::to_string(pinned.Port());
    ASSERT_EQ(
        Cli({"trust", pinnedUrl, "--fingerprint", FingerprintOf(Cli({"trust", pinnedUrl}).out)})
            .code,
        0);
    for (const OpenSslServer* other : {&signedByIt, &sameCertificateElsewhere}) {
        const CliRun report = Cli({"report", "mbaps://127.0.0.1:" + std::to_string(other->Port())});
        EXPECT_TRUE(Has(report.out, "Verified here:        no")) << report.out;
    }

    // A pinned server showing another certificate: refused loudly with both fingerprints and
    // the date; trust shows old and new, and a yes replaces the pin.
    const std::string now = FingerprintOf(Cli({"trust", pinnedUrl}).out);
    std::string earlier;
    for (int i = 0; i < 32; ++i) {
        earlier += i == 0 ? "11" : ":11";
    }
    const std::filesystem::path known = UserConfigFolder() / "tls" / "known_servers";
    WriteSecret(known, pinnedUrl + " " + earlier + " 2026-01-02 03:04:05 UTC\n", 0644);
    const CliRun read = Cli({"read", pinnedUrl});
    EXPECT_EQ(read.code, 1);
    for (const std::string& part : {std::string("WARNING: the certificate of ") + pinnedUrl +
                                        " is not the one pinned for it on 2026-01-02 03:04:05 UTC",
                                    "pinned:   SHA-256 " + earlier, "SHA-256:  " + now,
                                    "replace the pin with: quillon-cli trust " + pinnedUrl}) {
        EXPECT_TRUE(Has(read.err, part)) << part << "\n" << read.err;
    }
    const CliRun asked = Cli({"trust", pinnedUrl});
    EXPECT_EQ(asked.code, 4);
    EXPECT_TRUE(Has(asked.out, "WARNING: this is not the certificate pinned for " + pinnedUrl +
                                   " on 2026-01-02 03:04:05 UTC (SHA-256 " + earlier + ")"))
        << asked.out;
    EXPECT_EQ(Cli({"trust", pinnedUrl, "--fingerprint", now}).code, 0);
    const KnownServersText pins = ParseKnownServers(ReadText(known));
    ASSERT_EQ(pins.servers.size(), 1U);
    EXPECT_EQ(pins.servers[0].sha256, now);

    // The client certificate, and its role, as trust and report show them.
    UseClientCertificate(
        MakeCertificate("technician", -1, 30, &authority, false, CertificateShape::OperatorRole));
    EXPECT_TRUE(Has(Cli({"trust", pinnedUrl}).out,
                    "Your client certificate: CN=technician, role Operator\n"));
    EXPECT_TRUE(
        Has(Cli({"report", pinnedUrl}).out, "Client certificate:   CN=technician, SHA-256 "))
        << Cli({"report", pinnedUrl}).out;
    EXPECT_TRUE(Has(Cli({"report", pinnedUrl}).out, ", role Operator\n"));
    std::filesystem::remove(UserConfigFolder() / "tls" / "client.pem");
    std::filesystem::remove(UserConfigFolder() / "tls" / "client.key");

    // A server offering only TLS below 1.2 is named as such.
    const OpenSslServer old(MakeCertificate("127.0.0.1", -1, 30),
                            {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    const CliRun oldRead = Cli({"read", "mbaps://127.0.0.1:" + std::to_string(old.Port())});
    EXPECT_EQ(oldRead.code, 1);
    EXPECT_TRUE(Has(oldRead.err, "offers only TLS below 1.2")) << oldRead.err;
    unsetenv("XDG_CONFIG_HOME");
}

// A ca.pem written by earlier versions' trust keeps working where it worked: each single server
// certificate in it (the "# SUBJECT, SHA-256 ..." line above it says so) is matched exactly, for
// a name it holds, and pinned to the address at its first use; it vouches for no one it signed.
TEST(TlsCommandLine, EarlierVersionsTrustedServersBecomeKnownServers) {
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const TestCertificate selfSigned = MakeCertificate("127.0.0.1", -1, 30, nullptr, true);
    const OpenSslServer server(selfSigned);
    const OpenSslServer signedByIt(MakeCertificate("127.0.0.1", -1, 30, &selfSigned));
    const std::string url = "mbaps://127.0.0.1:" + std::to_string(server.Port());
    const std::string fingerprint = FingerprintOf(Cli({"trust", url}).out);
    WriteSecret(UserConfigFolder() / "tls" / "ca.pem",
                "# CN=127.0.0.1, SHA-256 " + fingerprint + "\n" + selfSigned.certificate, 0644);
    EXPECT_TRUE(Has(Cli({"report", url}).out, "Verified here:        yes\n"));
    const KnownServersText pins =
        ParseKnownServers(ReadText(UserConfigFolder() / "tls" / "known_servers"));
    ASSERT_EQ(pins.servers.size(), 1U);
    EXPECT_EQ(pins.servers[0].url, url);
    EXPECT_EQ(pins.servers[0].sha256, fingerprint);
    EXPECT_TRUE(Has(Cli({"report", "mbaps://127.0.0.1:" + std::to_string(signedByIt.Port())}).out,
                    "Verified here:        no"));
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

// A Modbus/TCP Security server of the tests' own that authorises by role and allows the role of
// no request: every request is answered with exception 1, as such a server refuses a role.
void RefuseEveryRequest(const LoopbackListener& listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd waiting{listener.fd, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        const int client = ::accept(listener.fd, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::uint8_t request[260];
        while (::recv(client, request, 7, MSG_WAITALL) == 7) {
            const std::size_t length = static_cast<std::size_t>(request[4] << 8 | request[5]);
            if (length < 2 || length > 253 ||
                ::recv(client, request + 7, length - 1, MSG_WAITALL) !=
                    static_cast<ssize_t>(length - 1)) {
                break;
            }
            const std::uint8_t answer[] = {
                request[0], request[1], 0,          0,
                0,          3,          request[6], static_cast<std::uint8_t>(request[7] | 0x80),
                1};
            ::send(client, answer, sizeof answer, MSG_NOSIGNAL);
        }
        ::close(client);
    }
}

}  // namespace

// The request a server refuses for the role in the client's certificate is said so, with the
// role, not as a function the bridge lacks.
TEST(TlsCommandLine, ARequestRefusedForTheCertificatesRoleIsSaidSo) {
    TempFolder config;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const TestCertificate authority = MakeCertificate("Site CA", -1, 365, nullptr, true);
    const TestCertificate clients = MakeCertificate("Technicians CA", -1, 365, nullptr, true);
    const LoopbackListener gateway;
    std::atomic<bool> stop = false;
    std::thread server(RefuseEveryRequest, std::cref(gateway), std::cref(stop));
    {
        const TlsFront front(gateway.port, MakeCertificate("127.0.0.1", -1, 30, &authority),
                             &clients, TlsFront::Program::Stunnel);
        WriteSecret(UserConfigFolder() / "tls" / "ca.pem", authority.certificate, 0644);
        const std::string url = "mbaps://127.0.0.1:" + std::to_string(front.Port());
        UseClientCertificate(
            MakeCertificate("technician", -1, 30, &clients, false, CertificateShape::OperatorRole));
        const CliRun read = Cli({"read", url});
        EXPECT_EQ(read.code, 2) << read.err;
        EXPECT_TRUE(Has(read.err,
                        "refused this request for the role in your certificate "
                        "(Operator) (exception 1)"))
            << read.err;
        // Without a role the same answer is the device's own refusal, as before.
        UseClientCertificate(MakeCertificate("technician", -1, 30, &clients));
        const CliRun plain = Cli({"read", url});
        EXPECT_TRUE(Has(plain.err, "answered with exception 1")) << plain.err;
    }
    stop = true;
    server.join();
    unsetenv("XDG_CONFIG_HOME");
}
