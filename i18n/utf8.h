#pragma once

#include "base/xc_string.h"

// Decodes UTF-8 into `out` (emptied first), leniently: stray continuation bytes and broken
// sequences are dropped, never reported, and no check is made for overlong forms or surrogates.
// Decoding ends at the first zero byte.
void Utf8ToUtf16(XCStringW& out, const char* bytes);
// The same for a counted run of bytes; a sequence cut off by the end of the count is dropped.
void Utf8ToUtf16(XCStringW& out, const char* bytes, int count);
