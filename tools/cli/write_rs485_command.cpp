#include "tools/cli/commands.h"

int RunWriteRs485(CliTarget target, const Rs485Change& change, CliIo& io) {
    DeviceSnapshot snapshot;
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    const PlanResult planned =
        PlanRs485Write(snapshot, target.line, target.station,
                       {change.newStation, change.newLine, change.mode, change.silentTime});
    if (!planned.plan) {
        return RefuseWrite(planned.refusal, snapshot, OptionField(planned.refusal.value), io);
    }
    if (!planned.plan->ChangesAnything()) {
        io.Info() << "Nothing to change: the device already has these RS-485 parameters.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, snapshot, *planned.plan,
                         "RS-485 parameters of the device on " + target.portName, false,
                         change.consent, "Written", io);
}
