#pragma once

#include <string>

#include "device/device_snapshot.h"
#include "fleet/write_plan.h"

// The English words of the command line and of the provisioning report for a refused write; the
// window words the same refusals from its string tables.

// A value's field in a profile document: "rs485.mode", "lora.gatewayId"; "station", "line",
// "txPower" and "syncId" for the values a profile does not hold.
std::string ProfileFieldName(DeviceValue value);

// Why the write was refused, naming the value as `field` (an option or a profile field) and, for
// the firmware's lack of the silent-time setting, the device's software version.
std::string RefusalText(const WriteRefusal& refusal, const DeviceSnapshot& device,
                        const std::string& field);
