/*
 * Changes a device's LoRa parameters in the order read, plan, confirm, write. WriteLoRa binds its
 * options to a LoRaChange, and RunWriteLoRa turns that into a request, reads the device into a
 * snapshot and has PlanLoRaWrite check the request against it. A refused plan or one that changes
 * nothing ends the command before PlanThenWrite.
 */
#include "device/device_rules.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"

namespace {

// What the command line asked for. An empty optional means the option was not given, which differs
// from a given 0.
struct LoRaChange {
    std::optional<double> uplinkMode;
    std::optional<double> downlinkMode;
    std::optional<double> uplinkFrequency;
    std::optional<double> downlinkFrequency;
    std::optional<double> gatewayId;
    WriteConsent consent;
};

int RunWriteLoRa(CliTarget target, const LoRaChange& change, CliIo& io) {
    // Filled by position, so the order must match LoRaRequest's fields; the last two stay empty
    // because this command has no options for them.
    const LoRaRequest request{change.uplinkMode,
                              change.downlinkMode,
                              change.uplinkFrequency,
                              change.downlinkFrequency,
                              change.gatewayId,
                              std::nullopt,
                              std::nullopt};
    DeviceSnapshot snapshot;
    // A value here is the exit code of a failed read, so the snapshot is used only when it is
    // empty.
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    const PlanResult planned = PlanLoRaWrite(snapshot, request);
    // No plan means the request was refused; the refused value also selects the option named to
    // the user.
    if (!planned.plan) {
        return RefuseWrite(planned.refusal, snapshot, OptionField(planned.refusal.value), io);
    }
    // Giving the values the device already holds counts as success, and nobody is asked to
    // confirm.
    if (!planned.plan->ChangesAnything()) {
        io.Info() << "Nothing to change: the device already has these LoRa parameters.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, snapshot, *planned.plan,
                         "LoRa parameters of the device on " + target.portName, false,
                         change.consent, "Written", "write-lora", io);
}

class WriteLoRa final : public Command {
  public:
    const char* Name() const override { return "write-lora"; }
    const char* Summary() const override { return "Write new LoRa parameters"; }
    const char* ExitCodes() const override {
        return "Exit codes: 0 written and read back (or nothing to change), 1 port not opened, 2 "
               "no valid answer or other values after the write, 4 values refused or not "
               "confirmed, 5 the output not written (the write stands), 6 no backup can be kept "
               "(--no-backup), 64 usage, 128+n stopped by signal n after the write.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        // The codes a read-out and a profile accept: 10 and 9 are the device's own, past the
        // lists of the LoRa dialog.
        options.Value(DeviceValue::UplinkMode, change.uplinkMode, "uplink data rate code");
        options.Value(DeviceValue::DownlinkMode, change.downlinkMode, "downlink data rate code");
        options.Value(DeviceValue::UplinkFrequency, change.uplinkFrequency,
                      "uplink frequency code");
        options.Value(DeviceValue::DownlinkFrequency, change.downlinkFrequency,
                      "downlink frequency code");
        options.Value(DeviceValue::GatewayId, change.gatewayId, "gateway id");
        change.consent.Declare(options, "write without asking");
    }
    int Run(CliIo& io) override {
        const std::optional<CliTarget> target = connection.Target(io);
        // No target ends as a usage error before any device is read.
        return target ? RunWriteLoRa(*target, change, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    LoRaChange change;
};

}  // namespace

std::unique_ptr<Command> WriteLoRaCommand() {
    return std::make_unique<WriteLoRa>();
}
