#include "device/device_failure.h"

#include "device/serial_connection.h"

DeviceFailure FailureOf(int result, const XCRSDeviceConnection& connection) {
    DeviceFailure failure;
    failure.result = result;
    failure.lastExchange = connection.LastExchange();
    failure.port = connection.Port();
    if (result == PortNotOpened) {
        failure.open = connection.Failure();
        if (failure.open.error == PortOpenError::PermissionDenied) {
            failure.facts = FactsOfPort(failure.open.path);
        }
    }
    return failure;
}

LineFinding FindingOf(const ExchangeRecord& record) {
    switch (record.result) {
        case ExchangeResult::WrongStation:
            return LineFinding::OtherStation;
        case ExchangeResult::WrongCrc:
            return LineFinding::Damaged;
        case ExchangeResult::NoAnswer: {
            const std::size_t echo = record.noise.echo ? record.request.size() : 0;
            const std::size_t heard = echo + static_cast<std::size_t>(record.noise.strayBefore);
            if (record.answer.size() > heard) {
                return LineFinding::Other;  // part of an answer
            }
            if (record.noise.strayBefore > 0) {
                return LineFinding::NoiseOnly;
            }
            return record.noise.echo ? LineFinding::EchoOnly : LineFinding::Silence;
        }
        default:
            return LineFinding::Other;
    }
}

int EndAction(int result, const XCRSDeviceConnection& connection, DeviceFailure* failure) {
    if (failure != nullptr) {
        *failure = FailureOf(result, connection);
    }
    return result;
}
