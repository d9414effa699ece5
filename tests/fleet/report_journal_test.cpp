#include "fleet/report_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/instant_clock.h"
#include "tests/support/temp_folder.h"

namespace {

std::string Report(const TempFolder& folder) {
    return (folder.Path() / "report.jsonl").string();
}

}  // namespace

// Two runs on one report, each with its own journal: a claim is made after reading what the
// other appended, so no station is given twice and a bridge one run did is left to it.
TEST(ReportJournal, TwoJournalsOnOneFileNeverGiveAStationTwice) {
    TempFolder folder;
    ReportJournal first;
    ReportJournal second;
    std::string problem;
    ASSERT_TRUE(first.Open(Report(folder), problem)) << problem;
    ASSERT_TRUE(second.Open(Report(folder), problem)) << problem;
    EXPECT_EQ(first.Claim("A1", "COM1", std::nullopt, 2, 4, problem), 2);
    EXPECT_EQ(second.Claim("A2", "COM2", std::nullopt, 2, 4, problem), 3);
    EXPECT_EQ(first.Claim("A3", "COM1", std::nullopt, 2, 4, problem), 4);
    EXPECT_EQ(second.Claim("A4", "COM2", std::nullopt, 2, 4, problem), std::nullopt);
    EXPECT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(first.Record({{"time", UtcTimestamp()},
                              {"port", "COM1"},
                              {"serialNumber", "A1"},
                              {"after", {{"station", 2}}},
                              {"result", "done"}},
                             problem))
        << problem;
    EXPECT_TRUE(second.Provisioned("A1"));
}

// Damaged lines, and a last line cut by a crash, are skipped and named; the next line starts on
// a line of its own.
TEST(ReportJournal, DamagedLinesAreNamedAndACutLineIsClosed) {
    TempFolder folder;
    {
        std::ofstream file(Report(folder));
        file << R"({"serialNumber": "B1", "port": "COM1", "claim": 5})" << '\n'
             << "not json at all\n"
             << R"({"serialNumber": "B2", "port": "COM1", "claim": 999})" << '\n'
             << R"({"serialNumber": "B3", "port": "COM1", "cla)";
    }
    ReportJournal journal;
    std::string problem;
    ASSERT_TRUE(journal.Open(Report(folder), problem)) << problem;
    const std::vector<std::string> notes = journal.TakeNotes();
    std::string all;
    for (const std::string& note : notes) {
        all += note + "\n";
    }
    EXPECT_NE(all.find("line 2"), std::string::npos) << all;
    EXPECT_NE(all.find("line 3"), std::string::npos) << all;
    // B1's claim stands: its station is not given again.
    EXPECT_EQ(journal.Claim("B4", "COM1", std::nullopt, 5, 6, problem), 6);
    std::ifstream file(Report(folder));
    std::string line;
    std::string last;
    while (std::getline(file, line)) {
        last = line;
    }
    EXPECT_EQ(last.rfind("{", 0), 0u) << last;
    EXPECT_NE(last.find("B4"), std::string::npos) << last;
    // ... and is read back as that claim: the next run gives its station to nobody else.
    ReportJournal next;
    ASSERT_TRUE(next.Open(Report(folder), problem)) << problem;
    EXPECT_EQ(next.Claim("B5", "COM1", std::nullopt, 5, 7, problem), 7);
}

// A new report is its user's alone, and a lock another program took through any descriptor stops
// a claim with the reason after a bounded wait, never for ever.
TEST(ReportJournal, AForeignLockIsWaitedForWithinABound) {
    TempFolder folder;
    InstantClock clock;
    ReportJournal journal(clock);
    std::string problem;
    ASSERT_TRUE(journal.Open(Report(folder), problem)) << problem;
    struct stat info {};
    ASSERT_EQ(::stat(Report(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const int reader = ::open(Report(folder).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(reader, LOCK_EX), 0);
    EXPECT_EQ(journal.Claim("C1", "COM1", std::nullopt, 2, 4, problem), std::nullopt);
    EXPECT_GE(clock.Slept(), ReportJournal::kLockWait);
    EXPECT_LT(clock.Slept(), ReportJournal::kLockWait + std::chrono::milliseconds(100));
    EXPECT_NE(problem.find("locked by another program"), std::string::npos) << problem;
    ::close(reader);
    problem.clear();
    EXPECT_EQ(journal.Claim("C1", "COM1", std::nullopt, 2, 4, problem), 2) << problem;
}

// A report holds lines of the first version (no format) and of this one, often in one file: both
// are read; a line of another format or a later version is never guessed at.
TEST(ReportJournal, LinesOfBothVersionsAreReadAndOthersRefused) {
    const std::string v2 = R"("format": "quillon-rs485-report", "version": 2, )";
    struct Case {
        const char* name;
        std::string line;
        bool read;
        bool done;
        std::optional<int> station;
    };
    const std::vector<Case> cases = {
        {"version 1 done", R"({"serialNumber": "A1", "result": "done", "after": {"station": 4}})",
         true, true, 4},
        {"version 1 failed",
         R"({"serialNumber": "A1", "result": "failed: unplugged", "after": null})", true, false,
         std::nullopt},
        {"version 2 done",
         "{" + v2 + R"("serialNumber": "A1", "outcome": "done", "settingsAfter": {"station": 5}})",
         true, true, 5},
        {"version 2 failed",
         "{" + v2 +
             R"("serialNumber": "A1", "outcome": "failed", "problem": "x", "settingsAfter": null})",
         true, false, std::nullopt},
        {"version 2 claim", "{" + v2 + R"("serialNumber": "A1", "claim": 7})", true, false, 7},
        {"version 2 under the first version's names",
         "{" + v2 + R"("serialNumber": "A1", "result": "done", "after": {"station": 5}})", false,
         false, std::nullopt},
        {"a later version",
         R"({"format": "quillon-rs485-report", "version": 3, "serialNumber": "A1", "claim": 7})",
         false, false, std::nullopt},
        {"another format",
         R"({"format": "quillon-rs485-scan", "version": 2, "serialNumber": "A1", "claim": 7})",
         false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string why;
        const std::optional<ReportLine> line = ParseReportLine(c.line, why);
        ASSERT_EQ(line.has_value(), c.read) << c.name << ": " << why;
        if (line) {
            EXPECT_EQ(line->done, c.done) << c.name;
            EXPECT_EQ(line->station, c.station) << c.name;
        } else {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
}
