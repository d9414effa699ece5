#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The translators' source form of a string table: UTF-8 text, one entry a line, a decimal id, one
// TAB and the text with the escapes \n, \t and \\. Empty lines and lines starting with # are
// ignored.

struct StcSource {
    std::map<std::uint16_t, std::string> texts;  // by id, so always in id order
};

struct StcSourceError {
    int line = 0;  // 1-based; 0 when no line is concerned
    std::string message;
};

// Parses a whole source; on failure `error` says which line and why, and the result is empty.
bool ParseStcSource(std::string_view text, StcSource& source, StcSourceError& error);

// Writes one entry in source form: "id<TAB>escaped text\n".
std::string FormatStcLine(std::uint16_t id, std::string_view text);

inline constexpr std::size_t kMaxStcTextBytes = 65535;
inline constexpr unsigned long kMaxStcId = 65535;
inline constexpr std::size_t kMaxStcEntries = 65535;
