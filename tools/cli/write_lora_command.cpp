#include <charconv>

#include "device/device_rules.h"
#include "tools/cli/commands.h"

namespace {

// Decimal 0 to 4294967295, nothing else.
bool ParseUnsigned32(const std::string& text, double& value) {
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        static_cast<double>(number) > kMaxRegisterPair) {
        return false;
    }
    value = static_cast<double>(number);
    return true;
}

std::optional<double> Code(const std::optional<int>& code) {
    return code ? std::optional<double>(*code) : std::nullopt;
}

}  // namespace

int RunWriteLoRa(CliTarget target, const LoRaChange& change, CliIo& io) {
    LoRaRequest request{Code(change.uplinkMode),
                        Code(change.downlinkMode),
                        Code(change.uplinkFrequency),
                        Code(change.downlinkFrequency),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt};
    if (change.gatewayId) {
        double gatewayId = 0;
        if (!ParseUnsigned32(*change.gatewayId, gatewayId)) {
            io.err << "quillon-cli: the gateway id must be a number from 0 to 4294967295\n";
            return kExitRefused;
        }
        request.gatewayId = gatewayId;
    }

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
                         "LoRa parameters of the device on " + target.portName, false, change.yes,
                         "Written", io);
}
