#pragma once

#include "device/device_port.h"

// Where a device answers: its port, the line settings (a port configuration index, 0 to 8) and
// the station.
struct DeviceAddress {
    DevicePort port;
    int line = 0;
    int station = 1;
};
