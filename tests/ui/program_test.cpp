// The real program, started from another folder: it works in its own folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace fs = std::filesystem;

TEST(Program, WorksInItsOwnFolderWhereverItIsStarted) {
    TempFolder root;
    const fs::path program = root.Path() / "program";
    const fs::path elsewhere = root.Path() / "elsewhere";
    fs::create_directories(program);
    fs::create_directories(elsewhere);
    for (const char* file : {"quillon-rs485", "QuillonRS-485.en.stc", "QuillonRS-485.es.stc"}) {
        fs::copy_file(fs::path(QUILLON_BIN_DIR) / file, program / file);
    }
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen", "LANG=en_GB.UTF-8",
                                         "XDG_CONFIG_HOME=" + (root.Path() / "config").string(),
                                         "XDG_RUNTIME_DIR=" + root.Path().string()};
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string path = (program / "quillon-rs485").string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, envp.data()), 0);
    fs::current_path(previous);

    // The main window writes its settings file as it comes up.
    for (int i = 0; i < 200 && !fs::exists(program / "default.xcfg"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGTERM closes the window as Cancel would: the program exits by itself.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(fs::exists(program / "default.xcfg"));
    EXPECT_FALSE(fs::exists(elsewhere / "default.xcfg"));
    EXPECT_TRUE(fs::exists(root.Path() / "config" / "Tarvel" / "QuillonRS485.conf"));
}

// --help and --version answer without a window; without a display the program says so in one
// line and exits 1, instead of Qt's abort.
TEST(Program, AnswersItsOptionsAndNeedsADisplay) {
    const std::string path = std::string(QUILLON_BIN_DIR) + "/quillon-rs485";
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
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            return -1;
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    EXPECT_EQ(run({"--help"}, {}), 0);
    EXPECT_EQ(run({"--version"}, {}), 0);
    EXPECT_EQ(run({}, {"HOME=/nonexistent"}), 1);
}
