/*
 * Encodes UTF-16 as UTF-8 and translates the five predefined entities in both directions.
 * UnescapeXml works on UTF-16 and EscapeXml on UTF-8 bytes, so text to be written is encoded first
 * and escaped second. Each of the three functions replaces what `out` held.
 */
#include "config/xml_text.h"

#include <string_view>

namespace {

struct Entity {
    std::u16string_view reference;  // after the "&"
    char16_t character;
};

// No reference is the beginning of another, so the order of the entries does not matter. The
// semicolon belongs to the match: "&lt" without it stays plain text.
constexpr Entity kEntities[] = {
    {u"lt;", u'<'}, {u"gt;", u'>'}, {u"amp;", u'&'}, {u"apos;", u'\''}, {u"quot;", u'"'},
};

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The ranges pick one to four bytes, each later byte carrying six bits. U+00E9 takes the second
// branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void AppendUtf8(XCStringA& out, char32_t value) {
    if (value <= 0x7F) {
        out.Append(static_cast<char>(value));
    } else if (value <= 0x7FF) {
        out.Append(static_cast<char>(0xC0 | value >> 6));
        out.Append(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value <= 0xFFFF) {
        out.Append(static_cast<char>(0xE0 | value >> 12));
        out.Append(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
        out.Append(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.Append(static_cast<char>(0xF0 | value >> 18));
        out.Append(static_cast<char>(0x80 | (value >> 12 & 0x3F)));
        out.Append(static_cast<char>(0x80 | (value >> 6 & 0x3F)));
        out.Append(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

}  // namespace

void Utf16ToUtf8(XCStringA& out, const char16_t* text) {
    out.Clear();
    for (const char16_t* at = text; *at != 0; ++at) {
        const char16_t unit = *at;
        if (IsHighSurrogate(unit)) {
            // Reading at[1] stays inside the string, as it is at worst the terminating zero. The
            // pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (IsLowSurrogate(at[1])) {
                AppendUtf8(
                    out, 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (at[1] - 0xDC00));
                ++at;
            }
            continue;
        }
        if (IsLowSurrogate(unit)) {
            continue;
        }
        AppendUtf8(out, unit);
    }
}

void UnescapeXml(XCStringW& out, const XCStringW& text) {
    const std::u16string_view input = text.AsView();
    // Built apart from `out`, so that `out` and `text` may be the same string.
    XCStringW result;
    result.SetReserveMode(out.GetReserveMode());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == u'&') {
            const std::u16string_view after = input.substr(i + 1);
            const Entity* found = nullptr;
            for (const Entity& entity : kEntities) {
                if (after.starts_with(entity.reference)) {
                    found = &entity;
                    break;
                }
            }
            if (found != nullptr) {
                result.Append(found->character);
                // Moves to the reference's semicolon, and the loop's step passes it. Decoded
                // characters are not looked at again, so "&amp;lt;" becomes "&lt;" and not "<".
                i += found->reference.size();
                continue;
            }
        }
        result.Append(input[i]);
    }
    out.Assign(result.AsView());
}

void EscapeXml(XCStringA& out, const XCStringA& bytes) {
    // Emptied before `bytes` is read, so the two must be different strings.
    out.Clear();
    // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above and cannot equal one of the five.
    for (const char c : bytes.AsView()) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.Append(c);
        }
    }
}
