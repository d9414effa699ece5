#pragma once

#include <string>
#include <vector>

// What a server's certificate says, as a technician checks it against what the site's
// administrator gave her.
struct CertificateFacts {
    std::string subject;
    std::string issuer;
    std::string notBefore;  // "2026-12-18 09:00:00 UTC"
    std::string notAfter;
    std::string sha256;              // "AB:CD:...", the certificate's SHA-256 fingerprint
    std::string pem;                 // the certificate itself, to be trusted
    std::vector<std::string> names;  // its subject alternative names (DNS names, addresses)

    bool operator==(const CertificateFacts&) const = default;
};
