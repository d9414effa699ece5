#pragma once

#include "base/xc_string.h"

// Encodes UTF-16 as UTF-8 into `out` (emptied first), up to the terminating zero. Surrogate
// pairs become one code point; a surrogate without its partner is dropped.
void Utf16ToUtf8(XCStringA& out, const char16_t* text);

// Decodes the five predefined entity references; numeric references stay as written.
void UnescapeXml(XCStringW& out, const XCStringW& text);

// Replaces the five characters that XML reserves with their entity references, on UTF-8 bytes.
void EscapeXml(XCStringA& out, const XCStringA& bytes);
