/*
 * Pins down the string class on small inputs: substrings, searching, trimming, ordering, growth,
 * copying and conversion between narrow and wide text. Expected values are written out in full,
 * with positions and lengths counted in units from 0.
 */
#include "base/xc_string.h"

#include <gtest/gtest.h>

TEST(XCString, SubstringAssignment) {
    const XCStringW source(u"Quillon");
    struct Case {
        int start;
        int count;
        const char16_t* expected;
    };
    // "Quillon" has seven units. Start 4 with count 100 is cut to the three that remain; starts 7
    // and 50 lie at or past the end and give an empty string.
    for (const Case& c : {Case{0, 3, u"Qui"}, Case{4, 100, u"lon"}, Case{7, 1, u""},
                          Case{50, 2, u""}, Case{2, 0, u""}}) {
        // Starts with other text, so an empty result also shows that the old content was replaced.
        XCStringW part(u"old");
        part.AssignSubstring(source, c.start, c.count);
        EXPECT_EQ(part, XCStringW(c.expected)) << c.start << "," << c.count;
    }
}

TEST(XCString, FindEndsWithAndTrim) {
    XCStringW text(u" \t config.xcfg \n");
    EXPECT_EQ(text.Find(u"config"), 3);
    EXPECT_EQ(text.Find(u"missing"), -1);
    text.Trim();
    EXPECT_EQ(text, XCStringW(u"config.xcfg"));
    EXPECT_TRUE(text.EndsWith(u".xcfg"));
    // The suffix is longer than the text, so it cannot match even though it begins with it.
    EXPECT_FALSE(text.EndsWith(u"config.xcfg.bak"));
    XCStringW blank(u"   ");
    blank.Trim();
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(XCString, ComparisonIsOrdinalByUnsignedUnits) {
    // Units above 0x7FFF (and bytes above 0x7F) sort after ASCII.
    EXPECT_LT(XCStringW(u"Z"), XCStringW(u"\u00E9"));
    // As signed 16-bit numbers 0xFFFF would be -1 and sort first.
    EXPECT_LT(XCStringW(u"\u7FFF"), XCStringW(u"\uFFFF"));
    EXPECT_LT(XCStringA("z"), XCStringA("\xC3\xA9"));
    EXPECT_LT(XCStringW(u"ab"), XCStringW(u"abc"));
    EXPECT_EQ(XCStringW(u"abc").Compare(u"abc"), 0);
    EXPECT_GT(XCStringW(u"b").Compare(u"abc"), 0);
}

TEST(XCString, ReserveModeSetsSpareCapacityOnGrowth) {
    const std::pair<ReserveMode, int> cases[] = {
        {ReserveMode::None, 0}, {ReserveMode::Small, 255}, {ReserveMode::Large, 65535}};
    for (const auto& [mode, spare] : cases) {
        XCStringA text;
        text.SetReserveMode(mode);
        text.Append(std::string(100, 'x'));
        // With Small, 100 characters need room for at least 355.
        EXPECT_GE(text.Capacity(), 100 + spare);
        const int capacity = text.Capacity();
        if (spare > 0) {
            // Appends within the spare room keep the storage.
            text.Append("abc");
            EXPECT_EQ(text.Capacity(), capacity);
        }
        EXPECT_EQ(text.Length(), spare > 0 ? 103 : 100);
    }
}

TEST(XCString, CopiesAreIndependent) {
    XCStringW a(u"one");
    XCStringW b = a;
    // Would change both strings if the copy shared its storage with the original.
    b.Append(u'!');
    EXPECT_EQ(a, XCStringW(u"one"));
    EXPECT_EQ(b, XCStringW(u"one!"));
}

TEST(XCString, LowByteNarrowingAndLatin1Widening) {
    // U+012F keeps only its low byte 0x2F, which is a slash.
    EXPECT_EQ(NarrowLowBytes(XCStringW(u"es\u012F")), std::string("es/"));
    EXPECT_EQ(WidenLatin1("caf\xE9"), XCStringW(u"caf\u00E9"));
}
