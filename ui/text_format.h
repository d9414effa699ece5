#pragma once

#include <cstdio>

#include "base/xc_string.h"

// A whole number held as a double, as the windows show it ("%.0f").
inline XCStringW WholeNumberText(double value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return WidenLatin1(buffer);
}
