/*
 * Changes a device's RS-485 parameters: station, line settings, mode and silent time. WriteRs485
 * binds the options to an Rs485Change; RunWriteRs485 reads the device, turns the two word options
 * into numbers and lets PlanRs485Write compare them with the snapshot. PlanThenWrite runs only for
 * a plan that exists and changes something.
 */
#include "device/device_rules.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"

namespace {

// The new values sit apart from the connection's own station and line, which say where the device
// is reached now.
struct Rs485Change {
    std::optional<int> newStation;
    std::optional<int> newLine;
    std::string mode;        // slave or master; empty when not given
    std::string silentTime;  // no or yes; empty when not given
    WriteConsent consent;
};

int RunWriteRs485(CliTarget target, const Rs485Change& change, CliIo& io) {
    DeviceSnapshot snapshot;
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    // Not given stays empty, so it is not mistaken for slave: "master" gives 1, "slave" gives 0.
    // Any other text would also give 0, so the words must match those in Declare.
    const std::optional<int> mode =
        change.mode.empty() ? std::nullopt : std::optional<int>(change.mode == "master" ? 1 : 0);
    // The same mapping: "yes" gives 1, "no" gives 0, and an empty string leaves the setting out of
    // the request.
    const std::optional<int> silentTime =
        change.silentTime.empty() ? std::nullopt
                                  : std::optional<int>(change.silentTime == "yes" ? 1 : 0);
    // Takes the current line and station as well as the new ones; the braces are filled by
    // position: station, line, mode, silent time.
    const PlanResult planned =
        PlanRs485Write(snapshot, target.line, target.station,
                       {change.newStation, change.newLine, mode, silentTime});
    if (!planned.plan) {
        return RefuseWrite(planned.refusal, snapshot, OptionField(planned.refusal.value), io);
    }
    // Checked after the refusal, since the plan may be dereferenced only when there is one.
    if (!planned.plan->ChangesAnything()) {
        io.Info() << "Nothing to change: the device already has these RS-485 parameters.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, snapshot, *planned.plan,
                         "RS-485 parameters of the device on " + target.portName, false,
                         change.consent, "Written", "write-rs485", io);
}

class WriteRs485 final : public Command {
  public:
    const char* Name() const override { return "write-rs485"; }
    const char* Summary() const override { return "Write new RS-485 parameters"; }
    const char* ExitCodes() const override {
        return "Exit codes: 0 written and read back (or nothing to change), 1 port not opened, 2 "
               "no valid answer or not where it should be after the write, 4 values refused or "
               "not confirmed, 5 the output not written (the write stands), 6 no backup can be "
               "kept (--no-backup), 64 usage, 128+n stopped by signal n after the write.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        options.Value(DeviceValue::Station, change.newStation, "new station");
        options.Value(DeviceValue::Line, change.newLine, "new line settings");
        // The option's name comes from the facts about the mode value, while the words accepted
        // are fixed here and compared in RunWriteRs485.
        options.Choice(FactsOf(DeviceValue::Mode).option, change.mode, {"slave", "master"},
                       "operating mode");
        options.Choice(
            "--silent-time", change.silentTime, {"no", "yes"},
            std::string("answer in silent time (software ") + SilentTimeFirmwareText() + " on)");
        change.consent.Declare(options, "write without asking");
    }
    int Run(CliIo& io) override {
        const std::optional<CliTarget> target = connection.Target(io);
        return target ? RunWriteRs485(*target, change, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    Rs485Change change;
};

}  // namespace

std::unique_ptr<Command> WriteRs485Command() {
    return std::make_unique<WriteRs485>();
}
