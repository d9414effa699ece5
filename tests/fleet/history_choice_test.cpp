// Which backup a time names: every time the tools print names the backup it should, and a time
// that names none or several is refused with the times it may mean.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "fleet/history.h"

namespace {

HistoryEntry EntryAt(const std::string& time) {
    return {time + ".json", {{"history", {{"time", time}}}}};
}

}  // namespace

TEST(HistoryChoice, EveryPrintedTimeNamesItsBackup) {
    // Newest first, as the history lists them.
    const std::vector<HistoryEntry> entries = {
        EntryAt("2026-12-15T09:30:00.200Z"),
        EntryAt("2026-12-15T08:00:30.900Z"),
        EntryAt("2026-12-15T08:00:10.100Z"),
    };
    using Problem = HistoryChoice::Problem;
    struct Case {
        const char* name;
        std::optional<std::string> at;
        int chosen;  // index into entries, -1 for none
        Problem problem;
        std::size_t candidates;
    };
    const std::vector<Case> cases = {
        {"no time: the newest", std::nullopt, 0, Problem::None, 0},
        {"as history prints it", "2026-12-15T08:00:30.900Z", 1, Problem::None, 0},
        {"its start, naming one", "2026-12-15T09:30", 0, Problem::None, 0},
        {"a space for the T, no Z", "2026-12-15 08:00:10.1", 2, Problem::None, 0},
        {"a report's time, seconds after the backup", "2026-12-15T08:00:12Z", 2, Problem::None, 0},
        {"a report's time, a minute after the backup", "2026-12-15T09:31:00Z", 0, Problem::None, 0},
        {"a report's time long after any backup", "2026-12-15T10:00:00Z", -1, Problem::NotKept, 3},
        {"a time before every backup", "2026-12-15T07:00:00Z", -1, Problem::NotKept, 3},
        {"the year alone", "2026", -1, Problem::Ambiguous, 3},
        {"a minute of two backups", "2026-12-15T08:00", -1, Problem::Ambiguous, 2},
        {"empty", "", -1, Problem::Empty, 3},
        {"a Z alone", "Z", -1, Problem::Empty, 3},
        {"not a time", "yesterday", -1, Problem::NotKept, 3},
        {"as people read it, with its offset", "2026-12-15 10:30:00 +01:00", 0, Problem::None, 0},
        {"its minute, west of UTC", "2026-12-15 03:30 -06:00", 0, Problem::None, 0},
        {"with milliseconds", "2026-12-15 09:00:30.9 +01:00", 1, Problem::None, 0},
        {"a local minute of two backups", "2026-12-15 09:00 +01:00", -1, Problem::Ambiguous, 2},
        {"an offset cut short", "2026-12-15 09:00 +1", -1, Problem::NotKept, 3},
    };
    for (const Case& c : cases) {
        const HistoryChoice choice = DeviceHistory::Choose(entries, c.at);
        EXPECT_EQ(choice.problem, c.problem) << c.name;
        EXPECT_EQ(choice.entry, c.chosen < 0 ? nullptr : &entries[c.chosen]) << c.name;
        EXPECT_EQ(choice.candidates.size(), c.candidates) << c.name;
    }
    EXPECT_EQ(DeviceHistory::Choose({}, std::nullopt).problem, Problem::NoneKept);
}

// A serial number without a letter is shown with a leading space; its digits alone name it.
TEST(HistoryChoice, DigitsAloneAlsoNameASerialNumberWithoutALetter) {
    EXPECT_EQ(DeviceHistory::SerialNumbersNamed("123456"),
              (std::vector<std::string>{"123456", " 123456"}));
    EXPECT_EQ(DeviceHistory::SerialNumbersNamed("A123456"), (std::vector<std::string>{"A123456"}));
    EXPECT_EQ(DeviceHistory::SerialNumbersNamed(""), (std::vector<std::string>{""}));
}

// People read a backup's time as a local time with its offset, in the window and the command
// line alike; the offset makes it one instant whatever the reader's zone.
TEST(HistoryChoice, PeopleReadLocalTimesWithTheirOffset) {
    const char* previous = getenv("TZ");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("TZ", "CET-1", 1);  // UTC+1, no zone database needed
    tzset();
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00.123Z"), "2026-12-15 09:00:00 +01:00");
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00.123Z", true), "2026-12-15 09:00:00.123 +01:00");
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00Z", true), "2026-12-15 09:00:00 +01:00");
    EXPECT_EQ(LocalTimeText("not a time"), "not a time");
    const std::vector<HistoryEntry> entries = {EntryAt("2026-12-15T08:00:00.123Z")};
    EXPECT_EQ(DeviceHistory::Choose(entries, LocalTimeText(entries[0].Time(), true)).entry,
              &entries[0]);
    previous != nullptr ? setenv("TZ", kept.c_str(), 1) : unsetenv("TZ");
    tzset();
}
