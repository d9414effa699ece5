#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

// Line settings given as mbpoll users give them: --baud, --parity and --stop-bits (-b, -P, -s),
// instead of the index of one of the nine line settings.
struct LineOptions {
    std::optional<int> baud;
    std::string parity;  // none, even or odd; empty when not given
    std::optional<int> stopBits;

    bool Given() const { return baud || !parity.empty() || stopBits; }
};

void AddLineOptions(CLI::App* command, LineOptions& options);

// The index of the line settings the options name, the ones not given taken as 9600, none and 1;
// false, with a problem that lists the nine, when no line settings match or `--line` was given
// as well.
bool ResolveLineOptions(const LineOptions& options, bool lineGiven, int& line,
                        std::string& problem);
