/*
 * Turns a device read-out into settings that can be given to other devices, works out what differs
 * on a target, writes it and checks the result. PlanProfile fixes the target values and two change
 * flags, ApplyProfile writes the groups flagged there, and HoldsProfile compares a later read-out
 * with the same plan. A plan rests on the snapshot it was made from, so each device needs its own.
 */
#include "device/device_profile.h"

#include "device/parameter_tables.h"
#include "device/parameter_writes.h"
#include "device/read_result.h"

DeviceProfile ProfileOf(const DeviceSnapshot& s) {
    DeviceProfile profile;
    profile.mode = s.rs485Mode;
    // A negative value marks firmware without the setting; the optional then stays empty, so -1
    // does not enter a profile.
    if (s.silentTimeAnswer >= 0) {
        profile.silentTime = s.silentTimeAnswer;
    }
    profile.uplinkMode = s.uplinkMode;
    profile.downlinkMode = s.downlinkMode;
    profile.uplinkFrequency = s.uplinkFrequency;
    profile.downlinkFrequency = s.downlinkFrequency;
    profile.gatewayId = s.gatewayId;
    return profile;
}

ProfileChanges PlanProfile(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                           int newStation) {
    ProfileChanges changes;
    changes.station = newStation;
    changes.line = newLine;
    changes.mode = profile.mode;
    // Firmware without the setting keeps -1 whatever the profile asks. Otherwise a profile without
    // a value takes the device's own, so the comparison below sees no change.
    changes.silentTime =
        current.silentTimeAnswer < 0 ? -1 : profile.silentTime.value_or(current.silentTimeAnswer);
    changes.rs485 = newStation != current.rs485Station || newLine != current.rs485PortConfig ||
                    profile.mode != current.rs485Mode ||
                    changes.silentTime != current.silentTimeAnswer;

    const LoRaParameters before = LoRaParametersOf(current);
    // Starting from the values read carries the power and synchronisation id over.
    LoRaParameters after = before;
    after.uplinkMode = profile.uplinkMode;
    after.downlinkMode = profile.downlinkMode;
    after.uplinkFrequency = profile.uplinkFrequency;
    after.downlinkFrequency = profile.downlinkFrequency;
    after.gatewayId = profile.gatewayId;
    const bool master = profile.mode == 1;
    const double transmitting = master ? after.downlinkFrequency : after.uplinkFrequency;
    // Both frequencies are picked by the new mode, so a mode switch alone leaves the power as
    // read. For a Master going from downlink code 3 to 5, the power becomes the one for code 5.
    const double transmittingBefore = master ? before.downlinkFrequency : before.uplinkFrequency;
    if (transmitting != transmittingBefore) {
        after.txPower = PowerCodeForFrequency(CodeIndex(transmitting));
    }
    changes.loRa = after;
    changes.lora = after != before;
    return changes;
}

int ApplyProfile(const DevicePort& port, int line, int station, const ProfileChanges& changes) {
    if (changes.lora) {
        const LoRaParameters& v = changes.loRa;
        const int result = WriteLoRaParameters(port, line, station, v.uplinkMode, v.downlinkMode,
                                               v.uplinkFrequency, v.downlinkFrequency, v.gatewayId,
                                               v.txPower, v.syncId);
        if (result != ReadOk) {
            return result;
        }
    }
    // Still sent to the old line and station; the new ones travel as values.
    if (changes.rs485) {
        return WriteRs485Parameters(port, line, station, changes.station, changes.line,
                                    changes.mode, changes.silentTime);
    }
    return ReadOk;
}

bool HoldsProfile(const DeviceSnapshot& device, const ProfileChanges& changes) {
    const LoRaParameters held = LoRaParametersOf(device);
    const LoRaParameters& wanted = changes.loRa;
    // Power and synchronisation id take no part in the comparison.
    return device.rs485Station == changes.station && device.rs485PortConfig == changes.line &&
           device.rs485Mode == changes.mode && device.silentTimeAnswer == changes.silentTime &&
           held.uplinkMode == wanted.uplinkMode && held.downlinkMode == wanted.downlinkMode &&
           held.uplinkFrequency == wanted.uplinkFrequency &&
           held.downlinkFrequency == wanted.downlinkFrequency && held.gatewayId == wanted.gatewayId;
}
