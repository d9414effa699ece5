#include "fleet/device_write.h"

#include <chrono>
#include <thread>

#include "device/parameter_writes.h"
#include "device/port_retry.h"
#include "device/read_result.h"

namespace {

// A device that has just switched its line settings may need a moment before it answers.
constexpr int kReadBackAttempts = 3;
constexpr auto kReadBackPause = std::chrono::milliseconds(200);

// The requests of the plan: the LoRa values first, at the device's current address, then the
// RS-485 values. A ReadResult; the first failure ends it.
int SendPlan(const DeviceAddress& at, const WritePlan& plan) {
    if (plan.lora) {
        const LoRaParameters& v = plan.loRa;
        const int result = WriteLoRaParameters(
            at.port, at.line, at.station, v.uplinkMode, v.downlinkMode, v.uplinkFrequency,
            v.downlinkFrequency, v.gatewayId, v.txPower, v.syncId);
        if (result != ReadOk) {
            return result;
        }
    }
    if (plan.rs485) {
        return WriteRs485Parameters(at.port, at.line, at.station, plan.station, plan.line,
                                    plan.mode, plan.silentTime);
    }
    return ReadOk;
}

WriteOutcome Checked(const DeviceWrite& write, const WritePlan& plan, int result,
                     WriteReport& report) {
    if (result == PortNotOpened) {
        return WriteOutcome::PortNotOpened;
    }
    if (write.readBack == ReadBack::No) {
        return result == ReadOk ? WriteOutcome::Done : WriteOutcome::FailedPartWay;
    }
    const DeviceAddress& at = write.at;
    std::vector<std::pair<int, int>> addresses{{plan.line, plan.station}};
    if (plan.line != at.line || plan.station != at.station) {
        addresses.emplace_back(at.line, at.station);
    }
    if (result != ReadOk) {
        // Cut part way: the device may still be where it was, or already where it was going.
        std::swap(addresses.front(), addresses.back());
        report.now = FindDeviceAgain(at.port, addresses);
        return WriteOutcome::FailedPartWay;
    }
    // Behind a server or gateway that keeps its own line settings, a bridge moved to others is out
    // of reach until they are changed to match: there is nothing to read back.
    if (plan.line != at.line && WhoSetsLineSettings(at.port) != LineSettingsSetBy::ThisTool) {
        return WriteOutcome::NotAnswering;
    }
    report.now = FindDeviceAgain(at.port, addresses);
    if (!report.now || report.now->line != plan.line || report.now->station != plan.station) {
        return WriteOutcome::NotAnswering;
    }
    report.differences = Differences(report.now->device, plan);
    return report.differences.empty() ? WriteOutcome::Done : WriteOutcome::Differs;
}

}  // namespace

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

WriteReport WriteDevice(const DeviceWrite& write, const DeviceSnapshot* before,
                        const WritePlan& plan) {
    WriteReport report;
    std::optional<HistoryEntry>& backup = report.backup;
    if (before != nullptr) {
        backup =
            DeviceHistory::Record(*before, write.portName, write.at.line, write.at.station,
                                  write.path, PlannedValues(*before, plan), report.backupProblem);
    }
    const int result = RetryWhileInUse([&] { return SendPlan(write.at, plan); });
    report.outcome = Checked(write, plan, result, report);
    if (backup) {
        // A failure leaves its reason in recordProblem.
        DeviceHistory::Finish(*backup, report.outcome, report.now ? &report.now->device : nullptr,
                              report.recordProblem);
    }
    return report;
}

bool CheckLaterReadOut(WriteReport& report, const WritePlan& plan, const DeviceSnapshot& readOut) {
    if (report.outcome != WriteOutcome::Done) {
        return true;
    }
    report.differences = Differences(readOut, plan);
    if (report.differences.empty()) {
        return true;
    }
    report.outcome = WriteOutcome::Differs;
    if (report.backup) {
        DeviceHistory::Finish(*report.backup, report.outcome, &readOut, report.recordProblem);
    }
    return false;
}
