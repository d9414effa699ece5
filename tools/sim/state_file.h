#pragma once

#include <filesystem>
#include <string>

#include "tools/sim/modbus_slave.h"

// The simulated bridge's registers as JSON: {"registers": [108 numbers]}.
bool LoadState(const std::filesystem::path& path, RegisterBlock& registers, std::string& error);
// Replaces the file whole, so a crash never leaves half a state.
bool SaveState(const std::filesystem::path& path, const RegisterBlock& registers,
               std::string& error);
