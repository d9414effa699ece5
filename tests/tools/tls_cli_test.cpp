// The command line through TLS: a refusal that shows the certificate and how to trust it, and
// `trust`, which adds a certificate only once a person has seen its fingerprint.
#include <gtest/gtest.h>

#include "base/user_folder.h"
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
    const CliRun accepted = Cli({"trust", url}, "y\n", true);
    EXPECT_EQ(accepted.code, 0) << accepted.err;
    EXPECT_TRUE(Has(accepted.out, fingerprint)) << accepted.out;
    EXPECT_TRUE(Has(Cli({"trust", url, "--fingerprint", fingerprint}).out, "trusted already"));
    const CliRun read = Cli({"read", url});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_TRUE(Has(read.out, "T2")) << read.out;
    unsetenv("XDG_CONFIG_HOME");
}
