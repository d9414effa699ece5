#pragma once

#include "device/device_port.h"

// Where a device answers: its port, the line settings (a port configuration index, 0 to 8) and
// the station.
struct DeviceAddress {
    DevicePort port{0};
    int line = 0;
    int station = 1;
};

// Who sets the line settings of the serial line a port leads to.
enum class LineSettingsSetBy {
    ThisTool,  // a serial port, or a serial device server with serial port control
    Server,    // a serial device server's raw port: the server's own
    Gateway,   // a Modbus TCP gateway: the gateway's own
};
LineSettingsSetBy WhoSetsLineSettings(const DevicePort& port);

// The line settings a device answers on once it has been read through `port` at `reachedLine`,
// reporting `reportedLine`: where this tool sets the line, those it was reached at (it answers
// on no others); where a server or gateway keeps its own, the device's own as it reported them,
// which a write must keep unless it changes them.
int DeviceLineAt(const DevicePort& port, int reachedLine, int reportedLine);

// Whether a write that moves a device from `deviceLine` to `newLine` leaves the line settings its
// port keeps (a server's raw port, a gateway): the device is then out of reach until the port's
// own settings are changed to match.
bool LeavesPortLineSettings(const DevicePort& port, int deviceLine, int newLine);
