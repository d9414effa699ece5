#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The real quillon-cli run as a child process, with its output kept in files, so that a test can
// send it signals, close its pipes, or run it as another user, as a shell or a service would.
class CliProcess {
  public:
    // Where standard output goes: a file the test reads, a pipe the test reads, or a pipe nobody
    // reads (closed at once).
    enum class Output { File, Pipe, ClosedPipe };

    // Starts `quillon-cli ARGUMENTS`; `user`: run as that unprivileged user id (the test runs as
    // root). Standard input is /dev/null, or with `terminal` that terminal, which then also takes
    // standard error, as when someone runs the command at a terminal with its output redirected.
    // `fileBytes`: no file it writes may grow past this size (as on a full disk, writes past it
    // fail).
    explicit CliProcess(const std::vector<std::string>& arguments,
                        std::optional<uid_t> user = std::nullopt, Output output = Output::File,
                        const std::string& terminal = "",
                        std::optional<rlim_t> fileBytes = std::nullopt);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    void Signal(int signal);
    // Waits for the end; the exit code, or 128 + the signal that killed it.
    int Wait();
    std::string Out() const;
    std::string Err() const;
    // The most memory the process held resident, in kilobytes, once it has ended.
    long MaxResidentKilobytes() const { return maxResident; }

  private:
    pid_t pid = -1;
    int exitCode = -1;
    long maxResident = 0;
    int outputPipe = -1;  // Output::Pipe: read into the output file at the end
    std::filesystem::path folder;
};

// The user id tests use for an ordinary user: nobody.
uid_t UnprivilegedUser();
