#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_calls.h"
#include "base/output_file.h"
#include "base/read_file.h"
#include "base/rotating_log.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace fs = std::filesystem;

namespace {

class FileRules : public testing::Test {
  protected:
    std::string PathOf(const char* name) { return (folder.Path() / name).string(); }
    static bool IsRoot() { return geteuid() == 0; }

    TempFolder folder;
};

// The calls a replacement makes, in order: "fsync file", "rename", "fsync folder".
std::vector<std::string> calls;

// Stands in for fsync. The descriptor alone does not tell what is being flushed, so fstat sorts
// folders from files; the real call still runs and its result is passed on.
int RecordFsync(int fd) {
    struct stat info {};
    fstat(fd, &info);
    calls.push_back(S_ISDIR(info.st_mode) ? "fsync folder" : "fsync file");
    return ::fsync(fd);
}

int RecordRename(const char* from, const char* to) {
    calls.push_back("rename");
    return ::rename(from, to);
}

}  // namespace

TEST_F(FileRules, OnlyRegularFilesAreReplaced) {
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    fs::create_directory(PathOf("folder"));
    fs::create_symlink("/dev/null", PathOf("null-link"));
    // As /dev/stdout is when standard output is a pipe: the link's target is no path at all.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipeEnds[1]), PathOf("pipe-link"));
    for (const char* name : {"fifo", "folder", "null-link", "pipe-link"}) {
        // The result must be NotRegular for the two links as well, so the decision rests on what a
        // link leads to and not on the link itself.
        EXPECT_EQ(ReplaceFile(PathOf(name), "x"), ReplaceResult::NotRegular) << name;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_TRUE(fs::is_symlink(PathOf("pipe-link")));
    EXPECT_TRUE(fs::is_fifo(PathOf("fifo")));
    EXPECT_TRUE(fs::is_empty(PathOf("folder")));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A refusal must not leave a temporary file beside the target.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(FileRules, LinksAreFollowedOnlyWhenTheyAreSafe) {
    WriteText(PathOf("mine"), "old");
    fs::create_symlink(PathOf("mine"), PathOf("link"));
    ASSERT_EQ(ReplaceFile(PathOf("link"), "new"), ReplaceResult::Replaced);
    // The new bytes went into the link's target; a rename onto the link's own name would have
    // turned it into a plain file.
    EXPECT_TRUE(fs::is_symlink(PathOf("link")));
    EXPECT_EQ(ReadText(PathOf("mine")), "new");
    // An ordinary user's own link into a file of root's (or of anyone else): never followed.
    if (IsRoot()) {
        // The ordinary user has to create a link in this folder, which belongs to root here.
        fs::permissions(folder.Path(), fs::perms(0777));
        const std::string link = PathOf("to-roots");
        // 2 means the link could not be made, 1 that ReplaceFile gave another result, so a broken
        // setup is not mistaken for a broken rule.
        const int refused = RunAsOrdinaryUser([&] {
            if (symlink(PathOf("mine").c_str(), link.c_str()) != 0) {
                return 2;
            }
            return ReplaceFile(link, "user's") == ReplaceResult::UnsafeLink ? 0 : 1;
        });
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(ReadText(PathOf("mine")), "new");
        fs::permissions(folder.Path(), fs::perms(0700));
    }
    // The checks above have already run for an ordinary user; only the rest is skipped.
    if (!IsRoot()) {
        GTEST_SKIP() << "links of another user need root to make";
    }
    // A link another user planted, to a file of this user: never followed.
    fs::create_symlink(PathOf("mine"), PathOf("planted"));
    // lchown changes the owner of the link itself; chown would follow it and give away the target,
    // and the case would no longer be a foreign link to one's own file.
    ASSERT_EQ(lchown(PathOf("planted").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ReplaceFile(PathOf("planted"), "evil"), ReplaceResult::UnsafeLink);
    EXPECT_EQ(ReadText(PathOf("mine")), "new");
    EXPECT_TRUE(fs::is_symlink(PathOf("planted")));
}

TEST_F(FileRules, ARunAsRootKeepsTheOwnerOfTheFile) {
    if (!IsRoot()) {
        GTEST_SKIP() << "only root replaces another user's file";
    }
    WriteText(PathOf("users"), "old");
    ASSERT_EQ(chown(PathOf("users").c_str(), 65534, 65534), 0);
    // Replacing by rename creates a new file, which would belong to root unless the old owner and
    // group are put on it.
    ASSERT_EQ(ReplaceFile(PathOf("users"), "new"), ReplaceResult::Replaced);
    struct stat info {};
    ASSERT_EQ(stat(PathOf("users").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(ReadText(PathOf("users")), "new");
}

TEST_F(FileRules, NewBytesReachTheDiskBeforeTheyBecomeTheFileThenTheFolder) {
    // The table is shared by the whole process, so the real calls go back before the first
    // assertion, which could leave the test early.
    TheFileCalls() = {RecordFsync, RecordRename};
    calls.clear();
    const ReplaceResult result = ReplaceFile(PathOf("file"), "bytes");
    TheFileCalls() = SystemFileCalls();
    ASSERT_EQ(result, ReplaceResult::Replaced);
    // Renaming before the file is flushed could leave the name on an empty or partial file after a
    // power cut; flushing the folder last makes the rename itself lasting.
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
}

TEST_F(FileRules, ReadsAreBoundedAndNeverWaitOnAFifo) {
    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    WriteText(PathOf("small"), "12345");
    struct Case {
        std::string path;
        std::size_t limit;
        FileReadResult expected;
    };
    // The limit is inclusive: five bytes pass with a limit of 5 and are too large for 4. The FIFO
    // has no writer, so a plain blocking open for reading would hang the test. /dev/zero never
    // ends, so it has to be refused by its kind, not by its size.
    const std::vector<Case> cases = {
        {PathOf("small"), 5, FileReadResult::Read},
        {PathOf("small"), 4, FileReadResult::TooLarge},
        {PathOf("fifo"), 100, FileReadResult::NotRegular},
        {folder.Path().string(), 100, FileReadResult::NotRegular},
        {"/dev/zero", 100, FileReadResult::NotRegular},
        {PathOf("missing"), 100, FileReadResult::Missing},
    };
    for (const Case& c : cases) {
        std::string content;
        EXPECT_EQ(ReadRegularFile(c.path, c.limit, content), c.expected) << c.path;
    }
    std::string content;
    ReadRegularFile(PathOf("small"), 5, content);
    EXPECT_EQ(content, "12345");
}

// A log file keeps to its size with one older copy, and never writes into a FIFO or a link of
// another user's in its place.
TEST_F(FileRules, ALogFileKeepsToItsSize) {
    RotatingLog log;
    std::string problem;
    ASSERT_TRUE(log.Open(PathOf("log"), 100, problem)) << problem;
    // Counting from 100 makes each line nine bytes with its newline. Fifty lines are 450 bytes, so
    // the log must rotate several times, and at most eleven lines (99 bytes) fit in one file.
    for (int line = 0; line < 50; ++line) {
        ASSERT_TRUE(log.Add("line " + std::to_string(100 + line)));
    }
    EXPECT_LE(fs::file_size(PathOf("log")), 100u);
    EXPECT_LE(fs::file_size(PathOf("log.1")), 100u);
    const std::string newest = ReadText(PathOf("log"));
    // The newest line has to be in the current file, not in the older copy.
    EXPECT_EQ(newest.substr(newest.size() - 9), "line 149\n");
    struct stat info {};
    ASSERT_EQ(stat(PathOf("log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0600), 0);
    RotatingLog onFifo;
    EXPECT_FALSE(onFifo.Open(PathOf("fifo"), 100, problem));
    EXPECT_NE(problem.find("not a file"), std::string::npos) << problem;
}

// An output file its owner made read-only is refused as the shell's `>` refuses it, and kept.
TEST_F(FileRules, AnOutputFileItsOwnerMadeReadOnlyIsRefused) {
    // The folder is writable for the ordinary user, so a rename over the file would succeed; the
    // refusal therefore has to come from the file's own mode.
    fs::permissions(folder.Path(), fs::perms(0777));
    const std::string path = PathOf("kept");
    const int result = RunAsOrdinaryUser([&] {
        { std::ofstream(path) << "old"; }
        if (chmod(path.c_str(), 0444) != 0) {
            return 2;
        }
        int failure = 0;
        // Both the result and the error number count: EACCES is what opening a read-only file for
        // writing reports.
        if (WriteOutputFile(path, "new", &failure) != ReplaceResult::WriteFailed ||
            failure != EACCES) {
            return 1;
        }
        return 0;
    });
    fs::permissions(folder.Path(), fs::perms(0700));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadText(path), "old");
}
