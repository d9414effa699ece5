#pragma once

#include <cstdio>
#include <string>

#include "base/xc_string.h"
#include "i18n/string_table.h"
#include "i18n/utf8.h"

// A text of the string table.
inline XCStringW TableText(unsigned id) {
    XCStringW text;
    LoadStcString(text, id);
    return text;
}

// UTF-8 text (a path, a technical detail in English) for a window.
inline XCStringW FromUtf8(const std::string& text) {
    XCStringW wide;
    Utf8ToUtf16(wide, text.c_str());
    return wide;
}

// A whole number held as a double, as the windows show it ("%.0f").
inline XCStringW WholeNumberText(double value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return WidenLatin1(buffer);
}
