#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "device/device_profile.h"

// The profile file: a JSON document, described in docs/profile.md.
inline constexpr const char* kProfileFormat = "quillon-rs485-profile";
inline constexpr int kProfileVersion = 1;

// The profile of a device read as `snapshot`, each code with its English text beside it, and
// the device's identity as information; `origin` says where it was read.
nlohmann::json ProfileJson(const DeviceSnapshot& snapshot, const std::string& origin);

// Checks and reads a profile document; false with a message that names the field and the
// values it allows.
bool ParseProfile(const std::string& text, DeviceProfile& profile, std::string& problem);
