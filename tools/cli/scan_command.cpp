#include <unistd.h>

#include "device/modbus_transaction.h"
#include "device/serial_connection.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// Registers of the serial number: a probe reads only these.
constexpr int kProbeRegisters = 4;
constexpr int kProbeAnswerBytes = 5 + 2 * kProbeRegisters;
constexpr int kProbeRequestBytes = 8;
constexpr int kProbePreSendMs = 5;
// Beyond the time the bytes take on the line: the device's turnaround and the adapters' latency.
constexpr int kProbeMarginMs = 50;

// A read of the serial number with time limits fitted to the line speed, so that a full scan of
// a silent line stays within minutes.
class ProbeTransaction : public XCModBusTransaction {
  public:
    explicit ProbeTransaction(int baudRate)
        : timeoutMs((kProbeRequestBytes + kProbeAnswerBytes) * 11 * 1000 / baudRate + 1 +
                    kProbeMarginMs) {}
    int GetPreSendDelay() override { return kProbePreSendMs; }
    int GetResponseTimeout() override { return timeoutMs; }

  private:
    int timeoutMs;
};

std::string SerialFrom(ProbeTransaction& probe) {
    const std::uint8_t* data = probe.GetBuffer() + 3;
    const auto word = [&](int r) { return data[2 * r] << 8 | data[2 * r + 1]; };
    std::string serial;
    if (word(0) != 0 && word(0) < 0x80) {
        serial.push_back(static_cast<char>(word(0)));
    }
    const long long number =
        static_cast<long long>(word(1)) << 32 | static_cast<long long>(word(2)) << 16 | word(3);
    return serial + std::to_string(number);
}

}  // namespace

int RunScan(const CliTarget& target, const ScanRange& range, CliIo& io) {
    const bool progressInPlace = isatty(STDERR_FILENO) != 0;
    int found = 0;
    for (const int line : range.lines) {
        CliTarget lineTarget = target;
        lineTarget.line = line;
        XCRSDeviceConnection connection;
        target.port.ApplyTo(connection);
        if (!connection.Open(line)) {
            io.err << "quillon-cli: " << DescribeOpenFailure(lineTarget) << '\n';
            return kExitPortNotOpened;
        }
        const int baudRate = LineConfigOf(line)->baudRate;
        if (!progressInPlace) {
            io.err << "scanning " << LineText(line) << ", " << range.stations.size()
                   << " stations\n";
        }
        for (std::size_t i = 0; i < range.stations.size(); ++i) {
            const int station = range.stations[i];
            if (progressInPlace) {
                io.err << "\rscanning " << LineText(line) << ": station " << station << " ("
                       << i + 1 << " of " << range.stations.size() << ")   " << std::flush;
            }
            ProbeTransaction probe(baudRate);
            probe.PrepareRead(station, 0, kProbeRegisters);
            connection.Execute(probe);
            const int status = probe.GetStatus();
            if (status != Done && status != ExceptionAnswer) {
                continue;
            }
            ++found;
            if (progressInPlace) {
                io.err << '\n';
            }
            io.out << "found: station " << station << " at " << LineText(line) << " (--line "
                   << line << ")";
            if (status == Done) {
                io.out << ", serial number " << SerialFrom(probe);
            } else {
                io.out << ", answered with exception " << probe.GetExceptionCode();
            }
            io.out << std::endl;
        }
        if (progressInPlace) {
            io.err << '\n';
        }
    }
    if (found == 0) {
        io.err << "quillon-cli: no device answered on " << target.portName
               << "; check the wiring (A/B) and that the device is powered\n";
        return kExitNoAnswer;
    }
    return kExitDone;
}
