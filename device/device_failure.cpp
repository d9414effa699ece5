#include "device/device_failure.h"

#include "device/serial_connection.h"
#include "device/server_address.h"

DeviceFailure FailureOf(int result, const XCRSDeviceConnection& connection) {
    DeviceFailure failure;
    failure.result = result;
    failure.lastExchange = connection.LastExchange();
    if (result == PortNotOpened) {
        failure.open = connection.Failure();
        if (!failure.open.path.empty() && !ServerAddressOf(failure.open.path)) {
            failure.facts = FactsOfPort(failure.open.path);
        }
    }
    return failure;
}
