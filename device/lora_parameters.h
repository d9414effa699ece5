#pragma once

#include "device/device_snapshot.h"

// The seven LoRa values a LoRa write sends, as the snapshot holds them: whole numbers from 0 to
// 4294967295 carried as doubles.
struct LoRaParameters {
    double uplinkMode = 0;
    double downlinkMode = 0;
    double uplinkFrequency = 0;
    double downlinkFrequency = 0;
    double gatewayId = 0;
    double txPower = 0;
    double syncId = 0;

    bool operator==(const LoRaParameters&) const = default;
};

inline LoRaParameters LoRaParametersOf(const DeviceSnapshot& s) {
    return {s.uplinkMode, s.downlinkMode, s.uplinkFrequency, s.downlinkFrequency,
            s.gatewayId,  s.txPower,      s.syncId};
}
