#pragma once

#include <openssl/asn1.h>
#include <openssl/types.h>

#include <string>
#include <string_view>
#include <vector>

// More certificates than this in a trust file are not read.
inline constexpr std::size_t kMaxTrustedCertificates = 1000;

// One certificate of a trust file.
struct TrustedCertificate {
    int line = 0;        // where its block begins
    std::string der;     // the certificate itself
    std::string sha256;  // "AB:CD:..."
    // Written by earlier versions' `trust` (a "# SUBJECT, SHA-256 FINGERPRINT" line above it): a
    // single server's own certificate, matched exactly, never an authority for others.
    bool singleServer = false;
};

// A trust file's certificates, and the blocks that could not be read, each named by its place
// ("line 12: a certificate that cannot be read"); the blocks after a damaged one are still read.
struct TrustText {
    std::vector<TrustedCertificate> certificates;
    std::vector<std::string> damaged;
};
TrustText ParseTrustText(std::string_view text);

// A certificate's SHA-256 fingerprint, "AB:CD:...".
std::string Sha256Of(X509* certificate);

// A certificate's time as the tools print it ("2027-01-31 12:00:00 UTC"), "?" when unreadable.
std::string CertificateTimeText(const ASN1_TIME* time);

// Whether a host is given as an IPv4 or IPv6 address rather than a name.
bool IsNumericAddress(const std::string& host);
