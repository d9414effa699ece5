/*
 * Runs RunCli with string streams in place of the terminal and hands back its exit code and both
 * outputs; two substring helpers serve to check those texts.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/cli_app.h"

// Runs quillon-cli in-process, as a shell would, and keeps what it printed.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

inline CliRun Cli(std::vector<std::string> arguments, const std::string& input = "",
                  bool interactive = false) {
    arguments.insert(arguments.begin(), "quillon-cli");
    std::vector<const char*> argv;
    // The pointers refer into the strings of arguments, so that vector must not change before
    // RunCli returns.
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    CliIo io{in, out, err, interactive};
    const int code = RunCli(static_cast<int>(argv.size()), argv.data(), io);
    return {code, out.str(), err.str()};
}

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
