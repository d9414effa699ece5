#pragma once

#include <ostream>
#include <string>

#include "device/device_snapshot.h"
#include "fleet/profile.h"

// The read-out as the main window shows it: its labels (English) and value texts.
void PrintDeviceReport(std::ostream& out, const DeviceSnapshot& snapshot);

// A whole number held as a double, as the windows show it.
std::string WholeNumber(double value);

// One row of the old and new values a write shows before asking: "  label  old  -> new", the
// arrow only where the value changes.
void ChangeRow(std::ostream& out, const std::string& label, const std::string& from,
               const std::string& to, int labelWidth, int valueWidth);

// A label from the string table, with a built-in English fallback when the table lacks it.
std::string LabelText(unsigned id, const char* fallback);

// The label of a value a write changes, and a value's text: the list's text for a code, "code n"
// for a code no list names, "Yes"/"No" for the answer in silent time.
std::string ValueLabel(DeviceValue value);
std::string ValueText(const DeviceSnapshot& texts, DeviceValue value, double code);
