/*
 * Decides whether a command's argument means a port or a bridge with a kept history. The port form
 * and the serial number form are tested independently, and only digits alone, which can fit both,
 * need a look at the history folders and at the ports present.
 */
#include "tools/cli/device_argument.h"

#include <filesystem>
#include <regex>

#include "device/port_map.h"
#include "fleet/history.h"

std::optional<DeviceArgument> ReadDeviceArgument(const std::string& argument, CliTarget& target,
                                                 CliIo& io) {
    // At most one letter is allowed, so "COM7" cannot pass as a serial number, while "A123456" and
    // " 777" can.
    static const std::regex serialForm("^ ?[A-Za-z]?[0-9]{1,16}$");
    const bool portForm = ParsePortArgument(argument, target.port, target.portName);
    const bool serial = std::regex_match(argument, serialForm);
    // A serial number's form that is digits alone: it may name a port as well.
    const bool digits = serial && argument.find_first_not_of("0123456789") == std::string::npos;
    if (!portForm && !serial) {
        io.err << "quillon-cli: " << NoPortMessage(argument)
               << "; a serial number is a letter (or none) and digits, as A123456\n";
        return std::nullopt;
    }
    // A letter or a leading space settles it without looking at the history.
    if (!digits) {
        return serial ? DeviceArgument{DeviceArgument::Kind::SerialNumber, argument}
                      : DeviceArgument{DeviceArgument::Kind::Port, ""};
    }
    std::string kept;
    for (const std::string& named : DeviceHistory::SerialNumbersNamed(argument)) {
        if (std::filesystem::exists(DeviceHistory::FolderOf(named))) {
            kept = named;
            break;
        }
    }
    if (kept.empty()) {
        return DeviceArgument{DeviceArgument::Kind::Port, ""};
    }
    // With a history for 777, "777" means the bridge while COM777 is absent and is refused once
    // that port is present.
    if (portForm && target.port.path.empty() && PortIsPresent(target.port.number)) {
        io.err << "quillon-cli: '" << argument << "' names both the port " << target.portName
               << " and the bridge '" << kept << "', whose history is kept; give COM"
               << target.port.number << " for the port"
               << (kept[0] == ' ' ? ", or '" + kept + "' (with its space) for the bridge" : "")
               << '\n';
        return std::nullopt;
    }
    return DeviceArgument{DeviceArgument::Kind::SerialNumber, kept};
}
