#pragma once

#include <string>
#include <vector>

// Every exit code of quillon-cli with what it means whatever the command; the tool's --help
// lists them from here. 128 stands for 128+n, stopped by signal n.
struct ExitMeaning {
    int code;
    const char* meaning;
};
const std::vector<ExitMeaning>& ExitMeanings();

// The paragraph of the tool's --help that lists ExitMeanings, wrapped.
std::string ExitCodesHelp();

// The codes a command's "Exit codes: 0 read, 1 port not opened, ..., 128+n ..." lists, in its
// order (128+n as 128): what its --help says, which the manual page and the README are checked
// against.
std::vector<int> ListedExitCodes(const std::string& text);
