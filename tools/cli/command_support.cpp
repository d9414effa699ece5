#include <chrono>
#include <thread>

#include "tools/cli/commands.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// A device that has just switched its line settings may need a moment before it answers.
constexpr int kVerifyAttempts = 3;
constexpr auto kVerifyPause = std::chrono::milliseconds(200);

}  // namespace

std::optional<int> ReadDeviceFor(const CliTarget& target, DeviceSnapshot& snapshot, CliIo& io) {
    const int result = snapshot.ReadDevice(target.port, target.line, target.station);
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
