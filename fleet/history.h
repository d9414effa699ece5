#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/user_folder.h"
#include "device/device_snapshot.h"
#include "fleet/hash_chain.h"
#include "fleet/json_document.h"
#include "fleet/profile.h"

// Where a write to a device came from.
enum class WritePath { Window, Command, Provisioning };

// How a write ended, as its history entry records it.
enum class WriteOutcome {
    Unknown,        // not recorded: the write was cut short with the program (or is under way)
    Done,           // written (and, where the path reads back, found as written)
    PortNotOpened,  // nothing was sent
    FailedPartWay,  // an exchange failed; what was written before it stays written
    NotAnswering,   // written, but the device does not answer where it should
    Differs,        // written, but the device holds other values
    NotBackedUp,    // refused: no backup could be kept, nothing was sent (never recorded)
    NotWritten,     // no valid answer before the first write request: nothing was written
    StationTaken,   // refused: another device answers where the write would move the bridge,
                    // nothing was sent (never recorded)
};

// One configuration a device held before a write: a profile file (docs/profile.md) with a
// "history" part that says when, from where and on which port, line settings and station the
// device answered, every value it held, what the write changed, and how the write ended.
struct HistoryEntry {
    std::filesystem::path file;
    JsonDocument document;

    std::string Time() const;          // "2026-12-15T08:00:00.123Z"
    std::string SerialNumber() const;  // the read-out's text
    WritePath Path() const;
    // What the write was, as its writer named it: the command ("apply", "restore", "write-lora",
    // "provision") or the window's action ("rs485-dialog", "lora-dialog", "apply-configuration",
    // "restore"); empty for a backup written before writes were named.
    std::string Action() const;
    WriteOutcome Outcome() const;
    // The device's own station and line settings then, where a restore sends it back.
    int Station() const;
    int Line() const;
    // The values the write changed, by their names (ValueName), as it planned them.
    std::vector<std::string> Changed() const;
    // Where the write left the device: the port it went through, as the writer named it, and the
    // station and line settings it answered on afterwards (those before, where the write was not
    // read back).
    std::string Port() const;
    // Who wrote and from where (empty in an entry written before they were recorded): the
    // system's user, the machine, what the port stood for then (a device path or a server's
    // URL), and behind TLS the SHA-256 fingerprints of the server's certificate and of the
    // client certificate presented, with the latter's subject.
    std::string User() const;
    std::string Host() const;
    std::string PortResolved() const;
    std::string ServerCertificate() const;
    std::string ClientCertificate() const;
    std::string ClientSubject() const;
    int StationAfter() const;
    int LineAfter() const;
    // The history part under today's names, also for a file written under the former ones.
    nlohmann::json Json() const;
};

// A backup's time (UTC, as stored) as people read it, in the window and in the command line's
// lists alike: the local date and time with its offset, "2026-12-15 09:00:00 +01:00", with the
// milliseconds when asked ("2026-12-15 09:00:00.123 +01:00"). A text that is no such time is
// returned as it is.
std::string LocalTimeText(const std::string& utc, bool milliseconds = false);

// Which backup a time names. `at` is a time in any form the tools print (ReadTypedTime), to the
// minute or finer, and names the backups whose time starts with it; a provisioning report's time
// in its own form names, when no backup starts in that second, the newest backup made in the
// minute up to it. An empty time, a text that is no time, one that names no backup (with the
// nearest ones) or several (with those) chooses none.
struct HistoryChoice {
    enum class Problem { None, NoneKept, Empty, NotATime, Ambiguous, NotKept };
    const HistoryEntry* entry = nullptr;
    Problem problem = Problem::None;
    // Ambiguous: the backups named; NotKept: the nearest; else every backup kept.
    std::vector<const HistoryEntry*> candidates;
};

// Every write's backup of what the device held, kept per device under the user's state folder
// (history/<serial number>/), the last 100 entries a device.
class DeviceHistory {
  public:
    static constexpr std::size_t kMaxEntries = 100;

    // The folder of all devices' histories.
    static std::filesystem::path Folder();
    // The folder of one device's history; its serial number, escaped for a file name.
    static std::filesystem::path FolderOf(const std::string& serialNumber);
    // Whether that folder may be used: judged as every folder of the user's files are, and never
    // a link (the program makes it; a link planted there would lead its writes elsewhere).
    static FolderTrust JudgeFolderOf(const std::string& serialNumber);

    // Stores what `before` held, read on `port` (`reached`, what it stands for) at `line` and
    // `station`, before a write from `path` (the `action` named) that will change `changes`
    // (their `after`), with who writes and from where (WriteOrigin), linked to the entry before
    // it; the file is on the disk when this returns, so it precedes the write's first request.
    // None, with why, when it could not be stored.
    static std::optional<HistoryEntry> Record(const DeviceSnapshot& before, const std::string& port,
                                              int line, int station, WritePath path,
                                              const std::vector<ValueChange>& changes,
                                              std::string& problem, const std::string& action = {},
                                              const DevicePort* reached = nullptr);

    // Why no device's backup can be kept now (the folder of all histories is not trusted or
    // cannot be made); empty when they can.
    static std::string FolderProblem();
    // Why a backup of `device` cannot be kept now (its folder is not trusted or cannot be made);
    // empty when it can. A full disk shows only when Record writes it.
    static std::string KeepingProblem(const DeviceSnapshot& device);

    // Adds how the write ended, and what the device held afterwards when it was read.
    static bool Finish(HistoryEntry& entry, WriteOutcome outcome, const DeviceSnapshot* after,
                       std::string& problem);

    // Whether the device's entries are all as they were written, in their places, none removed
    // (the bound's drops aside): the first break, naming an entry by its time. Nothing is
    // refused for a break; the entries stay readable.
    static ChainVerdict Verify(const std::string& serialNumber);

    // The entry of `entries` (newest first, as List gives them) that `at` names, or the newest
    // without `at`. See HistoryChoice.
    static HistoryChoice Choose(const std::vector<HistoryEntry>& entries,
                                const std::optional<std::string>& at);

    // The serial numbers `given` may name: itself, and for digits alone also the serial number
    // of a device without a prefix, which is shown with a leading space a shell drops.
    static std::vector<std::string> SerialNumbersNamed(const std::string& given);

    // The serial numbers of every device whose history is kept, in order.
    static std::vector<std::string> SerialNumbersKept();
    // Every device's entries made at `since` or later (all without it), oldest first, as one
    // stream; `since` is a UTC time as entries hold it, or its start ("2026-12-15T08:00" for the
    // whole minute). Damaged files are left out, and named in `damaged` when given.
    static std::vector<HistoryEntry> ListAll(const std::optional<std::string>& since,
                                             std::vector<std::filesystem::path>* damaged = nullptr);

    // The entries of one device, newest first; damaged files are left out, and named in
    // `damaged` when given.
    static std::vector<HistoryEntry> List(const std::string& serialNumber,
                                          std::vector<std::filesystem::path>* damaged = nullptr);
};

const char* WritePathName(WritePath path);
// Where a backup's write came from, with what it was when its writer named it: "window
// (lora-dialog)", "command (apply)", "provisioning".
std::string WrittenByText(const HistoryEntry& entry);
const char* WriteOutcomeName(WriteOutcome outcome);
// Who wrote and from where, as people read it: "ana@bench, COM3 (/dev/ttyUSB0)", behind TLS
// with the client certificate's subject and the server's fingerprint; the port alone for an
// entry written before who and where were recorded.
std::string WrittenFromText(const HistoryEntry& entry);
