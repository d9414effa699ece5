/*
 * Reads a typed date and time and turns it into UTC text prefixes that backup times can be matched
 * against. ReadTypedTime splits the text with a regular expression, rejects impossible dates, then
 * works out the moment from UTC, a given offset or this machine's time zone. Each moment becomes a
 * prefix only as precise as what was typed.
 */
#include "fleet/backup_time.h"

#include <algorithm>
#include <regex>

namespace {

// A date and time field by field, as typed.
struct Fields {
    std::tm parts{};
    bool seconds = false;
    std::string fraction;  // ".123", or nothing
};

// Whether `parts` names a real date and time: timegm normalises "02-30" into March.
bool IsRealTime(const std::tm& parts) {
    std::tm copy = parts;
    const std::time_t moment = timegm(&copy);
    std::tm back{};
    // Converting back shows any normalising: 2026-02-30 returns as 2 March, so the month differs.
    // Hour 24 and second 60 fail likewise.
    gmtime_r(&moment, &back);
    return back.tm_year == parts.tm_year && back.tm_mon == parts.tm_mon &&
           back.tm_mday == parts.tm_mday && back.tm_hour == parts.tm_hour &&
           back.tm_min == parts.tm_min && back.tm_sec == parts.tm_sec;
}

std::string UtcPrefix(std::time_t moment, const Fields& fields) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[32];
    std::strftime(text, sizeof text, fields.seconds ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%dT%H:%M", &utc);
    // The typed precision is kept: "08:00" yields a prefix for the whole minute, and ".1" one for
    // .100 to .199.
    return text + fields.fraction;
}

// The moments a local time of this machine may be: none in the hour a clock skips, two in the
// hour it repeats.
std::vector<std::time_t> LocalMoments(const std::tm& parts) {
    std::vector<std::time_t> moments;
    // mktime is asked once for standard and once for daylight saving time, since only the flag
    // tells the two passes of a repeated hour apart.
    for (const int daylightSaving : {0, 1}) {
        std::tm local = parts;
        local.tm_isdst = daylightSaving;
        const std::time_t moment = mktime(&local);
        // mktime shifts the hour or flips the flag when the time does not exist as asked, so a
        // changed field rules the candidate out.
        if (moment != -1 && local.tm_isdst == daylightSaving && local.tm_hour == parts.tm_hour &&
            local.tm_min == parts.tm_min && local.tm_mday == parts.tm_mday &&
            (moments.empty() || moments.front() != moment)) {
            moments.push_back(moment);
        }
    }
    // Standard time was tried first but is the later pass of a repeated hour; sorting makes
    // front() the earlier moment.
    std::sort(moments.begin(), moments.end());
    return moments;
}

}  // namespace

std::optional<std::time_t> SecondsOfUtc(const std::string& text) {
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    // The whole text must be used up: a trailing "Z" is refused.
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return timegm(&utc);
}

std::optional<TypedTime> ReadTypedTime(const std::string& text) {
    static const std::regex form(
        R"(^(\d{4})-(\d{2})-(\d{2})([T ])(\d{2}):(\d{2})(:(\d{2})(\.\d{1,3})?)?(Z| ([+-])(\d{2}):(\d{2}))?$)");
    std::smatch match;
    if (text.size() > 64 || !std::regex_match(text, match, form)) {
        return std::nullopt;
    }
    const auto number = [&](int group) { return std::stoi(match[group].str()); };
    Fields fields;
    fields.parts.tm_year = number(1) - 1900;
    fields.parts.tm_mon = number(2) - 1;
    fields.parts.tm_mday = number(3);
    fields.parts.tm_hour = number(5);
    fields.parts.tm_min = number(6);
    fields.seconds = match[8].matched;
    fields.parts.tm_sec = fields.seconds ? number(8) : 0;
    fields.fraction = match[9].str();
    if (!IsRealTime(fields.parts)) {
        return std::nullopt;
    }
    TypedTime typed;
    std::vector<std::time_t> moments;
    const std::string zone = match[10].str();
    // Only a space without a zone means local time; "T" without a zone is UTC.
    if (zone.empty() && match[4].str() == " ") {
        moments = LocalMoments(fields.parts);
    } else {
        std::tm utc = fields.parts;
        std::time_t moment = timegm(&utc);
        if (!zone.empty() && zone != "Z") {
            // For "09:00 +01:00" the offset is (1 * 60 + 0) * 60 = 3600 seconds, and subtracting
            // it gives 08:00 UTC.
            const long offset = (number(12) * 60L + number(13)) * 60;
            moment -= match[11].str() == "-" ? -offset : offset;
        }
        moments.push_back(moment);
        typed.reportTime =
            zone == "Z" && match[4].str() == "T" && fields.seconds && fields.fraction.empty();
    }
    if (moments.empty()) {
        return std::nullopt;
    }
    for (const std::time_t moment : moments) {
        typed.utcPrefixes.push_back(UtcPrefix(moment, fields));
    }
    typed.moment = moments.front();
    return typed;
}
