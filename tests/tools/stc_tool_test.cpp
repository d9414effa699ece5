/*
 * Runs the string table tool inside the test process and judges it by its exit code, its two
 * output streams and the files it leaves behind. Sources and damaged tables are written to a
 * temporary folder, go through compile, dump or check, and are compared with the exact text or a
 * telling part of the message. Some tables are also opened with XCStringTableFile, so the tool and
 * that reader are held to the same format and limits. The tests of the shipped tables read the
 * .stc files under QUILLON_BIN_DIR, which must be there before they run.
 */
#include "tools/stc/stc_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "i18n/string_table.h"
#include "i18n/window_text_ids.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/tools/cli_run.h"
#include "tools/stc/stc_file.h"

namespace {

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Calls the tool as a shell would, with the program name in front, so an empty list still gives a
// count of 1. The name goes in before any pointer is taken, because the insert moves the strings
// and c_str() pointers taken earlier would dangle. The array has no closing null pointer, so the
// count is its only bound.
ToolRun Stc(std::vector<std::string> args) {
    args.insert(args.begin(), "quillon-stc");
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunStcTool(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

class StcTool : public testing::Test {
  protected:
    // Only builds the path and creates nothing, so it also serves for files that must not exist.
    std::string PathOf(const char* name) { return (folder.Path() / name).string(); }

    // GoogleTest builds a new fixture for each test, so names such as src.txt and out.stc can
    // recur without one test seeing another's files.
    TempFolder folder;
};

}  // namespace

TEST_F(StcTool, CompileThenDumpGivesTheSourceBackInIdOrder) {
    // The ids come as 20, 3, 7, 1 and must leave as 1, 3, 7, 20. The comment and the blank line
    // are dropped, the CR before a line feed is part of the line ending, and id 7 keeps its empty
    // text.
    WriteText(
        PathOf("es.txt"),
        "# comment\n\n20\tSegundo\n3\tTab\\there\\nnew line \\\\ back\r\n7\t\n1\tCaf\xC3\xA9\n");
    const ToolRun compile = Stc({"compile", PathOf("es.txt"), PathOf("es.stc")});
    ASSERT_EQ(compile.code, 0) << compile.err;
    const ToolRun dump = Stc({"dump", PathOf("es.stc")});
    EXPECT_EQ(dump.code, 0);
    EXPECT_EQ(dump.out, "1\tCaf\xC3\xA9\n3\tTab\\there\\nnew line \\\\ back\n7\t\n20\tSegundo\n");

    // The dump shows escapes again, so only loading the text proves that the table holds a real
    // tab, a real line feed and a single backslash.
    XCStringTableFile table;
    ASSERT_TRUE(table.Open(PathOf("es.stc").c_str()));
    XCStringW text;
    ASSERT_TRUE(table.Load(text, 3));
    EXPECT_EQ(text.Str(), u"Tab\there\nnew line \\ back");
    EXPECT_EQ(Stc({"check", PathOf("es.stc")}).code, 0);
}

TEST_F(StcTool, SourceErrorsNameTheLineAndWriteNothing) {
    struct Case {
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {"1\tone\n1\tagain\n", "src.txt:2: id 1 appears twice"},
        {"1\tone\n\n65536\tbig\n", "src.txt:3: id 65536 is above 65535"},
        {"no tab here\n", "src.txt:1: expected an id"},
        {"x1\ttext\n", "src.txt:1: the id must be a decimal number"},
        {"1\tbad \\q escape\n", "src.txt:1: unknown escape \\q"},
        {"1\tends in \\\n", "src.txt:1: a backslash ends the line"},
        {"1\t" + std::string(65536, 'a') + "\n", "src.txt:1: the text of id 1 has 65536 bytes"},
        {"1\tends in CR\r\r\n", "src.txt:1: the text of id 1 holds a carriage return"},
        {std::string("1\tzero\0byte\n", 12), "src.txt:1: the text of id 1 holds a zero byte"},
    };
    // With content already in the output file, a failed compile that emptied or replaced it would
    // be noticed.
    WriteText(PathOf("out.stc"), "previous");
    for (const Case& c : cases) {
        WriteText(PathOf("src.txt"), c.source);
        const ToolRun run = Stc({"compile", PathOf("src.txt"), PathOf("out.stc")});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(PathOf("out.stc")), "previous");
    }
    // 65535 bytes still fit.
    WriteText(PathOf("src.txt"), "1\t" + std::string(65535, 'a') + "\n");
    EXPECT_EQ(Stc({"compile", PathOf("src.txt"), PathOf("out.stc")}).code, 0);
}

TEST_F(StcTool, CheckSaysWhatIsWrong) {
    WriteText(PathOf("src.txt"), "1\tHi\n2\tthere\n");
    ASSERT_EQ(Stc({"compile", PathOf("src.txt"), PathOf("t.stc")}).code, 0);
    std::string bytes = ReadText(PathOf("t.stc"));

    // A shortened file must be reported by what falls beyond its end, not by the check value, so
    // the two kinds of damage stay distinguishable.
    std::string truncated = bytes.substr(0, bytes.size() - 2);
    WriteText(PathOf("short.stc"), truncated);
    ToolRun run = Stc({"check", PathOf("short.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("lies outside the file"), std::string::npos) << run.err;

    std::string damaged = bytes;
    // Flips one bit and keeps the length, starting again from the intact bytes.
    damaged[3] ^= 0x01;
    WriteText(PathOf("bad.stc"), damaged);
    run = Stc({"check", PathOf("bad.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("check value"), std::string::npos) << run.err;

    run = Stc({"check", PathOf("missing.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "quillon-stc: " + PathOf("missing.stc") + ": no such file\n");
}

TEST_F(StcTool, UsageErrors) {
    // A wrong command line gives 64, apart from the 1 for a file that fails: here no command, an
    // unknown one, and compile without its second path.
    EXPECT_EQ(Stc({}).code, 64);
    EXPECT_EQ(Stc({"frobnicate"}).code, 64);
    EXPECT_EQ(Stc({"compile", "only-one"}).code, 64);
    const ToolRun help = Stc({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("compile"), std::string::npos);
}

TEST(ShippedStringTables, HoldEveryTextTheWindowsUseAndTheSameIds) {
    std::vector<std::vector<StcEntryBytes>> tables;
    for (const char* language : {"es", "en"}) {
        const std::string path =
            std::string(QUILLON_BIN_DIR) + "/QuillonRS-485." + language + ".stc";
        XCStringTableFile table;
        ASSERT_TRUE(table.Open(path.c_str())) << path;
        for (const unsigned id : kWindowTextIds) {
            XCStringW text;
            EXPECT_TRUE(table.Load(text, id)) << language << " id " << id;
            EXPECT_FALSE(text.IsEmpty()) << language << " id " << id;
        }
        std::string problem;
        tables.emplace_back();
        ASSERT_TRUE(ReadStcFile(path, tables.back(), problem)) << problem;
    }
    // The loop below indexes both tables by the size of the first, so a difference in size has to
    // end the test here.
    ASSERT_EQ(tables[0].size(), tables[1].size());
    for (std::size_t i = 0; i < tables[0].size(); ++i) {
        EXPECT_EQ(tables[0][i].id, tables[1][i].id);
    }
}

TEST_F(StcTool, FilesThatAreNotWhatTheySeemAreRefusedAndLeftAlone) {
    WriteText(PathOf("src.txt"), "1\tHola\n");
    // Opening a FIFO for reading normally waits for a writer, so a tool that did so would hang
    // here instead of failing.
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(PathOf("folder"));
    std::filesystem::create_symlink("/dev/null", PathOf("null-link"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"dump", "/dev/zero"}, "not a file"},
        {{"dump", PathOf("folder")}, "not a file"},
        {{"dump", PathOf("fifo")}, "not a file"},
        {{"check", PathOf("fifo")}, "not a file"},
        {{"compile", PathOf("fifo"), PathOf("out.stc")}, "not a file"},
        {{"compile", PathOf("src.txt"), PathOf("fifo")}, "nothing was written"},
        {{"compile", PathOf("src.txt"), PathOf("folder")}, "nothing was written"},
        {{"compile", PathOf("src.txt"), PathOf("null-link")}, "nothing was written"},
        {{"compile", PathOf("src.txt"), PathOf("src.txt")}, "is the source itself"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Stc(c.args);
        EXPECT_EQ(run.code, 1) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The program's name, then the path once, then what is wrong.
        EXPECT_EQ(run.err.rfind("quillon-stc: /", 0), 0u) << run.err;
        // The list includes the command word, so that too may appear at most once. Where source
        // and output are the same path, the message still may name it only once.
        for (const std::string& path : c.args) {
            EXPECT_LE(Count(run.err, path), 1u) << run.err;
        }
    }
    // The refused outputs must still be what they were: a FIFO replaced by a regular file, or a
    // write through the link that changed /dev/null, would show here.
    struct stat info {};
    ASSERT_EQ(stat(PathOf("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(ReadText(PathOf("src.txt")), "1\tHola\n");
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.stc")));

    // A table far larger than any real one is refused without reading it.
    { std::ofstream huge(PathOf("huge.stc")); }
    // Grows the empty file to one byte above the limit without the test writing that much data.
    std::filesystem::resize_file(PathOf("huge.stc"), kStcMaxFileBytes + 1);
    EXPECT_NE(Stc({"dump", PathOf("huge.stc")}).err.find("too large"), std::string::npos);
    XCStringTableFile table;
    EXPECT_FALSE(table.Open(PathOf("huge.stc").c_str()));
    EXPECT_FALSE(table.Open(PathOf("fifo").c_str()));
}

TEST_F(StcTool, SourcesThatWouldLoseTextsAreRefused) {
    // Windows-1252 "é" is no UTF-8: its letters would vanish at run time.
    WriteText(PathOf("latin1.txt"), "# texts\n1\tHola\n2\tCaf\xe9\n");
    ToolRun run = Stc({"compile", PathOf("latin1.txt"), PathOf("out.stc")});
    EXPECT_EQ(run.code, 1);
    // The first line takes bytes 0 to 7 and the second 8 to 14, so the third starts at 15. Its
    // digit, tab and "Caf" fill 15 to 19, which puts the bad byte at offset 20, the sixth column
    // counted from 1.
    EXPECT_EQ(run.err, "quillon-stc: " + PathOf("latin1.txt") +
                           ":3: not UTF-8 at byte offset 20 (column 6); save "
                           "the file as UTF-8\n");
    // A byte order mark at the start, as Windows editors write it, is no text.
    WriteText(PathOf("bom.txt"),
              "\xEF\xBB\xBF"
              "1\tHola\n");
    run = Stc({"compile", PathOf("bom.txt"), PathOf("bom.stc")});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Stc({"dump", PathOf("bom.stc")}).out, "1\tHola\n");
    // The count field has 16 bits: 65536 entries would read as an empty table.
    std::string all;
    // Each id is in range and appears once, so only the number of entries can be refused.
    for (int id = 0; id <= 65535; ++id) {
        all += std::to_string(id) + "\tx\n";
    }
    WriteText(PathOf("all.txt"), all);
    run = Stc({"compile", PathOf("all.txt"), PathOf("out.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("65536 entries; a table holds at most 65535"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(PathOf("out.stc")));
    // A table of other texts compiles, but check warns that the windows would show none.
    WriteText(PathOf("other.txt"), "500\tx\n");
    ASSERT_EQ(Stc({"compile", PathOf("other.txt"), PathOf("other.stc")}).code, 0);
    // The warning goes to the error stream but leaves the code at 0. The shipped English table
    // below is the counterpart, with nothing on that stream.
    run = Stc({"check", PathOf("other.stc")});
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.err.find("warning: none of the texts the windows show"), std::string::npos);
    EXPECT_EQ(Stc({"check", std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc"}).err, "");
}
