#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "i18n/string_table.h"
#include "tools/cli/cli_app.h"

int main(int argc, char** argv) {
    // The English texts of the windows, from the program's folder; without them the labels fall
    // back to built-in English.
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    OpenStcFile((folder / "QuillonRS-485.en.stc").c_str());
    CliIo io{std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0};
    return RunCli(argc, argv, io);
}
