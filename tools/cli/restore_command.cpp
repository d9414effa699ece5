/*
 * Puts a device back to a configuration kept from before an earlier write. Restore::Run settles
 * what the command line alone can decide, then RunRestore finds the port, reads the device, checks
 * which bridge answered, chooses a backup from its history and works out a write plan from the
 * two. That plan is printed as JSON, found to change nothing, or handed to PlanThenWrite. A
 * failure before that point returns an exit code and goes no further. The device is read before
 * the backup is chosen, because its serial number decides whose history applies.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/user_folder.h"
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

struct RestoreOptions {
    std::optional<std::string> at;  // --at: the backup of that time; none: the newest
    std::string serial;             // --serial: the bridge the device on the port must be
    bool json = false;              // with dryRun: the plan as JSON
    bool dryRun = false;
    WriteConsent consent;
};

// Why --at chose no backup, with the times it may mean; the exit code.
int RefuseChoice(const HistoryChoice& choice, const std::string& serial, const std::string& at,
                 CliIo& io) {
    // NoneKept returns at once because there are no times to offer; the cases that break go on to
    // share the list of candidates and the closing line.
    switch (choice.problem) {
        case HistoryChoice::Problem::NoneKept:
            io.err << "quillon-cli: no configuration of " << Shown(serial) << " is kept\n";
            return kExitInputFile;
        case HistoryChoice::Problem::Empty:
        case HistoryChoice::Problem::NotATime:  // judged before the device was read
        case HistoryChoice::Problem::Ambiguous:
            // With backups at 08:00:10 and 08:00:45, an --at that stops at 08:00 fits both, so
            // this says it names 2 backups and the loop below lists the two times to choose from.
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
        io.err << "  " << Shown(LocalTimeText(entry->Time(), true)) << "  "
               << Shown(WrittenByText(*entry)) << '\n';
    }
    io.err << "nothing written\n";
    // A time at which nothing is kept counts as missing input, while a time that fits several
    // backups is a usage error, cured by typing a finer one.
    return choice.problem == HistoryChoice::Problem::NotKept ? kExitInputFile : kExitUsage;
}

// The target and options are copies because a serial number argument overwrites their port,
// station, line and serial from the history. A given options.at must already have passed
// ReadTypedTime, as Run sees to.
int RunRestore(const std::string& argument, CliTarget target, RestoreOptions options, CliIo& io) {
    // "restore A123456": the bridge is sought where its newest write left it, and must be that
    // bridge.
    const std::optional<DeviceArgument> named = ReadDeviceArgument(argument, target, io);
    if (!named) {
        return kExitUsage;
    }
    const bool bySerialNumber = named->kind == DeviceArgument::Kind::SerialNumber;
    const std::vector<HistoryEntry> ofArgument =
        bySerialNumber ? DeviceHistory::List(named->serialNumber) : std::vector<HistoryEntry>();
    // An empty list has two causes, told apart by the judgement of the folder: with no problem the
    // message says nothing is kept, otherwise that nothing is used and why. Either way no port has
    // been opened yet.
    if (bySerialNumber && ofArgument.empty()) {
        const std::string problem =
            FolderTrustText(DeviceHistory::JudgeFolderOf(named->serialNumber));
        io.err << "quillon-cli: no configuration of " << Shown(named->serialNumber) << " is "
               << (problem.empty() ? "kept" : "used: " + problem) << "; nothing written\n";
        return kExitInputFile;
    }
    if (bySerialNumber) {
        // The list starts with the newest backup, and front() is valid only because the empty list
        // was turned away above.
        const HistoryEntry& newest = ofArgument.front();
        if (!ParsePortArgument(newest.Port(), target.port, target.portName)) {
            io.err << "quillon-cli: the newest backup of " << Shown(argument) << " names no port ("
                   << Shown(newest.Port()) << "); give the port, with --serial " << Shown(argument)
                   << '\n';
            return kExitInputFile;
        }
        // The earlier write may itself have changed the station or line settings, so the values
        // after it are used; those from before it could miss the bridge.
        target.station = newest.StationAfter();
        target.line = newest.LineAfter();
        // The port only says where the bridge was last written. Setting the serial makes the check
        // after the read confirm that the same bridge is still there.
        options.serial = named->serialNumber;
    }
    DeviceSnapshot before;
    // A value here is the exit code of a failed read; no value means that the snapshot is filled
    // and the command can go on.
    if (const std::optional<int> failed = ReadDeviceFor(target, before, io)) {
        // The hint helps only someone who gave a bare port and got no answer. With a serial number
        // argument the search already went where the newest write left the bridge.
        if (*failed == kExitNoAnswer && options.serial.empty()) {
            io.err << "quillon-cli: a bridge a write moved is sought where its newest write left "
                      "it when it is named by its serial number: quillon-cli restore SERIAL\n";
        }
        return *failed;
    }
    const std::string serial = Utf8(before.serialNumber);
    // One typed serial number can stand for several spellings, as digits alone also name a number
    // without its letter, so the device's own number needs to match just one of them. An empty
    // options.serial skips the check and accepts whichever bridge is on the port.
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
    // The choice refers to backups by pointer, so the list stays in a local that lives as long as
    // the choice is used.
    const HistoryChoice choice = DeviceHistory::Choose(entries, options.at);
    // Asked before RefuseChoice, so that a history left unused because of its folder is reported
    // as such and not as a time without a backup.
    if (const std::string problem = FolderTrustText(DeviceHistory::JudgeFolderOf(serial));
        choice.entry == nullptr && !problem.empty()) {
        io.err << "quillon-cli: the history of " << Shown(serial) << " is not used: " << problem
               << "; nothing written\n";
        return kExitInputFile;
    }
    if (choice.entry == nullptr) {
        return RefuseChoice(choice, serial, options.at.value_or(""), io);
    }
    const HistoryEntry* chosen = choice.entry;
    const PlanResult planned = PlanRestore(before, *chosen);
    if (!planned.plan) {
        // These two reasons lie in the backup and not in the device, so the message names the file
        // and the exit code is the one for input. Other refusals go through RefuseWrite.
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
    // This comes before the test for an empty plan, so a script that asks for JSON gets a plan
    // even when nothing would change.
    if (options.dryRun && options.json) {
        PrintPlanJson(target, before, changes, "backup", chosen->Time(), io);
        return kExitDone;
    }
    // Returning here means that no consent is asked for and PlanThenWrite is not entered when the
    // device already matches.
    if (!changes.ChangesAnything()) {
        io.Info() << "Nothing to change: the device already holds the configuration of "
                  << Shown(LocalTimeText(chosen->Time(), true)) << ".\n";
        return kExitDone;
    }
    // A restore is a write like any other: it leaves its own backup, so it can be undone too.
    return PlanThenWrite(target, before, changes,
                         "Restoring the configuration " + Shown(serial) + " held at " +
                             Shown(LocalTimeText(chosen->Time(), true)) + " (" +
                             Shown(WrittenByText(*chosen)) + ")",
                         options.dryRun, options.consent, "Restored", "restore", io);
}

class Restore final : public Command {
  public:
    const char* Name() const override { return "restore"; }
    const char* Summary() const override {
        return "Give the device back a configuration it held before a write";
    }
    const char* ExitCodes() const override {
        // The numbers are typed out by hand, so a change to a kExit constant or to a return in
        // RunRestore has to be repeated in this text.
        return "Exit codes: 0 restored and checked (or nothing to change, or a dry run), 1 port "
               "not opened, 2 no valid answer or other values after the write, 4 refused for this "
               "device, another bridge than --serial names, or not confirmed, 5 the output not "
               "written (the write stands), 6 no backup kept at that time (the nearest listed), "
               "the history not used, or no backup can be kept (--no-backup), 64 usage (such as "
               "an --at that is no time or names several backups), 128+n stopped by signal n "
               "after the write.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options, std::string(kPortHelp) +
                                        ", or the serial number of a bridge with a history: "
                                        "sought where its newest write left it");
        // The flag only names the default: Run uses it to reject a mix with --at, and RunRestore
        // never sees it, since an absent time already means the newest backup.
        options.Flag("--previous", previous,
                     "the configuration before the last write (the default)");
        options.Text("--at", restore.at,
                     "the configuration kept at this time, as 'history' or a provisioning report "
                     "shows it, to the minute or finer (2026-12-15T08:00 names the backup of that "
                     "minute, when it is the only one)");
        options.Text("--serial", restore.serial,
                     "write only if the device on PORT is this bridge (digits alone name a serial "
                     "number without a letter)");
        options.Flag("--dry-run", restore.dryRun, "show what would change, write nothing");
        options.Flag("--json", restore.json, "with --dry-run: print the plan as JSON");
        restore.consent.Declare(options, "write without asking");
    }
    int Run(CliIo& io) override {
        if (previous && restore.at) {
            io.err << "quillon-cli: give --previous or --at, not both\n";
            return kExitUsage;
        }
        if (JsonWithoutDryRun(restore.json, restore.dryRun, io)) {
            return kExitUsage;
        }
        // A time is judged before the port is opened: a wrong one is wrong whatever the
        // device and its history.
        if (restore.at && !ReadTypedTime(*restore.at)) {
            io.err << "quillon-cli: --at " << Shown(*restore.at)
                   << " is no time; give one as 'history' shows it, to the minute or finer "
                      "(2026-12-15 09:00 +01:00, or 2026-12-15T08:00 in UTC)\n";
            return kExitUsage;
        }
        const std::optional<int> line = connection.line.Resolve(io);
        if (!line) {
            return kExitUsage;
        }
        // The port and its name are placeholders until RunRestore resolves the argument; only the
        // line settings and station carry what the user gave.
        return RunRestore(connection.port, {{DevicePort(0), *line, connection.station}, ""},
                          restore, io);
    }

  private:
    ConnectionOptions connection;
    RestoreOptions restore;
    bool previous = false;
};

}  // namespace

std::unique_ptr<Command> RestoreCommand() {
    return std::make_unique<Restore>();
}
