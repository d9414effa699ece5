#pragma once

#include <optional>
#include <string>
#include <string_view>

// A SHA-256 fingerprint in the forms administrators paste: "AB:CD:...", the same without colons,
// in lower case, or as OpenSSL prints it ("SHA256 Fingerprint=AB:CD:..."). The fingerprint in
// the one form this program writes ("AB:CD:...", 32 bytes), or none when the text is no SHA-256
// fingerprint.
std::optional<std::string> ParseFingerprint(std::string_view typed);
