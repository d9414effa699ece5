/*
 * Turns the connection options of a command line into a target that can be opened. Each group
 * declares its options first and resolves them after parsing: LineChoice to the index of a line
 * setting, LinkOptions to RS-485 mode and answer time, and ConnectionOptions to both of these plus
 * port and station. A group that cannot be resolved prints its own message and returns nothing, so
 * callers only have to choose the exit code.
 */
#include "tools/cli/line_options.h"

#include "device/device_rules.h"
#include "device/serial_line.h"
#include "tools/cli/cli_context.h"

namespace {

// mbpoll's defaults, so that its options mean here what they mean there: -b 9600 alone is
// 9600 8E1, as in mbpoll.
constexpr int kDefaultBaud = 19200;
constexpr const char* kDefaultParity = "even";
constexpr int kDefaultStopBits = 1;
constexpr int kHighestBaud = 4000000;

// Each setting starts with a line break, so the list can follow directly on the colon of a
// message.
std::string TheNine() {
    std::string list;
    for (int line = 0; line < kPortConfigCount; ++line) {
        list += "\n  " + std::to_string(line) + "  " + LineText(line);
    }
    return list;
}

}  // namespace

const char* const kPortHelp =
    "COMn, a port number n, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT, "
    "modbus-tcp://HOST[:PORT], or through TLS tcp+tls://, rfc2217+tls://, mbaps://HOST[:PORT]";

bool ResolveLineOptions(const LineOptions& options, bool lineGiven, int& line,
                        std::string& problem) {
    // Without named settings line keeps the value the caller put in, whether that came from --line
    // or is a default.
    if (!options.Given()) {
        return true;
    }
    // The two forms exclude each other even when they would mean the same setting, so neither has
    // to take precedence.
    if (lineGiven) {
        problem = "give the line settings either as --line or as --baud, --parity and --stop-bits";
        return false;
    }
    // Each missing part is filled in on its own: --stop-bits 2 alone asks for 19200 baud, even
    // parity and 2 stop bits.
    const int baud = options.baud.value_or(kDefaultBaud);
    const std::string parity = options.parity.empty() ? kDefaultParity : options.parity;
    const int stopBits = options.stopBits.value_or(kDefaultStopBits);
    for (int index = 0; index < kPortConfigCount; ++index) {
        const LineConfig config = *LineConfigOf(index);
        // Parity is compared only as even or not even, so "none" matches a setting without even
        // parity. "odd" would match that one as well, and has to be ruled out separately to end in
        // the message below.
        if (config.baudRate == baud && (config.parity == Parity::Even) == (parity == "even") &&
            parity != "odd" && config.stopBits == stopBits) {
            line = index;
            return true;
        }
    }
    problem = std::to_string(baud) + " baud, parity " + parity + ", " + std::to_string(stopBits) +
              " stop bit" + (stopBits == 1 ? "" : "s") +
              " is none of the nine line settings the device knows:" + TheNine();
    return false;
}

void LineChoice::Declare(CommandOptions& options, const std::string& lineHelp) {
    options.Number("--line", line, 0, kPortConfigCount - 1, lineHelp);
    options.Number("-b,--baud", named.baud, 1, kHighestBaud,
                   "baud rate: 9600, 19200, 38400, 57600, 115200; as in mbpoll, 19200 when only "
                   "--parity or --stop-bits is given");
    options.Choice("-P,--parity", named.parity, {"none", "even", "odd"},
                   "parity: none, even (odd: none of the nine); as in mbpoll, even when only "
                   "--baud or --stop-bits is given");
    options.Number("-s,--stop-bits", named.stopBits, 1, 2, "stop bits: 1 or 2");
}

std::optional<int> LineChoice::Resolve(CliIo& io) const {
    // With neither form given the result is setting 0. With only the named options, 0 is a
    // starting value that the match replaces.
    int index = line.value_or(0);
    if (std::string problem; !ResolveLineOptions(named, line.has_value(), index, problem)) {
        io.err << "quillon-cli: " << problem << '\n';
        return std::nullopt;
    }
    return index;
}

void LinkOptions::Declare(CommandOptions& options) {
    options.FlagOrChoice("--rs485", rs485, "rts-high", {"rts-high", "rts-low"},
                         "set the serial port's RS-485 mode: the kernel switches the transceiver "
                         "with RTS, high while sending (rts-high, the default) or low (rts-low)");
    options.Text("--rs485-delay", rs485Delay,
                 "with --rs485: RTS switched BEFORE:AFTER ms around each send, each 0 to " +
                     std::to_string(kHighestRs485DelayMs));
    options.Number("--answer-time", answerTime, kShortestAnswerTimeMs, kLongestAnswerTimeMs,
                   "how long a device on this link may take to answer, in ms (default " +
                       std::to_string(kDefaultAnswerTimeMs) +
                       "; a slow gateway or a cellular "
                       "router needs more)");
}

std::optional<LinkSettings> LinkOptions::Resolve(CliIo& io) const {
    LinkSettings settings;
    settings.answerTimeMs = answerTime;
    if (!rs485.empty()) {
        // The dereference relies on rs485 holding one of the two words declared as choices. Both
        // delays stay 0 unless --rs485-delay sets them.
        settings.rs485 = Rs485ModeRequest{*ParseRtsWhileSending(rs485), 0, 0};
    }
    if (!rs485Delay.empty()) {
        if (!settings.rs485) {
            io.err << "quillon-cli: --rs485-delay needs --rs485\n";
            return std::nullopt;
        }
        // The delays are parsed straight into settings; on failure the whole object is dropped, so
        // a half-filled pair is not returned.
        if (!ParseRs485Delays(rs485Delay, settings.rs485->delayBeforeMs,
                              settings.rs485->delayAfterMs)) {
            io.err << "quillon-cli: --rs485-delay: must be BEFORE:AFTER in ms, each 0 to "
                   << kHighestRs485DelayMs << " ('" << Shown(rs485Delay) << "' is not)\n";
            return std::nullopt;
        }
    }
    return settings;
}

void ConnectionOptions::Declare(CommandOptions& options, const std::string& portHelp) {
    options.Argument("PORT", port, portHelp);
    line.Declare(options, "line settings the device answers on, 0 to 8");
    options.Number("-a,--station", station, kFirstStation, kLastStation,
                   "station the device answers on, 1 to 255");
    link.Declare(options);
}

std::optional<CliTarget> ConnectionOptions::Target(CliIo& io) const {
    const std::optional<int> index = line.Resolve(io);
    // The link options are resolved only once the line is, so a command line wrong in both prints
    // one message.
    const std::optional<LinkSettings> settings = index ? link.Resolve(io) : std::nullopt;
    if (!settings) {
        return std::nullopt;
    }
    CliTarget target{{DevicePort(0), *index, station}, ""};
    if (!ParsePortArgument(port, target.port, target.portName)) {
        io.err << "quillon-cli: " << NoPortMessage(port) << '\n';
        return std::nullopt;
    }
    // The link settings go in last because ParsePortArgument fills target.port, which until then
    // is only a placeholder for port 0.
    target.port.link = *settings;
    return target;
}
