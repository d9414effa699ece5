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
#include "base/user_folder.h"
#include "base/utf8_escape.h"
#include "fleet/backup_time.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"

namespace {

constexpr std::size_t kMaxEntryBytes = 256 * 1024;

constexpr const char* kPathNames[] = {"window", "command", "provisioning"};
constexpr const char* kOutcomeNames[] = {"",
                                         "done",
                                         "port not opened",
                                         "failed part way",
                                         "not answering",
                                         "other values",
                                         "not backed up",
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
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || (c == '.' && !name.empty())) {
            name.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            name += escaped;
        }
    }
    return name.empty() ? "%00" : name;
}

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

std::string TextIn(const nlohmann::json& object, const char* name) {
    return StringMember(object, name).value_or("");
}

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

bool Write(const HistoryEntry& entry, std::string& problem) {
    int failure = 0;
    const ReplaceResult written =
        ReplaceFile(entry.file.string(), entry.document->dump(2) + "\n", &failure);
    if (written != ReplaceResult::Replaced) {
        problem = DescribeReplaceFailure(entry.file.string(), written, failure);
        return false;
    }
    return true;
}

// The backups nearest to `moment`, at most three, newest first as `entries` are.
std::vector<const HistoryEntry*> Nearest(const std::vector<HistoryEntry>& entries,
                                         std::time_t moment) {
    std::vector<std::pair<std::time_t, std::size_t>> distances;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<std::time_t> kept = SecondsOfUtc(entries[i].Time().substr(0, 19));
        distances.emplace_back(kept ? std::abs(*kept - moment) : LONG_MAX, i);
    }
    std::sort(distances.begin(), distances.end());
    distances.resize(std::min<std::size_t>(distances.size(), 3));
    std::sort(distances.begin(), distances.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<const HistoryEntry*> nearest;
    for (const auto& [distance, index] : distances) {
        nearest.push_back(&entries[index]);
    }
    return nearest;
}

}  // namespace

std::string WrittenByText(const HistoryEntry& entry) {
    const std::string action = entry.Action();
    std::string text = WritePathName(entry.Path());
    if (!action.empty() && entry.Path() != WritePath::Provisioning) {
        text += " (" + action + ")";
    }
    return text;
}

const char* WritePathName(WritePath path) {
    return kPathNames[static_cast<int>(path)];
}

const char* WriteOutcomeName(WriteOutcome outcome) {
    return kOutcomeNames[static_cast<int>(outcome)];
}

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

WriteOutcome HistoryEntry::Outcome() const {
    return Named(MemberOrNull(HistoryPart(*document), "outcome"), kOutcomeNames,
                 WriteOutcome::Unknown);
}

int HistoryEntry::Station() const {
    return NumberIn(ObjectMember(HistoryPart(*document), "settings"), "station", 0);
}

int HistoryEntry::Line() const {
    const nlohmann::json& settings = ObjectMember(HistoryPart(*document), "settings");
    return NumberIn(ObjectMember(settings, "line"), "code", -1);
}

std::string HistoryEntry::Port() const {
    return TextIn(HistoryPart(*document), "port");
}

int HistoryEntry::StationAfter() const {
    const nlohmann::json& after = MemberNow(HistoryPart(*document), "settingsAfter");
    return after.is_object() ? NumberIn(after, "station", Station()) : Station();
}

int HistoryEntry::LineAfter() const {
    const nlohmann::json& after = MemberNow(HistoryPart(*document), "settingsAfter");
    return after.is_object() ? NumberIn(ObjectMember(after, "line"), "code", Line()) : Line();
}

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
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        FolderTrust link;
        link.problem = FolderTrust::Problem::NotAFolder;
        link.folder = folder;
        return link;
    }
    return JudgeFolder(folder);
}

std::optional<HistoryEntry> DeviceHistory::Record(const DeviceSnapshot& before,
                                                  const std::string& port, int line, int station,
                                                  WritePath path,
                                                  const std::vector<ValueChange>& changes,
                                                  std::string& problem, const std::string& action) {
    HistoryEntry entry;
    const std::string origin = EscapeInvalidUtf8(port) + ", station " + std::to_string(station) +
                               ", " + JsonText(before.PortConfigText(line));
    if (!ExportProfile(before, origin, *entry.document, problem)) {
        return std::nullopt;
    }
    const std::string serial = JsonText(before.serialNumber);
    const std::filesystem::path folder = FolderOf(serial);
    if (problem = MakeUserFolder(folder); !problem.empty()) {
        return std::nullopt;
    }
    if (problem = FolderTrustText(JudgeFolderOf(serial)); !problem.empty()) {
        return std::nullopt;
    }
    const std::string time = Now();
    (*entry.document)["history"] = {
        {"time", time},
        {"writtenBy", WritePathName(path)},
        {"action", action.empty() ? nlohmann::json() : nlohmann::json(action)},
        {"serialNumber", serial},
        {"port", EscapeInvalidUtf8(port)},
        {"line", ValueJson(before, DeviceValue::Line, line)},
        {"station", station},
        {"settings", SettingsJson(before)},
        {"changes", ChangesJson(before, changes)},
        {"outcome", nullptr},
        {"settingsAfter", nullptr},
    };
    static std::atomic<unsigned> counter{0};
    entry.file = folder / (time + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ".json");
    if (!Write(entry, problem)) {
        return std::nullopt;
    }
    // Bounded: the oldest go first.
    std::vector<HistoryEntry> kept = List(serial);
    for (std::size_t i = kMaxEntries; i < kept.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(kept[i].file, ignored);
    }
    return entry;
}

std::string DeviceHistory::FolderProblem() {
    return MakeUserFolder(Folder());
}

std::string DeviceHistory::KeepingProblem(const DeviceSnapshot& device) {
    const std::string serial = JsonText(device.serialNumber);
    if (std::string problem = MakeUserFolder(FolderOf(serial)); !problem.empty()) {
        return problem;
    }
    return FolderTrustText(JudgeFolderOf(serial));
}

bool DeviceHistory::Finish(HistoryEntry& entry, WriteOutcome outcome, const DeviceSnapshot* after,
                           std::string& problem) {
    nlohmann::json& part = (*entry.document)["history"];
    part["outcome"] = WriteOutcomeName(outcome);
    part.erase("after");  // the former name, in a file written before
    part["settingsAfter"] = after != nullptr ? SettingsJson(*after) : nlohmann::json(nullptr);
    return Write(entry, problem);
}

std::vector<HistoryEntry> DeviceHistory::List(const std::string& serialNumber,
                                              std::vector<std::filesystem::path>* damaged) {
    std::vector<HistoryEntry> entries;
    const std::filesystem::path folder = FolderOf(serialNumber);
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
    std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        return a.file.filename() > b.file.filename();
    });
    return entries;
}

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
    const long offset = local.tm_gmtoff / 60;
    std::snprintf(text, sizeof text, " %c%02ld:%02ld", offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return shown + text;
}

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
        choice.problem = HistoryChoice::Problem::Ambiguous;
        choice.candidates = named;
    }
    return choice;
}

std::vector<std::string> DeviceHistory::SerialNumbersNamed(const std::string& given) {
    std::vector<std::string> serials{given};
    if (!given.empty() &&
        std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        serials.push_back(" " + given);
    }
    return serials;
}
