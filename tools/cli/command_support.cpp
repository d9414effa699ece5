#include <chrono>
#include <thread>

#include "device/parameter_tables.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/last_exchange.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// A device that has just switched its line settings may need a moment before it answers.
constexpr int kVerifyAttempts = 3;
constexpr auto kVerifyPause = std::chrono::milliseconds(200);
// The window holds a port for one exchange at a time, under a second.
constexpr auto kInUseWait = std::chrono::seconds(2);
constexpr auto kInUsePause = std::chrono::milliseconds(100);

// The port as a command line names it.
std::string PortArgument(const CliTarget& target) {
    return target.port.path.empty() ? "COM" + std::to_string(target.port.number)
                                    : target.port.path.string();
}

}  // namespace

int RetryWhileInUse(const std::function<int()>& action) {
    const auto deadline = std::chrono::steady_clock::now() + kInUseWait;
    for (;;) {
        const int result = action();
        const std::optional<ExchangeRecord> last = LastExchange();
        const bool inUse = result == PortNotOpened && last &&
                           last->result == ExchangeResult::PortNotOpened &&
                           last->openError == PortOpenError::InUse;
        if (!inUse || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(kInUsePause);
    }
}

void ReportAfterFailedWrite(const CliTarget& target,
                            const std::vector<std::pair<int, int>>& addresses, CliIo& io) {
    for (const auto& [line, station] : addresses) {
        DeviceSnapshot now;
        const int result = now.ReadDevice(target.port, line, station);
        if (result != ReadOk && result != OutOfRange) {
            continue;
        }
        io.out << "The device now answers on station " << station << " at " << LineText(line)
               << " and holds:\n\n";
        PrintDeviceReport(io.out, now);
        // The power must follow the frequency the device transmits on: the uplink one as a
        // Slave, the downlink one as a Master.
        const bool master = now.rs485Mode == 1;
        const int frequency = CodeIndex(master ? now.downlinkFrequency : now.uplinkFrequency);
        if (frequency >= 0 && frequency < kFrequencyChoiceCount &&
            CodeIndex(now.txPower) != PowerCodeForFrequency(frequency)) {
            io.err << "quillon-cli: its transmission power ("
                   << Utf8(now.PowerText(CodeIndex(now.txPower)))
                   << ") does not match the frequency it transmits on ("
                   << Utf8(now.FrequencyText(frequency))
                   << "); fix it with:\n  quillon-cli write-lora " << PortArgument(target)
                   << " --line " << line << " --station " << station
                   << (master ? " --downlink-freq " : " --uplink-freq ") << frequency << " --yes\n";
        }
        return;
    }
    io.err << "quillon-cli: the device does not answer now; read it again with 'quillon-cli read "
           << PortArgument(target) << "' before writing anything else\n";
}

std::optional<int> ReadDeviceFor(const CliTarget& target, DeviceSnapshot& snapshot, CliIo& io) {
    const int result = RetryWhileInUse(
        [&] { return snapshot.ReadDevice(target.port, target.line, target.station); });
    switch (result) {
        case PortNotOpened:
            io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
            return kExitPortNotOpened;
        case ExchangeFailed:
            io.err << "quillon-cli: " << DescribeNoAnswer(target) << '\n';
            return kExitNoAnswer;
        case OutOfRange:
            io.err << "quillon-cli: the device answered values out of range; check its "
                      "configuration\n";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool ConfirmWrite(CliIo& io, bool yes) {
    if (yes) {
        return true;
    }
    if (!io.interactive) {
        io.err << "quillon-cli: not writing without confirmation; add --yes to write from a "
                  "script\n";
        return false;
    }
    io.out << "Write these values to the device? [y/N] " << std::flush;
    std::string answer;
    std::getline(io.in, answer);
    if (answer == "y" || answer == "Y" || answer == "yes") {
        return true;
    }
    io.err << "quillon-cli: nothing written\n";
    return false;
}

bool DeviceAnswersAt(const CliTarget& target, int line, int station, DeviceSnapshot& snapshot) {
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kVerifyPause);
        }
        const int result = snapshot.ReadDevice(target.port, line, station);
        if (result == ReadOk || result == OutOfRange) {
            return true;
        }
    }
    return false;
}
