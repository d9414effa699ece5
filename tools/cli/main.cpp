#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "base/program_folder.h"
#include "i18n/string_table.h"
#include "tools/cli/cli_app.h"

int main(int argc, char** argv) {
    // The English texts of the windows, from the user's folder for an installed copy when the
    // user keeps a table there, else from the program's folder; without them the labels fall
    // back to built-in English.
    OpenStcFile(ProgramFile(ProgramFolder(), "QuillonRS-485.en.stc").c_str());
    // A closed pipe (`| head`) must not end a write sequence half way: writes to it fail
    // instead, and the command ends after the sequence.
    signal(SIGPIPE, SIG_IGN);
    CliIo io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0};
    return RunCli(argc, argv, io);
}
