
#include "base/read_file.h"
#include "base/replace_file.h"
#include "device/parameter_tables.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"
#include "tools/cli/profile_json.h"

namespace {

constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

void Row(std::ostream& out, const std::string& label, const std::string& from,
         const std::string& to) {
    ChangeRow(out, label, from, to, 24, 28);
}

std::string SilentTimeText(int value) {
    return value < 0 ? "(not in this firmware)" : value == 0 ? "No" : "Yes";
}

}  // namespace

std::string DeviceOrigin(const CliTarget& target) {
    return target.portName + ", station " + std::to_string(target.station) + ", " +
           LineText(target.line);
}

int LoadProfile(const std::string& path, DeviceProfile& profile, CliIo& io) {
    std::string text;
    int failure = 0;
    if (const FileReadResult read = ReadRegularFile(path, kMaxProfileBytes, text, &failure);
        read != FileReadResult::Read) {
        io.err << "quillon-cli: " << DescribeReadFailure(path, read, failure, kMaxProfileBytes)
               << '\n';
        return kExitOutOfRange;
    }
    std::string problem;
    if (!ParseProfile(text, profile, problem)) {
        io.err << "quillon-cli: " << path << ": " << problem << "; nothing written\n";
        return kExitOutOfRange;
    }
    return kExitDone;
}

std::string ProfileProblem(const DeviceSnapshot& device, const DeviceProfile& profile) {
    if (profile.silentTime && device.silentTimeAnswer < 0) {
        return "rs485.silentTime: this device's software " + Utf8(device.softwareVersion) +
               " has no silent-time setting (it needs 2.14 or later); set it to null";
    }
    return {};
}

void ShowProfileChanges(std::ostream& out, const DeviceSnapshot& s, const ProfileChanges& c) {
    const auto rate = [&](double code) { return Utf8(s.DataRateText(CodeIndex(code))); };
    const auto frequency = [&](double code) { return Utf8(s.FrequencyText(CodeIndex(code))); };
    const auto power = [&](double code) { return Utf8(s.PowerText(CodeIndex(code))); };
    Row(out, "Station", std::to_string(s.rs485Station), std::to_string(c.station));
    Row(out, "Port settings", LineText(s.rs485PortConfig), LineText(c.line));
    Row(out, "Operating mode", Utf8(DeviceSnapshot::ModeText(s.rs485Mode)),
        Utf8(DeviceSnapshot::ModeText(c.mode)));
    Row(out, "Answer in silent time", SilentTimeText(s.silentTimeAnswer),
        SilentTimeText(c.silentTime));
    Row(out, "Uplink mode", rate(s.uplinkMode), rate(c.loRa.uplinkMode));
    Row(out, "Downlink mode", rate(s.downlinkMode), rate(c.loRa.downlinkMode));
    Row(out, "Uplink frequency", frequency(s.uplinkFrequency), frequency(c.loRa.uplinkFrequency));
    Row(out, "Downlink frequency", frequency(s.downlinkFrequency),
        frequency(c.loRa.downlinkFrequency));
    Row(out, "Gateway ID", WholeNumber(s.gatewayId), WholeNumber(c.loRa.gatewayId));
    Row(out, "Transmission power", power(s.txPower), power(c.loRa.txPower));
}

int WriteProfile(const CliTarget& target, const ProfileChanges& changes, DeviceSnapshot& after,
                 std::string& message) {
    const int result = RetryWhileInUse(
        [&] { return ApplyProfile(target.port, target.line, target.station, changes); });
    if (result == PortNotOpened) {
        message = DescribeOpenFailure(target);
        return kExitPortNotOpened;
    }
    if (result != ReadOk) {
        message = "the write failed part way: " + DescribeNoAnswer(target);
        return kExitNoAnswer;
    }
    if (!DeviceAnswersAt(target, changes.line, changes.station, after)) {
        message = "written, but the device does not answer on station " +
                  std::to_string(changes.station) + " at " + LineText(changes.line);
        return kExitNoAnswer;
    }
    if (!HoldsProfile(after, changes)) {
        message = "written, but the device reads back other values";
        return kExitNoAnswer;
    }
    return kExitDone;
}

int RunExport(const CliTarget& target, const std::string& outputPath, CliIo& io) {
    DeviceSnapshot snapshot;
    const int result = RetryWhileInUse(
        [&] { return snapshot.ReadDevice(target.port, target.line, target.station); });
    if (result != ReadOk) {
        if (result == OutOfRange) {
            io.err << "quillon-cli: the device answered values out of range; no profile "
                      "written\n";
            return kExitOutOfRange;
        }
        io.err << "quillon-cli: "
               << (result == PortNotOpened ? DescribeOpenFailure(target) : DescribeNoAnswer(target))
               << '\n';
        return result == PortNotOpened ? kExitPortNotOpened : kExitNoAnswer;
    }
    const std::string text = ProfileJson(snapshot, DeviceOrigin(target)).dump(2) + "\n";
    if (outputPath.empty() || outputPath == "-") {
        io.out << text;
        return kExitDone;
    }
    int failure = 0;
    if (const ReplaceResult written = ReplaceFile(outputPath, text, &failure);
        written != ReplaceResult::Replaced) {
        io.err << "quillon-cli: " << DescribeReplaceFailure(outputPath, written, failure) << '\n';
        return kExitFileError;
    }
    io.out << "Profile of " << Utf8(snapshot.serialNumber) << " written to " << outputPath << '\n';
    return kExitDone;
}

int RunApply(const CliTarget& target, const ApplyOptions& options, CliIo& io) {
    DeviceProfile profile;
    if (const int loaded = LoadProfile(options.profilePath, profile, io); loaded != kExitDone) {
        return loaded;
    }
    DeviceSnapshot before;
    if (const std::optional<int> failed = ReadDeviceFor(target, before, io)) {
        return *failed;
    }
    if (const std::string problem = ProfileProblem(before, profile); !problem.empty()) {
        io.err << "quillon-cli: " << options.profilePath << ": " << problem
               << "; nothing written\n";
        return kExitOutOfRange;
    }
    const ProfileChanges changes =
        PlanProfile(before, profile, options.newLine.value_or(target.line),
                    options.newStation.value_or(target.station));
    if (!changes.rs485 && !changes.lora) {
        io.out << "Nothing to change: the device already holds this profile.\n";
        return kExitDone;
    }
    io.out << "Applying " << options.profilePath << " to the device on " << target.portName
           << " (serial number " << Utf8(before.serialNumber) << "):\n";
    ShowProfileChanges(io.out, before, changes);
    if (options.dryRun) {
        io.out << "Dry run: nothing written.\n";
        return kExitDone;
    }
    if (!ConfirmWrite(io, options.yes)) {
        return kExitRefused;
    }
    DeviceSnapshot after;
    std::string message;
    const int exit = WriteProfile(target, changes, after, message);
    if (exit != kExitDone) {
        io.err << "quillon-cli: " << message << '\n';
        if (exit == kExitNoAnswer) {
            ReportAfterFailedWrite(
                target, {{target.line, target.station}, {changes.line, changes.station}}, io);
        }
        return exit;
    }
    io.out << "Applied. The device answers on station " << changes.station << " at "
           << LineText(changes.line) << " with the profile's values.\n";
    return kExitDone;
}
