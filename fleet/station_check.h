#pragma once

#include <optional>

#include "base/xc_string.h"
#include "device/device_address.h"
#include "device/device_clock.h"
#include "device/device_failure.h"
#include "fleet/write_plan.h"

// Whether a write that moves a bridge to another station (or line settings and station) first
// asks who answers there: two devices on one address collide on every answer from then on, so
// only a person may say to go on (--force-station, the window's question).
enum class StationCheck { Ask, Forced };

// What answered on the address a write would move a bridge to.
struct StationLook {
    enum class Verdict {
        Free,          // nothing answered there (silence, noise, a gateway's own "no device")
        Taken,         // another device answered: its serial number, or an exception
        EveryStation,  // this bridge itself answered there: it (or the gateway before it)
                       // answers every station, so there is no other device to find
        NotAsked,      // the port could not be opened to ask (failure says why)
    };
    Verdict verdict = Verdict::Free;
    DeviceAddress at;        // the address asked
    XCStringW serialNumber;  // Taken: the other device's; empty when it answered with an exception
    int exceptionCode = 0;   // Taken by an exception answer
    DeviceFailure failure;   // NotAsked
};

// Whether a plan moves the device at `at` to another address that can be asked through its port
// (not where a server or gateway keeps other line settings).
bool MovesToAnotherAddress(const DeviceAddress& at, const WritePlan& plan);

// Asks the address a plan moves a bridge to, on the same port, whether a device answers there;
// `ownSerial` is the bridge's own serial number (empty when it was not read: any answer is then
// another device's).
StationLook LookAtStation(const DeviceAddress& target, const XCStringW& ownSerial,
                          DeviceClock& clock = SystemClock());
