#pragma once

#include <optional>
#include <string>

#include "device/certificate_facts.h"
#include "device/port_open_error.h"
#include "device/server_address.h"
#include "device/tls_session.h"

// The certificate a TLS server shows: only the handshake is made and nothing is sent. `error` says
// why there is none (the server not reached, no TLS there). With `verify` the certificate is
// verified as a read verifies it, and `error` is that verdict: None when the server would be
// used, else why not; the certificate is shown either way.
struct ShownCertificate {
    PortOpenError error = PortOpenError::None;
    int errnoValue = 0;
    std::string detail;
    std::optional<CertificateFacts> certificate;
};
ShownCertificate CertificateOfServer(const ServerAddress& address, bool verify = false);

// Whether the user's or the site's trusted certificates hold this one.
bool IsTrusted(const CertificateFacts& certificate);

// Adds a certificate a person has seen and accepted to the user's trusted certificates (tls/ca.pem
// in the user's configuration folder, the folder the user's alone): empty, or why not.
// `fault`, when given, receives what is wrong with the trust file when that is why.
std::string TrustCertificate(const CertificateFacts& certificate, TrustFileFault* fault = nullptr);

// Whether a fingerprint as a person copies it ("ab:cd...", "ABCD...") is the certificate's.
bool FingerprintMatches(const CertificateFacts& certificate, const std::string& typed);
