#include <charconv>

#include "device/lora_parameters.h"
#include "device/parameter_tables.h"
#include "device/parameter_writes.h"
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

std::string Describe(const std::string& text, double code) {
    return text.empty() ? "code " + WholeNumber(code) : text;
}

void Row(std::ostream& out, const char* label, const std::string& from, const std::string& to) {
    ChangeRow(out, label, from, to, 20, 26);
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
    // The power follows the frequency the device transmits on: the uplink one as a Slave, the
    // downlink one as a Master.
    if (change.uplinkFrequency && snapshot.rs485Mode != 1) {
        wanted.txPower = PowerCodeForFrequency(*change.uplinkFrequency);
    }
    if (change.downlinkFrequency && snapshot.rs485Mode != 0) {
        wanted.txPower = PowerCodeForFrequency(*change.downlinkFrequency);
    }
    for (const auto& [value, count, name] :
         {std::tuple{wanted.uplinkMode, kDataRateCount, "uplink mode (--uplink-mode)"},
          std::tuple{wanted.downlinkMode, kDataRateCount, "downlink mode (--downlink-mode)"},
          std::tuple{wanted.uplinkFrequency, kFrequencyChoiceCount,
                     "uplink frequency (--uplink-freq)"},
          std::tuple{wanted.downlinkFrequency, kFrequencyChoiceCount,
                     "downlink frequency (--downlink-freq)"},
          std::tuple{wanted.txPower, kPowerCount, "transmission power (set by a frequency)"}}) {
        if (!inList(value, count)) {
            return refuse(std::string("the device reports an ") + name +
                          " that no list offers; choose one");
        }
    }
    if (wanted == initial) {
        io.out << "Nothing to change: the device already has these LoRa parameters.\n";
        return kExitDone;
    }

    const auto rate = [&](double code) {
        return Describe(Utf8(snapshot.DataRateText(CodeIndex(code))), code);
    };
    const auto frequency = [&](double code) {
        return Describe(Utf8(snapshot.FrequencyText(CodeIndex(code))), code);
    };
    const auto power = [&](double code) {
        return Describe(Utf8(snapshot.PowerText(CodeIndex(code))), code);
    };
    io.out << "LoRa parameters of the device on " << target.portName << ":\n";
    Row(io.out, "Uplink mode", rate(initial.uplinkMode), rate(wanted.uplinkMode));
    Row(io.out, "Downlink mode", rate(initial.downlinkMode), rate(wanted.downlinkMode));
    Row(io.out, "Uplink frequency", frequency(initial.uplinkFrequency),
        frequency(wanted.uplinkFrequency));
    Row(io.out, "Downlink frequency", frequency(initial.downlinkFrequency),
        frequency(wanted.downlinkFrequency));
    Row(io.out, "Gateway ID", WholeNumber(initial.gatewayId), WholeNumber(wanted.gatewayId));
    Row(io.out, "Transmission power", power(initial.txPower), power(wanted.txPower));
    if (!ConfirmWrite(io, change.yes)) {
        return kExitRefused;
    }

    const int result = RetryWhileInUse([&] {
        return WriteLoRaParameters(target.port, target.line, target.station, wanted.uplinkMode,
                                   wanted.downlinkMode, wanted.uplinkFrequency,
                                   wanted.downlinkFrequency, wanted.gatewayId, wanted.txPower,
                                   wanted.syncId);
    });
    if (result == PortNotOpened) {
        io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
        return kExitPortNotOpened;
    }
    if (result != ReadOk) {
        io.err << "quillon-cli: the write failed: " << DescribeNoAnswer(target) << '\n';
        ReportAfterFailedWrite(target, {{target.line, target.station}}, io);
        return kExitNoAnswer;
    }
    DeviceSnapshot check;
    if (!DeviceAnswersAt(target, target.line, target.station, check)) {
        io.err << "quillon-cli: written, but the device no longer answers\n";
        return kExitNoAnswer;
    }
    if (LoRaParametersOf(check) != wanted) {
        io.err << "quillon-cli: written, but the device reports other LoRa values; read it "
                  "with 'quillon-cli read'\n";
        return kExitNoAnswer;
    }
    io.out << "Written. The device answers with the new LoRa parameters.\n";
    return kExitDone;
}
