#pragma once

#include <optional>
#include <vector>

#include "device/device_snapshot.h"
#include "device/lora_parameters.h"
#include "fleet/history.h"
#include "fleet/profile.h"

// Every value a device holds after a write, and which of the two writes it takes: the one plan of
// every kind of write (RS-485 values, LoRa values, a profile, a restore).
struct WritePlan {
    bool rs485 = false;  // station, line settings, mode or answer in silent time are written
    bool lora = false;   // the LoRa values are written (the power alone goes with the RS-485 write)
    int station = 0;     // where the device answers after the write
    int line = 0;
    int mode = 0;
    int silentTime = -1;  // -1: firmware without the setting, nothing written
    LoRaParameters loRa;  // every LoRa value the device holds afterwards, the power included
    // Whether the values the write does not send are known: false for a plan made without a
    // read-out of the device (an editing dialog whose opening read failed), which then knows only
    // what its requests carry, and is checked on nothing else.
    bool deviceRead = true;

    bool ChangesAnything() const { return rs485 || lora; }
};

// Why a write cannot be planned. The fronts put it into words.
struct WriteRefusal {
    enum class Reason {
        OutOfRange,           // `given` lies outside `lowest` to `highest`
        HeldOutOfRange,       // the device holds `given`, out of range, and the write would send
                              // it back: a new value must be chosen
        NoSilentTime,         // the device's firmware lacks the setting (SilentTimeFirmwareText)
        EntryWithoutAddress,  // a kept configuration names no station and line settings
        EntryUnreadable,      // a kept configuration is damaged
    };
    Reason reason = Reason::OutOfRange;
    DeviceValue value = DeviceValue::Station;
    double given = 0;
    double lowest = 0;
    double highest = 0;
};

// A plan, or why there is none.
struct PlanResult {
    std::optional<WritePlan> plan;
    WriteRefusal refusal;  // when there is no plan
};

// New RS-485 values; what is not given stays as the device holds it (station and line settings:
// where it answers now).
struct Rs485Request {
    std::optional<int> station;
    std::optional<int> line;
    std::optional<int> mode;        // 0 Slave, 1 Master
    std::optional<int> silentTime;  // 0 no, 1 yes
};

// The RS-485 write to a device read as `current` at `line` and `station`: the power follows the
// frequency it transmits on in its new mode, as the write sets it.
PlanResult PlanRs485Write(const DeviceSnapshot& current, int line, int station,
                          const Rs485Request& request);

// New LoRa values; what is not given stays as the device holds it. A new frequency moves the
// power when the device transmits on it, as the LoRa dialog does, unless a power is given.
struct LoRaRequest {
    std::optional<double> uplinkMode;
    std::optional<double> downlinkMode;
    std::optional<double> uplinkFrequency;
    std::optional<double> downlinkFrequency;
    std::optional<double> gatewayId;
    std::optional<double> txPower;
    std::optional<double> syncId;
};
PlanResult PlanLoRaWrite(const DeviceSnapshot& current, const LoRaRequest& request);

// What a device read as `current` holds after a write of `profile` that leaves it on `newLine`
// and `newStation`, nothing checked: the plan PlanProfileWrite checks, and what an audit compares
// a bridge with (a setting the device's software lacks stays lacking).
WritePlan ProfileOutcome(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                         int newStation);

// A profile for a device read as `current`, to answer on `newLine` and `newStation` afterwards.
// The power ends as the rule of the frequency the device transmits on in its (new) mode wants it
// whenever the mode or that frequency changes, and whenever the RS-485 values are written at all,
// since that write sets the power from the mode; otherwise it stays as read. The synchronisation
// id stays as read.
PlanResult PlanProfileWrite(const DeviceSnapshot& current, const DeviceProfile& profile,
                            int newLine, int newStation);

// Gives a device the configuration a history entry kept, where it answered then.
PlanResult PlanRestore(const DeviceSnapshot& current, const HistoryEntry& entry);

// Every value of the device as read and as planned, the unchanged ones included.
std::vector<ValueChange> PlannedValues(const DeviceSnapshot& current, const WritePlan& plan);

// The values a device read back holds where the plan wanted others: `before` the planned value,
// `after` the one held; empty when it holds the plan. A plan made without a read-out is compared
// on the values its requests carry alone.
std::vector<ValueChange> Differences(const DeviceSnapshot& device, const WritePlan& plan);
