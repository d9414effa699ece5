#pragma once

#include <string>
#include <string_view>

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as \xNN, so
// that a path or a device's text goes into JSON or onto a terminal whatever it holds.
std::string EscapeInvalidUtf8(std::string_view text);
