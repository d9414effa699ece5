// Which backup a time names: every time the tools print names the backup it should, and a time
// that names none or several is refused with the times it may mean.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "fleet/history.h"

namespace {

HistoryEntry EntryAt(const std::string& time) {
    return {time + ".json", JsonDocument(nlohmann::json{{"history", {{"time", time}}}})};
}

// Local times are read in the zone TZ names, given as a POSIX rule (no zone database needed).
class LocalZone {
  public:
    explicit LocalZone(const char* rule) {
        const char* previous = getenv("TZ");
        kept = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~LocalZone() {
        kept ? setenv("TZ", kept->c_str(), 1) : unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> kept;
};

}  // namespace

TEST(HistoryChoice, EveryPrintedTimeNamesItsBackupAndNoOtherTimeNamesOne) {
    const LocalZone zone("CET-1");  // UTC+1 all year
    // Newest first, as the history lists them.
    const std::vector<HistoryEntry> entries = {
        EntryAt("2026-12-15T09:30:00.200Z"), EntryAt("2026-12-15T08:00:30.900Z"),
        EntryAt("2026-12-15T08:00:10.100Z"), EntryAt("2026-12-14T12:00:00.000Z"),
        EntryAt("2026-12-01T12:00:00.000Z"),
    };
    using Problem = HistoryChoice::Problem;
    struct Case {
        const char* name;
        std::optional<std::string> at;
        int chosen;  // index into entries, -1 for none
        Problem problem;
        std::vector<int> candidates;
    };
    const std::vector<Case> cases = {
        {"no time: the newest", std::nullopt, 0, Problem::None, {}},
        {"as JSON holds it", "2026-12-15T08:00:30.900Z", 1, Problem::None, {}},
        {"its start, naming one", "2026-12-15T09:30", 0, Problem::None, {}},
        {"to the second, without the Z", "2026-12-15T08:00:10", 2, Problem::None, {}},
        {"a report's time, seconds after the backup", "2026-12-15T08:00:12Z", 2, Problem::None, {}},
        {"a report's time, a minute after the backup",
         "2026-12-15T09:31:00Z",
         0,
         Problem::None,
         {}},
        {"a report's time long after any backup",
         "2026-12-15T10:00:00Z",
         -1,
         Problem::NotKept,
         {0, 1, 2}},
        {"a second no backup starts in", "2026-12-15T08:00:12", -1, Problem::NotKept, {0, 1, 2}},
        {"a millisecond no backup starts in",
         "2026-12-14T12:00:00.001Z",
         -1,
         Problem::NotKept,
         {1, 2, 3}},
        {"a minute no backup starts in",
         "2026-12-14 13:01 +01:00",
         -1,
         Problem::NotKept,
         {1, 2, 3}},
        {"a minute of two backups", "2026-12-15T08:00", -1, Problem::Ambiguous, {1, 2}},
        {"as people read it, with its offset", "2026-12-15 10:30:00 +01:00", 0, Problem::None, {}},
        {"its minute, west of UTC", "2026-12-15 03:30 -06:00", 0, Problem::None, {}},
        {"with milliseconds", "2026-12-15 09:00:30.9 +01:00", 1, Problem::None, {}},
        {"a local minute of two backups",
         "2026-12-15 09:00 +01:00",
         -1,
         Problem::Ambiguous,
         {1, 2}},
        {"a local time without its offset is local", "2026-12-15 09:00:10.1", 2, Problem::None, {}},
        {"... and names no backup as UTC", "2026-12-15 08:00:10", -1, Problem::NotKept, {0, 1, 2}},
        {"empty", "", -1, Problem::Empty, {0, 1, 2, 3, 4}},
        {"the year alone", "2026", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"the day alone", "2026-12-15", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"a Z alone", "Z", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"words", "yesterday", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"an offset cut short", "2026-12-15 09:00 +1", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"no such day", "2026-02-30T08:00", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
        {"no such minute", "2026-12-15T08:60", -1, Problem::NotATime, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const HistoryChoice choice = DeviceHistory::Choose(entries, c.at);
        EXPECT_EQ(choice.problem, c.problem) << c.name;
        EXPECT_EQ(choice.entry, c.chosen < 0 ? nullptr : &entries[c.chosen]) << c.name;
        std::vector<int> candidates;
        for (const HistoryEntry* candidate : choice.candidates) {
            candidates.push_back(static_cast<int>(candidate - entries.data()));
        }
        EXPECT_EQ(candidates, c.candidates) << c.name;
    }
    EXPECT_EQ(DeviceHistory::Choose({}, std::nullopt).problem, Problem::NoneKept);
}

// A local time without its offset is this machine's: in the hour a clock is set back it is two
// moments, and in the hour it skips none.
TEST(HistoryChoice, ALocalTimeIsEveryMomentItMayBe) {
    const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::vector<HistoryEntry> entries = {
        EntryAt("2026-10-25T01:30:00.000Z"),  // 02:30 CET
        EntryAt("2026-10-25T00:30:00.000Z"),  // 02:30 CEST, an hour earlier
        EntryAt("2026-06-01T10:00:00.000Z"),  // 12:00 CEST
    };
    const HistoryChoice repeated = DeviceHistory::Choose(entries, "2026-10-25 02:30");
    EXPECT_EQ(repeated.problem, HistoryChoice::Problem::Ambiguous);
    EXPECT_EQ(repeated.candidates.size(), 2u);
    EXPECT_EQ(DeviceHistory::Choose(entries, "2026-10-25 02:30 +01:00").entry, &entries[0]);
    EXPECT_EQ(DeviceHistory::Choose(entries, "2026-06-01 12:00").entry, &entries[2]);
    EXPECT_EQ(DeviceHistory::Choose(entries, "2026-03-29 02:30").problem,
              HistoryChoice::Problem::NotATime);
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
    const LocalZone zone("CET-1");
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00.123Z"), "2026-12-15 09:00:00 +01:00");
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00.123Z", true), "2026-12-15 09:00:00.123 +01:00");
    EXPECT_EQ(LocalTimeText("2026-12-15T08:00:00Z", true), "2026-12-15 09:00:00 +01:00");
    EXPECT_EQ(LocalTimeText("not a time"), "not a time");
    const std::vector<HistoryEntry> entries = {EntryAt("2026-12-15T08:00:00.123Z")};
    EXPECT_EQ(DeviceHistory::Choose(entries, LocalTimeText(entries[0].Time(), true)).entry,
              &entries[0]);
}
