#pragma once

#include <cstdint>

#include "device/device_address.h"

// The main window's current connection settings.
struct ConnectionSettings {
    std::int32_t port = -1;        // n of COMn; -1 when no port is chosen
    std::int32_t portConfig = -1;  // line settings index 0 to 8; -1 when none is chosen
    std::int32_t stNum = 0;        // station 1 to 255; 0 when none is set
};

// Where the settings say the device answers.
inline DeviceAddress AddressOf(const ConnectionSettings& settings) {
    return {DevicePort(settings.port), settings.portConfig, settings.stNum};
}
