/*
 * Checks that a named InstanceGuard has one holder at a time, and where its lock file goes. The
 * fixture points XDG_RUNTIME_DIR at a temporary folder before each test; the later tests remove or
 * spoil that folder and set XDG_CONFIG_HOME to see the lock move there. Guards are built after the
 * environment is set, and inner blocks end their lives before the steps that follow.
 */
#include "base/instance_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

class InstanceGuardTest : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    TempFolder runtime;
};

TEST_F(InstanceGuardTest, OneHolderAtATime) {
    InstanceGuard first("Guard Test");
    EXPECT_EQ(first.LockPath(), (runtime.Path() / "Guard Test.lock").string());
    ASSERT_TRUE(first.Acquire());
    {
        InstanceGuard second("Guard Test");
        EXPECT_FALSE(second.Acquire());
    }
    // Another name means another lock file, so this guard succeeds while the first is still held.
    InstanceGuard other("Other Program");
    EXPECT_TRUE(other.Acquire());
}

TEST_F(InstanceGuardTest, AKilledHolderReleasesTheGuard) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    // The child reports its result through the pipe, then sleeps with the guard held until it is
    // killed. It must not return from here, or it would run the rest of the test as a second
    // process.
    if (holder == 0) {
        InstanceGuard guard("Guard Test");
        const char ok = guard.Acquire() ? 1 : 0;
        [[maybe_unused]] const ssize_t n = write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char held = 0;
    // Blocks until the child has tried to acquire; without this wait the parent could get to the
    // lock first.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    InstanceGuard waiting("Guard Test");
    EXPECT_FALSE(waiting.Acquire());
    kill(holder, SIGKILL);
    // The kernel closes a process's descriptors as it exits, so waiting for that exit keeps the
    // next Acquire from racing with it.
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(waiting.Acquire());
}

TEST_F(InstanceGuardTest, WithoutARuntimeFolderTheLockLivesInTheUsersOwnFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    const std::filesystem::path folder = home.Path() / "Tarvel" / "QuillonRS485";
    {
        InstanceGuard guard("Guard Test");
        EXPECT_EQ(guard.LockPath(), (folder / "Guard Test.lock").string());
        ASSERT_TRUE(guard.Acquire());
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        InstanceGuard second("Guard Test");
        EXPECT_FALSE(second.Acquire());
    }
    unsetenv("XDG_CONFIG_HOME");
}

// A runtime folder of another user's session (su, sudo -E) or one others may write: the lock
// goes to the user's own folder, and nothing is left in it.
TEST_F(InstanceGuardTest, ARuntimeFolderNotTheUsersOwnIsLeftAlone) {
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms(0777));
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    {
        InstanceGuard guard("Guard Test");
        ASSERT_TRUE(guard.Acquire());
        // A search that may match only at position 0 is a test for the prefix.
        EXPECT_EQ(guard.LockPath().rfind(home.Path().string(), 0), 0u) << guard.LockPath();
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime.Path()));
    unsetenv("XDG_CONFIG_HOME");
}
