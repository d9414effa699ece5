#include "device/device_failure.h"

#include "device/serial_connection.h"

DeviceFailure FailureOf(int result, const XCRSDeviceConnection& connection) {
    DeviceFailure failure;
    failure.result = result;
    failure.lastExchange = connection.LastExchange();
    if (result == PortNotOpened) {
        failure.open = connection.Failure();
        if (failure.open.error == PortOpenError::PermissionDenied) {
            failure.facts = FactsOfPort(failure.open.path);
        }
    }
    return failure;
}

int EndAction(int result, const XCRSDeviceConnection& connection, DeviceFailure* failure) {
    if (failure != nullptr) {
        *failure = FailureOf(result, connection);
    }
    return result;
}
