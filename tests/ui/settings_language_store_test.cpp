/*
 * Checks the language store against the settings file on disk, under the configuration folder that
 * XDG_CONFIG_HOME names. SetUp removes the file, so a value left by one test cannot reach the
 * next.
 */
#include "ui/settings_language_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSettings>
#include <QStringList>

#include "tests/support/files.h"

namespace {

std::filesystem::path SettingsFile() {
    return std::filesystem::path(getenv("XDG_CONFIG_HOME")) / "Tarvel" / "QuillonRS485.conf";
}

class SettingsStore : public testing::Test {
  protected:
    void SetUp() override { std::filesystem::remove(SettingsFile()); }
    SettingsLanguageStore store;
};

}  // namespace

TEST_F(SettingsStore, WritesAndReadsTheIniFile) {
    EXPECT_FALSE(store.ReadLanguage().has_value());
    ASSERT_TRUE(store.Create());
    store.WriteLanguage(XCStringW(u"es"));
    EXPECT_NE(ReadText(SettingsFile()).find("Language=es"), std::string::npos);
    EXPECT_EQ(store.ReadLanguage(), XCStringW(u"es"));
}

TEST_F(SettingsStore, ValuesOfAnotherTypeAreNoLanguage) {
    {
        // The inner block ends this object before the store reads, and its destructor writes
        // pending changes out.
        QSettings settings("Tarvel", "QuillonRS485");
        settings.setValue("Language", QStringList{"es", "en"});
    }
    EXPECT_FALSE(store.ReadLanguage().has_value());
}

TEST_F(SettingsStore, HandWrittenValueIsUsedVerbatim) {
    // Nothing else in this test creates the folder, so writing the file needs this first.
    std::filesystem::create_directories(SettingsFile().parent_path());
    WriteText(SettingsFile(), "[General]\nLanguage=fr\n");
    EXPECT_EQ(store.ReadLanguage(), XCStringW(u"fr"));
}
