#pragma once

#include <optional>

#include "device/device_snapshot.h"
#include "device/lora_parameters.h"
#include "fleet/device_values.h"

// The settings a technician gives many bridges alike: the operating mode and the answer in
// silent time, the LoRa data rates and frequencies and the gateway id. Station and line settings
// are each bridge's own.
struct DeviceProfile {
    int mode = 0;                   // 0 Slave, 1 Master
    std::optional<int> silentTime;  // 0 or 1; none leaves the device's own
    double uplinkMode = 0;
    double downlinkMode = 0;
    double uplinkFrequency = 0;
    double downlinkFrequency = 0;
    double gatewayId = 0;
};

// The profile a device holds; no silent time for firmware without the setting.
DeviceProfile ProfileOf(const DeviceSnapshot& snapshot);

// The value a device holds.
double ValueOf(const DeviceSnapshot& device, DeviceValue value);

struct ValueChange {
    DeviceValue value;
    double before;
    double after;
    bool Changes() const { return before != after; }
};
