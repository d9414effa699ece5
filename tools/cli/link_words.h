#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "device/link_settings.h"
#include "device/rs485_mode.h"

// What the tool says of a link's settings and of a port's RS-485 mode, in `ports` and `report`.

// "RS-485 mode rts-high with delays 0:0 ms, answer time 3000 ms"; empty when nothing is given.
std::string LinkSettingsText(const LinkSettings& settings);
nlohmann::json LinkSettingsJson(const LinkSettings& settings);

// The mode as looked at: its settings, "none" on a port without one, or why it could not be
// looked at.
std::string Rs485LookText(const Rs485Look& look);
// The same as JSON: the settings, or null with "rs485Unknown" saying why not.
void AddRs485Look(nlohmann::json& entry, const Rs485Look& look);
