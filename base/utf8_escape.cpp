/*
 * Goes through text one UTF-8 sequence at a time and writes the unwanted bytes as \xNN. Both
 * escape functions ask Utf8SequenceLength at each position and move on by its answer, or by a
 * single byte when it is 0, so one bad byte does not hide the valid text after it.
 * EscapeForTerminal also tests each valid sequence with IsControl.
 */
#include "base/utf8_escape.h"

#include <cstdio>

// `at` must be below text.size(), as the lead byte is read without a check.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // These bound the second byte, the only one whose range depends on the lead. ED A0 80 would
    // encode the surrogate U+D800; after ED the upper bound is 9F, so A0 is refused.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first so that no read passes the end; a sequence cut off there counts
    // as malformed.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
    for (const char byte : bytes) {
        // Room for the backslash, the x, two digits and the terminating zero.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
        out += escaped;
    }
}

bool IsControl(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    // U+0080 to U+009F: C2 80 to C2 9F.
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        const std::string_view sequence = text.substr(at, length == 0 ? 1 : length);
        // `keep` is consulted for one-byte controls only, so the two-byte control C2 9B becomes
        // \xC2\x9B whatever `keep` holds.
        if (length == 0 || (IsControl(sequence) &&
                            (length != 1 || keep.find(text[at]) == std::string_view::npos))) {
            AppendEscaped(out, sequence);
        } else {
            out.append(sequence);
        }
        at += sequence.size();
    }
    return out;
}

std::string EscapeInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escaped;
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}
