// The profile reader on arbitrary bytes; whatever it accepts plans onto a device and exports again.
#include <cstdint>
#include <string>

#include "fleet/profile_format.h"
#include "fleet/write_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DeviceProfile profile;
    std::string problem;
    if (ParseProfile(text, profile, problem)) {
        DeviceSnapshot device;
        if (const PlanResult planned = PlanProfileWrite(device, profile, 0, 1); planned.plan) {
            PlannedValues(device, *planned.plan);
        }
    }
    return 0;
}
