#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/device_clock.h"
#include "fleet/hash_chain.h"
#include "fleet/write_origin.h"
#include "fleet/write_plan.h"

// The time of a report line: UTC, to the second, as "2026-12-15T08:00:00Z".
std::string UtcTimestamp();

// What one line of a report says: a claim (a bridge is about to be given `station`), or an
// outcome (`station` is where the bridge answered afterwards, when it was read back).
struct ReportLine {
    std::string serialNumber;
    std::string port;
    bool claim = false;
    bool done = false;
    std::optional<int> station;
    std::string time;
    // An outcome's settingsAfter, when they are every value of a bridge as a report keeps them.
    std::optional<WritePlan> settingsAfter;
    // Its place in the report's chain; none in a line written before lines were linked.
    std::optional<ChainLink> link;
};

// Reads one line; none, with why, for a damaged one. Every value is checked: a station is a whole
// number of 1 to 255.
std::optional<ReportLine> ParseReportLine(const std::string& line, std::string& why);

// A bridge a report lists as done: its last outcome, on line `line`.
struct ProvisionedBridge {
    std::string serialNumber;
    std::string port;  // as the report names it
    std::string time;
    WritePlan settingsAfter;  // every value it held after the write
    std::size_t line = 0;
};

// What a report says was done, read without writing to it or taking its lock, within the bounds
// the journal reads it with.
struct ProvisionedSite {
    std::vector<ProvisionedBridge> bridges;  // in the order of their lines
    // Lines skipped (damaged, or a done bridge without its settings) and bridges whose last
    // outcome failed, each with its line number.
    std::vector<std::string> notes;
};

// Whether the report's lines are all as they were written, in their places, none removed
// before the last: the first break, naming a line by its number. A line appended last and then
// removed whole leaves no trace in the report itself; a copy shipped as it was written does.
ChainVerdict VerifyReportChain(const std::string& text);

// Reads the report at `path`; false, with why, when it cannot be read at all. A broken chain is
// one of its notes.
bool ReadProvisionedSite(const std::string& path, ProvisionedSite& site, std::string& problem);

// The provisioning report: one JSON object a line, only ever appended (docs/profile.md). Before
// a bridge is written, a claim line names the bridge and the station it is about to get, and
// reaches the disk; the outcome line follows the write. So after any interruption the report
// says what may have happened, and a station claimed once is never given to another bridge, by
// this run, a later one or one running at the same time on the same report (each claim is made
// under an exclusive lock of the file, after reading what others appended).
class ReportJournal {
  public:
    // Without a file: the same rules, kept in memory for one run. `clock` times the wait for a
    // lock another program holds.
    explicit ReportJournal(DeviceClock& clock = SystemClock()) : clock(clock) {}
    ~ReportJournal();
    ReportJournal(const ReportJournal&) = delete;
    ReportJournal& operator=(const ReportJournal&) = delete;

    // Opens the report at `path` (made when missing), checks that it is a regular file that may
    // be written (by the project's rules for links) and reads it. False, with why, when it cannot
    // be used; nothing is written then.
    bool Open(const std::string& path, std::string& problem);

    // What reading the report found worth saying: damaged lines skipped (with their number) and
    // claims without an outcome, whose stations stay taken. Each said once.
    std::vector<std::string> TakeNotes();

    // Whether the report holds a "done" line for this serial number.
    bool Provisioned(const std::string& serialNumber);

    // Claims a station for the bridge: the first of [first, last] nobody has, or `keep` (the
    // bridge keeps its station) when `keep` is given. The claim line is on the disk before this
    // returns. None with `problem` empty when the range is used up; none with `problem` when the
    // line could not be written.
    // The claim names who claims and from where when `origin` is given.
    std::optional<int> Claim(const std::string& serialNumber, const std::string& port,
                             std::optional<int> keep, int first, int last, std::string& problem,
                             const WriteOrigin* origin = nullptr);

    // Appends the outcome line of a bridge and syncs it. False, with why, when it could not.
    bool Record(const nlohmann::json& outcome, std::string& problem);

    // The longest line read; a longer one counts as damaged.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    // How long a claim waits for a lock another process holds.
    static constexpr std::chrono::seconds kLockWait{10};
    // The largest report read at all.
    static constexpr std::size_t kMaxReportBytes = 64 * 1024 * 1024;

  private:
    // Reads what was appended since the last look (the caller holds the file lock).
    bool CatchUp(std::string& problem);
    void Take(const std::string& line, std::size_t number);
    void Apply(const ReportLine& line, std::size_t number);
    // Appends `line` linked to the line before it.
    bool AppendLine(nlohmann::json line, std::string& problem);
    bool Lock(std::string& problem);
    void Unlock();

    struct PendingClaim {
        int station;
        std::size_t line;
        std::string port;
    };

    std::mutex mutex;
    DeviceClock& clock;
    int fd = -1;
    std::string path;
    std::size_t readUpTo = 0;
    std::size_t linesRead = 0;
    std::string partialLine;
    bool endsWithNewline = true;
    // The last whole line and the last number of the chain, which the next line links to.
    std::string lastLine;
    long long lastSequence = 0;
    ChainWalker chain;
    std::set<std::string> provisioned;
    std::set<int> taken;
    std::map<std::string, PendingClaim> pending;  // by serial number
    std::vector<std::string> notes;
};
