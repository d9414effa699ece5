#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/serial_server.h"
#include "tests/support/temp_folder.h"

// A key and its certificate, as PEM text.
struct TestCertificate {
    std::string certificate;
    std::string key;
};

// A certificate for `name` (its common name, and its subject alternative name: an IP address
// or a DNS name), valid from `fromDays` to `toDays` days from now, signed by `issuer` (itself
// when none); an authority that may sign others when `authority`.
// `shape` makes the kinds found in the field besides: a name in the common name alone, a key of
// 1024-bit RSA, a client's with the Modbus/TCP Security role "Operator".
enum class CertificateShape { Usual, CommonNameOnly, WeakRsa, OperatorRole };
TestCertificate MakeCertificate(const std::string& name, int fromDays, int toDays,
                                const TestCertificate* issuer = nullptr, bool authority = false,
                                CertificateShape shape = CertificateShape::Usual);

// Writes text to a file with this mode.
void WriteSecret(const std::filesystem::path& path, const std::string& text, unsigned mode);

// Makes `mine` the user's client certificate: client.pem and client.key (mode 600) in the user's
// TLS folder.
void UseClientCertificate(const TestCertificate& mine);

// A TLS server in front of a plain TCP port (a Modbus TCP gateway, a serial device server) on a
// free loopback port: a peer nobody here wrote. socat serves each connection in a process of its
// own; stunnel keeps its TLS set up and serves them all. It serves until destroyed.
class TlsFront {
  public:
    enum class Program { Socat, Stunnel };

    // `server` is the certificate the front presents; with `clientAuthority` it requires a
    // client certificate that authority signed.
    TlsFront(int targetPort, const TestCertificate& server,
             const TestCertificate* clientAuthority = nullptr, Program program = Program::Socat);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int Port() const { return port; }

  private:
    TempFolder folder;
    int port = 0;
    pid_t pid = -1;
};

// `openssl s_server` on a free loopback port, presenting `server`: it makes the handshake and
// passes nothing on, one client after another, until destroyed.
class OpenSslServer {
  public:
    // `options` go to s_server as they are (`-tls1_1`, say); `port` 0 takes a free one.
    explicit OpenSslServer(const TestCertificate& server, std::vector<std::string> options = {},
                           int port = 0);
    ~OpenSslServer();
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    int Port() const { return port; }

  private:
    TempFolder folder;
    int port = 0;
    pid_t pid = -1;
};

// What a hostile TLS server does once it has read the client's hello.
enum class TlsHostility {
    EndlessCertificateChain,  // a valid server hello, then a certificate message without end
    CloseMidRecord,           // the first part of a record, then the connection closed
    StallMidHandshake,        // a valid server hello, then nothing
};

// Plays a hostile TLS server to the first client on the listener until it leaves, for up to
// 8 s, then stops by itself.
std::thread ServeHostileTls(const LoopbackListener& listener, TlsHostility hostility);
