#pragma once

#include <filesystem>

#include "device/link_settings.h"
#include "device/port_map.h"

// Where a device is: a port number COMn resolved through the port map (what the windows use), or
// a device path given directly (what the command-line tool and tests may use).
struct DevicePort {
    DevicePort(int portNumber) : number(portNumber) {}  // NOLINT: a port number is a port
    DevicePort(std::filesystem::path devicePath) : path(std::move(devicePath)) {}  // NOLINT

    // The path the port stands for: the given path, or COMn through the port map; empty when
    // the number names no port.
    std::filesystem::path ResolvedPath() const {
        return path.empty() ? ResolvePortPath(number).value_or(std::filesystem::path()) : path;
    }

    int number = 0;
    std::filesystem::path path;
    // What the user said of this link (RS-485 mode, answer time), over the port map's entry.
    LinkSettings link;
};
