#pragma once

#include <optional>
#include <string>

#include "tools/cli/cli_context.h"

// What the argument of `history` and `restore` names, read one way for both: a port (COMn, n, a
// device path, a URL; the target) or a bridge by its serial number (a letter or none and digits:
// A123456; one without a letter as shown, with its leading space, " 777", or as its digits
// alone).
struct DeviceArgument {
    enum class Kind { Port, SerialNumber };
    Kind kind = Kind::Port;
    std::string serialNumber;  // SerialNumber: as the bridge's history names it
};

// Digits alone name the port COMn, unless a bridge with that serial number has a history: when
// COMn is present too they name both, and are refused with the way to say each. None, after a
// message (exit 64), for an argument that names nothing or both.
std::optional<DeviceArgument> ReadDeviceArgument(const std::string& argument, CliTarget& target,
                                                 CliIo& io);
