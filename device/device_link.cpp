/*
 * Chooses which DeviceLink implementation drives a port, trying the path as a server address
 * first.
 */
#include "device/device_link.h"

#include <optional>

#include "device/gateway_link.h"
#include "device/serial_device_link.h"
#include "device/server_address.h"
#include "device/server_link.h"

std::unique_ptr<DeviceLink> MakeDeviceLink(const std::filesystem::path& path) {
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        if (server->protocol == ServerProtocol::ModbusTcp) {
            return std::make_unique<GatewayLink>(*server);
        }
        // Any protocol other than ModbusTcp ends here, so a new one needing its own link must be
        // tested above.
        return std::make_unique<ServerLink>(*server);
    }
    return std::make_unique<SerialDeviceLink>(path);
}
