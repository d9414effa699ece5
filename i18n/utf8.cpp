/*
 * Turns UTF-8 bytes into the UTF-16 units of an XCStringW. Both public overloads run the same
 * Decode loop and differ only in its limit: a byte count, or LONG_MAX so that the zero byte ends
 * the run. Decode gathers one sequence at a time and hands its finished value to AppendCodePoint,
 * which writes one unit, a surrogate pair or the replacement character.
 */
#include "i18n/utf8.h"

#include <climits>

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

void AppendCodePoint(XCStringW& out, unsigned long value) {
    if (value <= 0xFFFF) {
        out.Append(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
        // U+1F600 gives offset 0xF600: the upper bits 0x3D make the unit D83D, the lower ten bits
        // 0x200 make DE00.
        const unsigned long offset = value - 0x10000;
        out.Append(static_cast<char16_t>(0xD800 + (offset >> 10)));
        out.Append(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
        // Leads F5 to F7 (or F4 90 and above) decode beyond Unicode; UTF-16 cannot carry them.
        out.Append(kReplacementCharacter);
    }
}

void Decode(XCStringW& out, const unsigned char* bytes, long count) {
    out.Clear();
    long at = 0;
    // The count is tested before the byte is read, so nothing at or past the limit is touched.
    const auto atEnd = [&] { return at >= count || bytes[at] == 0; };
    while (!atEnd()) {
        const unsigned char lead = bytes[at++];
        if (lead < 0x80) {
            out.Append(static_cast<char16_t>(lead));
            continue;
        }
        if (lead < 0xC0) {
            continue;  // continuation byte without a lead
        }
        if (lead >= 0xF8) {
            while (!atEnd() && IsContinuation(bytes[at])) {
                ++at;
            }
            continue;
        }
        int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // The mask keeps the payload bits of the lead. E2 82 AC starts with 2, then becomes 2 * 64
        // + 2 = 130, then 130 * 64 + 44 = 0x20AC.
        unsigned long value = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
        bool complete = true;
        while (following-- > 0) {
            if (atEnd()) {
                return;  // the text ends inside the sequence
            }
            const unsigned char next = bytes[at++];
            if (!IsContinuation(next)) {
                complete = false;  // dropped together with the sequence begun so far
                break;
            }
            value = value * 64 + (next & 0x3F);
        }
        if (complete) {
            AppendCodePoint(out, value);
        }
    }
}

}  // namespace

void Utf8ToUtf16(XCStringW& out, const char* bytes) {
    Decode(out, reinterpret_cast<const unsigned char*>(bytes), LONG_MAX);
}

void Utf8ToUtf16(XCStringW& out, const char* bytes, int count) {
    Decode(out, reinterpret_cast<const unsigned char*>(bytes), count);
}
