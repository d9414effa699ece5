// The command line through TLS: a refusal that shows the certificate and how to trust it, and
// `trust`, which adds a certificate only once a person has seen its fingerprint.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/user_folder.h"
#include "fleet/history.h"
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
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        bool interactive;
        int code;
    } declined[] = {
        {"no person", {"trust", url}, "", false, 4},
        {"answered no", {"trust", url}, "n\n", true, 4},
        {"another fingerprint", {"trust", url, "--fingerprint", "AB:CD"}, "", false, 4},
        {"not TLS", {"trust", gateway}, "", false, 64},
    };
    for (const auto& c : declined) {
        const CliRun run = Cli(c.arguments, c.input, c.interactive);
        EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(trusted)) << c.name;
    }
    // A trust file that cannot be read is named, and nothing is added to it.
    const std::filesystem::path big = config.Path() / "big.pem";
    std::filesystem::create_directories(trusted.parent_path());
    std::filesystem::permissions(trusted.parent_path(), std::filesystem::perms::owner_all);
    WriteSecret(big, std::string(1024 * 1024 + 1, '#'), 0644);
    for (const auto& [problem, make] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"is not a file", [&] { std::filesystem::create_directory(trusted); }},
             {"is larger than 1 MiB", [&] { std::filesystem::copy_file(big, trusted); }}}) {
        make();
        const CliRun read = Cli({"read", url});
        EXPECT_TRUE(Has(read.err, "note: " + trusted.string() + " " + problem +
                                      ", so none of its certificates is trusted"))
            << read.err;
        const CliRun trust = Cli({"trust", url, "--fingerprint", fingerprint});
        EXPECT_EQ(trust.code, 5) << trust.err;
        EXPECT_TRUE(Has(trust.err, trusted.string() + " " + problem + ": nothing was added"))
            << trust.err;
        const CliRun report = Cli({"report", url});
        EXPECT_TRUE(Has(report.out, problem + ": not read")) << report.out;
        EXPECT_TRUE(
            Has(report.out, "Verified here:        no, the server's certificate is not trusted\n"))
            << report.out;
        std::filesystem::remove_all(trusted);
    }

    const CliRun accepted = Cli({"trust", url}, "y\n", true);
    EXPECT_EQ(accepted.code, 0) << accepted.err;
    EXPECT_TRUE(Has(accepted.out, fingerprint)) << accepted.out;
    EXPECT_TRUE(Has(Cli({"trust", url, "--fingerprint", fingerprint}).out, "trusted already"));
    const CliRun read = Cli({"read", url});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(Has(read.out, "T2")) << read.out;
    EXPECT_TRUE(Has(Cli({"report", url}).out, "Verified here:        yes\n"));
    unsetenv("XDG_CONFIG_HOME");
}

namespace {

// A certificate's SHA-256 fingerprint as the tools print it, "AB:CD:...".
std::string FingerprintOf(const std::string& pem) {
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
    const std::string boxPrint = FingerprintOf(box.certificate);
    for (const auto& [serial, asked] : {std::pair{"M1", false}, std::pair{"M2", true}}) {
        const std::vector<HistoryEntry> entries = DeviceHistory::List(serial);
        ASSERT_FALSE(entries.empty()) << serial;
        for (const HistoryEntry& entry : entries) {
            EXPECT_EQ(entry.ServerCertificate(), boxPrint) << serial;
            EXPECT_EQ(entry.ClientSubject(), asked ? "CN=technician" : "") << serial;
            EXPECT_EQ(entry.ClientCertificate(), asked ? FingerprintOf(technician.certificate) : "")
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
