#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "device/certificate_facts.h"
#include "device/known_servers.h"
#include "device/port_open_error.h"
#include "device/server_address.h"
#include "device/tls_session.h"

// The certificate a TLS server shows: only the handshake is made and nothing is sent. `error` says
// why there is none (the server not reached, no TLS there). With `verify` the certificate is
// verified as a read verifies it, and `error` is that verdict: None when the server would be
// used, else why not; the certificate is shown either way. `verdict` is the verdict on the
// certificate alone (None when it is trusted here), whatever else the handshake came to.
struct ShownCertificate {
    PortOpenError error = PortOpenError::None;
    int errnoValue = 0;
    std::string detail;
    std::optional<CertificateFacts> certificate;
    PortOpenError verdict = PortOpenError::TlsFailed;
    std::string verdictDetail;
};
ShownCertificate CertificateOfServer(const ServerAddress& address, bool verify = false);

// Whether a person's acceptance can make a certificate with this verdict trusted: one nobody
// trusted, one made for another name, one that replaced a pinned one. Not an expired or weak one.
bool PinCanTrust(PortOpenError verdict);

// The pin of an address, when it has one.
std::optional<KnownServer> PinOf(const ServerAddress& address);

// What trusting a server came to.
struct TrustOutcome {
    PortOpenError error = PortOpenError::None;  // None: trusted, checked by a new handshake
    std::string problem;  // why not: the certificate's fault, or the file's, in words
    CheckedFileFault fault = CheckedFileFault::None;  // the known servers file's fault, if that
};

// Pins a certificate a person has seen and accepted to the address she asked for (in place of
// the address's earlier pin), then makes a handshake with the server as a read makes it; only
// when that trusts it is it trusted, else the earlier pin is put back and the outcome says why.
// A certificate that cannot be trusted however it is pinned (expired, a weak key) is refused
// before anything is written.
TrustOutcome TrustServer(const ServerAddress& address, const CertificateFacts& certificate);

// Adds the certificate authorities of a file to the user's trusted authorities (tls/ca.pem):
// every certificate in it must be a valid authority. Empty, or why not (nothing added then).
// `added` receives how many were new.
std::string TrustAuthorities(const std::filesystem::path& file, int* added = nullptr);

// The user's client certificate as plain values, for what is shown and recorded of it.
struct ClientCertificateFacts {
    std::string subject;
    std::string sha256;  // "AB:CD:..."
    std::string role;    // its Modbus/TCP Security role, or empty
};
// The user's client certificate, when there is one that may be used; `problem` receives why one
// that is there may not.
std::optional<ClientCertificateFacts> ClientCertificateOf(const TlsFiles& files,
                                                          std::string* problem = nullptr);

// The role a server refused, when that is what an exception answer means: a Modbus/TCP Security
// server (mbaps://) answering exception 1 to a client whose certificate carries a role refuses
// the request for that role. Empty otherwise.
std::string RefusedRole(const std::filesystem::path& port, int exceptionCode);
