/*
 * Picks settings out of a device snapshot, either one at a time by DeviceValue or gathered into a
 * profile that other devices can be given. Both functions only read the snapshot, and neither
 * checks a range.
 */
#include "fleet/profile.h"

double ValueOf(const DeviceSnapshot& s, DeviceValue value) {
    switch (value) {
        case DeviceValue::Station:
            return s.rs485Station;
        case DeviceValue::Line:
            return s.rs485PortConfig;
        case DeviceValue::Mode:
            return s.rs485Mode;
        case DeviceValue::SilentTime:
            return s.silentTimeAnswer;
        case DeviceValue::UplinkMode:
            return s.uplinkMode;
        case DeviceValue::DownlinkMode:
            return s.downlinkMode;
        case DeviceValue::UplinkFrequency:
            return s.uplinkFrequency;
        case DeviceValue::DownlinkFrequency:
            return s.downlinkFrequency;
        case DeviceValue::GatewayId:
            return s.gatewayId;
        case DeviceValue::TxPower:
            return s.txPower;
        case DeviceValue::SyncId:
            return s.syncId;
    }
    return 0;
}

DeviceProfile ProfileOf(const DeviceSnapshot& s) {
    DeviceProfile profile;
    profile.mode = s.rs485Mode;
    // A negative answer marks firmware without the setting, so the optional stays empty here,
    // whereas ValueOf hands the negative number on and leaves its callers to deal with it.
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
