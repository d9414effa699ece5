#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "fleet/profile.h"

// The profile file: a JSON document, described in docs/profile.md.
inline constexpr const char* kProfileFormat = "quillon-rs485-profile";
inline constexpr int kProfileVersion = 1;

// A device's text as UTF-8 for a JSON document or a terminal; anything that is not well-formed
// is carried escaped.
std::string JsonText(const XCStringW& text);

// The profile of a device read as `snapshot`, each code with its English text beside it, and the
// device's identity as information; `origin` says where it was read. False, with a problem naming
// the field, when the device holds a value that a profile cannot give a device (a profile that
// `ParseProfile` would refuse is never written).
bool ExportProfile(const DeviceSnapshot& snapshot, const std::string& origin,
                   nlohmann::json& document, std::string& problem);

// Checks and reads a profile document; false with a problem that names the field and the values
// it allows. Codes are accepted as far as a read-out accepts them.
bool ParseProfile(const std::string& text, DeviceProfile& profile, std::string& problem);

// Every setting a device holds, codes with their texts, the power and the synchronisation id
// included: the before and after of a provisioning record.
nlohmann::json SettingsJson(const DeviceSnapshot& snapshot);
