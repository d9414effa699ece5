#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A server whose own certificate a person accepted, pinned to the address she asked for (as ssh
// pins a host's key): used for that address alone, whatever signed the certificate.
struct KnownServer {
    std::string url;     // "mbaps://10.0.0.5:802", as ServerAddress::Url writes it
    std::string sha256;  // the certificate's SHA-256 fingerprint, "AB:CD:..."
    std::string pinned;  // when: "2026-12-18 12:30:00 UTC"

    bool operator==(const KnownServer&) const = default;
};

// The known servers file: one server a line ("URL FINGERPRINT DATE TIME UTC"), comments after
// '#'. Lines that are no such entry are named by their place; the others are still read.
struct KnownServersText {
    std::vector<KnownServer> servers;
    std::vector<std::string> damaged;
};
KnownServersText ParseKnownServers(std::string_view text);
std::string WriteKnownServers(const std::vector<KnownServer>& servers);

struct ServerAddress;
// The address a pin is kept under: the URL with the host in lower case, as names are compared.
std::string PinnedUrl(const ServerAddress& address);

// The known servers file in the user's TLS folder.
std::filesystem::path KnownServersFile();

// The servers pinned in the user's file, and why the file (or a line of it) is not used.
KnownServersText ReadKnownServers();

// The pin of an address, when it has one.
std::optional<KnownServer> KnownServerOf(const std::vector<KnownServer>& servers,
                                         const std::string& url);

// Pins a certificate to an address, in place of the address's earlier pin; with no fingerprint,
// takes the address's pin away. Empty, or why the file could not be written.
std::string SetKnownServer(const std::string& url, const std::optional<KnownServer>& server);

// The current time as a pin's date.
std::string PinDateNow();
