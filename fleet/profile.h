#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Why a profile cannot go to this device, naming the profile's field; empty when it can.
std::string ProfileProblem(const DeviceSnapshot& device, const DeviceProfile& profile);

// What applying a profile writes to a device read as `current` on `line` and `station`.
struct ProfileChanges {
    bool rs485 = false;  // station, line settings, mode or answer in silent time change
    bool lora = false;   // a LoRa value changes (the power alone goes with the RS-485 write)
    int station = 0;     // where the device answers after the RS-485 write
    int line = 0;
    int mode = 0;
    int silentTime = -1;  // -1: firmware without the setting, nothing written
    LoRaParameters loRa;  // every LoRa value the device holds afterwards, the power included
};

// Plans the writes. The power ends as the rule of the frequency the device transmits on in its
// (new) mode wants it whenever the mode or that frequency changes, and whenever the RS-485 values
// are written at all, since that write sets the power from the mode; otherwise it stays as read.
// The synchronisation id stays as read.
ProfileChanges PlanProfile(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                           int newStation);

// The values a write may change, in the order they are shown.
enum class DeviceValue {
    Station,
    Line,
    Mode,
    SilentTime,
    UplinkMode,
    DownlinkMode,
    UplinkFrequency,
    DownlinkFrequency,
    GatewayId,
    TxPower,
    SyncId,
};

// The value's name in every JSON document: "station", "txPower", ...
const char* ValueName(DeviceValue value);

// The value a device holds.
double ValueOf(const DeviceSnapshot& device, DeviceValue value);

struct ValueChange {
    DeviceValue value;
    double before;
    double after;
    bool Changes() const { return before != after; }
};

// Every value of the device as read and as planned, the unchanged ones included.
std::vector<ValueChange> PlannedValues(const DeviceSnapshot& current,
                                       const ProfileChanges& changes);

// The values a device read back holds where the plan wanted others: `before` the planned value,
// `after` the one held; empty when it holds the plan.
std::vector<ValueChange> Differences(const DeviceSnapshot& device, const ProfileChanges& changes);

// Writes the groups that change: the LoRa values first, at the device's current address, then the
// RS-485 values, which may move the device. Returns a ReadResult; the first failure ends it.
int ApplyProfile(const DevicePort& port, int line, int station, const ProfileChanges& changes);

// How a profile write ended, after the device was read back.
enum class ProfileWriteResult {
    Done,           // written, and the device holds the plan where it should answer
    PortNotOpened,  // nothing was sent
    FailedPartWay,  // an exchange failed; what was written before it stays written
    NotAnswering,   // written, but the device does not answer where it should
    Differs,        // written, but the device holds other values
};

// A device found again after a write: where it answered and what it holds.
struct DeviceFoundAgain {
    int line = 0;
    int station = 0;
    DeviceSnapshot device;
};

struct ProfileWriteOutcome {
    ProfileWriteResult result = ProfileWriteResult::Done;
    // What the device holds afterwards, when it answered at the new or at the old address.
    std::optional<DeviceFoundAgain> now;
    std::vector<ValueChange> differences;  // for Differs
};

// Writes the changes (waiting briefly for a port another program holds), then reads the device
// back where it should answer and, when it does not, where it answered before.
ProfileWriteOutcome WriteProfile(const DevicePort& port, int line, int station,
                                 const ProfileChanges& changes);

// Reads the device at each address (line settings, station) in turn, with a moment's patience
// for a device that has just moved; the first that answers.
std::optional<DeviceFoundAgain> FindDeviceAgain(const DevicePort& port,
                                                const std::vector<std::pair<int, int>>& addresses);
