/*
 * Converts between XCStringW and QString as UTF-16, passing the length both ways instead of
 * relying on a terminator.
 */
#pragma once

#include <QString>

#include "base/xc_string.h"

inline QString ToQString(const XCStringW& text) {
    return QString::fromUtf16(text.Data(), text.Length());
}

inline XCStringW FromQString(const QString& text) {
    return XCStringW(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                         static_cast<std::size_t>(text.size())));
}
