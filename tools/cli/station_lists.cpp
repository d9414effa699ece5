/*
 * Turns the typed lists of line settings and stations into numbers for the commands.
 * ParseStationRange builds on ParseStations and narrows it to one range. A result counts only when
 * the parser returns true, since the two list parsers may leave some items behind on failure.
 */
#include "tools/cli/station_lists.h"

#include <sstream>

#include "device/device_rules.h"
#include "device/serial_line.h"

bool ParseLines(const std::string& text, std::vector<int>& lines) {
    lines.clear();
    if (text == "all") {
        for (int line = 0; line < kPortConfigCount; ++line) {
            lines.push_back(line);
        }
        return true;
    }
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Exactly one digit is taken, so 05 and 9 are both refused.
        if (item.size() != 1 || item[0] < '0' || item[0] > '8') {
            return false;
        }
        lines.push_back(item[0] - '0');
    }
    return !lines.empty();
}

bool ParseStations(const std::string& text, std::vector<int>& stations) {
    stations.clear();
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        int first = 0;
        int last = 0;
        char dash = 0;
        std::istringstream range(item);
        range >> first;
        if (!range) {
            return false;
        }
        last = first;
        if (range >> dash) {
            // "1-10", or mbpoll's "1:10".
            if ((dash != '-' && dash != ':') || !(range >> last)) {
                return false;
            }
        }
        // The end must be reached, so 1-10x fails, as does a reversed 10-1; a lone 5 gets there
        // when no dash follows.
        if (!range.eof() || first < kFirstStation || last > kLastStation || first > last) {
            return false;
        }
        for (int station = first; station <= last; ++station) {
            stations.push_back(station);
        }
    }
    return !stations.empty();
}

bool ParseStationRange(const std::string& text, std::pair<int, int>& range) {
    std::vector<int> stations;
    if (text.find('-') == std::string::npos || text.find(',') != std::string::npos ||
        !ParseStations(text, stations)) {
        return false;
    }
    // With commas ruled out the stations are consecutive, so 5-9 gives 5 and 9.
    range = {stations.front(), stations.back()};
    return true;
}
