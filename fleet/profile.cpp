#include "fleet/profile.h"

#include <chrono>
#include <thread>

#include "device/device_rules.h"
#include "device/parameter_writes.h"
#include "device/port_retry.h"
#include "device/read_result.h"
#include "fleet/profile_format.h"

namespace {

// A device that has just switched its line settings may need a moment before it answers.
constexpr int kReadBackAttempts = 3;
constexpr auto kReadBackPause = std::chrono::milliseconds(200);

// The values in the order of DeviceValue.
std::vector<double> ValuesOf(int station, int line, int mode, int silentTime,
                             const LoRaParameters& v) {
    return {static_cast<double>(station),
            static_cast<double>(line),
            static_cast<double>(mode),
            static_cast<double>(silentTime),
            v.uplinkMode,
            v.downlinkMode,
            v.uplinkFrequency,
            v.downlinkFrequency,
            v.gatewayId,
            v.txPower,
            v.syncId};
}

std::vector<double> HeldValues(const DeviceSnapshot& s) {
    return ValuesOf(s.rs485Station, s.rs485PortConfig, s.rs485Mode, s.silentTimeAnswer,
                    LoRaParametersOf(s));
}

std::vector<double> PlanValues(const ProfileChanges& c) {
    return ValuesOf(c.station, c.line, c.mode, c.silentTime, c.loRa);
}

std::vector<ValueChange> Pair(const std::vector<double>& before, const std::vector<double>& after,
                              bool differencesOnly) {
    std::vector<ValueChange> rows;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!differencesOnly || before[i] != after[i]) {
            rows.push_back({static_cast<DeviceValue>(i), before[i], after[i]});
        }
    }
    return rows;
}

}  // namespace

const char* ValueName(DeviceValue value) {
    static const char* const names[] = {
        "station",
        "line",
        "mode",
        "silentTime",
        "uplinkMode",
        "downlinkMode",
        "uplinkFrequency",
        "downlinkFrequency",
        "gatewayId",
        "txPower",
        "syncId",
    };
    return names[static_cast<int>(value)];
}

double ValueOf(const DeviceSnapshot& device, DeviceValue value) {
    return HeldValues(device)[static_cast<std::size_t>(value)];
}

DeviceProfile ProfileOf(const DeviceSnapshot& s) {
    DeviceProfile profile;
    profile.mode = s.rs485Mode;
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

std::string ProfileProblem(const DeviceSnapshot& device, const DeviceProfile& profile) {
    if (profile.silentTime && device.silentTimeAnswer < 0) {
        return "rs485.silentTime: this device's software " + JsonText(device.softwareVersion) +
               " has no silent-time setting (it needs 2.14 or later); set it to null";
    }
    return {};
}

ProfileChanges PlanProfile(const DeviceSnapshot& current, const DeviceProfile& profile, int newLine,
                           int newStation) {
    ProfileChanges changes;
    changes.station = newStation;
    changes.line = newLine;
    changes.mode = profile.mode;
    changes.silentTime =
        current.silentTimeAnswer < 0 ? -1 : profile.silentTime.value_or(current.silentTimeAnswer);
    changes.rs485 = newStation != current.rs485Station || newLine != current.rs485PortConfig ||
                    profile.mode != current.rs485Mode ||
                    changes.silentTime != current.silentTimeAnswer;

    const LoRaParameters before = LoRaParametersOf(current);
    LoRaParameters after = before;
    after.uplinkMode = profile.uplinkMode;
    after.downlinkMode = profile.downlinkMode;
    after.uplinkFrequency = profile.uplinkFrequency;
    after.downlinkFrequency = profile.downlinkFrequency;
    after.gatewayId = profile.gatewayId;
    const double transmitting =
        TransmittingFrequency(profile.mode, after.uplinkFrequency, after.downlinkFrequency);
    const double transmittingBefore =
        TransmittingFrequency(current.rs485Mode, before.uplinkFrequency, before.downlinkFrequency);
    if (changes.rs485 || transmitting != transmittingBefore) {
        after.txPower =
            PowerCodeForMode(profile.mode, after.uplinkFrequency, after.downlinkFrequency);
    }
    changes.loRa = after;
    LoRaParameters withoutPower = after;
    withoutPower.txPower = before.txPower;
    // The RS-485 write sets the power itself; a LoRa write is needed for the power alone only
    // when the RS-485 values stay.
    changes.lora = withoutPower != before || (!changes.rs485 && after.txPower != before.txPower);
    return changes;
}

std::vector<ValueChange> PlannedValues(const DeviceSnapshot& current,
                                       const ProfileChanges& changes) {
    return Pair(HeldValues(current), PlanValues(changes), false);
}

std::vector<ValueChange> Differences(const DeviceSnapshot& device, const ProfileChanges& changes) {
    return Pair(PlanValues(changes), HeldValues(device), true);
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
    if (changes.rs485) {
        return WriteRs485Parameters(port, line, station, changes.station, changes.line,
                                    changes.mode, changes.silentTime);
    }
    return ReadOk;
}

std::optional<DeviceFoundAgain> FindDeviceAgain(const DevicePort& port,
                                                const std::vector<std::pair<int, int>>& addresses) {
    for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kReadBackPause);
        }
        for (const auto& [line, station] : addresses) {
            DeviceFoundAgain found{line, station, {}};
            const int result = found.device.ReadDevice(port, line, station);
            if (result == ReadOk || result == OutOfRange) {
                return found;
            }
            if (result == PortNotOpened) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

ProfileWriteOutcome WriteProfile(const DevicePort& port, int line, int station,
                                 const ProfileChanges& changes) {
    ProfileWriteOutcome outcome;
    const int result = RetryWhileInUse([&] { return ApplyProfile(port, line, station, changes); });
    if (result == PortNotOpened) {
        outcome.result = ProfileWriteResult::PortNotOpened;
        return outcome;
    }
    std::vector<std::pair<int, int>> addresses{{changes.line, changes.station}};
    if (changes.line != line || changes.station != station) {
        addresses.emplace_back(line, station);
    }
    if (result != ReadOk) {
        // Cut part way: the device may still be where it was, or already where it was going.
        std::swap(addresses.front(), addresses.back());
        outcome.result = ProfileWriteResult::FailedPartWay;
        outcome.now = FindDeviceAgain(port, addresses);
        return outcome;
    }
    outcome.now = FindDeviceAgain(port, addresses);
    if (!outcome.now || outcome.now->line != changes.line ||
        outcome.now->station != changes.station) {
        outcome.result = ProfileWriteResult::NotAnswering;
        return outcome;
    }
    outcome.differences = Differences(outcome.now->device, changes);
    outcome.result =
        outcome.differences.empty() ? ProfileWriteResult::Done : ProfileWriteResult::Differs;
    return outcome;
}
