/*
 * Reads a device through a retry loop that runs an action again only while the port is busy and
 * time is left.
 */
#include "device/device_session.h"

DeviceFailure RunWhileBusy(Patience patience, DeviceClock& clock,
                           const std::function<DeviceFailure()>& action) {
    const DeviceClock::TimePoint deadline = clock.Now() + kBusyPortWait;
    for (;;) {
        DeviceFailure ended = action();
        // The deadline is tested after a run, so the action runs at least once.
        if (patience == Patience::Once || !ended.PortBusy() || clock.Now() >= deadline) {
            return ended;
        }
        clock.Sleep(kBusyPortPause);
    }
}

DeviceRead ReadDeviceAt(DeviceSnapshot& device, const DeviceAddress& at, Patience patience,
                        DeviceClock& clock) {
    DeviceRead read;
    read.answersAt = at;
    read.failure = RunWhileBusy(patience, clock, [&] {
        DeviceFailure failure;
        device.ReadDevice(at.port, at.line, at.station, &failure);
        return failure;
    });
    read.result = read.failure.result;
    if (read.Answered()) {
        // Only an answer fills the snapshot, so the reported line settings mean nothing before
        // this check.
        read.answersAt.line = DeviceLineAt(at.port, at.line, device.rs485PortConfig);
    }
    return read;
}
