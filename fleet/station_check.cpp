#include "fleet/station_check.h"

#include "device/device_rules.h"
#include "device/device_session.h"
#include "device/device_snapshot.h"

bool MovesToAnotherAddress(const DeviceAddress& at, const WritePlan& plan) {
    return plan.rs485 && (plan.station != at.station || plan.line != at.line) &&
           !LeavesPortLineSettings(at.port, at.line, plan.line);
}

StationLook LookAtStation(const DeviceAddress& target, const XCStringW& ownSerial,
                          DeviceClock& clock) {
    StationLook look;
    look.at = target;
    DeviceSnapshot there;
    const DeviceRead read = ReadDeviceAt(there, target, Patience::WhileBusy, clock);
    if (read.result == PortNotOpened) {
        look.verdict = StationLook::Verdict::NotAsked;
        look.failure = read.failure;
        return look;
    }
    if (read.Answered()) {
        // The same serial number there is this bridge: a device (or a gateway before it) that
        // answers every station, not a second device.
        if (!ownSerial.IsEmpty() && there.serialNumber == ownSerial) {
            look.verdict = StationLook::Verdict::EveryStation;
            return look;
        }
        look.verdict = StationLook::Verdict::Taken;
        look.serialNumber = there.serialNumber;
        return look;
    }
    // An exception is an answer from a device on that station too, unless a gateway says by it
    // that no device answered it.
    const std::optional<ExchangeRecord>& last = read.failure.lastExchange;
    if (last && last->result == ExchangeResult::Exception &&
        !IsGatewayException(last->exceptionCode)) {
        look.verdict = StationLook::Verdict::Taken;
        look.exceptionCode = last->exceptionCode;
    }
    return look;
}
