#pragma once

#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as \xNN, so
// that a path or a device's text goes into JSON or onto a terminal whatever it holds.
std::string EscapeInvalidUtf8(std::string_view text);
