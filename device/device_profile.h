#pragma once

#include <optional>

#include "device/device_port.h"
#include "device/device_snapshot.h"
#include "device/lora_parameters.h"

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

// What applying a profile writes to a device read as `current` on `line` and `station`.
struct ProfileChanges {
    bool rs485 = false;  // station, line settings, mode or answer in silent time change
    bool lora = false;   // a LoRa value or the power changes
    int station = 0;     // where the device answers after the RS-485 write
    int line = 0;
    int mode = 0;
    int silentTime = -1;  // -1: firmware without the setting, nothing written
    LoRaParameters loRa;
};

// Plans the writes. The power follows the frequency the device transmits on in its (new) mode,
// the uplink one as a Slave and the downlink one as a Master, when that frequency changes, as
// the LoRa dialog does; the synchronisation id stays as read.
ProfileChanges PlanProfile(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                           int newStation);

// Writes the groups that change: the LoRa values first, at the device's current address, then
// the RS-485 values, which may move the device. Returns a ReadResult; the first failure ends it.
int ApplyProfile(const DevicePort& port, int line, int station, const ProfileChanges& changes);

// Whether a device read back holds the profile and the planned station and line settings.
bool HoldsProfile(const DeviceSnapshot& device, const ProfileChanges& changes);
