#include "tools/cli/commands.h"

namespace {

std::optional<double> Code(const std::optional<int>& code) {
    return code ? std::optional<double>(*code) : std::nullopt;
}

}  // namespace

int RunWriteLoRa(CliTarget target, const LoRaChange& change, CliIo& io) {
    LoRaRequest request{Code(change.uplinkMode),
                        Code(change.downlinkMode),
                        Code(change.uplinkFrequency),
                        Code(change.downlinkFrequency),
                        change.gatewayId,
                        std::nullopt,
                        std::nullopt};

    DeviceSnapshot snapshot;
    if (const std::optional<int> failed = ReadDeviceFor(target, snapshot, io)) {
        return *failed;
    }
    const PlanResult planned = PlanLoRaWrite(snapshot, request);
    if (!planned.plan) {
        return RefuseWrite(planned.refusal, snapshot, OptionField(planned.refusal.value), io);
    }
    if (!planned.plan->ChangesAnything()) {
        io.Info() << "Nothing to change: the device already has these LoRa parameters.\n";
        return kExitDone;
    }
    return PlanThenWrite(target, snapshot, *planned.plan,
                         "LoRa parameters of the device on " + target.portName, false,
                         change.consent, "Written", io);
}
