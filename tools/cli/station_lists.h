#pragma once

#include <string>
#include <utility>
#include <vector>

// "all" or a comma-separated list of line settings indexes, as "0,1,5".
bool ParseLines(const std::string& text, std::vector<int>& lines);

// Stations as "5", "1-247" or "1-10,20", within 1 to 255.
bool ParseStations(const std::string& text, std::vector<int>& stations);

// "FROM-TO" within 1 to 255.
bool ParseStationRange(const std::string& text, std::pair<int, int>& range);
