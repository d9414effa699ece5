/*
 * Checks how default.xcfg is read, completed with defaults and saved. The fixture makes a
 * temporary folder the working directory, because the file is named by a relative path. Most tests
 * write a file, load it through an XmlDocument and compare both the returned settings and the
 * exact bytes left on disk. LoadMainWindowConfig may write the file as it loads, and
 * StoreConnectionSettings then works on the document that load filled, so the load comes first;
 * LoadDialogConfig is checked as a reader.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

class ConfigFile : public testing::Test {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
    }
    // Leaves the folder before the fixture's members are destroyed, so the working directory is
    // not one that is being removed, and relative paths in later tests still work.
    void TearDown() override { std::filesystem::current_path(previous); }

    TempFolder folder;
    std::filesystem::path previous;
};

}  // namespace

TEST_F(ConfigFile, FirstStartWritesTheDefaults) {
    XmlDocument document;
    const MainWindowConfig config = LoadMainWindowConfig(document);
    // With no file at all both port values are -1. A file that merely lacks portConfig gives 0 for
    // it, as the next test shows.
    EXPECT_EQ(config.port, -1);
    EXPECT_EQ(config.portConfig, -1);
    EXPECT_EQ(config.stNum, 0);
    EXPECT_EQ(config.productName.Str(), u"Quillon RS-485");
    // The default icon name is written to the file, but this load still returns an empty one; only
    // a later load picks it up.
    EXPECT_TRUE(config.iconFile.IsEmpty());
    EXPECT_EQ(ReadText("default.xcfg"),
              kDeclaration +
                  "<config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono>"
                  "</config>");

    // The arguments are station, line settings and port. The new elements are appended in that
    // order after the existing ones.
    StoreConnectionSettings(document, 1, 0, 3);
    EXPECT_EQ(ReadText("default.xcfg"),
              kDeclaration +
                  "<config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono>"
                  "<stNum>1</stNum><portConfig>0</portConfig><port>3</port></config>");
}

TEST_F(ConfigFile, MissingValuesGetTheirDefaults) {
    WriteText("default.xcfg", "<config><port>3</port></config>");
    XmlDocument document;
    const MainWindowConfig config = LoadMainWindowConfig(document);
    EXPECT_EQ(config.port, 3);
    EXPECT_EQ(config.portConfig, 0);
    EXPECT_EQ(config.stNum, 0);
    EXPECT_TRUE(config.iconFile.IsEmpty());
    // Defaults are added behind what the file already had, so the user's port stays first. Neither
    // portConfig nor stNum is written by a load.
    EXPECT_EQ(ReadText("default.xcfg"),
              kDeclaration +
                  "<config><port>3</port><productName>Quillon RS-485</productName>"
                  "<icono>Tarvel.ico</icono></config>");
    // The next start uses the stored icon name.
    XmlDocument next;
    EXPECT_EQ(LoadMainWindowConfig(next).iconFile.Str(), u"Tarvel.ico");
}

TEST_F(ConfigFile, StationPortAndLineSettingsAreStored) {
    XmlDocument document;
    LoadMainWindowConfig(document);
    struct Case {
        int station;
        int portConfig;
        int port;
        const char16_t* stNum;
        int readBack;
    };
    // Stations 0 and -4 are stored as empty text and read back as 0, while 255 is stored as its
    // digits. The port values are kept as given, -1 included.
    for (const Case& c :
         {Case{0, 2, 5, u"", 0}, Case{255, 8, 33, u"255", 255}, Case{-4, -1, -1, u"", 0}}) {
        StoreConnectionSettings(document, c.station, c.portConfig, c.port);
        // A fresh document makes sure the values come from the disk and not from the one just
        // changed.
        XmlDocument reread;
        const MainWindowConfig config = LoadMainWindowConfig(reread);
        EXPECT_EQ(reread.Root()->GetValue(u"stNum").Str(), c.stNum);
        EXPECT_EQ(config.stNum, c.readBack);
        EXPECT_EQ(config.portConfig, c.portConfig);
        EXPECT_EQ(config.port, c.port);
    }
    EXPECT_NE(ReadText("default.xcfg").find("<port>-1</port>"), std::string::npos);
}

TEST_F(ConfigFile, ProductNameAndIconFromTheFile) {
    WriteText("default.xcfg",
              "<config><productName>Test</productName><icono>missing.ico</icono></config>");
    XmlDocument document;
    const MainWindowConfig config = LoadMainWindowConfig(document);
    EXPECT_EQ(config.productName.Str(), u"Test");
    EXPECT_EQ(config.iconFile.Str(), u"missing.ico");
    // The dialogs must see the same name and icon as the main window.
    XmlDocument dialog;
    const DialogConfig dialogConfig = LoadDialogConfig(dialog);
    EXPECT_EQ(dialogConfig.productName.Str(), u"Test");
    EXPECT_EQ(dialogConfig.iconFile.Str(), u"missing.ico");

    // An element that is present but empty counts as missing for the product name.
    WriteText("default.xcfg", "<config><productName></productName></config>");
    XmlDocument emptyName;
    EXPECT_EQ(LoadMainWindowConfig(emptyName).productName.Str(), u"Quillon RS-485");
}

TEST_F(ConfigFile, UnusableFileIsKeptAsBadAndReplaced) {
    // An earlier copy is already there, so the test also shows that the newer damaged file takes
    // its place.
    WriteText("default.xcfg.bad", "an older damaged file");
    // The explicit length carries the string past its zero byte, where a plain literal would end.
    const std::string damaged("<config><port>3</port>\0<stNum>9</stNum></config>", 47);
    WriteText("default.xcfg", damaged);
    XmlDocument document;
    const MainWindowConfig config = LoadMainWindowConfig(document);
    EXPECT_EQ(config.port, -1);
    EXPECT_EQ(ReadText("default.xcfg"),
              kDeclaration +
                  "<config><productName>Quillon RS-485</productName><icono>Tarvel.ico</icono>"
                  "</config>");
    // The comparison covers the bytes after the zero too, so the copy has to be made from the raw
    // file, not from parsed text.
    EXPECT_EQ(ReadText("default.xcfg.bad"), damaged);

    // Above 1 MiB a settings file counts as unreadable, and is kept the same way.
    const std::string huge = "<config>" + std::string(kMaxConfigFileBytes, ' ') + "</config>";
    // The padding alone has the size of the limit, so the tags around it push the file over.
    WriteText("default.xcfg", huge);
    EXPECT_EQ(LoadMainWindowConfig(document).port, -1);
    EXPECT_EQ(ReadText("default.xcfg.bad"), huge);
}

// A damaged file marked read-only is left as it is, as any read-only settings file: the save
// fails. One behind a link the save follows keeps its copy beside the link's target, and the
// link stays.
TEST_F(ConfigFile, ADamagedFileKeepsItsCopyWhereverTheSaveMayGo) {
    const std::string damaged = "<config><port>3";
    WriteText("default.xcfg", damaged);
    // No write permission for anyone, the owner included.
    ASSERT_EQ(chmod("default.xcfg", 0444), 0);
    XmlDocument readOnly;
    EXPECT_EQ(LoadMainWindowConfig(readOnly).port, -1);
    EXPECT_EQ(ReadText("default.xcfg"), damaged);
    // Nothing was replaced, so no copy is needed either.
    EXPECT_FALSE(std::filesystem::exists("default.xcfg.bad"));
    // Clears the name for the link made below.
    std::filesystem::remove("default.xcfg");

    std::filesystem::create_directory("elsewhere");
    WriteText("elsewhere/settings.xml", damaged);
    std::filesystem::create_symlink("elsewhere/settings.xml", "default.xcfg");
    XmlDocument linked;
    EXPECT_EQ(LoadMainWindowConfig(linked).port, -1);
    EXPECT_TRUE(std::filesystem::is_symlink("default.xcfg"));
    // The copy takes the name of the link's target with .bad added, and lands in the target's
    // folder, not in the working directory.
    EXPECT_EQ(ReadText("elsewhere/settings.xml.bad"), damaged);
    EXPECT_NE(ReadText("elsewhere/settings.xml").find("<productName>"), std::string::npos);
}

TEST_F(ConfigFile, AFifoInPlaceOfTheFileNeitherHangsNorIsReplaced) {
    // Nobody writes to this FIFO, so a load that opened it and waited would never return.
    ASSERT_EQ(mkfifo("default.xcfg", 0600), 0);
    XmlDocument document;
    const MainWindowConfig config = LoadMainWindowConfig(document);
    EXPECT_EQ(config.port, -1);
    // The save has nowhere to go, but the call must still come back and leave the FIFO in place.
    StoreConnectionSettings(document, 5, 1, 3);
    struct stat info {};
    // lstat looks at the entry itself, so a link put in its place would not pass for the FIFO.
    ASSERT_EQ(lstat("default.xcfg", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(std::filesystem::exists("default.xcfg.bad"));
}

TEST_F(ConfigFile, DialogsSeeNothingWithoutAFile) {
    XmlDocument dialog;
    const DialogConfig config = LoadDialogConfig(dialog);
    EXPECT_TRUE(config.productName.IsEmpty());
    EXPECT_TRUE(config.iconFile.IsEmpty());
    // Unlike the main window's load, opening a dialog must not create the file.
    EXPECT_FALSE(std::filesystem::exists("default.xcfg"));
}

TEST_F(ConfigFile, IndentedFileLosesItsIndentationOnTheFirstSave) {
    WriteText("default.xcfg",
              "<config>\n  <productName>P</productName>\n  <icono>i.ico</icono>\n</config>");
    XmlDocument document;
    LoadMainWindowConfig(document);
    // The three runs of white space are not discarded: they end up joined behind the elements, as
    // one text of the root.
    EXPECT_EQ(ReadText("default.xcfg"),
              kDeclaration +
                  "<config><productName>P</productName><icono>i.ico</icono>\n  \n  \n</config>");
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit, so "12abc" is 12 and "abc" is 0. Values beyond int stop at its ends; the lowest is
// written as -2147483647 - 1 because 2147483648 does not fit an int. U+0663 is a digit in Unicode
// but not in ASCII, and counts as no number.
TEST(ConfigNumbers, ReadLikeTheCLibrary) {
    const std::pair<const char16_t*, int> cases[] = {
        {u"3", 3},
        {u"  -12", -12},
        {u"+7", 7},
        {u"12abc", 12},
        {u"abc", 0},
        {u"", 0},
        {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},
        {u"\u0663", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(ConfigNumber(XCStringW(text)), value);
    }
}
