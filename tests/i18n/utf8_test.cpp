/*
 * Checks the conversion from UTF-8 to UTF-16, both for zero-terminated input and for input with a
 * byte count. A table of cases covers valid sequences of one to four bytes and how malformed ones
 * are dropped, kept or replaced.
 */
#include "i18n/utf8.h"

#include <gtest/gtest.h>

#include <string>

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

class Utf8Decoding : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ZeroTerminated) {
    // Starts out filled, so a conversion that appended, or left the old text on empty input, would
    // fail.
    XCStringW out(u"previous");
    Utf8ToUtf16(out, GetParam().bytes.c_str());
    EXPECT_EQ(out.Str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8Decoding,
    testing::Values(Utf8Case{"Ascii", "Hi", u"Hi"}, Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},
                    Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"SurrogatePair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                    // A broken sequence is dropped with the byte that broke it.
                    Utf8Case{"BrokenSequence", "\xC3\x41\x42", u"B"},
                    Utf8Case{"LeadF8SkipsContinuations", "\xF8\x80\x80\x41", u"A"},
                    Utf8Case{"LoneContinuation", "\x80x", u"x"},
                    Utf8Case{"CutAtTheEnd", "ab\xC3", u"ab"},
                    Utf8Case{"OverlongKept", "\xC0\x80z", std::u16string(u"\0z", 2)},
                    Utf8Case{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD"},
                    Utf8Case{"Empty", "", u""}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

TEST(Utf8, CountedFormStopsAtItsCount) {
    XCStringW out;
    // The first five bytes are "caf" and the two-byte é; a count of 4 ends between those two
    // bytes, and the result must then lose the half character.
    const char bytes[] = "caf\xC3\xA9 au lait";
    Utf8ToUtf16(out, bytes, 5);
    EXPECT_EQ(out.Str(), u"caf\u00E9");
    // A sequence cut by the count is dropped.
    Utf8ToUtf16(out, bytes, 4);
    EXPECT_EQ(out.Str(), u"caf");
}
