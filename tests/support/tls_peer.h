#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// A key and its certificate, as PEM text.
struct TestCertificate {
    std::string certificate;
    std::string key;
};

// A certificate for `name` (its common name, and its subject alternative name: an IP address
// or a DNS name), valid from `fromDays` to `toDays` days from now, signed by `issuer` (itself
// when none); an authority that may sign others when `authority`.
TestCertificate MakeCertificate(const std::string& name, int fromDays, int toDays,
                                const TestCertificate* issuer = nullptr, bool authority = false);

// Writes text to a file with this mode.
void WriteSecret(const std::filesystem::path& path, const std::string& text, unsigned mode);

// socat as a TLS server on a free loopback port in front of a plain TCP port (a Modbus TCP
// gateway, a serial device server): a peer nobody here wrote. It serves each connection in a
// process of its own until destroyed.
class TlsFront {
  public:
    // `server` is the certificate the front presents; with `clientAuthority` it requires a
    // client certificate that authority signed.
    TlsFront(int targetPort, const TestCertificate& server,
             const TestCertificate* clientAuthority = nullptr);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int Port() const { return port; }

  private:
    TempFolder folder;
    int port = 0;
    pid_t pid = -1;
};
