#pragma once

#include <string>

#include "base/xc_string.h"
#include "fleet/station_check.h"

// The window's question before a write moves a bridge to a station where another device already
// answers: which port and station, what answered there, and that two devices on one station
// collide on every answer.
XCStringW StationTakenQuestion(const std::string& port, const StationLook& look);
