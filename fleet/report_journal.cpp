/*
 * Keeps a provisioning report of one JSON object a line as the shared record of which stations are
 * spoken for and which bridges are done. A claim or an outcome goes through the same steps: take
 * the mutex, lock the file, read what others appended, append one line linked by hash to the line
 * before it, sync, unlock. Lines read from the file are parsed and their meaning applied to sets
 * kept in memory, which then answer the questions; without a file those sets work alone. Two
 * further readers take a finished report without a journal: one checks its chain, the other
 * reduces it to the last good outcome of each bridge.
 */
#include "fleet/report_journal.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/append_file.h"
#include "base/fd_io.h"
#include "base/file_calls.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/utf8_escape.h"
#include "device/device_rules.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"

namespace {

std::string SystemError(const std::string& what, const std::string& path, int errnoValue) {
    return what + " " + path + ": " + std::strerror(errnoValue);
}

// A station number from a report line: a whole number of 1 to 255, nothing else.
std::optional<int> StationIn(const nlohmann::json& value) {
    // A number written as 4.0 is a float to the JSON library and is refused here, as are strings
    // and booleans.
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // Checked at full width before it is narrowed: 4294967297 cut to 32 bits would pass as station
    // 1.
    const long long station = value.get<long long>();
    if (station < kFirstStation || station > kLastStation) {
        return std::nullopt;
    }
    return static_cast<int>(station);
}

}  // namespace

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The _r form fills a buffer of the caller's, so threads asking for the time at once do not
    // share one.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

ReportJournal::~ReportJournal() {
    // Closing the descriptor also gives up a file lock still held through it. It stays -1 in a
    // journal that never opened a file.
    if (fd >= 0) {
        ::close(fd);
    }
}

// Takes no mutex, so it belongs before any other thread uses the journal. Damaged lines, a broken
// chain and open claims become notes; only failing to open, lock or read the file makes it false.
bool ReportJournal::Open(const std::string& target, std::string& problem) {
    // A new report is the user's alone: anyone who may open a file may also take its lock.
    fd = OpenAppendFile(target, true, true, problem);
    if (fd < 0) {
        return false;
    }
    const std::string shown = EscapeInvalidUtf8(target);
    // From here on the path serves messages only, so the escaped form is kept; the file itself is
    // reached through fd.
    path = shown;
    if (!Lock(problem)) {
        return false;
    }
    // The result is held back so that the lock is released whether or not the reading worked.
    const bool read = CatchUp(problem);
    Unlock();
    if (!read) {
        return false;
    }
    // Finishes a copy of the walker, because the member goes on taking the lines read or appended
    // later.
    if (const ChainVerdict verdict = ChainWalker(chain).Finish(std::nullopt, false);
        verdict.kind != ChainVerdict::Break::None) {
        notes.push_back("the report's chain is " + ChainVerdictText(verdict, "line", "lines"));
    }
    // What is left in pending after the whole file was read are claims with no later outcome for
    // the same serial number.
    for (const auto& [serial, claim] : pending) {
        notes.push_back("line " + std::to_string(claim.line) + ": " + serial +
                        " was being given station " + std::to_string(claim.station) + " on " +
                        claim.port +
                        " and no outcome followed (a run cut short, or one still running); "
                        "station " +
                        std::to_string(claim.station) + " stays taken");
    }
    return true;
}

std::vector<std::string> ReportJournal::TakeNotes() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> said;
    // The swap empties the member, so a second call returns only what was noted in between.
    said.swap(notes);
    return said;
}

// Keeps processes apart, not the threads sharing this journal: flock on a descriptor that already
// holds the lock succeeds at once. Apart from Open, callers therefore hold the mutex first.
bool ReportJournal::Lock(std::string& problem) {
    // Other runs hold the lock for one claim at a time, a few milliseconds; a lock held far longer
    // is another program's, which must not stop the run in silence.
    const DeviceClock::TimePoint deadline = clock.Now() + kLockWait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held elsewhere or an interrupted call is tried again; another error will not pass
        // by waiting.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            problem = SystemError("cannot lock", path, errno);
            return false;
        }
        // Tested after a failed try, so at least one attempt is made however late it is.
        if (clock.Now() >= deadline) {
            problem = path + " has been locked by another program for " +
                      std::to_string(kLockWait.count()) + " s; find it with 'fuser " + path +
                      "' and end it";
            return false;
        }
        clock.Sleep(std::chrono::milliseconds(20));
    }
    return true;
}

void ReportJournal::Unlock() {
    ::flock(fd, LOCK_UN);
}

// Goes on from readUpTo, so each call costs only what was added since the last one. A line without
// its newline yet waits in partialLine and is completed by a later call.
bool ReportJournal::CatchUp(std::string& problem) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        problem = SystemError("cannot read", path, errno);
        return false;
    }
    // The size is taken once and bounds the loop; anything that grows beyond it is left for the
    // next call.
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > kMaxReportBytes) {
        problem = path + " is larger than " + std::to_string(kMaxReportBytes / (1024 * 1024)) +
                  " MiB; start a new report";
        return false;
    }
    char chunk[65536];
    while (readUpTo < size) {
        // With 100000 bytes to read, the first round asks for 65536 and the second for 34464.
        const std::size_t want = std::min(sizeof chunk, size - readUpTo);
        const ssize_t n = ::pread(fd, chunk, want, static_cast<off_t>(readUpTo));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                problem = SystemError("cannot read", path, errno);
                return false;
            }
            break;  // cut shorter under us
        }
        readUpTo += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                // A line past the bound is damaged whatever follows; keep only its start.
                if (partialLine.size() <= kMaxLineBytes) {
                    partialLine.push_back(chunk[i]);
                }
                continue;
            }
            // Empty lines are counted too, so the numbers in notes match those an editor shows.
            Take(partialLine, ++linesRead);
            partialLine.clear();
        }
        // False means the file ends inside a line, whose start is now in partialLine; AppendLine
        // needs to know this to end that line first.
        endsWithNewline = chunk[n - 1] == '\n';
    }
    return true;
}

// Stops at the first thing wrong, with the reason in why. The checks run from the whole to the
// parts: length, JSON, version, serial number, then claim or outcome.
std::optional<ReportLine> ParseReportLine(const std::string& text, std::string& why) {
    if (text.size() > ReportJournal::kMaxLineBytes) {
        why = "longer than " + std::to_string(ReportJournal::kMaxLineBytes / 1024) + " KiB";
        return std::nullopt;
    }
    const std::optional<nlohmann::json> parsed = ParseBoundedJson(text);
    if (!parsed || !parsed->is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    const nlohmann::json& entry = *parsed;
    const std::optional<ChainLink> link = ChainLinkIn(entry);
    // Version 1 lines carry no format; a line of a newer version is not guessed at.
    const auto format = entry.find("format");
    const auto version = entry.find("version");
    // The type test comes before the comparisons with numbers, so a version given as text is
    // refused rather than compared. Without a format the version is not looked at.
    if (format != entry.end() &&
        (*format != kReportFormat || version == entry.end() || !version->is_number_integer() ||
         *version < 2 || *version > kReportVersion)) {
        why = "not a line of this report format and version";
        return std::nullopt;
    }
    const bool versionOne = format == entry.end();
    ReportLine line;
    line.link = link;
    const auto serial = entry.find("serialNumber");
    if (serial == entry.end() || !serial->is_string()) {
        why = "no serialNumber";
        return std::nullopt;
    }
    line.serialNumber = serial->get<std::string>();
    if (const auto port = entry.find("port"); port != entry.end() && port->is_string()) {
        line.port = port->get<std::string>();
    }
    // A claim key settles the kind of line: an outcome in the same object is not read, and neither
    // is the time.
    if (const auto claim = entry.find("claim"); claim != entry.end()) {
        line.claim = true;
        line.station = StationIn(*claim);
        if (!line.station) {
            why = "claim is no station of 1 to 255";
            return std::nullopt;
        }
        return line;
    }
    // Version 1: "result" is "done" or "failed: " and why, "after" the settings afterwards.
    const char* const outcomeName = versionOne ? "result" : "outcome";
    const char* const afterName = versionOne ? "after" : "settingsAfter";
    const auto result = entry.find(outcomeName);
    if (result == entry.end() || !result->is_string()) {
        why = std::string("neither a claim nor an ") + (versionOne ? "result" : "outcome");
        return std::nullopt;
    }
    const std::string outcome = result->get<std::string>();
    line.done = outcome == "done";
    // Searching backwards from position 0 is a test for a prefix, so in version 1 "failed: no
    // answer" counts as failed. Later versions need exactly "failed".
    if (!line.done && (versionOne ? outcome.rfind("failed", 0) != 0 : outcome != "failed")) {
        why = std::string(outcomeName) + " is neither done nor failed";
        return std::nullopt;
    }
    if (const auto time = entry.find("time"); time != entry.end() && time->is_string()) {
        line.time = time->get<std::string>();
    }
    // Null counts like a missing value, which a failed outcome may have. Once a value is there it
    // must yield a station, or the line is damaged.
    if (const auto after = entry.find(afterName); after != entry.end() && !after->is_null()) {
        if (after->is_object()) {
            if (const auto station = after->find("station"); station != after->end()) {
                line.station = StationIn(*station);
            }
            WritePlan held;
            std::string ignored;
            // Settings that cannot be parsed do not damage the line; settingsAfter just stays
            // empty, and ReadProvisionedSite turns that into a note for a done bridge.
            if (!versionOne && ParseSettings(*after, held, ignored)) {
                line.settingsAfter = held;
            }
        }
        if (!line.station) {
            why = std::string(afterName) + ".station is no station of 1 to 255";
            return std::nullopt;
        }
    }
    if (line.done && !line.station) {
        why = std::string("a done bridge without ") + afterName + ".station";
        return std::nullopt;
    }
    return line;
}

// Feeds one finished line to the chain and, when it can be read, to the sets.
void ReportJournal::Take(const std::string& text, std::size_t number) {
    if (text.empty()) {
        return;
    }
    std::string why;
    const std::optional<ReportLine> line = ParseReportLine(text, why);
    // Kept for damaged lines as well, since the next line links to the text before it, whatever it
    // says.
    lastLine = text;
    chain.Take(std::to_string(number), text, line ? line->link : std::nullopt);
    if (!line) {
        notes.push_back("line " + std::to_string(number) + " is damaged (" + why + "); skipped");
        return;
    }
    // The maximum keeps the numbering from stepping back when a line carries a lower number than
    // one before it.
    if (line->link) {
        lastSequence = std::max(lastSequence, line->link->sequence);
    }
    Apply(*line, number);
}

// The one place that changes taken, pending and provisioned, for lines from the file and for this
// run's own. Stations are only ever added to taken, so neither a failed outcome nor a newer claim
// frees one.
void ReportJournal::Apply(const ReportLine& line, std::size_t number) {
    if (line.claim) {
        taken.insert(*line.station);
        // A second claim by the same serial number replaces the first here, while the stations of
        // both stay taken.
        pending[line.serialNumber] = {*line.station, number,
                                      line.port.empty() ? "a port" : line.port};
        return;
    }
    pending.erase(line.serialNumber);
    if (line.station) {
        taken.insert(*line.station);
    }
    // A later failure does not undo this, unlike in ReadProvisionedSite, where the last outcome
    // decides.
    if (line.done) {
        provisioned.insert(line.serialNumber);
    }
}

// Looks at the file first to learn what other runs have finished. When it cannot be locked or
// read, the answer comes from what is known so far.
bool ReportJournal::Provisioned(const std::string& serialNumber) {
    const std::lock_guard lock(mutex);
    if (fd >= 0) {
        std::string ignored;
        if (Lock(ignored)) {
            CatchUp(ignored);
            Unlock();
        }
    }
    return provisioned.count(serialNumber) != 0;
}

// Expects the mutex and the file lock to be held and CatchUp to have just succeeded; otherwise the
// link could name a line that is no longer the last.
bool ReportJournal::AppendLine(nlohmann::json content, std::string& problem) {
    if (fd < 0) {
        return true;
    }
    // Linked to the line before it, as it stands in the file; without the crypto library the
    // line is written unlinked, as an outcome matters more than its link.
    const std::string& before = endsWithNewline ? lastLine : partialLine;
    // The first line of a new report gets sequence 1 and no previous hash.
    ChainLink link{lastSequence + 1, std::nullopt};
    bool linked = true;
    if (!before.empty()) {
        link.previous = Sha256Hex(before);
        linked = link.previous.has_value();
    } else {
        // There is nothing to link to, so this hash is asked for only to learn whether hashing
        // works, and is then dropped.
        linked = Sha256Hex("").has_value();
    }
    if (linked) {
        content["chain"] = ChainLinkJson(link);
    }
    // The compact dump escapes line breaks inside strings, so one object always makes one line.
    const std::string text = content.dump();
    // A line cut by a crash is ended first, so that this one stays whole.
    const std::string line = (endsWithNewline ? "" : "\n") + text + "\n";
    // The sync is what lets Claim promise a line on the disk. On failure none of the fields below
    // change, and the next CatchUp reads whatever did reach the file.
    if (!WriteAllBytes(fd, line.data(), line.size()) || TheFileCalls().fsync(fd) != 0) {
        problem = SystemError("cannot append to", path, errno);
        return false;
    }
    endsWithNewline = true;
    // The cut line now counts as a line of its own. After seven whole lines and a cut eighth, the
    // cut one is taken as 8 and the new one as 9.
    if (!partialLine.empty()) {
        chain.Take(std::to_string(++linesRead), partialLine, std::nullopt);
    }
    chain.Take(std::to_string(++linesRead), text, linked ? std::optional(link) : std::nullopt);
    lastLine = text;
    if (linked) {
        lastSequence = link.sequence;
    }
    // What this process wrote is known already; the next catch-up starts after it.
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        // The lock is still held, so the size marks the end of our own line. Reading it again
        // would count it twice.
        readUpTo = static_cast<std::size_t>(info.st_size);
        partialLine.clear();
    }
    return true;
}

// Choosing and appending happen under one lock, so two runs cannot both find the same station
// free. A station given in keep is used without asking whether it is taken.
std::optional<int> ReportJournal::Claim(const std::string& serialNumber, const std::string& port,
                                        std::optional<int> keep, int first, int last,
                                        std::string& problem, const WriteOrigin* origin) {
    const std::lock_guard lock(mutex);
    problem.clear();
    if (fd >= 0 && !Lock(problem)) {
        return std::nullopt;
    }
    std::optional<int> station = keep;
    if (fd < 0 || CatchUp(problem)) {
        if (!station) {
            // With 10 to 12 asked for and 10 and 11 taken, this gives 12. With 12 taken too,
            // station stays empty and problem stays blank, which tells a full range from an error.
            for (int candidate = first; candidate <= last; ++candidate) {
                if (taken.count(candidate) == 0) {
                    station = candidate;
                    break;
                }
            }
        }
        if (station) {
            // The port is escaped because dump throws on text that is not valid UTF-8.
            nlohmann::json line = {
                {"format", kReportFormat},      {"version", kReportVersion},
                {"time", UtcTimestamp()},       {"port", EscapeInvalidUtf8(port)},
                {"serialNumber", serialNumber}, {"claim", *station},
            };
            if (origin != nullptr) {
                AddOrigin(line, *origin);
            }
            if (AppendLine(line, problem)) {
                // Applied only once the line is written, so a failed append leaves the station
                // free in memory. The 0 stands where a line number would be; only the notes made
                // by Open show that number.
                Apply({serialNumber, port, true, false, station, {}, std::nullopt, std::nullopt},
                      0);
            } else {
                station.reset();
            }
        }
    } else {
        station.reset();
    }
    if (fd >= 0) {
        Unlock();
    }
    return station;
}

bool ReportJournal::Record(const nlohmann::json& outcome, std::string& problem) {
    const std::lock_guard lock(mutex);
    if (fd >= 0 && !Lock(problem)) {
        return false;
    }
    bool written = fd < 0 || CatchUp(problem);
    written = written && AppendLine(outcome, problem);
    if (fd >= 0) {
        Unlock();
    }
    // Whatever the file says, this run knows the outcome.
    std::string ignored;
    // Parsing our own text puts the outcome through the same rules as a line from the file; one
    // that does not parse changes nothing.
    if (const std::optional<ReportLine> line = ParseReportLine(outcome.dump(), ignored)) {
        Apply(*line, 0);
    }
    return written;
}

ChainVerdict VerifyReportChain(const std::string& text) {
    ChainWalker walker;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline runs to the end of the text, and start then lands past
            // it, which ends the loop.
            end = text.size();
        }
        const std::string content = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (content.empty()) {
            continue;
        }
        std::string ignored;
        const std::optional<ReportLine> line = ParseReportLine(content, ignored);
        // Damaged lines are passed on without a link instead of being left out, so the walker sees
        // each line that is not empty.
        walker.Take(std::to_string(number), content, line ? line->link : std::nullopt);
    }
    return walker.Finish(std::nullopt, false);
}

// Builds the list in two passes: the first gathers each done line with its settings, the second
// drops those a later outcome has overtaken.
bool ReadProvisionedSite(const std::string& path, ProvisionedSite& site, std::string& problem) {
    std::string text;
    int failure = 0;
    if (const FileReadResult read =
            ReadRegularFile(path, ReportJournal::kMaxReportBytes, text, &failure);
        read != FileReadResult::Read) {
        problem = DescribeReadFailure(EscapeInvalidUtf8(path), read, failure,
                                      ReportJournal::kMaxReportBytes);
        return false;
    }
    site = {};
    // The last outcome of each serial number decides; its index in `site.bridges`, or none for
    // a failed one.
    std::map<std::string, std::optional<std::size_t>> last;
    // The line of a failure that no later comparable done line has made good; such a line erases
    // the entry again.
    std::map<std::string, std::size_t> failedOn;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view content(text.data() + start, end - start);
        start = end + 1;
        ++number;
        if (content.empty()) {
            continue;
        }
        // Set beforehand for the case where the length alone decides and the parser is not called.
        std::string why = "longer than 64 KiB";
        const std::optional<ReportLine> line = content.size() > ReportJournal::kMaxLineBytes
                                                   ? std::nullopt
                                                   : ParseReportLine(std::string(content), why);
        if (!line) {
            site.notes.push_back("line " + std::to_string(number) + " is damaged (" + why +
                                 "); skipped");
            continue;
        }
        if (line->claim) {
            continue;
        }
        if (!line->done) {
            // Emptying the index drops an earlier done line of this bridge in the second pass.
            last[line->serialNumber].reset();
            failedOn[line->serialNumber] = number;
            continue;
        }
        if (!line->settingsAfter) {
            site.notes.push_back(
                "line " + std::to_string(number) + ": " + line->serialNumber +
                " is done, but its settingsAfter is missing or damaged; not compared");
            continue;
        }
        failedOn.erase(line->serialNumber);
        // The size before the push is the index the new entry gets. If a bridge is done twice, at
        // indexes 0 and 1, this ends as 1 and entry 0 is dropped.
        last[line->serialNumber] = site.bridges.size();
        site.bridges.push_back(
            {line->serialNumber, line->port, line->time, *line->settingsAfter, number});
    }
    // Only each serial number's last done line stays, and none whose last outcome failed.
    std::vector<ProvisionedBridge> kept;
    for (std::size_t i = 0; i < site.bridges.size(); ++i) {
        // An empty optional equals no index, so a bridge whose last outcome failed keeps none of
        // its entries.
        if (last[site.bridges[i].serialNumber] == i) {
            kept.push_back(site.bridges[i]);
        }
    }
    site.bridges = std::move(kept);
    if (const ChainVerdict verdict = VerifyReportChain(text);
        verdict.kind != ChainVerdict::Break::None) {
        site.notes.push_back("the report's chain is " + ChainVerdictText(verdict, "line", "lines"));
    }
    for (const auto& [serial, line] : failedOn) {
        site.notes.push_back("line " + std::to_string(line) + ": the last provisioning of " +
                             serial + " failed; not compared");
    }
    return true;
}
