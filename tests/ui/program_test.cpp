// The real program, started from another folder: it works in its own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

// Runs the built program as a child process and judges it by what can be seen from outside: its
// exit code, its stderr and the files it leaves. Each child gets an environment listed in full
// instead of the caller's, so the desktop and settings of whoever runs the tests play no part. The
// first test keeps a window running until its settings file appears and then ends it with a
// signal; the second starts the program many times through one helper and waits for each run to
// end.
extern char** environ;

namespace fs = std::filesystem;

TEST(Program, WorksInItsOwnFolderWhereverItIsStarted) {
    TempFolder root;
    const fs::path program = root.Path() / "program";
    const fs::path elsewhere = root.Path() / "elsewhere";
    fs::create_directories(program);
    fs::create_directories(elsewhere);
    // The string tables go beside the executable, so the copy does not lean on the build folder.
    // copy_file keeps the permission bits, so the copy can still be executed.
    for (const char* file : {"quillon-rs485", "QuillonRS-485.en.stc", "QuillonRS-485.es.stc"}) {
        fs::copy_file(fs::path(QUILLON_BIN_DIR) / file, program / file);
    }
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "LANG=en_GB.UTF-8",
                                         "XDG_CONFIG_HOME=" + (root.Path() / "config").string(),
                                         "XDG_RUNTIME_DIR=" + root.Path().string()};
    // These pointers lead into the strings of environment, which must stay unchanged until the
    // spawn; the null ends the list.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string path = (program / "quillon-rs485").string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    const fs::path previous = fs::current_path();
    // A spawned process inherits the current folder, so the change has to come before the spawn.
    // It applies to the whole test process, hence the way back right after.
    fs::current_path(elsewhere);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, envp.data()), 0);
    fs::current_path(previous);

    // The main window writes its settings file as it comes up.
    for (int i = 0; i < 200 && !fs::exists(program / "default.xcfg"); ++i) {
        // At most 200 waits of 50 ms, 10 seconds in all. Running out is not a failure here; the
        // check for the file below reports it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGTERM closes the window as Cancel would: the program exits by itself.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by the signal fails WIFEXITED; only one that caught it and exited by itself
    // with 128 + 15 = 143 passes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(fs::exists(program / "default.xcfg"));
    EXPECT_FALSE(fs::exists(elsewhere / "default.xcfg"));
    EXPECT_TRUE(fs::exists(root.Path() / "config" / "Tarvel" / "QuillonRS485.conf"));
}

// --help and --version answer without a window, anything else is refused; without a display,
// or with one that cannot be opened, the program says so in one line and exits 1, instead of
// Qt's abort.
TEST(Program, AnswersItsOptionsAndNeedsADisplay) {
    const std::string path = std::string(QUILLON_BIN_DIR) + "/quillon-rs485";
    TempFolder folder;
    const std::string errors = (folder.Path() / "stderr").string();
    // code is the exit code, 128 plus the signal number for a killed child, or -1 when nothing
    // could be started.
    struct Run {
        int code;
        std::string err;
    };
    // Both lists are taken by value because argv and envp need writable characters that live until
    // the spawn.
    const auto run = [&](std::vector<std::string> arguments, std::vector<std::string> environment) {
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties the file that all runs share, so err holds the output of this run alone.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = -1;
        const int spawned =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return Run{-1, ""};
        }
        int status = 0;
        waitpid(child, &status, 0);
        // An abort gives 128 + 6 = 134, which cannot pass for the expected 1. The file is read
        // only after the child has ended, when its output is complete.
        return Run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   ReadText(errors)};
    };
    EXPECT_EQ(run({"--help"}, {}).code, 0);
    EXPECT_EQ(run({"--version"}, {}).code, 0);
    // The argument carries a real escape byte, and the message must show it as the four characters
    // \x1B, so it cannot colour the terminal. With DISPLAY set, 64 comes from the argument and not
    // from a missing display.
    const Run unknown = run({"--bogus\x1b[31m"}, {"DISPLAY=:0"});
    EXPECT_EQ(unknown.code, 64);
    EXPECT_EQ(unknown.err,
              "quillon-rs485: the window takes no '--bogus\\x1B[31m'; usage: quillon-rs485 "
              "[--help | --version]\n");
    // A valid option in front does not hide the bad one after it.
    EXPECT_EQ(run({"--version", "--bogus"}, {}).code, 64);
    // Qt's standard options are Qt's: taken, so what stops these is the missing display.
    for (const std::vector<std::string>& qt : {std::vector<std::string>{"-style", "fusion"},
                                               {"-stylesheet=dark.qss"},
                                               {"-reverse"},
                                               {"-style", "fusion", "-stylesheet", "dark.qss"}}) {
        // Exit code 1 and not 64 shows that the arguments were accepted.
        EXPECT_EQ(run(qt, {"HOME=/nonexistent"}).code, 1) << qt[0];
    }
    EXPECT_EQ(run({"-style"}, {"DISPLAY=:0"}).code, 64);  // its value is missing
    const Run none = run({}, {"HOME=/nonexistent"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;
    // A display that is set but where no server listens.
    const Run unreachable =
        run({}, {"HOME=/nonexistent", "DISPLAY=:97", "XAUTHORITY=/nonexistent"});
    EXPECT_EQ(unreachable.code, 1) << unreachable.err;
    // rfind from position 0 tests for a prefix; the reason in the brackets is left open.
    EXPECT_EQ(unreachable.err.rfind("quillon-rs485: the display cannot be opened (", 0), 0u)
        << unreachable.err;
    EXPECT_EQ(std::count(unreachable.err.begin(), unreachable.err.end(), '\n'), 1)
        << unreachable.err;
}
