/*
 * Keeps a backup of a device's settings for each write, one JSON file in a folder per serial
 * number, and reads the backups back. Record stores the state before the write with no outcome
 * yet; Finish rewrites that file with the outcome and the settings after. A new entry is linked to
 * the one before through a digest kept in a head file, which both methods bring up to date and
 * Verify checks with ChainWalker. List gives a device's entries newest first, an order that
 * Record, NextLink and Choose depend on. File names begin with the UTC time, so sorting by name
 * sorts by time.
 */
#include "fleet/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/read_file.h"
#include "base/replace_file.h"
#include "base/sha256.h"
#include "base/user_folder.h"
#include "base/utf8_escape.h"
#include "fleet/backup_time.h"
#include "fleet/hash_chain.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"
#include "fleet/write_origin.h"

namespace {

constexpr std::size_t kMaxEntryBytes = 256 * 1024;

// Both tables are indexed by their enum's value and searched by Named when an entry is read, so
// their order must follow the enums. The words are stored in the files: after a change of wording,
// older entries would read as the fallback.
constexpr const char* kPathNames[] = {"window", "command", "provisioning"};
constexpr const char* kOutcomeNames[] = {"",
                                         "done",
                                         "port not opened",
                                         "failed part way",
                                         "not answering",
                                         "other values",
                                         "not backed up",
                                         "not written",
                                         "station taken"};

// Now, in UTC to the millisecond: "2026-12-15T08:00:00.123Z"; sorts as it happened.
std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

// A name safe in a folder: letters, digits, '.', '-' and '_' as they are, every other byte %XX.
std::string FileNameOf(const std::string& text) {
    std::string name;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A leading dot is escaped, so ".." becomes "%2E." and cannot lead to the parent folder.
        // '%' itself becomes "%25", which keeps the name reversible. The unsigned byte matters
        // because isalnum is undefined for negative values.
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    // An empty name would make FolderOf give the history folder itself, where the folders of the
    // devices stand.
    return name.empty() ? "%00" : name;
}

// Capitals only, as FileNameOf writes them; -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The serial number a folder's name stands for: FileNameOf undone ("%00" is the empty one).
std::string SerialNumberOfFileName(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Both digits must lie within the name; a '%' without two good digits is copied as it
        // stands. "%20123" gives " 123".
        const int high = i + 2 < name.size() && name[i] == '%' ? HexDigit(name[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(name[i + 2]) : -1;
        if (low < 0) {
            text.push_back(name[i]);
            continue;
        }
        // The zero byte is left out, which turns "%00" back into the empty serial number.
        if (high * 16 + low != 0) {
            text.push_back(static_cast<char>(high * 16 + low));
        }
        i += 2;
    }
    return text;
}

// The place of the stored word in the table becomes the enum's value. A value that is no string,
// such as the null outcome of an unfinished entry, or a word not in the table gives the fallback.
template <typename Enum, std::size_t N>
Enum Named(const nlohmann::json& value, const char* const (&names)[N], Enum fallback) {
    if (value.is_string()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (value == names[i]) {
                return static_cast<Enum>(i);
            }
        }
    }
    return fallback;
}

const nlohmann::json& HistoryPart(const nlohmann::json& document) {
    return ObjectMember(document, "history");
}

// A whole number of the entry within int's range, or the fallback.
int NumberIn(const nlohmann::json& object, const char* name, int fallback) {
    const std::optional<long long> number = IntegerMember(object, name);
    return number && *number >= INT_MIN && *number <= INT_MAX ? static_cast<int>(*number)
                                                              : fallback;
}

// A missing text reads as empty, which the callers take for "not recorded".
std::string TextIn(const nlohmann::json& object, const char* name) {
    return StringMember(object, name).value_or("");
}

// The null is static because a reference to it is returned and must outlive the call.
const nlohmann::json& MemberOrNull(const nlohmann::json& object, const char* name) {
    static const nlohmann::json null;
    const auto found = object.find(name);
    return found != object.end() ? *found : null;
}

// Names the history part had before the JSON documents shared one vocabulary, and their names
// now; files written then are read under either.
constexpr std::pair<const char*, const char*> kFormerNames[] = {
    {"path", "writtenBy"},
    {"after", "settingsAfter"},
};

// The current name wins unless it is missing or null; then the former one is tried. A file with
// only "path" thus answers for "writtenBy", and one with neither gives null.
const nlohmann::json& MemberNow(const nlohmann::json& object, const char* name) {
    const nlohmann::json& now = MemberOrNull(object, name);
    if (!now.is_null()) {
        return now;
    }
    for (const auto& [former, current] : kFormerNames) {
        if (std::strcmp(current, name) == 0) {
            return MemberOrNull(object, former);
        }
    }
    return now;
}

// `written` receives exactly the bytes put in the file, the final newline included. The head's
// digest is made from them, and Verify makes its own from the file's bytes, so the two must not
// differ by a byte.
bool Write(const HistoryEntry& entry, std::string& problem, std::string* written = nullptr) {
    int failure = 0;
    const std::string text = entry.document->dump(2) + "\n";
    const ReplaceResult replaced = ReplaceFile(entry.file.string(), text, &failure);
    if (replaced != ReplaceResult::Replaced) {
        problem = DescribeReplaceFailure(entry.file.string(), replaced, failure);
        return false;
    }
    if (written != nullptr) {
        *written = text;
    }
    return true;
}

// Beside a device's entries, what the writer keeps of the newest: so that the newest entries
// removed, or the oldest taken before the bound drops them, leave a trace.
constexpr const char* kHeadName = "chain.head";
constexpr std::size_t kMaxHeadBytes = 4096;

// A head that is missing, unreadable or lacks one of its three values counts as no head at all.
// Its file does not end in ".json", so List and Verify pass over it when they collect entries.
std::optional<ChainHead> ReadHead(const std::filesystem::path& folder) {
    std::string text;
    if (ReadRegularFile((folder / kHeadName).string(), kMaxHeadBytes, text) !=
        FileReadResult::Read) {
        return std::nullopt;
    }
    const std::optional<nlohmann::json> document = ParseBoundedJson(text);
    if (!document) {
        return std::nullopt;
    }
    const std::optional<long long> sequence = IntegerMember(*document, "sequence");
    const std::optional<long long> oldest = IntegerMember(*document, "oldest");
    const std::optional<std::string> digest = StringMember(*document, "sha256");
    if (!sequence || !oldest || !digest) {
        return std::nullopt;
    }
    return ChainHead{*sequence, *digest, *oldest};
}

bool WriteHead(const std::filesystem::path& folder, const ChainHead& head, std::string& problem) {
    const std::filesystem::path file = folder / kHeadName;
    const nlohmann::json document = {
        {"sequence", head.sequence}, {"sha256", head.sha256}, {"oldest", head.oldest}};
    int failure = 0;
    const ReplaceResult replaced = ReplaceFile(file.string(), document.dump() + "\n", &failure);
    if (replaced != ReplaceResult::Replaced) {
        problem = DescribeReplaceFailure(file.string(), replaced, failure);
        return false;
    }
    return true;
}

// The link of a new entry: one after the newest the head names, to the digest the head keeps of
// it (not to what its file holds now, so that an entry changed since stays found out). A
// history kept before entries were linked starts its chain at its newest entry.
std::optional<ChainLink> NextLink(const std::filesystem::path& folder,
                                  const std::vector<HistoryEntry>& newestFirst) {
    // The head is asked first. If it is gone while linked entries remain, the numbers start again
    // at 1, which ChainWalker then finds out of order.
    if (const std::optional<ChainHead> head = ReadHead(folder)) {
        return ChainLink{head->sequence + 1, head->sha256};
    }
    if (newestFirst.empty()) {
        // The digest itself is not used: this only tries whether one can be made. If not, the
        // entry stays unlinked instead of starting a chain that cannot go on.
        return Sha256Hex("") ? std::optional<ChainLink>(ChainLink{1, std::nullopt}) : std::nullopt;
    }
    std::string text;
    if (ReadRegularFile(newestFirst.front().file.string(), kMaxEntryBytes, text) !=
        FileReadResult::Read) {
        return ChainLink{1, std::nullopt};
    }
    // The first link covers the newest unlinked entry too: a later change to that file no longer
    // fits this digest, and Verify names it.
    const std::optional<std::string> digest = Sha256Hex(text);
    if (!digest) {
        return std::nullopt;
    }
    return ChainLink{1, *digest};
}

// The backups nearest to `moment`, at most three, newest first as `entries` are.
std::vector<const HistoryEntry*> Nearest(const std::vector<HistoryEntry>& entries,
                                         std::time_t moment) {
    std::vector<std::pair<std::time_t, std::size_t>> distances;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The first 19 characters are the time without its fraction, "2026-12-15T08:00:00". A time
        // that cannot be read is put farthest away, so it is offered only when fewer than three
        // others exist.
        const std::optional<std::time_t> kept = SecondsOfUtc(entries[i].Time().substr(0, 19));
        distances.emplace_back(kept ? std::abs(*kept - moment) : LONG_MAX, i);
    }
    // Sorted by distance, cut to three, then sorted back by index to restore newest first. For
    // 08:10 among entries of 10:00, 09:00, 08:00 and 07:00 the distances are 110, 50, 10 and 70
    // minutes, so 10:00 drops out. At equal distance the lower index, the newer entry, is
    // preferred.
    std::sort(distances.begin(), distances.end());
    distances.resize(std::min<std::size_t>(distances.size(), 3));
    std::sort(distances.begin(), distances.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<const HistoryEntry*> nearest;
    for (const auto& [distance, index] : distances) {
        // These point into `entries`, which must outlive the result and stay unchanged.
        nearest.push_back(&entries[index]);
    }
    return nearest;
}

}  // namespace

// Gives the path's name with the action in brackets after it; a provisioning write shows its path
// alone even when an action is stored.
std::string WrittenByText(const HistoryEntry& entry) {
    const std::string action = entry.Action();
    std::string text = WritePathName(entry.Path());
    if (!action.empty() && entry.Path() != WritePath::Provisioning) {
        text += " (" + action + ")";
    }
    return text;
}

// The value is used as an index without a check here and in WriteOutcomeName, so a new enum value
// needs its name in the table first.
const char* WritePathName(WritePath path) {
    return kPathNames[static_cast<int>(path)];
}

const char* WriteOutcomeName(WriteOutcome outcome) {
    return kOutcomeNames[static_cast<int>(outcome)];
}

// The getters read the JSON at each call and keep no copies, so an entry shows its new outcome as
// soon as Finish has set it. List relies on the empty text given here to recognise a damaged
// entry.
std::string HistoryEntry::Time() const {
    return TextIn(HistoryPart(*document), "time");
}

std::string HistoryEntry::SerialNumber() const {
    return TextIn(HistoryPart(*document), "serialNumber");
}

WritePath HistoryEntry::Path() const {
    return Named(MemberNow(HistoryPart(*document), "writtenBy"), kPathNames, WritePath::Command);
}

std::string HistoryEntry::Action() const {
    return TextIn(HistoryPart(*document), "action");
}

// Unknown until Finish has run: Record stores null, so a write that was interrupted between the
// two stays recognisable.
WriteOutcome HistoryEntry::Outcome() const {
    return Named(MemberOrNull(HistoryPart(*document), "outcome"), kOutcomeNames,
                 WriteOutcome::Unknown);
}

int HistoryEntry::Station() const {
    return NumberIn(ObjectMember(HistoryPart(*document), "settings"), "station", 0);
}

// -1 stands for a line code that is missing or does not fit an int, where Station gives 0.
int HistoryEntry::Line() const {
    const nlohmann::json& settings = ObjectMember(HistoryPart(*document), "settings");
    return NumberIn(ObjectMember(settings, "line"), "code", -1);
}

std::string HistoryEntry::Port() const {
    return TextIn(HistoryPart(*document), "port");
}

std::string HistoryEntry::User() const {
    return TextIn(HistoryPart(*document), "user");
}

std::string HistoryEntry::Host() const {
    return TextIn(HistoryPart(*document), "host");
}

std::string HistoryEntry::PortResolved() const {
    return TextIn(HistoryPart(*document), "portResolved");
}

std::string HistoryEntry::ServerCertificate() const {
    return TextIn(ObjectMember(HistoryPart(*document), "tls"), "serverSha256");
}

std::string HistoryEntry::ClientCertificate() const {
    return TextIn(ObjectMember(HistoryPart(*document), "tls"), "clientSha256");
}

std::string HistoryEntry::ClientSubject() const {
    return TextIn(ObjectMember(HistoryPart(*document), "tls"), "clientSubject");
}

// Falls back to the station before the write when no settings were stored afterwards, be it that
// the write is unfinished or that the device was not read back. LineAfter does the same for the
// line.
int HistoryEntry::StationAfter() const {
    const nlohmann::json& after = MemberNow(HistoryPart(*document), "settingsAfter");
    return after.is_object() ? NumberIn(after, "station", Station()) : Station();
}

int HistoryEntry::LineAfter() const {
    const nlohmann::json& after = MemberNow(HistoryPart(*document), "settingsAfter");
    return after.is_object() ? NumberIn(ObjectMember(after, "line"), "code", Line()) : Line();
}

// Works on a copy, so the stored document keeps its former names. Where both names are present the
// current one's value stays and the former is dropped.
nlohmann::json HistoryEntry::Json() const {
    nlohmann::json part = HistoryPart(*document);
    if (part.is_object()) {
        for (const auto& [former, current] : kFormerNames) {
            if (const auto found = part.find(former); found != part.end()) {
                if (!part.contains(current)) {
                    part[current] = *found;
                }
                part.erase(former);
            }
        }
    }
    return part;
}

std::vector<std::string> HistoryEntry::Changed() const {
    std::vector<std::string> names;
    const nlohmann::json& changes = MemberOrNull(HistoryPart(*document), "changes");
    if (changes.is_array()) {
        for (const nlohmann::json& change : changes) {
            // A change without a text name is passed over, so the result can be shorter than the
            // stored list.
            if (const std::optional<std::string> name = StringMember(change, "name")) {
                names.push_back(*name);
            }
        }
    }
    return names;
}

std::filesystem::path DeviceHistory::Folder() {
    return UserStateFolder() / "history";
}

std::filesystem::path DeviceHistory::FolderOf(const std::string& serialNumber) {
    return Folder() / FileNameOf(serialNumber);
}

FolderTrust DeviceHistory::JudgeFolderOf(const std::string& serialNumber) {
    const std::filesystem::path folder = FolderOf(serialNumber);
    struct stat info {};
    // lstat looks at the name itself where stat would follow a link, so a link in the folder's
    // place is refused wherever it leads. When lstat fails, for instance because nothing is there
    // yet, JudgeFolder decides.
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        FolderTrust link;
        link.problem = FolderTrust::Problem::NotAFolder;
        link.folder = folder;
        return link;
    }
    return JudgeFolder(folder);
}

// Nothing is returned unless the entry's file was written, and `problem` then says why. Once it is
// written, trouble with dropping old entries or with the head no longer fails the call, because
// the backup exists.
std::optional<HistoryEntry> DeviceHistory::Record(const DeviceSnapshot& before,
                                                  const std::string& port, int line, int station,
                                                  WritePath path,
                                                  const std::vector<ValueChange>& changes,
                                                  std::string& problem, const std::string& action,
                                                  const DevicePort* reached) {
    HistoryEntry entry;
    // JSON text must be valid UTF-8, or dump throws when the entry is written; the port's name is
    // therefore escaped first.
    const std::string origin = EscapeInvalidUtf8(port) + ", station " + std::to_string(station) +
                               ", " + JsonText(before.PortConfigText(line));
    // The entry is an exported profile with a "history" part added further down, so the export has
    // to fill the document first.
    if (!ExportProfile(before, origin, *entry.document, problem)) {
        return std::nullopt;
    }
    const std::string serial = JsonText(before.serialNumber);
    const std::filesystem::path folder = FolderOf(serial);
    // The folder is made before it is judged, so that a device's first backup has a folder to
    // judge.
    if (problem = MakeUserFolder(folder); !problem.empty()) {
        return std::nullopt;
    }
    if (problem = FolderTrustText(JudgeFolderOf(serial)); !problem.empty()) {
        return std::nullopt;
    }
    // Taken before the new file is written, since List would otherwise return the new entry as its
    // own predecessor.
    const std::optional<ChainLink> link = NextLink(folder, List(serial));
    // One reading of the clock serves both the stored time and the file's name, so order by name
    // and order by time agree.
    const std::string time = Now();
    nlohmann::json part = {
        {"time", time},
        {"writtenBy", WritePathName(path)},
        {"action", action.empty() ? nlohmann::json() : nlohmann::json(action)},
        {"serialNumber", serial},
        {"line", ValueJson(before, DeviceValue::Line, line)},
        {"station", station},
        {"settings", SettingsJson(before)},
        {"changes", ChangesJson(before, changes)},
        {"outcome", nullptr},
        {"settingsAfter", nullptr},
    };
    AddOrigin(part, OriginOf(port, reached != nullptr ? *reached : DevicePort(0)));
    // Without the crypto library the entry is kept unlinked: a backup matters more than its link.
    part["chain"] = link ? ChainLinkJson(*link) : nlohmann::json();
    (*entry.document)["history"] = std::move(part);
    // Two entries of the same millisecond still get different names: the counter tells them apart
    // within a process, the process number between processes.
    static std::atomic<unsigned> counter{0};
    entry.file = folder / (time + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ".json");
    std::string text;
    if (!Write(entry, problem, &text)) {
        return std::nullopt;
    }
    // Bounded: the oldest go first, and the head says from where the chain is kept.
    std::vector<HistoryEntry> kept = List(serial);
    // The list is read again with the new entry in it and is newest first, so everything from
    // index kMaxEntries on is the oldest. Were the bound 3 and five kept, indexes 3 and 4 would
    // go. Damaged files are not listed and so neither counted nor removed.
    for (std::size_t i = kMaxEntries; i < kept.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(kept[i].file, ignored);
    }
    if (link) {
        // The lowest number among the entries within the bound becomes the head's oldest.
        // ChainWalker::Finish accepts a chain that begins there and reports one that begins later
        // as cut at its start. Entries without a link do not take part.
        long long oldest = link->sequence;
        for (std::size_t i = 0; i < std::min(kept.size(), kMaxEntries); ++i) {
            if (const std::optional<ChainLink> keptLink =
                    ChainLinkIn(HistoryPart(*kept[i].document))) {
                oldest = std::min(oldest, keptLink->sequence);
            }
        }
        std::string headProblem;
        // A head not written shows as a break when the history is verified.
        WriteHead(folder, {link->sequence, Sha256Hex(text).value_or(""), oldest}, headProblem);
    }
    return entry;
}

std::string DeviceHistory::FolderProblem() {
    return MakeUserFolder(Folder());
}

// Makes the same two folder checks as Record without keeping anything, so a caller can learn
// beforehand whether a backup would be refused. It does create the folder when that is missing.
std::string DeviceHistory::KeepingProblem(const DeviceSnapshot& device) {
    const std::string serial = JsonText(device.serialNumber);
    if (std::string problem = MakeUserFolder(FolderOf(serial)); !problem.empty()) {
        return problem;
    }
    return FolderTrustText(JudgeFolderOf(serial));
}

bool DeviceHistory::Finish(HistoryEntry& entry, WriteOutcome outcome, const DeviceSnapshot* after,
                           std::string& problem) {
    // The entry must come from Record or List: indexing a document without a "history" part would
    // add one holding nothing but the values set here.
    nlohmann::json& part = (*entry.document)["history"];
    part["outcome"] = WriteOutcomeName(outcome);
    part.erase("after");  // the former name, in a file written before
    // Null says that the device was not read after the write, and StationAfter and LineAfter then
    // answer with the values before it.
    part["settingsAfter"] = after != nullptr ? SettingsJson(*after) : nlohmann::json(nullptr);
    // The write's own links may have shown other certificates than the read before it.
    if (nlohmann::json tls = TlsJsonOf(TextIn(part, "portResolved")); !tls.is_null()) {
        part["tls"] = std::move(tls);
    }
    std::string text;
    if (!Write(entry, problem, &text)) {
        return false;
    }
    // The head follows the newest entry; an older one finished after a newer was begun (two
    // writes to one bridge at once) stays as the newer one linked it.
    const std::optional<ChainLink> link = ChainLinkIn(part);
    const std::filesystem::path folder = entry.file.parent_path();
    // Rewriting the entry changed its bytes, so the head's digest must follow, or Verify would
    // call the entry changed. With the head at 7, finishing entry 7 renews it and finishing entry
    // 6 leaves it alone.
    if (std::optional<ChainHead> head = ReadHead(folder);
        link && head && head->sequence == link->sequence) {
        head->sha256 = Sha256Hex(text).value_or("");
        std::string headProblem;
        WriteHead(folder, *head, headProblem);
    }
    // The result speaks of the entry alone; a head that could not be written does not make it
    // false.
    return true;
}

ChainVerdict DeviceHistory::Verify(const std::string& serialNumber) {
    ChainWalker walker;
    const std::filesystem::path folder = FolderOf(serialNumber);
    if (!JudgeFolderOf(serialNumber).Trusted()) {
        return walker.Finish(std::nullopt, false);
    }
    // The files are collected here and not through List, because List leaves damaged entries out.
    // The walker has to see those too, as records without a link, to notice that one stands among
    // linked ones.
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.path().extension() == ".json") {
            files.push_back(item.path());
        }
    }
    // Oldest first: the names begin with the time the entries were made.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    for (const std::filesystem::path& file : files) {
        std::string text;
        std::optional<ChainLink> link;
        // The file's name stands in until a time can be read, so that a damaged entry can still be
        // named in the verdict.
        std::string name = file.filename().string();
        std::error_code linkError;
        if (!std::filesystem::is_symlink(file, linkError) &&
            ReadRegularFile(file.string(), kMaxEntryBytes, text) == FileReadResult::Read) {
            if (const std::optional<nlohmann::json> document = ParseBoundedJson(text)) {
                link = ChainLinkIn(HistoryPart(*document));
                if (const std::string time = TextIn(HistoryPart(*document), "time");
                    !time.empty()) {
                    name = time;
                }
            }
        }
        // Also reached when the file could not be read or parsed: the record is taken without a
        // link instead of being skipped.
        walker.Take(EscapeInvalidUtf8(name), text, link);
    }
    // Record writes a head with each linked entry, so linked entries without a head count as cut.
    return walker.Finish(ReadHead(folder), true);
}

std::vector<HistoryEntry> DeviceHistory::List(const std::string& serialNumber,
                                              std::vector<std::filesystem::path>* damaged) {
    std::vector<HistoryEntry> entries;
    const std::filesystem::path folder = FolderOf(serialNumber);
    // Entries in a folder that is not trusted are not read, and none of them is reported as
    // damaged.
    if (!JudgeFolderOf(serialNumber).Trusted()) {
        return entries;
    }
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.path().extension() != ".json") {
            continue;
        }
        std::string text;
        std::optional<nlohmann::json> document;
        // Entries are written in place, never as links: a link is someone else's doing.
        std::error_code linkError;
        if (!item.is_symlink(linkError) &&
            ReadRegularFile(item.path().string(), kMaxEntryBytes, text) == FileReadResult::Read) {
            document = ParseBoundedJson(text);
        }
        // A file that is a link, could not be read or is no JSON gets a null document. Its time is
        // then empty, so the one check below catches all of these.
        HistoryEntry entry{item.path(),
                           JsonDocument(document ? std::move(*document) : nlohmann::json())};
        // An entry is whole when its history part names at least when it was made.
        if (entry.Time().empty()) {
            if (damaged != nullptr) {
                damaged->push_back(item.path());
            }
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // Descending by name, which begins with the time, gives newest first. NextLink and Choose take
    // the front as the newest, and Record drops from the back.
    std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        return a.file.filename() > b.file.filename();
    });
    return entries;
}

std::vector<std::string> DeviceHistory::SerialNumbersKept() {
    std::vector<std::string> serials;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(Folder(), error)) {
        std::error_code kindError;
        // Links are passed over just as JudgeFolderOf refuses them, and so are plain files.
        if (!item.is_symlink(kindError) && item.is_directory(kindError)) {
            serials.push_back(SerialNumberOfFileName(item.path().filename().string()));
        }
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Unlike List this gives oldest first, across all devices. `since` is compared as text and may be
// shorter than a stored time: "2026-12-15T08:00" lets "2026-12-15T08:00:00.123Z" through, because
// the longer of two texts with the same beginning sorts after.
std::vector<HistoryEntry> DeviceHistory::ListAll(const std::optional<std::string>& since,
                                                 std::vector<std::filesystem::path>* damaged) {
    std::vector<HistoryEntry> all;
    for (const std::string& serial : SerialNumbersKept()) {
        for (HistoryEntry& entry : List(serial, damaged)) {
            // The times are of one fixed form, so their order is their texts' order.
            if (!since || entry.Time() >= *since) {
                all.push_back(std::move(entry));
            }
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        // Entries of different devices can share a time; the file name then decides, which keeps
        // the order the same from call to call.
        return a.Time() != b.Time() ? a.Time() < b.Time() : a.file.filename() < b.file.filename();
    });
    return all;
}

std::string WrittenFromText(const HistoryEntry& entry) {
    std::string text;
    if (!entry.User().empty()) {
        text = entry.User() + (entry.Host().empty() ? "" : "@" + entry.Host()) + ", ";
    }
    text += entry.Port();
    // The resolved port is shown only when it says more than the port's own name.
    if (!entry.PortResolved().empty() && entry.PortResolved() != entry.Port()) {
        text += " (" + entry.PortResolved() + ")";
    }
    // The client certificate's digest is shown only beside its subject, so an entry with a digest
    // but no subject shows neither.
    if (!entry.ClientSubject().empty()) {
        text += ", client certificate " + entry.ClientSubject() + " " + entry.ClientCertificate();
    }
    if (!entry.ServerCertificate().empty()) {
        text += ", server certificate " + entry.ServerCertificate();
    }
    return text;
}

// "2026-12-15T08:00:00.123Z" with milliseconds reads "2026-12-15 10:00:00.123 +02:00" where local
// time is two hours ahead. A text that is no time comes back unchanged.
std::string LocalTimeText(const std::string& utc, bool milliseconds) {
    const std::optional<std::time_t> moment = SecondsOfUtc(utc.substr(0, 19));
    if (!moment) {
        return utc;
    }
    std::tm local{};
    localtime_r(&*moment, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::string shown = text;
    if (milliseconds && utc.size() >= 23 && utc[19] == '.') {
        shown += utc.substr(19, 4);
    }
    // Minutes east of UTC. The sign is printed apart and the rest from the absolute value: -12600
    // seconds are -210 minutes and give "-03:30".
    const long offset = local.tm_gmtoff / 60;
    std::snprintf(text, sizeof text, " %c%02ld:%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return shown + text;
}

// Either `entry` is set and the candidates are empty, or `problem` says why none was chosen and
// the candidates are what can be offered instead. Both point into `entries`, which must outlive
// the choice.
HistoryChoice DeviceHistory::Choose(const std::vector<HistoryEntry>& entries,
                                    const std::optional<std::string>& at) {
    HistoryChoice choice;
    for (const HistoryEntry& entry : entries) {
        choice.candidates.push_back(&entry);
    }
    if (entries.empty()) {
        choice.problem = HistoryChoice::Problem::NoneKept;
        return choice;
    }
    // No time given means the newest entry, while an empty one is a problem of its own and does
    // not fall back to the newest.
    if (!at) {
        choice.entry = &entries.front();
        choice.candidates.clear();
        return choice;
    }
    if (at->empty()) {
        choice.problem = HistoryChoice::Problem::Empty;
        return choice;
    }
    const std::optional<TypedTime> typed = ReadTypedTime(*at);
    if (!typed) {
        choice.problem = HistoryChoice::Problem::NotATime;
        return choice;
    }
    std::vector<const HistoryEntry*> named;
    for (const HistoryEntry& entry : entries) {
        for (const std::string& prefix : typed->utcPrefixes) {
            // The typed time counts as the beginning of a stored one, so a minute names every
            // entry made in it. The break keeps an entry from being listed twice when several
            // prefixes fit.
            if (entry.Time().rfind(prefix, 0) == 0) {
                named.push_back(&entry);
                break;
            }
        }
    }
    // A report's time: the newest backup of the minute up to it (the report is written when its
    // write ends, the backup before the write starts).
    if (named.empty() && typed->reportTime) {
        for (const HistoryEntry& entry : entries) {
            const std::optional<std::time_t> kept = SecondsOfUtc(entry.Time().substr(0, 19));
            // Both ends count: for a report of 08:01:00 a backup of 08:00:00 fits and one of
            // 07:59:59 does not. The entries are newest first, so the first that fits is the
            // newest.
            if (kept && *kept <= typed->moment && typed->moment - *kept <= 60) {
                named.push_back(&entry);
                break;
            }
        }
    }
    if (named.size() == 1) {
        choice.entry = named.front();
        choice.candidates.clear();
    } else if (named.empty()) {
        choice.problem = HistoryChoice::Problem::NotKept;
        choice.candidates = Nearest(entries, typed->moment);
    } else {
        // Several entries fit, so none is picked and the caller gets just those to choose from.
        choice.problem = HistoryChoice::Problem::Ambiguous;
        choice.candidates = named;
    }
    return choice;
}

// A number of digits alone is also tried with a space before it: "12345" gives "12345" and "
// 12345", the text as given first. Anything else, the empty text included, is returned alone.
std::vector<std::string> DeviceHistory::SerialNumbersNamed(const std::string& given) {
    std::vector<std::string> serials{given};
    if (!given.empty() &&
        std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        serials.push_back(" " + given);
    }
    return serials;
}
