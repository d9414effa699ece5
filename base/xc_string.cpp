/*
 * Converts between bytes and 16-bit units one for one, without decoding UTF-8.
 */
#include "base/xc_string.h"

XCStringW WidenLatin1(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    // Where char is signed, skipping the unsigned step would turn byte E9 into FFE9 instead of
    // 00E9.
    for (const char byte : bytes) {
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
    }
    return XCStringW(std::u16string_view(wide));
}

std::string NarrowLowBytes(const XCStringW& text) {
    std::string narrow;
    narrow.reserve(static_cast<std::size_t>(text.Length()));
    for (const char16_t unit : text.Str()) {
        narrow.push_back(static_cast<char>(unit & 0xFF));
    }
    return narrow;
}
