#pragma once

#include <cstdint>

#include "device/device_address.h"
#include "device/serial_line.h"

// The main window's current connection settings.
struct ConnectionSettings {
    std::int32_t port = -1;        // n of COMn; -1 when no port is chosen
    std::int32_t portConfig = -1;  // line settings index 0 to 8; -1 when none is chosen
    std::int32_t stNum = 0;        // station 1 to 255; 0 when none is set
};

// Where the settings say the device answers. A port that keeps its own line settings (a
// gateway, a server's raw port) does not use the window's, so none chosen never keeps it from
// being read: any valid index stands in for them.
inline DeviceAddress AddressOf(const ConnectionSettings& settings) {
    DeviceAddress address{DevicePort(settings.port), settings.portConfig, settings.stNum};
    if (!LineConfigOf(settings.portConfig) &&
        WhoSetsLineSettings(address.port) != LineSettingsSetBy::ThisTool) {
        address.line = 0;
    }
    return address;
}
