#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "base/program_folder.h"
#include "i18n/string_table.h"
#include "tools/cli/cli_app.h"
#include "tools/cli/cli_context.h"

int main(int argc, char** argv) {
    // The English texts of the windows, from the user's folder for an installed copy when the
    // user keeps a table there, else from the program's folder; without them the labels fall
    // back to built-in English.
    OpenStcFile(ProgramFile(ProgramFolder(), "QuillonRS-485.en.stc").c_str());
    // A closed pipe (`| head`) must not end a write sequence half way: writes to it fail
    // instead, and the command ends after the sequence.
    signal(SIGPIPE, SIG_IGN);
    CliIo io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0};
    io.outputDescriptor = STDOUT_FILENO;
    const int code = RunCli(argc, argv, io);
    // What the command printed must have reached its target: a full disk or a pipe nobody reads
    // is a failure, never a silent success.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int failure = errno;
    if (!flushed || std::ferror(stdout) != 0 || !std::cout) {
        std::cerr << "quillon-cli: the output could not be written"
                  << (flushed ? "" : std::string(": ") + std::strerror(failure)) << '\n';
        return code == kExitDone ? kExitFileError : code;
    }
    return code;
}
