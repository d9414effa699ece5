#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/stop_signals.h"
#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "fleet/device_write.h"
#include "fleet/history.h"
#include "fleet/profile.h"
#include "fleet/write_plan.h"
#include "tools/cli/cli_context.h"
#include "tools/cli/command.h"

// What the user said about a write before it was asked: --yes (write without asking) and
// --no-backup (write even when no backup of the device can be kept, so it cannot be undone).
struct WriteConsent {
    bool yes = false;
    bool withoutBackup = false;
    bool forceStation = false;

    void Declare(CommandOptions& options, const char* yesHelp);
};

// A JSON document on standard output, exact, one line (`indent` < 0) or indented, flushed so
// that a reader of JSON lines has each at once. DEL and the C1 controls, which JSON may carry
// raw, are written as \u escapes, the same text to a reader and inert on a terminal.
void PrintJson(CliIo& io, const nlohmann::json& document, int indent = 2);
// The text PrintJson writes, for a document that goes where -o names.
std::string JsonDocumentText(const nlohmann::json& document, int indent);

// --json on a command that writes prints a dry run's plan: without --dry-run it is a usage error
// (said here; true), never ignored while the write goes on in text.
bool JsonWithoutDryRun(bool json, bool dryRun, CliIo& io);

// Shared by the profile commands.
std::string DeviceOrigin(const CliTarget& target);
// Reads and checks a profile file; kExitDone, or kExitInputFile after a message.
int LoadProfile(const std::string& path, DeviceProfile& profile, CliIo& io);

// The exit code of a read-out's result (ReadResult): the one mapping every command uses.
int ExitOfRead(int result);

// Shared by the commands: reads the device and reports a failure; returns the exit code to end
// with, or none when the snapshot holds a read-out (possibly with values out of range). Behind a
// server or gateway that keeps its own line settings, the target's line becomes the device's own.
std::optional<int> ReadDeviceFor(CliTarget& target, DeviceSnapshot& snapshot, CliIo& io);

// A dry run's plan as JSON on standard output: the port, the device, where the values come from
// (`source`: "profile" or "backup", with `from`: its file or time) and the values that change.
void PrintPlanJson(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                   const std::string& source, const std::string& from, CliIo& io);

// Shows the plan under `heading`, then (unless a dry run) asks and writes it as WritePlanned
// does; the exit code. Without --yes the plan is shown beside the question even with --quiet.
// `action` is the command, as the backup names the write.
int PlanThenWrite(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                  const std::string& heading, bool dryRun, const WriteConsent& consent,
                  const std::string& doneWord, const std::string& action, CliIo& io);

// Writes a plan through the one write sequence with the stop signals held (the backup of
// `before`, the write, the read-back and its check) and says how it went ("Applied" or "Restored"
// when all is well); the exit code. Without `withoutBackup`, a write whose backup cannot be kept
// sends nothing (kExitInputFile).
int WritePlanned(const CliTarget& target, const DeviceSnapshot& before, const WritePlan& plan,
                 const WriteConsent& consent, const std::string& doneWord,
                 const std::string& action, CliIo& io);

// Who answers where a write moves a bridge, said with the way out: another device there
// (refused), or the bridge itself (a port that answers every station).
std::string StationLookText(const CliTarget& target, const StationLook& look);

// Why the backup of `device` cannot be kept, said with the way out; none when it can (or the
// user chose to write without one).
std::optional<int> RefuseWithoutBackup(const DeviceSnapshot& device, const WriteConsent& consent,
                                       CliIo& io);

// A value as the write commands name it: its label and its option, "uplink frequency
// (--uplink-freq)".
std::string OptionField(DeviceValue value);

// Says why a write was refused, naming the value as `field`; kExitRefused.
int RefuseWrite(const WriteRefusal& refusal, const DeviceSnapshot& device, const std::string& field,
                CliIo& io);

// Old and new values, one row each, the arrow where a value changes (the synchronisation id only
// when it changes).
void ShowChanges(std::ostream& out, const DeviceSnapshot& texts,
                 const std::vector<ValueChange>& values);

// After a write that failed part way: shows what the device now holds where it answers (or says
// that it does not), and says when its transmission power does not match the frequency it
// transmits on, with the command that fixes it.
void ReportDeviceAfterWrite(const CliTarget& target, const std::optional<DeviceFoundAgain>& now,
                            CliIo& io);

// Writes a command's document where `-o` names: standard output for "-" or nothing, a stream as
// it is, a file replaced whole; then says where it went (`what`, "Profile of A1") unless the
// output was a stream that may be this very terminal or pipe. A `document` (JSON) goes to
// standard output exact, text through the escaping. kExitDone or kExitFileError.
int WriteCommandOutput(const std::string& path, const std::string& text, const std::string& what,
                       CliIo& io, bool document = false);

// Asks before a write: `--yes` answers it; without a terminal and without `--yes`, refuses.
bool ConfirmWrite(CliIo& io, bool yes);
// Asks a person at the terminal `question` (ending in "[y/N] ") on the error stream, where the
// answer comes from; true for y, Y or yes.
bool PersonSaysYes(CliIo& io, const std::string& question);

// After a write sequence held the stop signals: when one came, says so and gives the exit code
// 128 + its number; else `exit`.
int ExitAfterHold(StopSignalHold& hold, int exit, CliIo& io);
