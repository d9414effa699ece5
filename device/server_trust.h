#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

#include "device/known_servers.h"
#include "device/port_open_error.h"
#include "device/server_address.h"

struct TlsFiles;

// What is trusted for servers, read and checked for one handshake: certificate authorities (the
// site's and the user's), servers pinned to their addresses, and the single server certificates
// earlier versions' `trust` put among the authorities.
struct ServerTrust {
    std::vector<std::string> authorities;    // DER
    std::vector<std::string> singleServers;  // SHA-256 fingerprints
    std::vector<KnownServer> known;
    // Each file not used, or block of one not read, with what to do: said beside a refusal.
    std::vector<std::string> problems;
};
ServerTrust LoadServerTrust(const TlsFiles& files);

// The verdict on a server's certificate.
struct ServerVerdict {
    PortOpenError error = PortOpenError::None;
    std::string detail;
    // Accepted as an earlier version's single server certificate: to be pinned to the address.
    bool pinEarlierTrust = false;
};

// Judges the certificate a server showed, from the context OpenSSL verifies it in (its store
// holding the authorities, its parameters the name or address asked for): a pinned address by
// its pin alone; else the chain, validity and name by the authorities.
ServerVerdict JudgeServer(X509_STORE_CTX* context, const ServerTrust& trust,
                          const ServerAddress& address);

// Why a certificate cannot be used even when it is pinned: it expired, is not valid yet, or its
// key is too weak. None, or the error with its words in `detail`.
PortOpenError PinnedCertificateProblem(X509* certificate, std::string& detail);

// The names a certificate holds in its subject alternative names: DNS names and addresses.
std::vector<std::string> SubjectAltNames(X509* certificate);
