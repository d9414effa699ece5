#pragma once

#include <filesystem>

#include "device/serial_connection.h"

// Where a device is: a port number COMn resolved through the port map (what the windows use), or
// a device path given directly (what the command-line tool and tests may use).
struct DevicePort {
    DevicePort(int portNumber) : number(portNumber) {}  // NOLINT: a port number is a port
    DevicePort(std::filesystem::path devicePath) : path(std::move(devicePath)) {}  // NOLINT

    // Points a connection at this port.
    void ApplyTo(XCRSDeviceConnection& connection) const {
        if (path.empty()) {
            connection.SetPortNumber(number);
        } else {
            connection.SetDevicePath(path);
        }
    }

    int number = 0;
    std::filesystem::path path;
};
