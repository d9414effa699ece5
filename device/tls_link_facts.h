#pragma once

#include <optional>
#include <string>

#include "device/certificate_facts.h"

// Who stood at either end of the last TLS link to a server: the server's certificate and the
// client certificate this program presented (none when the server asked for none). A write's
// record names them for the port it went through.
struct TlsLinkFacts {
    std::string serverSha256;  // "AB:CD:...", the server certificate's SHA-256 fingerprint
    std::optional<CertificateFacts> client;
};

// Keeps what the handshake with the server at `url` (ServerAddress::Url) showed, in place of
// what an earlier one did.
void NoteTlsLink(const std::string& url, TlsLinkFacts facts);

// What the last handshake with the server at `url` in this program showed; none before one.
std::optional<TlsLinkFacts> LastTlsLink(const std::string& url);
