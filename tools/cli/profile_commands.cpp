
#include "base/read_file.h"
#include "base/replace_file.h"
#include "device/parameter_tables.h"
#include "device/port_retry.h"
#include "device/serial_line.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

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
        io.err << "quillon-cli: " << Shown(path) << ": "
               << ReadFailureReason(read, failure, kMaxProfileBytes) << '\n';
        return kExitInputFile;
    }
    std::string problem;
    if (!ParseProfile(text, profile, problem)) {
        io.err << "quillon-cli: " << Shown(path) << ": " << problem << "; nothing written\n";
        return kExitInputFile;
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
    nlohmann::json document;
    std::string problem;
    if (!ExportProfile(snapshot, DeviceOrigin(target), document, problem)) {
        io.err << "quillon-cli: " << problem << "; no profile written\n";
        return kExitOutOfRange;
    }
    return WriteCommandOutput(outputPath, document.dump(2) + "\n",
                              "Profile of " + Utf8(snapshot.serialNumber), io);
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
        io.err << "quillon-cli: " << Shown(options.profilePath) << ": " << problem
               << "; nothing written\n";
        return kExitRefused;
    }
    const ProfileChanges changes =
        PlanProfile(before, profile, options.newLine.value_or(target.line),
                    options.newStation.value_or(target.station));
    if (options.dryRun && options.json) {
        nlohmann::json values = nlohmann::json::array();
        for (const ValueChange& row : PlannedValues(before, changes)) {
            if (row.Changes()) {
                values.push_back({{"name", ValueName(row.value)},
                                  {"before", ValueJson(before, row.value, row.before)},
                                  {"after", ValueJson(before, row.value, row.after)}});
            }
        }
        io.out << nlohmann::json{{"format", kPlanFormat},
                                 {"version", kFirstVersion},
                                 {"port", target.portName},
                                 {"serialNumber", Utf8(before.serialNumber)},
                                 {"profile", Shown(options.profilePath)},
                                 {"changes", values}}
                      .dump(2)
               << '\n';
        return kExitDone;
    }
    if (!changes.rs485 && !changes.lora) {
        io.Info() << "Nothing to change: the device already holds this profile.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, before, changes,
                         "Applying " + Shown(options.profilePath) + " to the device on " +
                             target.portName + " (serial number " + Utf8(before.serialNumber) + ")",
                         options.dryRun, options.yes, "Applied", io);
}

int WriteProfileAndCheck(const CliTarget& target, const DeviceSnapshot& before,
                         const ProfileChanges& changes, const std::string& doneWord, CliIo& io) {
    StopSignalHold hold;
    WriteBackup backup(before, target, PlannedValues(before, changes), io);
    const ProfileWriteOutcome written =
        WriteProfile(target.port, target.line, target.station, changes);
    backup.Finish(OutcomeOf(written.result), written.now ? &written.now->device : nullptr);
    switch (written.result) {
        case ProfileWriteResult::Done:
            io.Info() << doneWord << ". The device answers on station " << changes.station << " at "
                      << LineText(changes.line) << " and holds every planned value.\n";
            return ExitAfterHold(hold, kExitDone, io);
        case ProfileWriteResult::PortNotOpened:
            io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
            return ExitAfterHold(hold, kExitPortNotOpened, io);
        case ProfileWriteResult::FailedPartWay:
            io.err << "quillon-cli: the write failed part way: " << DescribeNoAnswer(target)
                   << '\n';
            break;
        case ProfileWriteResult::NotAnswering:
            io.err << "quillon-cli: written, but the device does not answer on station "
                   << changes.station << " at " << LineText(changes.line) << '\n';
            break;
        case ProfileWriteResult::Differs:
            io.err << "quillon-cli: written, but the device holds other values (planned -> "
                      "held):\n";
            ShowChanges(io.err, before, written.differences);
            break;
    }
    ReportDeviceAfterWrite(target, written.now, io);
    return ExitAfterHold(hold, kExitNoAnswer, io);
}

int PlanThenWrite(const CliTarget& target, const DeviceSnapshot& before,
                  const ProfileChanges& changes, const std::string& heading, bool dryRun, bool yes,
                  const std::string& doneWord, CliIo& io) {
    std::ostream& plan = dryRun ? io.out : io.Info();
    plan << heading << ":\n";
    ShowChanges(plan, before, PlannedValues(before, changes));
    if (dryRun) {
        io.out << "Dry run: nothing written.\n";
        return kExitDone;
    }
    if (!ConfirmWrite(io, yes)) {
        return kExitRefused;
    }
    return WriteProfileAndCheck(target, before, changes, doneWord, io);
}
