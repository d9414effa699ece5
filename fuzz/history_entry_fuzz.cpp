// The history entry reader on arbitrary bytes: what it accepts is listed, planned onto a device
// and read through every accessor, and nothing throws.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fleet/history.h"
#include "fleet/json_input.h"
#include "fleet/write_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<nlohmann::json> document = ParseBoundedJson(text);
    if (!document) {
        return 0;
    }
    const HistoryEntry entry{"entry.json", JsonDocument(std::move(*document))};
    entry.Time();
    entry.SerialNumber();
    entry.Path();
    entry.Outcome();
    entry.Changed();
    DeviceSnapshot device;
    device.silentTimeAnswer = 1;
    if (const PlanResult planned = PlanRestore(device, entry); planned.plan) {
        PlannedValues(device, *planned.plan);
    }
    return 0;
}
