#pragma once

#include <optional>
#include <string>

#include "device/link_settings.h"
#include "tools/cli/command.h"

// Line settings given as mbpoll users give them: --baud, --parity and --stop-bits (-b, -P, -s),
// instead of the index of one of the nine line settings.
struct LineOptions {
    std::optional<int> baud;
    std::string parity;  // none, even or odd; empty when not given
    std::optional<int> stopBits;

    bool Given() const { return baud || !parity.empty() || stopBits; }
};

// The index of the line settings the options name, the ones not given taken as mbpoll takes
// them: 19200, even and 1;
// false, with a problem that lists the nine, when no line settings match or `--line` was given
// as well.
bool ResolveLineOptions(const LineOptions& options, bool lineGiven, int& line,
                        std::string& problem);

// The line settings a device answers on, as --line N or as --baud/--parity/--stop-bits.
struct LineChoice {
    std::optional<int> line;
    LineOptions named;

    void Declare(CommandOptions& options, const std::string& lineHelp);
    // The index given (0 when none); none, after a usage message, when the two ways disagree or
    // name none of the nine.
    std::optional<int> Resolve(CliIo& io) const;
};

// What a command is told of the links it opens beyond their line settings: the RS-485 mode of a
// serial port (--rs485[=rts-high|rts-low], --rs485-delay BEFORE:AFTER) and the answer time of any
// port (--answer-time MS). Each one given wins over the port's entry in the port map.
struct LinkOptions {
    std::string rs485;  // empty when not given
    std::string rs485Delay;
    std::optional<int> answerTime;

    void Declare(CommandOptions& options);
    // The settings; none, after a usage message, when they cannot be read.
    std::optional<LinkSettings> Resolve(CliIo& io) const;
};

// What PORT may be, in every command's help.
extern const char* const kPortHelp;

// PORT, the line settings and the station, as every command that talks to one device takes them.
struct ConnectionOptions {
    std::string port;
    LineChoice line;
    int station = 1;
    LinkOptions link;

    void Declare(CommandOptions& options, const std::string& portHelp = kPortHelp);
    // The target they name; none, after a usage message, when PORT names no port or the line
    // settings are not clear.
    std::optional<CliTarget> Target(CliIo& io) const;
};
