#include "device/tls_session.h"
#include "device/tls_trust.h"
#include "tools/cli/commands.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// Shows a TLS server's certificate and, once a person has accepted it (at the terminal, or by
// its fingerprint given beside), adds it to the user's trusted certificates.
int RunTrust(const std::string& url, const std::string& fingerprint, CliIo& io) {
    const std::optional<ServerAddress> server = ParseServerAddress(url);
    if (!server || !server->tls) {
        io.err << "quillon-cli: trust takes the address of a server reached through TLS: "
                  "mbaps://HOST[:PORT], tcp+tls://HOST:PORT or rfc2217+tls://HOST:PORT ('"
               << Shown(url) << "' is none)\n";
        return kExitUsage;
    }
    const ShownCertificate shown = CertificateOfServer(*server);
    if (!shown.certificate) {
        const CliTarget target{{DevicePort(std::filesystem::path(url)), 0, 1}, server->Url()};
        OpenFailure failure;
        failure.port = server->Url();
        failure.path = server->Url();
        failure.error = shown.error;
        failure.errnoValue = shown.errnoValue;
        failure.detail = shown.detail;
        io.err << "quillon-cli: " << DescribeOpenFailure(target, failure) << '\n';
        return kExitPortNotOpened;
    }
    const CertificateFacts& certificate = *shown.certificate;
    io.out << "The certificate of " << server->Url() << ":" << CertificateText(certificate) << '\n';
    if (IsTrusted(certificate)) {
        io.out << "It is trusted already.\n";
        return kExitDone;
    }
    if (!fingerprint.empty()) {
        if (!FingerprintMatches(certificate, fingerprint)) {
            io.err << "quillon-cli: the fingerprint given is not this certificate's; nothing "
                      "trusted\n";
            return kExitRefused;
        }
    } else if (!io.interactive) {
        io.err << "quillon-cli: nothing is trusted without a person seeing the fingerprint: run "
                  "this at a terminal, or give the fingerprint the site's administrator gave "
                  "you with --fingerprint\n";
        return kExitRefused;
    } else if (!PersonSaysYes(io,
                              "Compare the fingerprint with the one the site's administrator gave "
                              "you. Trust this certificate? [y/N] ")) {
        io.err << "quillon-cli: nothing trusted\n";
        return kExitRefused;
    }
    if (const std::string problem = TrustCertificate(certificate); !problem.empty()) {
        io.err << "quillon-cli: " << problem << '\n';
        return kExitFileError;
    }
    io.out << "Trusted: added to " << CurrentTlsFiles().UserTrust().string() << '\n';
    return kExitDone;
}

class Trust final : public Command {
  public:
    const char* Name() const override { return "trust"; }
    const char* Summary() const override {
        return "Show a TLS server's certificate and, once accepted, trust it";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 trusted (or trusted already), 1 the server not reached or no TLS "
               "there, 4 not accepted (or another fingerprint given), 5 the trusted "
               "certificates not written, 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        options.Argument("URL", url,
                         "the server: mbaps://HOST[:PORT], tcp+tls://HOST:PORT or "
                         "rfc2217+tls://HOST:PORT");
        options.Text("--fingerprint", fingerprint,
                     "the certificate's SHA-256 fingerprint as the site's administrator gave it: "
                     "trusts without asking when it matches");
    }
    int Run(CliIo& io) override { return RunTrust(url, fingerprint, io); }

  private:
    std::string url;
    std::string fingerprint;
};

}  // namespace

std::unique_ptr<Command> TrustCommand() {
    return std::make_unique<Trust>();
}
