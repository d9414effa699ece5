/*
 * Pins one TLS server's certificate to its address, or adds a site's certificate authorities to
 * the user's own. Trust::Run chooses between the two from the options given. For a server, the
 * certificate is fetched and shown first; its verdict then leads to an early success, a refusal or
 * the question of consent. TrustServer is reached only after a matching fingerprint or a person's
 * yes, and each way out returns its own message and exit code.
 */
#include "device/fingerprint.h"
#include "device/tls_session.h"
#include "device/tls_trust.h"
#include "tools/cli/commands.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// Copies the failure carried by a ShownCertificate into an OpenFailure, so that
// DescribeOpenFailure can word it; the server's URL stands in for both the port and the path.
int Unreached(const ServerAddress& server, const ShownCertificate& shown, CliIo& io) {
    const CliTarget target{{DevicePort(std::filesystem::path(server.Url())), 0, 1}, server.Url()};
    OpenFailure failure;
    failure.port = server.Url();
    failure.path = server.Url();
    failure.error = shown.error;
    failure.errnoValue = shown.errnoValue;
    failure.detail = shown.detail;
    io.err << "quillon-cli: " << DescribeOpenFailure(target, failure) << '\n';
    return kExitPortNotOpened;
}

// Shows a TLS server's certificate and, once a person has accepted it (at the terminal, or by
// its fingerprint given beside), pins it to the server's address.
int RunTrustServer(const std::string& url, const std::optional<std::string>& typed, CliIo& io) {
    const std::optional<ServerAddress> server = ParseServerAddress(url);
    // An address that parses but does not use TLS has no certificate to show, so it is a usage
    // error like an unreadable one.
    if (!server || !server->tls) {
        io.err << "quillon-cli: trust takes the address of a server reached through TLS: "
                  "mbaps://HOST[:PORT], tcp+tls://HOST:PORT or rfc2217+tls://HOST:PORT ('"
               << Shown(url) << "' is none)\n";
        return kExitUsage;
    }
    // Parsed before the server is contacted, so a mistyped fingerprint ends as a usage error
    // without a connection. Empty from here on means that none was given.
    std::optional<std::string> fingerprint;
    if (typed) {
        fingerprint = ParseFingerprint(*typed);
        if (!fingerprint) {
            io.err << "quillon-cli: --fingerprint '" << Shown(*typed)
                   << "' is no SHA-256 fingerprint: give its 32 bytes in hexadecimal, with or "
                      "without colons, as 'openssl x509 -noout -fingerprint -sha256' prints "
                      "them\n";
            return kExitUsage;
        }
    }
    const ShownCertificate shown = CertificateOfServer(*server, true);
    // Without a certificate there is nothing to judge; a certificate with a bad verdict goes on,
    // since it must be shown before it can be accepted.
    if (!shown.certificate) {
        return Unreached(*server, shown, io);
    }
    const CertificateFacts& certificate = *shown.certificate;
    io.out << "The certificate of " << server->Url() << ":" << CertificateText(certificate) << '\n';
    if (const std::optional<ClientCertificateFacts> mine = ClientCertificateOf(CurrentTlsFiles())) {
        io.out << "Your client certificate: " << Shown(mine->subject)
               << (mine->role.empty() ? std::string() : ", role " + Shown(mine->role)) << '\n';
    }
    // Read before TrustServer runs, so both messages below speak of the pin as it was when the
    // command started.
    const std::optional<KnownServer> pin = PinOf(*server);
    if (shown.verdict == PortOpenError::None) {
        io.out << "It is trusted already"
               << (pin ? " (pinned to this address on " + pin->pinned + ")"
                       : std::string(" (signed by a trusted certificate authority)"))
               << ".\n";
        return kExitDone;
    }
    // This only warns and does not return: a changed certificate may still replace the pin, but it
    // has to pass the same checks and consent as a new one.
    if (shown.verdict == PortOpenError::TlsServerChanged && pin) {
        io.out << "WARNING: this is not the certificate pinned for " << server->Url() << " on "
               << pin->pinned << " (SHA-256 " << pin->sha256
               << ").\nSomeone may be between you and the server, or the server was given a new "
                  "certificate: accept the new one only if the site's administrator confirms its "
                  "fingerprint.\n";
    }
    // Comes before the consent step, so nobody is asked to accept a certificate whose fault a pin
    // cannot overcome. The verdict's general text is used when it has no detail of its own.
    if (!PinCanTrust(shown.verdict)) {
        io.err << "quillon-cli: this certificate cannot be trusted: "
               << Shown(shown.verdictDetail.empty() ? OpenErrorText(shown.verdict)
                                                    : shown.verdictDetail)
               << "; nothing trusted\n";
        return kExitRefused;
    }
    // Consent comes in one of two ways. A given fingerprint must equal the certificate's and then
    // replaces the question, which lets the command run unattended; without one, an interactive
    // terminal is required and the person must say yes.
    if (fingerprint) {
        if (*fingerprint != certificate.sha256) {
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
                              "you. Trust this certificate for this address? [y/N] ")) {
        io.err << "quillon-cli: nothing trusted\n";
        return kExitRefused;
    }
    const TrustOutcome outcome = TrustServer(*server, certificate);
    if (outcome.error != PortOpenError::None) {
        io.err << "quillon-cli: " << Shown(outcome.problem) << '\n';
        // A fault with the file is told apart from other failures, so a script can tell
        // certificates that could not be written (5) from a refusal (4).
        return outcome.fault != CheckedFileFault::None ? kExitFileError : kExitRefused;
    }
    io.out << "Trusted: " << server->Url() << " pinned to this certificate in "
           << KnownServersFile().string()
           << " (for this address only), and checked by a new connection\n";
    return kExitDone;
}

// TrustAuthorities reports failure as text, empty on success, and counts through the pointer what
// it added. A count of 0 is still a success: everything in the file was there before. 1 prints
// "authority", 2 prints "authorities".
int RunTrustAuthorities(const std::string& file, CliIo& io) {
    int added = 0;
    if (const std::string problem = TrustAuthorities(file, &added); !problem.empty()) {
        io.err << "quillon-cli: " << Shown(problem) << '\n';
        return kExitInputFile;
    }
    io.out << (added == 0 ? std::string("Every certificate authority of ") + Shown(file) +
                                " is trusted already.\n"
                          : "Trusted: " + std::to_string(added) + " certificate authorit" +
                                (added == 1 ? "y" : "ies") + " added to " +
                                CurrentTlsFiles().UserTrust().string() +
                                " (servers they sign are trusted by name)\n");
    return kExitDone;
}

class Trust final : public Command {
  public:
    const char* Name() const override { return "trust"; }
    const char* Summary() const override {
        return "Show a TLS server's certificate and, once accepted, trust it for that address; "
               "or trust a site's certificate authority";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 trusted (or trusted already), 1 the server not reached or no TLS "
               "there, 4 not accepted, another fingerprint given, or a certificate that cannot "
               "be trusted (expired, a weak key), 5 the trusted certificates not written, 6 the "
               "authorities' file unusable, 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        // The URL is optional to the parser because --ca takes its place; Run checks how many
        // there are.
        options.OptionalArguments("URL", urls,
                                  "the server: mbaps://HOST[:PORT], tcp+tls://HOST:PORT or "
                                  "rfc2217+tls://HOST:PORT");
        options.Text("--fingerprint", fingerprint,
                     "the certificate's SHA-256 fingerprint as the site's administrator gave it "
                     "(AB:CD:..., without colons, or OpenSSL's 'SHA256 Fingerprint=...'): trusts "
                     "without asking when it matches");
        options.Text("--ca", authorities,
                     "a PEM file of the site's certificate authorities, to trust every server "
                     "they sign for the names it holds (in place of URL)");
    }
    int Run(CliIo& io) override {
        // A URL or --fingerprint beside --ca fails this test and is then caught by the next one,
        // because authorities is set. Giving nothing at all ends there too, with zero URLs.
        if (authorities && urls.empty() && !fingerprint) {
            return RunTrustAuthorities(*authorities, io);
        }
        if (urls.size() != 1 || authorities) {
            io.err << "quillon-cli: trust takes either one server's URL (with --fingerprint, or "
                      "at a terminal) or --ca FILE\n";
            return kExitUsage;
        }
        return RunTrustServer(urls.front(), fingerprint, io);
    }

  private:
    // Declare binds these to the options and Run reads them, so Declare and the parsing must come
    // first.
    std::vector<std::string> urls;
    std::optional<std::string> fingerprint;
    std::optional<std::string> authorities;
};

}  // namespace

std::unique_ptr<Command> TrustCommand() {
    return std::make_unique<Trust>();
}
