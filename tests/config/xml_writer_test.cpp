/*
 * Saves XmlDocument trees to real files in a scratch folder and checks the exact bytes, the
 * permissions, the created folders and what remains when a save is refused or killed. A test fills
 * a document by Parse or NewConfig, names the file with SetFileName, calls Save and then looks at
 * the disk. The fixture makes the scratch folder the current directory, which is state of the
 * whole process, so the file names in its tests are relative. MakeDirectories is also tested on
 * its own, with absolute paths.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "config/xml_document.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

// The old directory is remembered before the switch and restored in TearDown, which runs before
// the members are destroyed. So the process has left the scratch folder by the time its TempFolder
// object goes away.
class XmlSave : public testing::Test {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // Returns the raw bytes that a parse followed by a save leaves on disk. It uses EXPECT because
    // ASSERT cannot be used in a function that returns a value. Each call writes over the same
    // out.xml.
    std::string Saved(const char* xml) {
        XmlDocument document;
        EXPECT_TRUE(document.Parse(xml));
        document.SetFileName(XCStringW(u"out.xml"));
        EXPECT_TRUE(document.Save());
        return ReadText("out.xml");
    }

    TempFolder folder;
    std::filesystem::path previous;
};

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

}  // namespace

TEST_F(XmlSave, WritesCompactBytes) {
    const std::string port = Saved("<config><port>3</port></config>");
    EXPECT_EQ(port, kDeclaration + "<config><port>3</port></config>");
    // The declaration takes 55 bytes and the elements 31, which makes 86: no byte order mark, no
    // line break between the two and none at the end.
    EXPECT_EQ(port.size(), 86u);

    struct Case {
        const char* input;
        const char* output;
    };
    // What is written can differ from what was read. Children come before the element's joined
    // text, so "t<c/>" turns into "<c></c>t"; attributes come in name order; an empty element gets
    // a start and an end tag. Texts are escaped, quotes included, but attribute values are written
    // as they stand.
    const Case cases[] = {
        {"<e>a&lt;b &amp; &apos;c&apos;</e>", "<e>a&lt;b &amp; &apos;c&apos;</e>"},
        {"<e>line\nfeed\t&quot;&gt;</e>", "<e>line\nfeed\t&quot;&gt;</e>"},
        {"<e a=\"x&y\"/>", "<e a=\"x&y\"></e>"},
        {"<e b=\"2\" a=\"1\"></e>", "<e a=\"1\" b=\"2\"></e>"},
        {"<e></e>", "<e></e>"},
        {"<e/>", "<e></e>"},
        {"<e>t<c/></e>", "<e><c></c>t</e>"},
        {"<c>\n  <p>1</p>\n</c>", "<c><p>1</p>\n  \n</c>"},
        {"<e>\xC3\xA9\xF0\x9F\x98\x80</e>", "<e>\xC3\xA9\xF0\x9F\x98\x80</e>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Saved(c.input), kDeclaration + c.output) << c.input;
    }
}

TEST_F(XmlSave, WrittenFilesReadBack) {
    XmlDocument document;
    document.NewConfig();
    // The text holds characters that are escaped on writing and must be decoded again on loading.
    // The attribute below takes the other way: it is neither escaped nor decoded, so its bare "&"
    // comes back unchanged.
    document.Root()->SetValue(u"name", XCStringW(u"a<b & 'c' \"d\""));
    document.Root()->SetAttribute(u"v", u"x&y");
    document.SetFileName(XCStringW(u"out.xml"));
    ASSERT_TRUE(document.Save());
    // A second document does the reading, so the values can only come from the file.
    XmlDocument back;
    back.SetFileName(XCStringW(u"out.xml"));
    ASSERT_TRUE(back.LoadFile());
    EXPECT_EQ(back.Root()->GetValue(u"name").Str(), u"a<b & 'c' \"d\"");
    EXPECT_EQ(back.Root()->Attributes().at(XCStringW(u"v")).Str(), u"x&y");
}

TEST_F(XmlSave, ReadOnlyFilesAreLeftAsTheyWere) {
    WriteText("out.xml", "precious");
    chmod("out.xml", 0444);
    XmlDocument document;
    document.NewConfig();
    document.SetFileName(XCStringW(u"out.xml"));
    // The folder is still writable, and renaming a new file over a read-only one needs only that.
    // The refusal must therefore come from looking at the mode of the file itself.
    EXPECT_FALSE(document.Save());
    EXPECT_EQ(ReadText("out.xml"), "precious");
    // One entry in the folder means out.xml alone: the refused save left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(XmlSave, KeepsThePermissionsOfTheFile) {
    WriteText("out.xml", "old");
    chmod("out.xml", 0640);
    XmlDocument document;
    document.NewConfig();
    document.SetFileName(XCStringW(u"out.xml"));
    ASSERT_TRUE(document.Save());
    struct stat info {};
    stat("out.xml", &info);
    // The mask drops the file type bits that st_mode also carries. A newly created file would
    // normally get other permissions than 0640, so a save that replaces the file has to carry them
    // over.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(XmlSave, MissingFoldersAreCreated) {
    XmlDocument document;
    document.NewConfig();
    document.SetFileName(XCStringW(u"new/deeper/cfg.xml"));
    ASSERT_TRUE(document.Save());
    EXPECT_EQ(ReadText("new/deeper/cfg.xml"), kDeclaration + "<config></config>");

    // The folder exists but the file cannot be written: no second chance.
    std::filesystem::create_directory("blocked");
    // A folder stands where the file should go, so the parent exists and creating folders cannot
    // help.
    std::filesystem::create_directory("blocked/cfg.xml");
    document.SetFileName(XCStringW(u"blocked/cfg.xml"));
    EXPECT_FALSE(document.Save());
}

TEST_F(XmlSave, WhereNoNewFileCanBeMadeAWritableFileIsWrittenInPlace) {
    // A name at the length limit leaves no room for a temporary file beside it, as a folder the
    // user may not write leaves none.
    const std::string name(255, 'c');
    WriteText(name, "old");
    struct stat before {};
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<config><port>4</port></config>"));
    document.SetFileName(XCStringW(std::u16string(name.begin(), name.end())));
    ASSERT_TRUE(document.Save());
    EXPECT_EQ(ReadText(name), kDeclaration + "<config><port>4</port></config>");
    struct stat after {};
    ASSERT_EQ(stat(name.c_str(), &after), 0);
    // The same inode number shows that the old file was written into, not replaced by a new one
    // renamed over it.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(MakeDirectoriesTest, ResultOfTheLastAttempt) {
    TempFolder folder;
    const std::string base = folder.Path().string();
    // Widens the path byte by byte, which is right only for ASCII paths.
    const auto path = [&](const std::string& rest) {
        const std::string text = base + "/" + rest;
        return std::u16string(text.begin(), text.end());
    };
    // The part after the last slash is taken as a file name and not created. Without a slash there
    // is no folder to make, and the result is false. False also comes back when all folders exist
    // already, so a caller cannot read it as an error.
    EXPECT_FALSE(MakeDirectories(u"name-only.xml"));
    EXPECT_TRUE(MakeDirectories(path("a/b/file.xml").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "a" / "b"));
    // Everything exists already: the last attempt created nothing.
    EXPECT_FALSE(MakeDirectories(path("a/b/file.xml").c_str()));
}

TEST_F(XmlSave, KilledInTheMiddleOfSavesTheFileIsAlwaysWhole) {
    // Two documents large enough that a save takes a while; the file must always be one of them.
    const auto document = [](char16_t fill) {
        auto made = std::make_unique<XmlDocument>();
        made->NewConfig();
        for (int i = 0; i < 200; ++i) {
            made->Root()->AddChild(u"entry")->SetText(XCStringW(std::u16string(500, fill)));
        }
        made->SetFileName(XCStringW(u"default.xcfg"));
        return made;
    };
    const auto first = document(u'a');
    const auto second = document(u'b');
    // Both documents save to the same name, so the reference bytes must be read after each save,
    // before the next one replaces them.
    ASSERT_TRUE(first->Save());
    const std::string firstBytes = ReadText("default.xcfg");
    ASSERT_TRUE(second->Save());
    const std::string secondBytes = ReadText("default.xcfg");

    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop by itself, so it cannot return into the test
            // framework and run the remaining tests a second time.
            for (;;) {
                first->Save();
                second->Save();
            }
        }
        // The wait runs from 3 to 9 ms and changes with each round, so the kill falls at different
        // points of a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + round % 7));
        kill(child, SIGKILL);
        // Waiting for the child to end makes sure that nothing is writing any more when the file
        // is read.
        waitpid(child, nullptr, 0);
        const std::string bytes = ReadText("default.xcfg");
        EXPECT_TRUE(bytes == firstBytes || bytes == secondBytes)
            << "round " << round << ": " << bytes.size() << " bytes";
    }
}
