/*
 * Lists the configurations kept for a bridge and writes a chosen one back. RunRestore narrows down
 * step by step: it settles where the bridge is, reads it, compares its serial number with the one
 * asked for, chooses a backup, plans the changes against what the device holds now, and only then
 * hands over to PlanThenWrite. Each step returns an exit code of its own on failure, so nothing
 * before that last call writes to the device. The order matters, since the plan is made from the
 * reading and the backup together.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/user_folder.h"
#include "fleet/history.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_argument.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// The serial number a history command is about: the one the argument names, or that of the
// device on the port it names.
std::optional<std::string> SerialNumberFor(const std::string& argument, CliTarget& target,
                                           int& failure, CliIo& io) {
    // The argument may put a port into target, which the reading below then uses. On each return
    // without a serial number failure has been set, so the caller can pass it on as the exit code.
    const std::optional<DeviceArgument> named = ReadDeviceArgument(argument, target, io);
    if (!named) {
        failure = kExitUsage;
        return std::nullopt;
    }
    if (named->kind == DeviceArgument::Kind::SerialNumber) {
        return named->serialNumber;
    }
    DeviceSnapshot device;
    if (const std::optional<int> failed = ReadDeviceFor(target, device, io)) {
        failure = *failed;
        return std::nullopt;
    }
    return Utf8(device.serialNumber);
}

// Why --at chose no backup, with the times it may mean; the exit code.
int RefuseChoice(const HistoryChoice& choice, const std::string& serial, const std::string& at,
                 CliIo& io) {
    // The cases that break out go on to the list of times below, and their messages end in a colon
    // to lead into it. NoneKept returns at once, as there are no times to offer.
    switch (choice.problem) {
        case HistoryChoice::Problem::NoneKept:
            io.err << "quillon-cli: no configuration of " << Shown(serial) << " is kept\n";
            return kExitInputFile;
        case HistoryChoice::Problem::Empty:
            io.err << "quillon-cli: --at needs a time; the backups of " << Shown(serial)
                   << " are at:\n";
            break;
        case HistoryChoice::Problem::NotATime:
            io.err << "quillon-cli: --at " << Shown(at)
                   << " is no time; give one as 'history' shows it, to the minute or finer "
                      "(2026-12-15 09:00 +01:00, or 2026-12-15T08:00 in UTC); the backups of "
                   << Shown(serial) << " are at:\n";
            break;
        case HistoryChoice::Problem::Ambiguous:
            io.err << "quillon-cli: --at " << Shown(at) << " names " << choice.candidates.size()
                   << " backups of " << Shown(serial) << "; give one of these times:\n";
            break;
        case HistoryChoice::Problem::NotKept:
        case HistoryChoice::Problem::None:
            io.err << "quillon-cli: no configuration of " << Shown(serial) << " is kept at "
                   << Shown(at) << "; the nearest backups are at:\n";
            break;
    }
    for (const HistoryEntry* entry : choice.candidates) {
        io.err << "  " << LocalTimeText(entry->Time(), true) << "  " << WritePathName(entry->Path())
               << '\n';
    }
    io.err << "nothing written\n";
    // A time that was understood but has no backup counts as a missing input file; one that is
    // empty, unreadable or fits several backups is a mistake in the command line, hence the usage
    // code.
    return choice.problem == HistoryChoice::Problem::NotKept ? kExitInputFile : kExitUsage;
}

// Names are separated by commas, and an entry with no changed setting is shown as "-".
std::string ChangedText(const HistoryEntry& entry) {
    std::string text;
    for (const std::string& name : entry.Changed()) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "-" : text;
}

}  // namespace

int RunHistory(const std::string& argument, CliTarget target, bool json, CliIo& io) {
    int failure = kExitNoAnswer;
    const std::optional<std::string> serial = SerialNumberFor(argument, target, failure, io);
    if (!serial) {
        return failure;
    }
    std::vector<std::filesystem::path> damaged;
    const std::vector<HistoryEntry> entries = DeviceHistory::List(*serial, &damaged);
    // Damaged files do not stop the listing: they are named on the error stream and the entries
    // that could be read are still shown.
    for (const std::filesystem::path& file : damaged) {
        io.err << "quillon-cli: " << Shown(file.string()) << ": damaged, left out\n";
    }
    // A folder that is not trusted hides what it holds: never "nothing kept".
    if (const std::string problem = FolderTrustProblem(DeviceHistory::FolderOf(*serial));
        !problem.empty()) {
        io.err << "quillon-cli: the history of " << Shown(*serial) << " is not shown: " << problem
               << '\n';
        return kExitInputFile;
    }
    // The JSON form is handled before the test for an empty list, so a bridge without backups
    // still gives a complete document, with an empty entries array.
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const HistoryEntry& entry : entries) {
            nlohmann::json item = entry.Json();
            item["file"] = Shown(entry.file.string());
            list.push_back(item);
        }
        io.out << nlohmann::json{{"format", kHistoryFormat},
                                 {"version", kHistoryVersion},
                                 {"serialNumber", *serial},
                                 {"entries", list}}
                      .dump(2)
               << '\n';
        return kExitDone;
    }
    if (entries.empty()) {
        io.Info() << "No configuration of " << *serial << " is kept yet.\n";
        return kExitDone;
    }
    io.out << "Configurations " << *serial
           << " held before each write, newest first (local times, with their offset from UTC):\n";
    for (const HistoryEntry& entry : entries) {
        // Without a recorded outcome the line says so, and leaves open whether that write was
        // finished.
        const std::string outcome = WriteOutcomeName(entry.Outcome());
        io.out << "  " << LocalTimeText(entry.Time(), true) << "  " << WritePathName(entry.Path())
               << "  station " << entry.Station() << " at " << LineText(entry.Line())
               << "  changed: " << ChangedText(entry) << "  ("
               << (outcome.empty() ? "not recorded" : outcome) << ")\n";
    }
    return kExitDone;
}

int RunRestore(const std::string& argument, CliTarget target, RestoreOptions options, CliIo& io) {
    // "restore A123456": the bridge is sought where its newest write left it, and must be that
    // bridge.
    const std::optional<DeviceArgument> named = ReadDeviceArgument(argument, target, io);
    if (!named) {
        return kExitUsage;
    }
    const bool bySerialNumber = named->kind == DeviceArgument::Kind::SerialNumber;
    // Left empty when a port was named, since the serial number is known only after the device is
    // read. Further down, a list that is not empty therefore means that the argument was a serial
    // number.
    const std::vector<HistoryEntry> ofArgument =
        bySerialNumber ? DeviceHistory::List(named->serialNumber) : std::vector<HistoryEntry>();
    // Without a backup there is also no record of where the bridge is, so the restore ends before
    // any port is opened. The folder's trust is asked to tell a history that is not used from one
    // that does not exist.
    if (bySerialNumber && ofArgument.empty()) {
        const std::string problem =
            FolderTrustProblem(DeviceHistory::FolderOf(named->serialNumber));
        io.err << "quillon-cli: no configuration of " << Shown(named->serialNumber) << " is "
               << (problem.empty() ? "kept" : "used: " + problem) << "; nothing written\n";
        return kExitInputFile;
    }
    if (bySerialNumber) {
        const HistoryEntry& newest = ofArgument.front();
        // The port comes from the newest entry even if --at picks an older one later: the entry
        // chosen says what to restore, the newest one where to reach the bridge.
        if (!ParsePortArgument(newest.Port(), target.port, target.portName)) {
            io.err << "quillon-cli: the newest backup of " << Shown(argument) << " names no port ("
                   << Shown(newest.Port()) << "); give the port, with --serial " << Shown(argument)
                   << '\n';
            return kExitInputFile;
        }
        // The values from after that write are needed, not the ones the entry backed up. If the
        // newest write moved the bridge from station 1 to 5, it answers on 5, and asking on 1
        // would not find it.
        target.station = newest.StationAfter();
        target.line = newest.LineAfter();
        // From here on the serial number works as if given with --serial, so the comparison after
        // the reading covers both ways of naming a bridge.
        options.serial = named->serialNumber;
    }
    DeviceSnapshot before;
    if (const std::optional<int> failed = ReadDeviceFor(target, before, io)) {
        return *failed;
    }
    const std::string serial = Utf8(before.serialNumber);
    // Another bridge may sit on that port by now, so the number just read must be among the
    // spellings that the requested one stands for. With no serial number requested the test is
    // passed over, and whichever bridge answers on the port is the one restored.
    if (const std::vector<std::string> spellings =
            DeviceHistory::SerialNumbersNamed(options.serial);
        !options.serial.empty() &&
        std::find(spellings.begin(), spellings.end(), serial) == spellings.end()) {
        io.err << "quillon-cli: the bridge on " << target.portName << " is " << Shown(serial)
               << ", not " << Shown(options.serial) << "; nothing written\n";
        return kExitRefused;
    }
    // The device is the bridge the argument named (checked above): its history is read already.
    const std::vector<HistoryEntry> entries =
        !ofArgument.empty() ? ofArgument : DeviceHistory::List(serial);
    // The choice refers to entries by pointer, so the list it was made from has to stay alive and
    // unchanged for as long as choice or chosen is used.
    const HistoryChoice choice = DeviceHistory::Choose(entries, options.at);
    if (const std::string problem = FolderTrustProblem(DeviceHistory::FolderOf(serial));
        choice.entry == nullptr && !problem.empty()) {
        io.err << "quillon-cli: the history of " << Shown(serial) << " is not used: " << problem
               << "; nothing written\n";
        return kExitInputFile;
    }
    // An untrusted folder was ruled out just above, so what is left is a matter of the time given
    // or of nothing being kept.
    if (choice.entry == nullptr) {
        return RefuseChoice(choice, serial, options.at.value_or(""), io);
    }
    const HistoryEntry* chosen = choice.entry;
    const PlanResult planned = PlanRestore(before, *chosen);
    if (!planned.plan) {
        // Two of the reasons lie in the backup itself, so they name its file and end as an input
        // file that cannot be used. The others concern the values or the device and go through
        // RefuseWrite.
        const WriteRefusal::Reason reason = planned.refusal.reason;
        if (reason == WriteRefusal::Reason::EntryUnreadable ||
            reason == WriteRefusal::Reason::EntryWithoutAddress) {
            io.err << "quillon-cli: " << Shown(chosen->file.string()) << ": "
                   << RefusalText(planned.refusal, before, "") << '\n';
            return kExitInputFile;
        }
        return RefuseWrite(planned.refusal, before, ProfileFieldName(planned.refusal.value), io);
    }
    const WritePlan& changes = *planned.plan;
    // This comes before the test for changes, so a script that asks for the plan as JSON gets a
    // document even if the plan is empty.
    if (options.dryRun && options.json) {
        PrintPlanJson(target, before, changes, "backup", chosen->Time(), io);
        return kExitDone;
    }
    // With nothing to change the command ends as done without a write, so no consent is needed
    // either. A dry run in plain text passes this test too and is handled by PlanThenWrite.
    if (!changes.ChangesAnything()) {
        io.Info() << "Nothing to change: the device already holds the configuration of "
                  << LocalTimeText(chosen->Time(), true) << ".\n";
        return kExitDone;
    }
    // A restore is a write like any other: it leaves its own backup, so it can be undone too.
    return PlanThenWrite(target, before, changes,
                         "Restoring the configuration " + serial + " held at " +
                             LocalTimeText(chosen->Time(), true) + " (" +
                             WritePathName(chosen->Path()) + ")",
                         options.dryRun, options.consent, "Restored", io);
}
