#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_folder.h"

extern char** environ;

// A program under a given name (a copy of sleep, "ModemManager" say) that holds a port open, as
// programs that take serial ports do while they probe a new one; ended with the object.
class ProgramHoldingPort {
  public:
    ProgramHoldingPort(const std::string& name, const std::string& port) {
        const std::filesystem::path program = folder.Path() / name;
        std::filesystem::copy_file("/bin/sleep", program);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 3, port.c_str(), O_RDWR | O_NOCTTY, 0);
        const std::string path = program.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            throw std::runtime_error("cannot start " + name);
        }
    }
    ~ProgramHoldingPort() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ProgramHoldingPort(const ProgramHoldingPort&) = delete;
    ProgramHoldingPort& operator=(const ProgramHoldingPort&) = delete;

  private:
    TempFolder folder;
    pid_t pid = 0;
};
