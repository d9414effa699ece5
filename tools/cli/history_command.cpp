/*
 * Shows the configurations kept from before each write, either for one bridge or, with --all, for
 * every bridge as one stream. Run checks which of the two the arguments ask for: RunHistory first
 * settles the serial number, reading the device if a port was named, while RunAudit works from the
 * kept files alone. Both report damaged files on the error stream and go on with the rest, and
 * both refuse to show a folder that is not trusted. With --verify, a broken chain changes the exit
 * code but not what is listed.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/user_folder.h"
#include "device/device_rules.h"
#include "fleet/backup_time.h"
#include "fleet/history.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_argument.h"
#include "tools/cli/device_report.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// The serial number a history command is about: the one the argument names, or that of the
// device on the port it names.
std::optional<std::string> SerialNumberFor(const std::string& argument, CliTarget& target,
                                           int& failure, CliIo& io) {
    // target is filled in here as well as read: a port named by the argument has to be in it
    // before ReadDeviceFor uses it. Whenever no serial number is returned, failure holds the exit
    // code to end with.
    const std::optional<DeviceArgument> named = ReadDeviceArgument(argument, target, io);
    if (!named) {
        failure = kExitUsage;
        return std::nullopt;
    }
    // A serial number is enough to find the history, so the device is not contacted and need not
    // be connected.
    if (named->kind == DeviceArgument::Kind::SerialNumber) {
        return named->serialNumber;
    }
    DeviceSnapshot device;
    if (const std::optional<int> failed = ReadDeviceFor(target, device, io)) {
        failure = *failed;
        // A bridge a write moved no longer answers here, but its backups are kept under its
        // serial number.
        if (failure == kExitNoAnswer) {
            io.err << "quillon-cli: a bridge's history is also shown by its serial number, "
                      "without reading it: quillon-cli history SERIAL\n";
        }
        return std::nullopt;
    }
    return Utf8(device.serialNumber);
}

// Joins the names of the changed settings with commas: a and b give "a, b". An entry without any
// gives "-", so the column is not left blank.
std::string ChangedText(const HistoryEntry& entry) {
    std::string text;
    for (const std::string& name : entry.Changed()) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "-" : text;
}

// The chain's verdict for a JSON output.
nlohmann::json VerdictJson(const ChainVerdict& verdict) {
    // An empty position becomes JSON null, so a reader can tell "no place to point at" from a
    // place. The text field carries the same sentence the plain output prints.
    return {{"verdict", ChainBreakName(verdict.kind)},
            {"at", verdict.at.empty() ? nlohmann::json() : nlohmann::json(verdict.at)},
            {"linked", verdict.linked},
            {"unlinked", verdict.unlinked},
            {"text", ChainVerdictText(verdict, "entry", "entries")}};
}

// A chain that was not checked does not count as broken: the verdict is still printed, but the
// exit code stays that of a finished listing.
bool Broken(const ChainVerdict& verdict) {
    return verdict.kind != ChainVerdict::Break::None &&
           verdict.kind != ChainVerdict::Break::NotChecked;
}

// Every bridge's entries as one stream, oldest first, for a site's log collector: one JSON
// object a line, or one line of text an entry; with `verify`, each bridge's chain after them.
int RunAudit(const std::optional<std::string>& since, bool json, bool verify, CliIo& io) {
    std::optional<std::string> from;
    if (since) {
        const std::optional<TypedTime> typed = ReadTypedTime(*since);
        if (!typed) {
            io.err << "quillon-cli: --since " << Shown(*since)
                   << " is no time; give one as the tools print them, e.g. 2026-12-15T08:00Z or "
                      "\"2026-12-15 09:00\"\n";
            return kExitUsage;
        }
        // A local time in the hour a clock is set back names two moments: from the first.
        from = *std::min_element(typed->utcPrefixes.begin(), typed->utcPrefixes.end());
    }
    // A folder that does not exist yet is no reason to refuse: the stream is then simply empty.
    // One that exists but is not trusted ends the command before anything is listed, so that its
    // entries are not passed on to a collector.
    if (const std::string problem = FolderTrustText(JudgeFolder(DeviceHistory::Folder()));
        !problem.empty() && std::filesystem::exists(DeviceHistory::Folder())) {
        io.err << "quillon-cli: the histories are not shown: " << problem << '\n';
        return kExitInputFile;
    }
    std::vector<std::filesystem::path> damaged;
    const std::vector<HistoryEntry> entries = DeviceHistory::ListAll(from, &damaged);
    // Damaged files are named on the error stream, which keeps the output stream to entries and
    // chain verdicts that a collector can parse line by line.
    for (const std::filesystem::path& file : damaged) {
        io.err << "quillon-cli: " << Shown(file.string()) << ": damaged, left out\n";
    }
    for (const HistoryEntry& entry : entries) {
        if (json) {
            // Each object carries its own format and version because a collector sees single
            // lines, with no enclosing document to hold them. dump() without an indent keeps the
            // object on one line.
            nlohmann::json item = entry.Json();
            item["format"] = kAuditFormat;
            item["version"] = kAuditVersion;
            item["file"] = Shown(entry.file.string());
            io.out << item.dump() << '\n';
            continue;
        }
        const std::string outcome = WriteOutcomeName(entry.Outcome());
        io.out << LocalTimeText(entry.Time(), true) << "  " << Shown(entry.SerialNumber()) << "  "
               << WrittenByText(entry) << "  " << Shown(WrittenFromText(entry))
               << "  changed: " << ChangedText(entry) << "  ("
               << (outcome.empty() ? "not recorded" : outcome) << ")\n";
    }
    bool broken = false;
    if (verify) {
        // The time given with --since limits the entries above but not this check: Verify is
        // handed only the serial number.
        for (const std::string& serial : DeviceHistory::SerialNumbersKept()) {
            const ChainVerdict verdict = DeviceHistory::Verify(serial);
            // The flag accumulates, so an intact chain after a broken one does not reset it, and
            // the remaining bridges are still checked and printed.
            broken = broken || Broken(verdict);
            if (json) {
                nlohmann::json item = VerdictJson(verdict);
                item["format"] = kAuditChainFormat;
                item["version"] = kAuditVersion;
                item["serialNumber"] = serial;
                io.out << item.dump() << '\n';
            } else {
                io.out << "Chain of " << Shown(serial) << ": "
                       << ChainVerdictText(verdict, "entry", "entries") << '\n';
            }
        }
    }
    return broken ? kExitDiffers : kExitDone;
}

int RunHistory(const std::string& argument, CliTarget target, bool json, bool verify, CliIo& io) {
    int failure = kExitNoAnswer;
    const std::optional<std::string> serial = SerialNumberFor(argument, target, failure, io);
    if (!serial) {
        return failure;
    }
    std::vector<std::filesystem::path> damaged;
    const std::vector<HistoryEntry> entries = DeviceHistory::List(*serial, &damaged);
    for (const std::filesystem::path& file : damaged) {
        io.err << "quillon-cli: " << Shown(file.string()) << ": damaged, left out\n";
    }
    // A folder that is not trusted hides what it holds: never "nothing kept".
    if (const std::string problem = FolderTrustText(DeviceHistory::JudgeFolderOf(*serial));
        !problem.empty()) {
        io.err << "quillon-cli: the history of " << Shown(*serial) << " is not shown: " << problem
               << '\n';
        // This return comes before either output form is begun, so an untrusted folder yields
        // neither an empty JSON list nor the line saying that nothing is kept yet.
        return kExitInputFile;
    }
    // No verdict at all means --verify was not given; the JSON then has no "chain" member and the
    // text has no chain line. This differs from a verdict of NotChecked, which is printed.
    const std::optional<ChainVerdict> verdict =
        verify ? std::optional(DeviceHistory::Verify(*serial)) : std::nullopt;
    const int done = verdict && Broken(*verdict) ? kExitDiffers : kExitDone;
    if (json) {
        // The list starts as an explicit array, so a bridge with no entries gives [] and not null.
        nlohmann::json list = nlohmann::json::array();
        for (const HistoryEntry& entry : entries) {
            nlohmann::json item = entry.Json();
            item["file"] = Shown(entry.file.string());
            list.push_back(item);
        }
        nlohmann::json document = {{"format", kHistoryFormat},
                                   {"version", kHistoryVersion},
                                   {"serialNumber", *serial},
                                   {"entries", list}};
        if (verdict) {
            document["chain"] = VerdictJson(*verdict);
        }
        PrintJson(io, document);
        return done;
    }
    if (entries.empty()) {
        io.Info() << "No configuration of " << Shown(*serial) << " is kept yet.\n";
    } else {
        io.out << "Configurations " << Shown(*serial)
               << " held before each write, newest first (local times, with their offset from "
                  "UTC):\n";
    }
    for (const HistoryEntry& entry : entries) {
        // An empty outcome name is printed as "not recorded", so that an entry without one is not
        // taken for a write that succeeded or failed.
        const std::string outcome = WriteOutcomeName(entry.Outcome());
        io.out << "  " << Shown(LocalTimeText(entry.Time(), true)) << "  "
               << Shown(WrittenByText(entry)) << "  station " << entry.Station() << " at "
               << LineText(entry.Line()) << "  changed: " << Shown(ChangedText(entry)) << "  ("
               << (outcome.empty() ? "not recorded" : outcome) << ")\n";
        io.out << "    from " << Shown(WrittenFromText(entry)) << '\n';
    }
    if (verdict) {
        io.out << "Chain: " << ChainVerdictText(*verdict, "entry", "entries") << '\n';
    }
    return done;
}

class History final : public Command {
  public:
    const char* Name() const override { return "history"; }
    const char* Summary() const override {
        return "List the configurations a device held before each write, newest first";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 listed (or nothing kept yet), 1 port not opened, 2 no valid answer, "
               "5 the output not written, 6 the history is not shown (its folder is not trusted), "
               "7 --verify found a history changed, removed, reordered or cut, "
               "64 usage (a name that is neither a port nor a serial number, or digits naming "
               "both; a PORT with --all, or none without it).";
    }
    void Declare(CommandOptions& options) override {
        // The port is declared as an optional argument here, with the line and station beside it,
        // because ConnectionOptions::Declare would add PORT as a plain argument and --all goes
        // without one.
        options.OptionalArguments("PORT", ports,
                                  std::string(kPortHelp) +
                                      " (the device on it), or a serial number (digits alone for "
                                      "one without a letter); none with --all");
        connection.line.Declare(options, "line settings the device answers on, 0 to 8");
        options.Number("-a,--station", connection.station, kFirstStation, kLastStation,
                       "station the device answers on, 1 to 255");
        options.Flag("--json", json, "print the list as JSON (with --all: one object a line)");
        options.Flag("--all", all,
                     "every bridge's entries, oldest first, as one stream for a log collector");
        options.Text("--since", since, "with --all: only the entries made at TIME or later");
        options.Flag("--verify", verify,
                     "say whether every entry is as it was written, none removed or reordered "
                     "(the entries' SHA-256 chain), and who wrote each from where");
    }
    int Run(CliIo& io) override {
        // The first test refuses both --all with a port and neither of them: for --all alone both
        // sides are true, for one port alone both are false, and either passes. Past this check
        // there is exactly one port or --all, which is what makes ports.front() below valid.
        if (all != ports.empty() || ports.size() > 1 || (since && !all)) {
            io.err << "quillon-cli: history takes a PORT or serial number, or --all without one "
                      "(--since goes with --all)\n";
            return kExitUsage;
        }
        // No device is read for the stream, so it is started before the line settings are
        // resolved.
        if (all) {
            return RunAudit(since, json, verify, io);
        }
        const std::optional<int> line = connection.line.Resolve(io);
        if (!line) {
            return kExitUsage;
        }
        // Port 0 and the empty name only fill the places until the argument is read; the line and
        // station are the ones to use if it names a port.
        return RunHistory(ports.front(), {{DevicePort(0), *line, connection.station}, ""}, json,
                          verify, io);
    }

  private:
    ConnectionOptions connection;
    std::vector<std::string> ports;
    bool json = false;
    bool all = false;
    bool verify = false;
    std::optional<std::string> since;
};

}  // namespace

std::unique_ptr<Command> HistoryCommand() {
    return std::make_unique<History>();
}
