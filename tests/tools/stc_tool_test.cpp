#include "tools/stc/stc_tool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "i18n/string_table.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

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
    std::string PathOf(const char* name) { return (folder.Path() / name).string(); }

    TempFolder folder;
};

}  // namespace

TEST_F(StcTool, CompileThenDumpGivesTheSourceBackInIdOrder) {
    WriteText(
        PathOf("es.txt"),
        "# comment\n\n20\tSegundo\n3\tTab\\there\\nnew line \\\\ back\r\n7\t\n1\tCaf\xC3\xA9\n");
    const ToolRun compile = Stc({"compile", PathOf("es.txt"), PathOf("es.stc")});
    ASSERT_EQ(compile.code, 0) << compile.err;
    const ToolRun dump = Stc({"dump", PathOf("es.stc")});
    EXPECT_EQ(dump.code, 0);
    EXPECT_EQ(dump.out, "1\tCaf\xC3\xA9\n3\tTab\\there\\nnew line \\\\ back\n7\t\n20\tSegundo\n");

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

    std::string truncated = bytes.substr(0, bytes.size() - 2);
    WriteText(PathOf("short.stc"), truncated);
    ToolRun run = Stc({"check", PathOf("short.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("lies outside the file"), std::string::npos) << run.err;

    std::string damaged = bytes;
    damaged[3] ^= 0x01;
    WriteText(PathOf("bad.stc"), damaged);
    run = Stc({"check", PathOf("bad.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("check value"), std::string::npos) << run.err;

    run = Stc({"check", PathOf("missing.stc")});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

TEST_F(StcTool, UsageErrors) {
    EXPECT_EQ(Stc({}).code, 64);
    EXPECT_EQ(Stc({"frobnicate"}).code, 64);
    EXPECT_EQ(Stc({"compile", "only-one"}).code, 64);
    const ToolRun help = Stc({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("compile"), std::string::npos);
}

TEST(ShippedStringTables, HoldEveryTextTheWindowsUse) {
    for (const char* language : {"es", "en"}) {
        const std::string path =
            std::string(QUILLON_BIN_DIR) + "/QuillonRS-485." + language + ".stc";
        XCStringTableFile table;
        ASSERT_TRUE(table.Open(path.c_str())) << path;
        for (unsigned id = 1; id <= 47; ++id) {
            if (id == 18 || id == 31) {
                continue;  // no window asks for these
            }
            XCStringW text;
            EXPECT_TRUE(table.Load(text, id)) << language << " id " << id;
            EXPECT_FALSE(text.IsEmpty()) << language << " id " << id;
        }
    }
}
