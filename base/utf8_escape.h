#pragma once

#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at `at`, or 0 when none does (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// `text` with every byte that is not part of a well-formed UTF-8 sequence written as \xNN, so
// that a path or a device's text goes into JSON or onto a terminal whatever it holds.
std::string EscapeInvalidUtf8(std::string_view text);

// The one rule for text from outside (a device, a file, a server, an argument) on its way to a
// terminal: every control character (C0, DEL and the C1 controls U+0080 to U+009F) and every byte
// that is not well-formed UTF-8 is written as \xNN, byte by byte, so that nothing from outside can
// move the cursor, redraw or hide a line. `keep` names the controls left as they are ("\n\t" for
// the lines a program writes itself; none for a piece of text within a line).
std::string EscapeForTerminal(std::string_view text, std::string_view keep = {});
