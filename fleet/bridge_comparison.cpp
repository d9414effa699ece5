/*
 * Compares a bridge with a profile by first working out the settings a write would leave, so both
 * functions end in the same Differences call.
 */
#include "fleet/bridge_comparison.h"

#include <algorithm>

#include "device/device_rules.h"

BridgeComparison CompareWithProfile(const DeviceSnapshot& device, int line, int station,
                                    const DeviceProfile& profile) {
    BridgeComparison comparison =
        CompareWithSettings(device, ProfileOutcome(device, profile, line, station));
    // Software without the silent-time setting cannot hold the profile's.
    if (profile.silentTime && device.silentTimeAnswer < 0) {
        comparison.differences.push_back(
            {DeviceValue::SilentTime, static_cast<double>(*profile.silentTime), -1});
        // The entry was appended last; sorting by DeviceValue puts it back between Mode and
        // UplinkMode.
        std::ranges::sort(comparison.differences, {}, &ValueChange::value);
    }
    return comparison;
}

BridgeComparison CompareWithSettings(const DeviceSnapshot& device, const WritePlan& held) {
    return {Differences(device, held), !PowerMatchesFrequency(device)};
}
