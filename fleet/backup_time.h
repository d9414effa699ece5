#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// "2026-12-15T08:00:00" (UTC) as seconds since the epoch; none for any other text.
std::optional<std::time_t> SecondsOfUtc(const std::string& text);

// What a time typed by a person names among backups' times (which are UTC to the millisecond,
// "2026-12-15T08:00:00.123Z"). Every form the tools print is read, to the minute or finer:
//   2026-12-15T08:00:00.123Z, 2026-12-15T08:00  the UTC form of JSON and files (Z or none)
//   2026-12-15 09:00:00 +01:00                   a local time with its offset, as shown to people
//   2026-12-15 09:00                             a local time of this machine, without its offset
//   2026-12-15T08:00:05Z                         a provisioning report's time (reportTime)
// A local time in the hour a clock is set back may be two moments: both are given.
struct TypedTime {
    std::vector<std::string> utcPrefixes;  // "2026-12-15T08:00", "2026-12-15T08:00:00.1", ...
    bool reportTime = false;               // in the form of a report's time, to the second
    std::time_t moment = 0;                // its first moment, to the second
};

// None for a text that is none of these forms, or no valid date and time.
std::optional<TypedTime> ReadTypedTime(const std::string& text);
