/*
 * Checks how the language of the program's texts is chosen, from a usable stored code or else from
 * the locale variables, and which string table is opened as a result. The fixture works in a
 * temporary folder, where Provide writes tables whose single text is their own language code, so
 * OpenLanguage can tell which one SelectLanguage opened. FakeStore shows what was stored and how
 * often. The working directory, the environment and the open table are shared by the whole
 * process, so the fixture sets up the first two before a test and its TearDown closes the table.
 */
#include "i18n/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/crc16.h"
#include "i18n/string_table.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

// A store whose contents and failures a test sets.
class FakeStore : public LanguageStore {
  public:
    std::optional<XCStringW> ReadLanguage() override { return stored; }
    bool Create() override { return creatable; }
    void WriteLanguage(const XCStringW& code) override {
        stored = code;
        // Counts a write of the same code too, which comparing the stored value alone would miss.
        ++writes;
    }

    std::optional<XCStringW> stored;
    bool creatable = true;
    int writes = 0;
};

// One text under id 2, so a test can tell which language's table is open.
std::vector<std::uint8_t> TableWithText(const std::string& text) {
    std::vector<std::uint8_t> bytes{0x00, 0x01, 0x00, 0x02, 0x00,
                                    0x00, 0x00, 0x0C, 0x00, static_cast<std::uint8_t>(text.size())};
    // The CRC covers only the ten header bytes, so it is taken before the text is appended. It
    // goes in high byte first, and the text then starts at byte 12 (10 + 2).
    Crc16Accumulator crc;
    crc.Update(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc.value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc.value));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

class LanguageSelectionTest : public testing::Test {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        // Provide writes to relative file names, so the tables land in the temporary folder only
        // after this change.
        std::filesystem::current_path(folder.Path());
        // Both variables outrank LANG, so one inherited from the calling shell would decide the
        // language instead.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "es_AR.UTF-8", 1);
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        TheStringTable().Close();
        unsetenv("LANG");
    }
    void Provide(const std::string& code) {
        WriteBytes(StringTableFileName(code), TableWithText(code));
    }
    std::string OpenLanguage() {
        XCStringW text;
        LoadStcString(text, 2);
        return NarrowLowBytes(text);
    }

    TempFolder folder;
    std::filesystem::path previous;
    FakeStore store;
};

}  // namespace

TEST(LanguageCodes, Table) {
    // 0x0A and 0x2C0A both give es: the low bits hold the primary language, and the region bits
    // above them make no difference.
    const std::pair<unsigned, const char*> cases[] = {
        {0x0A, "es"}, {0x2C0A, "es"}, {0x0409, "en"}, {0x0C, "fr"}, {0x12, "??"}, {0x17, "??"},
        {0x1A, "hr"}, {0x27, "lt"},   {0x28, "??"},   {0x00, "??"}, {0x1D, "??"}, {0x22, "uk"},
    };
    for (const auto& [id, code] : cases) {
        EXPECT_STREQ(LanguageCodeOf(id), code) << std::hex << id;
    }
}

TEST(LanguageCodes, UserLanguageFromTheLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        unsigned id;
    };
    // LC_ALL goes before LC_MESSAGES and that before LANG, but an empty value counts as unset: an
    // empty LC_ALL with LANG es gives 0x0A. No locale, C and POSIX mean English, 0x09; an unknown
    // language gives 0.
    const Case cases[] = {
        {nullptr, nullptr, "es_AR.UTF-8", 0x0A}, {nullptr, "fr_FR", "es_ES", 0x0C},
        {"de_DE.UTF-8", "fr_FR", "es_ES", 0x07}, {"", nullptr, "es", 0x0A},
        {nullptr, nullptr, nullptr, 0x09},       {nullptr, nullptr, "C", 0x09},
        {nullptr, nullptr, "POSIX", 0x09},       {nullptr, nullptr, "C.UTF-8", 0x09},
        {nullptr, nullptr, "ko_KR.UTF-8", 0x12}, {nullptr, nullptr, "xx_YY", 0x00},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> variables[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [name, value] : variables) {
            if (value == nullptr) {
                // Without this, a value from the previous case would remain and could outrank the
                // ones under test.
                unsetenv(name);
            } else {
                setenv(name, value, 1);
            }
        }
        EXPECT_EQ(UserDefaultLanguageId(), c.id) << (c.lang ? c.lang : "(unset)");
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST_F(LanguageSelectionTest, FirstStartStoresTheUsersLanguage) {
    Provide("es");
    Provide("en");
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::Selected);
    EXPECT_EQ(OpenLanguage(), "es");
    EXPECT_EQ(store.stored, XCStringW(u"es"));
}

TEST_F(LanguageSelectionTest, OtherUserLanguagesFallBackToEnglish) {
    Provide("es");
    Provide("en");
    Provide("fr");
    for (const char* locale : {"fr_FR.UTF-8", "ko_KR", "C"}) {
        // Otherwise the en stored in the first round would be used as it stands, and the later
        // locales would not be looked at.
        store.stored.reset();
        setenv("LANG", locale, 1);
        EXPECT_EQ(SelectLanguage(store), LanguageSelection::Selected) << locale;
        EXPECT_EQ(OpenLanguage(), "en") << locale;
        EXPECT_EQ(store.stored, XCStringW(u"en")) << locale;
    }
}

TEST_F(LanguageSelectionTest, StoredLanguageIsUsedVerbatimAndNotRewritten) {
    Provide("fr");
    // LANG still asks for Spanish and only the French table exists, so success can come only from
    // the stored code.
    store.stored = XCStringW(u"fr");
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::Selected);
    EXPECT_EQ(OpenLanguage(), "fr");
    EXPECT_EQ(store.writes, 0);
}

TEST_F(LanguageSelectionTest, StoredLanguageWithoutItsFileFailsWithoutFallback) {
    Provide("es");
    Provide("en");
    store.stored = XCStringW(u"fr");
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::NoStringTable);
    EXPECT_EQ(store.stored, XCStringW(u"fr"));
    EXPECT_EQ(store.writes, 0);
}

TEST_F(LanguageSelectionTest, UnusableStoredValuesCountAsNone) {
    Provide("es");
    // A low byte of '/' (U+012F) would put a path separator into the file name.
    const XCStringW values[] = {XCStringW(u""), XCStringW(std::u16string(32, u'e')),
                                XCStringW(u"../es"), XCStringW(u"\u012Fetc")};
    for (const XCStringW& value : values) {
        store.stored = value;
        EXPECT_EQ(SelectLanguage(store), LanguageSelection::Selected);
        EXPECT_EQ(store.stored, XCStringW(u"es"));
    }
    // 31 characters still count as a stored language.
    store.stored = XCStringW(std::u16string(31, u'e'));
    // The failure shows the value was used: had it counted as none, the Spanish table would have
    // been selected as above.
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::NoStringTable);
}

TEST_F(LanguageSelectionTest, MissingDefaultFileStoresNothing) {
    // The locale asks for Spanish. English serves users of other languages but does not replace a
    // missing Spanish table.
    Provide("en");
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::NoStringTable);
    EXPECT_FALSE(store.stored.has_value());
}

TEST_F(LanguageSelectionTest, StoreThatCannotBeCreatedIsReportedWithTheTableOpen) {
    Provide("es");
    store.creatable = false;
    EXPECT_EQ(SelectLanguage(store), LanguageSelection::StoreFailed);
    EXPECT_EQ(OpenLanguage(), "es");
    EXPECT_FALSE(store.stored.has_value());
}
