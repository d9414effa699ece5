#include "fleet/device_write.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "device/device_session.h"
#include "device/parameter_writes.h"
#include "device/read_result.h"

namespace {

// A device that has just switched its line settings may need a moment before it answers.
constexpr int kReadBackAttempts = 3;
constexpr std::chrono::milliseconds kReadBackPause{200};

constexpr std::uint8_t kWriteMultipleRegisters = 0x10;

// Whether an action that ended with `ended` sent a write request as its last exchange: one that
// left the port may have been taken, whatever came back.
bool LastSentAWrite(const DeviceFailure& ended) {
    const std::optional<ExchangeRecord>& last = ended.lastExchange;
    return last && last->request.size() > 1 && last->request[1] == kWriteMultipleRegisters &&
           last->result != ExchangeResult::PortNotOpened &&
           last->result != ExchangeResult::SendFailed;
}

// The requests of the plan: the LoRa values first, at the device's current address, then the
// RS-485 values (after a read of the frequencies their power follows). The first failure ends
// it; `writeSent` says whether a write request went out before it.
DeviceFailure SendPlan(const DeviceAddress& at, const WritePlan& plan, bool& writeSent) {
    DeviceFailure ended;
    writeSent = false;
    if (plan.lora) {
        const int result = WriteLoRaParameters(at, plan.loRa, &ended);
        writeSent = result == ReadOk || LastSentAWrite(ended);
        if (result != ReadOk) {
            return ended;
        }
    }
    if (plan.rs485) {
        const int result =
            WriteRs485Parameters(at, plan.station, plan.line, plan.mode, plan.silentTime, &ended);
        writeSent = writeSent || result == ReadOk || LastSentAWrite(ended);
    }
    return ended;
}

WriteOutcome Checked(const DeviceWrite& write, const WritePlan& plan, int result, bool writeSent,
                     WriteReport& report, DeviceClock& clock) {
    if (result == PortNotOpened) {
        return WriteOutcome::PortNotOpened;
    }
    if (result != ReadOk && !writeSent) {
        return WriteOutcome::NotWritten;
    }
    if (write.readBack == ReadBack::No) {
        return result == ReadOk ? WriteOutcome::Done : WriteOutcome::FailedPartWay;
    }
    const DeviceAddress& at = write.at;
    const DeviceAddress planned{at.port, plan.line, plan.station};
    std::vector<DeviceAddress> addresses{planned};
    if (plan.line != at.line || plan.station != at.station) {
        addresses.push_back(at);
    }
    if (result != ReadOk) {
        // Cut part way: the device may still be where it was, or already where it was going.
        std::swap(addresses.front(), addresses.back());
        report.now = FindDeviceAgain(addresses, clock);
        return WriteOutcome::FailedPartWay;
    }
    // A bridge moved away from the line settings its port keeps is out of reach until they are
    // changed to match: there is nothing to read back.
    if (LeavesPortLineSettings(at.port, at.line, plan.line)) {
        return WriteOutcome::NotAnswering;
    }
    report.now = FindDeviceAgain(addresses, clock);
    if (!report.now || report.now->at.line != plan.line || report.now->at.station != plan.station) {
        return WriteOutcome::NotAnswering;
    }
    report.differences = Differences(report.now->device, plan);
    return report.differences.empty() ? WriteOutcome::Done : WriteOutcome::Differs;
}

}  // namespace

std::optional<DeviceFoundAgain> FindDeviceAgain(const std::vector<DeviceAddress>& addresses,
                                                DeviceClock& clock) {
    for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
        if (attempt > 0) {
            clock.Sleep(kReadBackPause);
        }
        for (const DeviceAddress& at : addresses) {
            DeviceFoundAgain found{at, {}};
            const DeviceRead read = ReadDeviceAt(found.device, at, Patience::Once, clock);
            if (read.Answered()) {
                return found;
            }
            if (read.result == PortNotOpened) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

WriteReport WriteDevice(const DeviceWrite& write, const DeviceSnapshot* before,
                        const WritePlan& plan, DeviceClock& clock) {
    WriteReport report;
    if (write.stationCheck == StationCheck::Ask && MovesToAnotherAddress(write.at, plan)) {
        report.station =
            LookAtStation({write.at.port, plan.line, plan.station},
                          before != nullptr ? before->serialNumber : XCStringW(), clock);
        if (report.station->verdict == StationLook::Verdict::NotAsked) {
            report.failure = report.station->failure;
            report.outcome = WriteOutcome::PortNotOpened;
            return report;
        }
        if (report.station->verdict == StationLook::Verdict::Taken) {
            report.outcome = WriteOutcome::StationTaken;
            return report;
        }
    }
    std::optional<HistoryEntry>& backup = report.backup;
    if (before != nullptr) {
        backup = DeviceHistory::Record(*before, write.portName, write.at.line, write.at.station,
                                       write.path, PlannedValues(*before, plan),
                                       report.backupProblem, write.action, &write.at.port);
        if (!backup && write.withoutBackup == WithoutBackup::Refuse) {
            report.outcome = WriteOutcome::NotBackedUp;
            return report;
        }
    }
    bool writeSent = false;
    report.failure = RunWhileBusy(Patience::WhileBusy, clock,
                                  [&] { return SendPlan(write.at, plan, writeSent); });
    report.outcome = Checked(write, plan, report.failure.result, writeSent, report, clock);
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
