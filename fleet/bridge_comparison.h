#pragma once

#include <vector>

#include "device/device_snapshot.h"
#include "fleet/profile.h"
#include "fleet/write_plan.h"

// How a bridge compares with what it should hold, nothing written: the comparison a write's check
// makes after the write, so "the same" means one thing wherever it is asked.
struct BridgeComparison {
    // Each value the bridge holds otherwise, in the order of DeviceValue: `before` the value it
    // should hold, `after` the one it holds (-1 for a setting its software lacks).
    std::vector<ValueChange> differences;
    // It holds a transmission power its transmitting frequency does not call for.
    bool powerMismatch = false;

    bool Same() const { return differences.empty(); }
};

// A bridge read as `device`, answering on `line` and `station`, against a profile: its values
// against those a write of the profile would leave, its station and line settings its own.
BridgeComparison CompareWithProfile(const DeviceSnapshot& device, int line, int station,
                                    const DeviceProfile& profile);

// A bridge against every value it held once (a provisioning report's `settingsAfter`).
BridgeComparison CompareWithSettings(const DeviceSnapshot& device, const WritePlan& held);
