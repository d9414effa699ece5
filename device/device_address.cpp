#include "device/device_address.h"

#include <optional>

#include "device/serial_line.h"
#include "device/server_address.h"

LineSettingsSetBy WhoSetsLineSettings(const DevicePort& port) {
    const std::optional<ServerAddress> server = ServerAddressOf(port.ResolvedPath());
    if (!server || SetsLineSettings(server->protocol)) {
        return LineSettingsSetBy::ThisTool;
    }
    return server->protocol == ServerProtocol::ModbusTcp ? LineSettingsSetBy::Gateway
                                                         : LineSettingsSetBy::Server;
}

bool LeavesPortLineSettings(const DevicePort& port, int deviceLine, int newLine) {
    return newLine != deviceLine && WhoSetsLineSettings(port) != LineSettingsSetBy::ThisTool;
}

int DeviceLineAt(const DevicePort& port, int reachedLine, int reportedLine) {
    if (WhoSetsLineSettings(port) == LineSettingsSetBy::ThisTool || !LineConfigOf(reportedLine)) {
        return reachedLine;
    }
    return reportedLine;
}
