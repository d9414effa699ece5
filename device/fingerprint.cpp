/*
 * Checks typed text for a SHA-256 fingerprint and rewrites it as upper-case byte pairs joined by
 * colons. ParseFingerprint trims the text, drops one known label, picks the exact length to expect
 * and then checks each character by its index. Different spellings of one fingerprint thus become
 * equal strings.
 */
#include "device/fingerprint.h"

#include <cctype>

namespace {

constexpr std::size_t kSha256Bytes = 32;

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> ParseFingerprint(std::string_view typed) {
    std::string_view text = Trimmed(typed);
    for (const std::string_view prefix : {"sha256 fingerprint=", "sha2-256 fingerprint=",
                                          "sha-256 fingerprint=", "sha256:", "sha-256:"}) {
        if (StartsWithNoCase(text, prefix)) {
            // The label has to go before the search for colons, since "sha256:" contains one
            // itself.
            text = Trimmed(text.substr(prefix.size()));
            break;
        }
    }
    // Either every byte separated by a colon, or none.
    const bool colons = text.find(':') != std::string_view::npos;
    // 32 bytes take 32 * 3 - 1 = 95 characters with colons and 64 without.
    const std::size_t expected = colons ? kSha256Bytes * 3 - 1 : kSha256Bytes * 2;
    if (text.size() != expected) {
        return std::nullopt;
    }
    std::string canonical;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In the colon form, indexes 2, 5, 8 and so on must hold the separators.
        if (colons && i % 3 == 2) {
            if (c != ':') {
                return std::nullopt;
            }
            continue;
        }
        if (std::isxdigit(c) == 0) {
            return std::nullopt;
        }
        const bool byteStart = colons ? i % 3 == 0 : i % 2 == 0;
        if (byteStart && !canonical.empty()) {
            canonical.push_back(':');
        }
        canonical.push_back(static_cast<char>(std::toupper(c)));
    }
    return canonical;
}
