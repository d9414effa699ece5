/*
 * Copies a device's configuration into a profile file, and applies such a file to a device. Export
 * reads the device once and turns the snapshot into a JSON document. Apply loads the file, reads
 * the device, plans the changes between the two and hands the plan to the shared write step with
 * the dry-run and consent options. A step that fails ends the command with an exit code before the
 * next one starts.
 */
#include <nlohmann/json.hpp>

#include "base/replace_file.h"
#include "device/device_session.h"
#include "device/parameter_tables.h"
#include "device/serial_line.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

std::string DeviceOrigin(const CliTarget& target) {
    return target.portName + ", station " + std::to_string(target.station) + ", " +
           AtLineText(target.port, target.line);
}

// Prints the reason itself, so a caller only has to pass on any result other than kExitDone.
// RunProvision loads its profile through this too.
int LoadProfile(const std::string& path, DeviceProfile& profile, CliIo& io) {
    std::string problem;
    if (!ReadProfileFile(path, profile, problem)) {
        io.err << "quillon-cli: " << Shown(path) << ": " << problem << "; nothing written\n";
        return kExitInputFile;
    }
    return kExitDone;
}

int RunExport(const CliTarget& target, const std::string& outputPath, CliIo& io) {
    DeviceSnapshot snapshot;
    const DeviceRead read = ReadDeviceAt(snapshot, target, Patience::WhileBusy);
    const int result = read.result;
    if (result != ReadOk) {
        if (result == OutOfRange) {
            io.err << "quillon-cli: the device answered values out of range; no profile "
                      "written\n";
            return kExitOutOfRange;
        }
        io.err << "quillon-cli: " << DescribeFailure(target, read.failure) << '\n';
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

int RunApply(CliTarget target, const ApplyOptions& options, CliIo& io) {
    DeviceProfile profile;
    // The file is checked before the device is read, so a bad profile is reported without the port
    // being used.
    if (const int loaded = LoadProfile(options.profilePath, profile, io); loaded != kExitDone) {
        return loaded;
    }
    DeviceSnapshot before;
    if (const std::optional<int> failed = ReadDeviceFor(target, before, io)) {
        return *failed;
    }
    // Line and station come from the options and not from the profile. Without an option the value
    // the device was reached on is planned: at station 5 with no new station, 5 is planned again.
    const PlanResult planned =
        PlanProfileWrite(before, profile, options.newLine.value_or(target.line),
                         options.newStation.value_or(target.station));
    if (!planned.plan) {
        // A refusal over station or line names the command-line option; any other names the field
        // in the profile file.
        const DeviceValue value = planned.refusal.value;
        const bool option = value == DeviceValue::Station || value == DeviceValue::Line;
        return RefuseWrite(planned.refusal, before,
                           option ? OptionField(value)
                                  : Shown(options.profilePath) + ": " + ProfileFieldName(value),
                           io);
    }
    const WritePlan& changes = *planned.plan;
    // Comes before the test for an empty plan, so a JSON dry run prints its document even when
    // nothing would change.
    if (options.dryRun && options.json) {
        PrintPlanJson(target, before, changes, "profile", Shown(options.profilePath), io);
        return kExitDone;
    }
    if (!changes.ChangesAnything()) {
        io.Info() << "Nothing to change: the device already holds this profile.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, before, changes,
                         "Applying " + Shown(options.profilePath) + " to the device on " +
                             target.portName + " (serial number " + Utf8(before.serialNumber) + ")",
                         options.dryRun, options.consent, "Applied", io);
}
