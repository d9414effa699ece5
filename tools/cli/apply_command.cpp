/*
 * Writes a profile to one device, or shows what that would change. Apply collects the options and
 * resolves the connection; RunApply then loads the profile, reads the device, plans the changes
 * from both and hands the plan to PlanThenWrite. Each step can end the run with its own exit code,
 * and the write comes last, so a failure before it leaves the device as it was.
 */
#include "device/device_rules.h"
#include "device/serial_line.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"

namespace {

struct ApplyOptions {
    std::string profilePath;
    std::optional<int> newStation;
    std::optional<int> newLine;
    bool dryRun = false;
    bool json = false;  // with dryRun: the plan as JSON
    WriteConsent consent;
};

int RunApply(CliTarget target, const ApplyOptions& options, CliIo& io) {
    DeviceProfile profile;
    // The profile is loaded before the device is read, so an unusable file ends the run without
    // touching the port.
    if (const int loaded = LoadProfile(options.profilePath, profile, io); loaded != kExitDone) {
        return loaded;
    }
    DeviceSnapshot before;
    if (const std::optional<int> failed = ReadDeviceFor(target, before, io)) {
        return *failed;
    }
    // Without a new line or station the plan uses the ones the device was reached on, so it stays
    // where it is.
    const PlanResult planned =
        PlanProfileWrite(before, profile, options.newLine.value_or(target.line),
                         options.newStation.value_or(target.station));
    if (!planned.plan) {
        // Station and line come from the command line, so their refusal names the option; a
        // refusal of another value names the profile file and its field.
        const DeviceValue value = planned.refusal.value;
        const bool option = value == DeviceValue::Station || value == DeviceValue::Line;
        return RefuseWrite(planned.refusal, before,
                           option ? OptionField(value)
                                  : Shown(options.profilePath) + ": " + ProfileFieldName(value),
                           io);
    }
    const WritePlan& changes = *planned.plan;
    // Comes before the test for no changes, so that a JSON dry run prints a document even when the
    // plan is empty.
    if (options.dryRun && options.json) {
        PrintPlanJson(target, before, changes, "profile", Shown(options.profilePath), io);
        return kExitDone;
    }
    // A plain dry run without changes ends here too, with this sentence and exit code 0.
    if (!changes.ChangesAnything()) {
        io.Info() << "Nothing to change: the device already holds this profile.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, before, changes,
                         "Applying " + Shown(options.profilePath) + " to the device on " +
                             target.portName + " (serial number " + Shown(before.serialNumber) +
                             ")",
                         options.dryRun, options.consent, "Applied", "apply", io);
}

class Apply final : public Command {
  public:
    const char* Name() const override { return "apply"; }
    const char* Summary() const override {
        return "Give the device the settings of a profile, then check them";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 applied and checked (or nothing to change, or a dry run), 1 port "
               "not opened, 2 no valid answer or other values after the write, 4 refused for "
               "this device or not confirmed, 5 the output not written (the write stands), 6 the "
               "profile cannot be read or used, or no backup can be kept (--no-backup), 64 "
               "usage, 128+n stopped by signal n after the write.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        options.Argument("PROFILE", apply.profilePath, "profile file");
        options.Value(DeviceValue::Station, apply.newStation, "new station");
        options.Value(DeviceValue::Line, apply.newLine, "new line settings");
        options.Flag("--dry-run", apply.dryRun, "show what would change, write nothing");
        options.Flag("--json", apply.json, "with --dry-run: print the plan as JSON");
        apply.consent.Declare(options, "write without asking");
    }
    int Run(CliIo& io) override {
        // Checked before the connection is resolved; --json has a meaning here just together with
        // --dry-run.
        if (JsonWithoutDryRun(apply.json, apply.dryRun, io)) {
            return kExitUsage;
        }
        const std::optional<CliTarget> target = connection.Target(io);
        return target ? RunApply(*target, apply, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    ApplyOptions apply;
};

}  // namespace

std::unique_ptr<Command> ApplyCommand() {
    return std::make_unique<Apply>();
}
