#pragma once

#include <chrono>
#include <functional>

#include "device/device_address.h"
#include "device/device_clock.h"
#include "device/device_failure.h"
#include "device/device_snapshot.h"

// How long a device action waits for a port that another program, or another client of a serial
// device server, holds: the window's poll gives up at once and tries again at its next turn;
// every read before a write, and every write, waits a moment, since the window holds a port for
// one exchange at a time, under a second.
enum class Patience { Once, WhileBusy };

// The longest wait for a busy port, and the pause between two tries.
inline constexpr std::chrono::milliseconds kBusyPortWait{2000};
inline constexpr std::chrono::milliseconds kBusyPortPause{100};

// Runs a device action, and again while its port is busy for as long as `patience` allows on
// `clock`; how its last run ended.
DeviceFailure RunWhileBusy(Patience patience, DeviceClock& clock,
                           const std::function<DeviceFailure()>& action);

// What one read step found.
struct DeviceRead {
    int result = PortNotOpened;  // a ReadResult
    // Where the device answers now: the address read, with the line settings it answers on
    // (those it reports where a server or gateway keeps its own, see DeviceLineAt).
    DeviceAddress answersAt;
    DeviceFailure failure;

    // The read-out is in the snapshot (ReadOk, or OutOfRange with a code out of range).
    bool Answered() const { return result == ReadOk || result == OutOfRange; }
};

// The one read step of every front: reads the device at `at` into `device` with `patience`.
// `device` changes only when the device answered.
DeviceRead ReadDeviceAt(DeviceSnapshot& device, const DeviceAddress& at, Patience patience,
                        DeviceClock& clock = SystemClock());
