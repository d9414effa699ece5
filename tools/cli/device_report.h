#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "device/device_snapshot.h"

// The read-out as the main window shows it: its labels (English) and value texts.
void PrintDeviceReport(std::ostream& out, const DeviceSnapshot& snapshot);

// Every field of the snapshot under its own name.
nlohmann::json SnapshotJson(const DeviceSnapshot& snapshot);

// A label from the string table, with a built-in English fallback when the table lacks it.
std::string LabelText(unsigned id, const char* fallback);
