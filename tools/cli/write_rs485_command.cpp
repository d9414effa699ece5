
#include "device/parameter_writes.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

constexpr int kMinStation = 1;
constexpr int kMaxStation = 255;

std::string ModeName(int mode) {
    return mode == 1 ? "Master" : mode == 0 ? "Slave" : "?";
}

std::string SilentTimeName(int value) {
    return value == 1 ? "yes" : value == 0 ? "no" : value < 0 ? "(not in this firmware)" : "?";
}

void Row(std::ostream& out, const char* label, const std::string& from, const std::string& to) {
    ChangeRow(out, label, from, to, 24, 18);
}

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
        io.out << "Nothing to change: the device already has these RS-485 parameters.\n";
        return kExitDone;
    }

    io.out << "RS-485 parameters of the device on " << target.portName << ":\n";
    Row(io.out, "Station", std::to_string(target.station), std::to_string(newStation));
    Row(io.out, "Port settings", LineText(target.line), LineText(newLine));
    Row(io.out, "Operating mode", ModeName(snapshot.rs485Mode), ModeName(mode));
    Row(io.out, "Answer in silent time", SilentTimeName(snapshot.silentTimeAnswer),
        SilentTimeName(silentTime));
    if (!ConfirmWrite(io, change.yes)) {
        return kExitRefused;
    }

    const int result = RetryWhileInUse([&] {
        return WriteRs485Parameters(target.port, target.line, target.station, newStation, newLine,
                                    mode, silentTime);
    });
    if (result == PortNotOpened) {
        io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
        return kExitPortNotOpened;
    }
    if (result != ReadOk) {
        io.err << "quillon-cli: the write failed part way: " << DescribeNoAnswer(target) << '\n';
        ReportAfterFailedWrite(target, {{target.line, target.station}, {newLine, newStation}}, io);
        return kExitNoAnswer;
    }
    DeviceSnapshot check;
    if (!DeviceAnswersAt(target, newLine, newStation, check)) {
        io.err << "quillon-cli: written, but the device does not answer on station " << newStation
               << " at " << LineText(newLine) << '\n';
        return kExitNoAnswer;
    }
    io.out << "Written. The device answers on station " << newStation << " at " << LineText(newLine)
           << ".\n";
    return kExitDone;
}
