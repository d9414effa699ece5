#include <charconv>

#include "device/device_rules.h"
#include "device/lora_parameters.h"
#include "device/parameter_tables.h"
#include "device/parameter_writes.h"
#include "device/port_retry.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// Decimal 0 to 4294967295, nothing else.
bool ParseUnsigned32(const std::string& text, double& value) {
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        number > 4294967295ULL) {
        return false;
    }
    value = static_cast<double>(number);
    return true;
}

}  // namespace

int RunWriteLoRa(const CliTarget& target, const LoRaChange& change, CliIo& io) {
    const auto refuse = [&](const std::string& why) {
        io.err << "quillon-cli: " << why << '\n';
        return kExitRefused;
    };
    const auto inList = [](double code, int count) { return code >= 0 && code < count; };
    double gatewayId = 0;
    if (change.gatewayId && !ParseUnsigned32(*change.gatewayId, gatewayId)) {
        return refuse("the gateway id must be a number from 0 to 4294967295");
    }
    for (const auto& [value, count, name] :
         {std::tuple{change.uplinkMode, kDataRateCount, "--uplink-mode"},
          std::tuple{change.downlinkMode, kDataRateCount, "--downlink-mode"},
          std::tuple{change.uplinkFrequency, kFrequencyChoiceCount, "--uplink-freq"},
          std::tuple{change.downlinkFrequency, kFrequencyChoiceCount, "--downlink-freq"}}) {
        if (value && !inList(*value, count)) {
            return refuse(std::string(name) + " must be 0 to " + std::to_string(count - 1));
        }
    }

    DeviceSnapshot snapshot;
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    const LoRaParameters initial = LoRaParametersOf(snapshot);
    LoRaParameters wanted = initial;
    wanted.uplinkMode = change.uplinkMode.value_or(wanted.uplinkMode);
    wanted.downlinkMode = change.downlinkMode.value_or(wanted.downlinkMode);
    wanted.uplinkFrequency = change.uplinkFrequency.value_or(wanted.uplinkFrequency);
    wanted.downlinkFrequency = change.downlinkFrequency.value_or(wanted.downlinkFrequency);
    if (change.gatewayId) {
        wanted.gatewayId = gatewayId;
    }
    // The power follows the frequency chosen, as in the LoRa dialog.
    if (change.uplinkFrequency) {
        wanted.txPower = PowerAfterFrequencyChoice(snapshot.rs485Mode, FrequencyLink::Uplink,
                                                   *change.uplinkFrequency, wanted.txPower);
    }
    if (change.downlinkFrequency) {
        wanted.txPower = PowerAfterFrequencyChoice(snapshot.rs485Mode, FrequencyLink::Downlink,
                                                   *change.downlinkFrequency, wanted.txPower);
    }
    // A value the device holds and nobody changes goes back as it is, as far as a read-out
    // accepts it.
    for (const auto& [value, highest, name] :
         {std::tuple{wanted.uplinkMode, kMaxDataRateCode, "uplink mode (--uplink-mode)"},
          std::tuple{wanted.downlinkMode, kMaxDataRateCode, "downlink mode (--downlink-mode)"},
          std::tuple{wanted.uplinkFrequency, kMaxFrequencyCode, "uplink frequency (--uplink-freq)"},
          std::tuple{wanted.downlinkFrequency, kMaxFrequencyCode,
                     "downlink frequency (--downlink-freq)"},
          std::tuple{wanted.txPower, kMaxPowerCode, "transmission power (set by a frequency)"}}) {
        if (value > highest) {
            return refuse(std::string("the device reports an ") + name +
                          " out of range; choose one");
        }
    }
    if (wanted == initial) {
        io.Info() << "Nothing to change: the device already has these LoRa parameters.\n";
        return kExitDone;
    }

    io.Info() << "LoRa parameters of the device on " << target.portName << ":\n";
    const std::vector<ValueChange> rows = {
        {DeviceValue::UplinkMode, initial.uplinkMode, wanted.uplinkMode},
        {DeviceValue::DownlinkMode, initial.downlinkMode, wanted.downlinkMode},
        {DeviceValue::UplinkFrequency, initial.uplinkFrequency, wanted.uplinkFrequency},
        {DeviceValue::DownlinkFrequency, initial.downlinkFrequency, wanted.downlinkFrequency},
        {DeviceValue::GatewayId, initial.gatewayId, wanted.gatewayId},
        {DeviceValue::TxPower, initial.txPower, wanted.txPower},
    };
    ShowChanges(io.Info(), snapshot, rows);
    if (!ConfirmWrite(io, change.yes)) {
        return kExitRefused;
    }

    StopSignalHold hold;
    WriteBackup backup(snapshot, target, rows, io);
    const int result = RetryWhileInUse([&] {
        return WriteLoRaParameters(target.port, target.line, target.station, wanted.uplinkMode,
                                   wanted.downlinkMode, wanted.uplinkFrequency,
                                   wanted.downlinkFrequency, wanted.gatewayId, wanted.txPower,
                                   wanted.syncId);
    });
    if (result == PortNotOpened) {
        backup.Finish(WriteOutcome::PortNotOpened);
        io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
        return ExitAfterHold(hold, kExitPortNotOpened, io);
    }
    const std::optional<DeviceFoundAgain> check =
        FindDeviceAgain(target.port, {{target.line, target.station}});
    if (result != ReadOk) {
        backup.Finish(WriteOutcome::FailedPartWay, check ? &check->device : nullptr);
        io.err << "quillon-cli: the write failed: " << DescribeNoAnswer(target) << '\n';
        ReportDeviceAfterWrite(target, check, io);
        return ExitAfterHold(hold, kExitNoAnswer, io);
    }
    if (!check) {
        backup.Finish(WriteOutcome::NotAnswering);
        io.err << "quillon-cli: written, but the device no longer answers\n";
        return ExitAfterHold(hold, kExitNoAnswer, io);
    }
    if (LoRaParametersOf(check->device) != wanted) {
        backup.Finish(WriteOutcome::Differs, &check->device);
        io.err << "quillon-cli: written, but the device reports other LoRa values:\n";
        ReportDeviceAfterWrite(target, check, io);
        return ExitAfterHold(hold, kExitNoAnswer, io);
    }
    backup.Finish(WriteOutcome::Done, &check->device);
    io.Info() << "Written. The device answers with the new LoRa parameters.\n";
    return ExitAfterHold(hold, kExitDone, io);
}
