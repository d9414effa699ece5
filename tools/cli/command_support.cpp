/*
 * Gives the commands their shared steps: printing JSON, reading a device, writing output files,
 * and taking a planned write from its preview to an exit code. PlanThenWrite shows the changes and
 * stops there on a dry run; otherwise it checks that a backup can be kept, gets the confirmation
 * and hands over to WritePlanned. That function holds the stop signals, runs the write and turns
 * its outcome into a message and an exit code, for some failures with a report of what the device
 * now holds. Functions that return an optional exit code return none when the command may go on.
 */
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/output_file.h"
#include "device/device_address.h"
#include "device/device_rules.h"
#include "device/device_session.h"
#include "device/exchange_text.h"
#include "device/parameter_tables.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// The port as a command line names it.
std::string PortArgument(const CliTarget& target) {
    // An empty path means the port is known by its number, so number 7 gives "COM7".
    return target.port.path.empty() ? "COM" + std::to_string(target.port.number)
                                    : Shown(target.port.path.string());
}

}  // namespace

std::string JsonDocumentText(const nlohmann::json& document, int indent) {
    // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler
    // would throw and the command would print nothing. Other non-ASCII text stays raw, because the
    // third argument (escape to ASCII) is false.
    const std::string text =
        document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string exact;
    exact.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // In UTF-8 the C1 controls U+0080 to U+009F are the bytes C2 80 to C2 9F. The dump is
        // valid UTF-8, so a byte after C2 is at least 80 and only the upper bound needs a test: C2
        // A0, a no-break space, is kept as it is.
        const bool c1 =
            byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (byte == 0x7F || c1) {
            // Backslash, "u", four hex digits and the terminating null take 7 bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x",
                          c1 ? static_cast<unsigned char>(text[++at]) : byte);
            exact += escaped;
        } else {
            exact.push_back(text[at]);
        }
    }
    return exact;
}

void PrintJson(CliIo& io, const nlohmann::json& document, int indent) {
    io.Document() << JsonDocumentText(document, indent) << std::endl;
}

bool JsonWithoutDryRun(bool json, bool dryRun, CliIo& io) {
    if (json && !dryRun) {
        io.err << "quillon-cli: --json prints the plan of a dry run; give --dry-run with it (a "
                  "write says how it went in text and in its exit code)\n";
    }
    return json && !dryRun;
}

void ShowChanges(std::ostream& out, const DeviceSnapshot& texts,
                 const std::vector<ValueChange>& values) {
    for (const ValueChange& row : values) {
        if (row.value == DeviceValue::SyncId && !row.Changes()) {
            continue;
        }
        // Both codes are turned into text by the same snapshot's lists. The widths 24 and 28 are
        // minimums: longer text is not cut but pushes the rest of its row to the right.
        ChangeRow(out, ValueLabel(row.value), ValueText(texts, row.value, row.before),
                  ValueText(texts, row.value, row.after), 24, 28);
    }
}

// Station and line come from `now`, not from `target`: the write may have moved the device, and
// the suggested command has to reach it where it answers at present.
void ReportDeviceAfterWrite(const CliTarget& target, const std::optional<DeviceFoundAgain>& now,
                            CliIo& io) {
    if (!now) {
        io.err << "quillon-cli: the device does not answer now; read it again with "
                  "'quillon-cli read "
               << PortArgument(target) << "' before writing anything else\n";
        return;
    }
    io.out << "The device now answers on station " << now->at.station << " "
           << AtLineText(target.port, now->at.line) << " and holds:\n\n";
    PrintDeviceReport(io.out, now->device);
    const DeviceSnapshot& device = now->device;
    if (!PowerMatchesFrequency(device)) {
        // Only the frequency of the link this device transmits on matters for its power, so the
        // mode picks both the value shown and the option in the suggested command. That command
        // repeats the frequency code the device already holds.
        const bool downlink = TransmittingLink(device.rs485Mode) == FrequencyLink::Downlink;
        const double frequency = downlink ? device.downlinkFrequency : device.uplinkFrequency;
        io.err << "quillon-cli: its transmission power ("
               << Utf8(device.PowerText(CodeIndex(device.txPower)))
               << ") does not match the frequency it transmits on ("
               << Utf8(device.FrequencyText(CodeIndex(frequency)))
               << "); fix it with:\n  quillon-cli write-lora " << PortArgument(target) << " --line "
               << now->at.line << " --station " << now->at.station
               << (downlink ? " --downlink-freq " : " --uplink-freq ") << WholeNumber(frequency)
               << " --yes\n";
    }
}

int ExitOfRead(int result) {
    switch (result) {
        case PortNotOpened:
            return kExitPortNotOpened;
        case ExchangeFailed:
            return kExitNoAnswer;
        case OutOfRange:
            return kExitOutOfRange;
        // Every result not named above counts as success, so a new kind of failure needs its own
        // case here.
        default:
            return kExitDone;
    }
}

std::optional<int> ReadDeviceFor(CliTarget& target, DeviceSnapshot& snapshot, CliIo& io) {
    const DeviceRead read = ReadDeviceAt(snapshot, target, Patience::WhileBusy);
    // A failure is handled first because it leaves no read-out to work with. Values out of range
    // only bring a warning below, and the command goes on with the snapshot.
    if (read.failure.Failed()) {
        io.err << "quillon-cli: " << DescribeFailure(target, read.failure) << '\n';
        return ExitOfRead(read.result);
    }
    if (read.result == OutOfRange) {
        io.err << "quillon-cli: the device answered values out of range; check its "
                  "configuration\n";
    }
    // Later steps compare this line with the planned one and print it, so it has to be the line
    // the device really answered on. It is set only after a read that succeeded; on a failure the
    // target keeps the line it came with.
    target.line = read.answersAt.line;
    return std::nullopt;
}

int WriteCommandOutput(const std::string& path, const std::string& text, const std::string& what,
                       CliIo& io, bool document) {
    if (path.empty() || path == "-") {
        (document ? io.Document() : io.out) << text << std::flush;
        return kExitDone;
    }
    const bool stream = IsOutputStream(path);
    io.out << std::flush;  // what went before stays before, when the path is standard output
    int failure = 0;
    // Every result but Replaced ends in kExitFileError before the note below, so "written to" is
    // said only of a file that was in fact replaced.
    if (const ReplaceResult written = WriteOutputFile(path, text, &failure);
        written != ReplaceResult::Replaced) {
        io.err << "quillon-cli: " << DescribeReplaceFailure(Shown(path), written, failure) << '\n';
        return kExitFileError;
    }
    if (!stream) {
        io.Info() << what << " written to " << Shown(path) << '\n';
    }
    return kExitDone;
}

bool ConfirmWrite(CliIo& io, bool yes) {
    if (yes) {
        return true;
    }
    // Checked before anything is read from the input: a script's piped data is never taken as the
    // answer to the question.
    if (!io.interactive) {
        io.err << "quillon-cli: not writing without confirmation; add --yes to write from a "
                  "script\n";
        return false;
    }
    if (PersonSaysYes(io, "Write these values to the device? [y/N] ")) {
        return true;
    }
    io.err << "quillon-cli: nothing written\n";
    return false;
}

bool PersonSaysYes(CliIo& io, const std::string& question) {
    // The question goes where the answer comes from, never into the results on standard output.
    io.err << question << std::flush;
    std::string answer;
    // At the end of input the answer stays empty, which counts as no. The comparison is exact, so
    // "YES" or "y " with a trailing space also means no.
    std::getline(io.in, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Called last on each path of WritePlanned, once the outcome has been printed, so that a stop
// signal adds to that message and does not replace it.
int ExitAfterHold(StopSignalHold& hold, int exit, CliIo& io) {
    const int signal = hold.Arrived();
    if (signal == 0) {
        return exit;
    }
    io.err << "quillon-cli: stopped by " << StopSignalName(signal)
           << " after the write sequence had ended\n";
    // The signal wins even over a successful write: SIGINT, number 2, gives 130 where `exit` was
    // kExitDone. This is the shell's usual code for a process ended by a signal.
    return 128 + signal;
}

std::string OptionField(DeviceValue value) {
    std::string label = ValueLabel(value);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes. Only the local copy of the label changes.
    label[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(label[0])));
    const char* option = FactsOf(value).option;
    // A value without an option of its own is named by its label alone.
    return option == nullptr ? label : label + " (" + option + ")";
}

int RefuseWrite(const WriteRefusal& refusal, const DeviceSnapshot& device, const std::string& field,
                CliIo& io) {
    io.err << "quillon-cli: " << RefusalText(refusal, device, field) << "; nothing written\n";
    return kExitRefused;
}

// Only the help of --yes differs from command to command; the other two flags read the same
// wherever they are declared.
void WriteConsent::Declare(CommandOptions& options, const char* yesHelp) {
    options.Flag("-y,--yes", yes, yesHelp);
    options.Flag("--no-backup", withoutBackup,
                 "write even when no backup of the device can be kept (such a write cannot be "
                 "undone)");
    options.Flag("--force-station", forceStation,
                 "move a bridge even to a station where another device already answers (two "
                 "devices on one station collide on every answer)");
}

// PlanThenWrite asks this before the confirmation, so nobody is asked to agree to a write that
// would then be refused. WritePlanned still passes WithoutBackup::Refuse to the write itself, and
// its NotBackedUp outcome ends in the same exit code.
std::optional<int> RefuseWithoutBackup(const DeviceSnapshot& device, const WriteConsent& consent,
                                       CliIo& io) {
    if (consent.withoutBackup) {
        return std::nullopt;
    }
    const std::string problem = DeviceHistory::KeepingProblem(device);
    if (problem.empty()) {
        return std::nullopt;
    }
    io.err << "quillon-cli: no backup of the device's configuration can be kept, so this write "
              "could not be undone: "
           << problem << "; nothing written (--no-backup writes without one)\n";
    return kExitInputFile;
}

// Gives an empty text for the verdicts Free and NotAsked, which have nothing to explain;
// WritePlanned calls it only for the other two.
std::string StationLookText(const CliTarget& target, const StationLook& look) {
    const std::string where = target.portName + ", station " + std::to_string(look.at.station) +
                              " " + AtLineText(target.port, look.at.line);
    switch (look.verdict) {
        case StationLook::Verdict::Taken:
            // An exception is an answer too: the station is taken even though no serial number
            // could be read, so the exception stands in for it in the message.
            return where + " already answers: " +
                   (look.serialNumber.IsEmpty()
                        ? "a device answered with exception " + std::to_string(look.exceptionCode) +
                              " (" + ExceptionName(look.exceptionCode) + ")"
                        : "the device with serial number " + Utf8(look.serialNumber)) +
                   "; two devices on one station would collide on every answer. Nothing "
                   "written (--force-station moves the bridge there all the same)";
        case StationLook::Verdict::EveryStation:
            return where +
                   " answers as this bridge itself: the port answers every station (a gateway "
                   "that ignores unit ids), so no other device can be told apart there";
        case StationLook::Verdict::Free:
        case StationLook::Verdict::NotAsked:
            break;
    }
    return {};
}

int WritePlanned(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                 const WriteConsent& consent, const std::string& doneWord,
                 const std::string& action, CliIo& io) {
    // The hold has to be created before WriteDevice and live until ExitAfterHold has asked it. A
    // stop signal that arrives during the write is then reported after the sequence has ended and
    // does not cut it off between two steps.
    StopSignalHold hold;
    const WriteReport written =
        WriteDevice({target, target.portName, WritePath::Command, ReadBack::Yes,
                     consent.withoutBackup ? WithoutBackup::Write : WithoutBackup::Refuse, action,
                     consent.forceStation ? StationCheck::Forced : StationCheck::Ask},
                    &before, plan);
    // A port that answers every station is only a note here and the outcome still decides the exit
    // code. A station taken by another device is an outcome of its own, handled in the switch.
    if (written.station && written.station->verdict == StationLook::Verdict::EveryStation) {
        io.err << "quillon-cli: note: " << StationLookText(target, *written.station) << '\n';
    }
    if (!written.backupProblem.empty()) {
        io.err << "quillon-cli: no backup of the device's configuration was kept: "
               << written.backupProblem << '\n';
    }
    if (!written.recordProblem.empty()) {
        io.err << "quillon-cli: the backup does not say how the write ended: "
               << written.recordProblem << '\n';
    }
    // Cases that return have said everything there is to say. Those that break (FailedPartWay,
    // Differs, and NotAnswering unless the port keeps its own line settings) share the report of
    // the device's present state after the switch.
    switch (written.outcome) {
        case WriteOutcome::Done:
            io.Info() << doneWord << ". The device answers on station " << plan.station << " "
                      << AtLineText(target.port, plan.line) << " and holds every planned value.\n";
            return ExitAfterHold(hold, kExitDone, io);
        case WriteOutcome::Unknown:
        case WriteOutcome::PortNotOpened:
            io.err << "quillon-cli: "
                   << DescribeOpenFailure(target, written.failure.open, written.failure.facts)
                   << '\n';
            return ExitAfterHold(hold, kExitPortNotOpened, io);
        case WriteOutcome::NotBackedUp:
            io.err << "quillon-cli: no backup of the device's configuration could be kept: "
                   << written.backupProblem
                   << "; nothing written (--no-backup writes without one)\n";
            return ExitAfterHold(hold, kExitInputFile, io);
        case WriteOutcome::StationTaken:
            io.err << "quillon-cli: " << StationLookText(target, *written.station) << '\n';
            return ExitAfterHold(hold, kExitRefused, io);
        case WriteOutcome::FailedPartWay:
            io.err << "quillon-cli: the write failed part way: "
                   << DescribeNoAnswer(target, written.failure) << '\n';
            break;
        case WriteOutcome::NotWritten:
            io.err << "quillon-cli: nothing written: " << DescribeNoAnswer(target, written.failure)
                   << '\n';
            return ExitAfterHold(hold, kExitNoAnswer, io);
        case WriteOutcome::NotAnswering:
            // Silence is expected here: the bridge moved to line settings that its server or
            // gateway does not use yet. Returning at once skips the general report, whose advice
            // to read the device again could not work until those settings are changed.
            if (LeavesPortLineSettings(target.port, target.line, plan.line)) {
                const std::string keeper = LineSettingsKeeper(target.port);
                io.err << "quillon-cli: written; the bridge now answers on station " << plan.station
                       << " at " << LineText(plan.line) << ", which " << keeper
                       << " reaches only once its own line settings are changed to match\n";
                return ExitAfterHold(hold, kExitNoAnswer, io);
            }
            io.err << "quillon-cli: written, but the device does not answer on station "
                   << plan.station << " " << AtLineText(target.port, plan.line) << '\n';
            break;
        case WriteOutcome::Differs:
            io.err << "quillon-cli: written, but the device holds other values (planned -> "
                      "held):\n";
            // In these rows `before` is the planned value and `after` the one read back, as the
            // heading says; the snapshot from before the write only supplies the texts.
            ShowChanges(io.err, before, written.differences);
            break;
    }
    ReportDeviceAfterWrite(target, written.now, io);
    return ExitAfterHold(hold, kExitNoAnswer, io);
}

void PrintPlanJson(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                   const std::string& source, const std::string& from, CliIo& io) {
    // Each inner pair starts with a string, which is what makes the library build an object; one
    // entry of another shape would turn the whole into an array. `source` is itself a key, so
    // "profile" with "a.json" gives "profile": "a.json", and it has to differ from the fixed
    // names.
    PrintJson(io, nlohmann::json{{"format", kPlanFormat},
                                 {"version", kFirstVersion},
                                 {"port", target.portName},
                                 {"serialNumber", Utf8(before.serialNumber)},
                                 {source, from},
                                 {"changes", ChangesJson(before, PlannedValues(before, plan))}});
}

int PlanThenWrite(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                  const std::string& heading, bool dryRun, const WriteConsent& consent,
                  const std::string& doneWord, const std::string& action, CliIo& io) {
    const bool yes = consent.yes;
    // A question is never asked about values nobody was shown: with --quiet they go beside it.
    std::ostream& shown = dryRun ? io.out : (yes || !io.quiet ? io.Info() : io.err);
    shown << heading << ":\n";
    ShowChanges(shown, before, PlannedValues(before, plan));
    // A dry run ends before the backup check, the warning and the question, so it succeeds even
    // where the write itself would be refused.
    if (dryRun) {
        io.out << "Dry run: nothing written.\n";
        return kExitDone;
    }
    // Said before the question, so the person can still decline: after the move the bridge cannot
    // be reached through this port until someone changes the other side's settings.
    if (plan.rs485 && LeavesPortLineSettings(target.port, target.line, plan.line)) {
        const std::string keeper = LineSettingsKeeper(target.port);
        io.err << "quillon-cli: warning: the bridge moves to " << LineText(plan.line) << ", but "
               << keeper << " keeps its own line settings: it reaches the bridge again only "
               << "once they are changed to " << LineText(plan.line) << '\n';
    }
    if (const std::optional<int> refused = RefuseWithoutBackup(before, consent, io)) {
        return *refused;
    }
    // A declined question and a missing --yes in a script end alike, in kExitRefused, with the
    // reason already printed by ConfirmWrite.
    if (!ConfirmWrite(io, yes)) {
        return kExitRefused;
    }
    return WritePlanned(target, before, plan, consent, doneWord, action, io);
}

// Uses the target's line as it stands, so after ReadDeviceFor it names the line the device
// answered on.
std::string DeviceOrigin(const CliTarget& target) {
    return target.portName + ", station " + std::to_string(target.station) + ", " +
           AtLineText(target.port, target.line);
}

// The message ends in "nothing written", so the profile has to be loaded before any write of the
// command begins.
int LoadProfile(const std::string& path, DeviceProfile& profile, CliIo& io) {
    std::string problem;
    if (!ReadProfileFile(path, profile, problem)) {
        io.err << "quillon-cli: " << Shown(path) << ": " << problem << "; nothing written\n";
        return kExitInputFile;
    }
    return kExitDone;
}
