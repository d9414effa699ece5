#include "tools/cli/line_options.h"

#include "device/serial_line.h"
#include "tools/cli/cli_context.h"

namespace {

constexpr int kDefaultBaud = 9600;
constexpr int kDefaultStopBits = 1;

std::string TheNine() {
    std::string list;
    for (int line = 0; line < kPortConfigCount; ++line) {
        list += "\n  " + std::to_string(line) + "  " + LineText(line);
    }
    return list;
}

}  // namespace

void AddLineOptions(CLI::App* command, LineOptions& options) {
    command->add_option("-b,--baud", options.baud, "baud rate: 9600, 19200, 38400, 57600, 115200");
    command->add_option("-P,--parity", options.parity, "parity: none, even (odd: none of the nine)")
        ->check(CLI::IsMember({"none", "even", "odd"}));
    command->add_option("-s,--stop-bits", options.stopBits, "stop bits: 1 or 2");
}

bool ResolveLineOptions(const LineOptions& options, bool lineGiven, int& line,
                        std::string& problem) {
    if (!options.Given()) {
        return true;
    }
    if (lineGiven) {
        problem = "give the line settings either as --line or as --baud, --parity and --stop-bits";
        return false;
    }
    const int baud = options.baud.value_or(kDefaultBaud);
    const std::string parity = options.parity.empty() ? "none" : options.parity;
    const int stopBits = options.stopBits.value_or(kDefaultStopBits);
    for (int index = 0; index < kPortConfigCount; ++index) {
        const LineConfig config = *LineConfigOf(index);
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
