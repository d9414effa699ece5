
#include "device/device_rules.h"
#include "device/parameter_writes.h"
#include "device/port_retry.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

constexpr int kMinStation = 1;
constexpr int kMaxStation = 255;

}  // namespace

int RunWriteRs485(const CliTarget& target, const Rs485Change& change, CliIo& io) {
    const auto refuse = [&](const std::string& why) {
        io.err << "quillon-cli: " << why << '\n';
        return kExitRefused;
    };
    const int newStation = change.newStation.value_or(target.station);
    const int newLine = change.newLine.value_or(target.line);
    if (newStation < kMinStation || newStation > kMaxStation) {
        return refuse("the station must be between 1 and 255");
    }
    if (newLine < 0 || newLine >= kPortConfigCount) {
        return refuse("the line settings must be 0 to 8");
    }

    DeviceSnapshot snapshot;
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    const int mode = change.mode.value_or(snapshot.rs485Mode);
    if (mode != 0 && mode != 1) {
        return refuse("the device reports operating mode " + std::to_string(mode) +
                      "; choose one with --mode slave|master");
    }
    int silentTime = snapshot.silentTimeAnswer;
    if (snapshot.silentTimeAnswer < 0) {
        if (change.silentTime) {
            return refuse("this device's software " + Utf8(snapshot.softwareVersion) +
                          " has no silent-time setting (it needs 2.14 or later)");
        }
    } else {
        silentTime = change.silentTime.value_or(snapshot.silentTimeAnswer);
        if (silentTime != 0 && silentTime != 1) {
            return refuse("the device reports silent-time answer " + std::to_string(silentTime) +
                          "; choose one with --silent-time no|yes");
        }
    }
    if (newStation == target.station && newLine == target.line && mode == snapshot.rs485Mode &&
        silentTime == snapshot.silentTimeAnswer) {
        io.Info() << "Nothing to change: the device already has these RS-485 parameters.\n";
        return kExitDone;
    }

    // The write sets the power from the mode and the frequencies the device holds.
    const double power =
        PowerCodeForMode(mode, snapshot.uplinkFrequency, snapshot.downlinkFrequency);
    const std::vector<ValueChange> rows = {
        {DeviceValue::Station, static_cast<double>(target.station),
         static_cast<double>(newStation)},
        {DeviceValue::Line, static_cast<double>(target.line), static_cast<double>(newLine)},
        {DeviceValue::Mode, static_cast<double>(snapshot.rs485Mode), static_cast<double>(mode)},
        {DeviceValue::SilentTime, static_cast<double>(snapshot.silentTimeAnswer),
         static_cast<double>(silentTime)},
        {DeviceValue::TxPower, snapshot.txPower, power}};
    io.Info() << "RS-485 parameters of the device on " << target.portName << ":\n";
    ShowChanges(io.Info(), snapshot, rows);
    if (!ConfirmWrite(io, change.yes)) {
        return kExitRefused;
    }

    StopSignalHold hold;
    WriteBackup backup(snapshot, target, rows, io);
    const int result = RetryWhileInUse([&] {
        return WriteRs485Parameters(target.port, target.line, target.station, newStation, newLine,
                                    mode, silentTime);
    });
    if (result == PortNotOpened) {
        backup.Finish(WriteOutcome::PortNotOpened);
        io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
        return ExitAfterHold(hold, kExitPortNotOpened, io);
    }
    if (result != ReadOk) {
        io.err << "quillon-cli: the write failed part way: " << DescribeNoAnswer(target) << '\n';
        const std::optional<DeviceFoundAgain> now =
            FindDeviceAgain(target.port, {{target.line, target.station}, {newLine, newStation}});
        backup.Finish(WriteOutcome::FailedPartWay, now ? &now->device : nullptr);
        ReportDeviceAfterWrite(target, now, io);
        return ExitAfterHold(hold, kExitNoAnswer, io);
    }
    const std::optional<DeviceFoundAgain> check =
        FindDeviceAgain(target.port, {{newLine, newStation}});
    if (!check) {
        backup.Finish(WriteOutcome::NotAnswering);
        io.err << "quillon-cli: written, but the device does not answer on station " << newStation
               << " at " << LineText(newLine) << '\n';
        return ExitAfterHold(hold, kExitNoAnswer, io);
    }
    backup.Finish(WriteOutcome::Done, &check->device);
    io.Info() << "Written. The device answers on station " << newStation << " at "
              << LineText(newLine) << ".\n";
    return ExitAfterHold(hold, kExitDone, io);
}
