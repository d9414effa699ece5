/*
 * Drives one worker thread per port through a loop of waiting for a bridge, provisioning it,
 * recording the outcome and waiting for it to go. Within one bridge the order matters: the profile
 * is checked and the station claimed in the journal before anything is written, so a refusal
 * leaves the device untouched. The stop flag is looked at between bridges and during waits, not
 * inside a provisioning, which therefore runs through to its report line. Workers share the
 * journal, the summaries and the event callbacks; one mutex guards the summaries and the note and
 * bridge callbacks.
 */
#include "fleet/provisioning.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/instance_guard.h"
#include "base/user_folder.h"
#include "base/utf8_escape.h"
#include "device/device_rules.h"
#include "device/device_session.h"
#include "device/read_result.h"
#include "device/serial_line.h"
#include "fleet/device_write.h"
#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"

namespace {

// How often a worker looks for a bridge to arrive or to leave; also how soon it sees a stop.
constexpr std::chrono::milliseconds kLookEvery{300};
// Pause sleeps in slices of this length, so a look interval of 300 ms is six sleeps of 50 ms with
// the stop flag checked before each.
constexpr std::chrono::milliseconds kStopCheck{50};

std::string LineName(int line) {
    const DeviceSnapshot texts;  // the string table of now
    return JsonText(texts.PortConfigText(line));
}

// The name of the lock a run holds on a port: its device path, made safe for a file name.
std::string PortRunName(const DevicePort& port) {
    // Letters and digits stay and every other byte becomes a percent sign with two hex digits, so
    // /dev/ttyUSB0 ends up as %2Fdev%2FttyUSB0. The percent sign is escaped too, which keeps
    // different paths from giving the same name.
    std::string name = "QuillonRS485 provisioning ";
    for (const char c : port.ResolvedPath().string()) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name.push_back(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null. The cast to
            // unsigned char keeps a byte above 0x7F from being sign-extended into more digits than
            // fit.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    return name;
}

std::string WhereText(int station, int line) {
    return "station " + std::to_string(station) + " at " + LineName(line);
}

}  // namespace

// The plan, the journal and the clock are held by reference and must outlive this object; the
// events are moved in.
Provisioning::Provisioning(const ProvisioningPlan& plan, ReportJournal& journal,
                           ProvisioningEvents events, DeviceClock& clock)
    : plan(plan), journal(journal), events(std::move(events)), clock(clock) {
    // One summary per port in the order of the plan, so a worker's index finds both its port and
    // its summary.
    for (const ProvisioningPort& port : plan.ports) {
        summaries.push_back({port.name, 0, 0, 0, {}});
    }
}

// Takes eventMutex, which is not recursive: never call this while holding it.
void Provisioning::Note(const std::string& text) {
    const std::lock_guard lock(eventMutex);
    if (events.note) {
        events.note(text);
    }
}

void Provisioning::Run() {
    // The jthreads join when the vector is destroyed, which is what makes Run return only after
    // the last worker is done.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        workers.emplace_back([this, i] { Work(i); });
    }
}

void Provisioning::Work(std::size_t index) {
    const ProvisioningPort& port = plan.ports[index];
    // One run a port: a second would read a bridge the first is about to write, and write the
    // next bridge under that one's claim.
    InstanceGuard held(PortRunName(port.at.port), UserStateFolder() / "locks");
    if (!held.Acquire()) {
        Note(port.name + ": another provisioning run works on this port; it is left to that run");
        failed = true;
        return;
    }
    while (!stopping) {
        // Empty only when a stop was asked for, so the worker can end without recording anything.
        const std::optional<Arrival> arrived = WaitForBridge(port);
        if (!arrived) {
            return;
        }
        // Timing starts once the bridge has answered; the wait for it to arrive is not part of the
        // recorded duration.
        const DeviceClock::TimePoint start = clock.Now();
        BridgeOutcome outcome = Provision(port, *arrived);
        Finish(outcome, arrived->device, index,
               std::chrono::duration<double>(clock.Now() - start).count());
        if (plan.once || stopping) {
            return;
        }
        // The write may have moved the bridge to another station or line settings. Watching the
        // old address would then look like a departure while the bridge is still connected, so the
        // address it was found at afterwards is used when there is one.
        WaitForDeparture(outcome.now ? outcome.now->at : port.at);
    }
}

void Provisioning::Pause() const {
    for (auto waited = std::chrono::milliseconds::zero(); waited < kLookEvery && !stopping;
         waited += kStopCheck) {
        clock.Sleep(kStopCheck);
    }
}

std::optional<Provisioning::Arrival> Provisioning::WaitForBridge(const ProvisioningPort& port) {
    while (!stopping) {
        // A fresh Arrival for each look, so nothing from an unanswered read carries over into the
        // next.
        Arrival arrival;
        if (const DeviceRead read = ReadDeviceAt(arrival.device, port.at, Patience::Once, clock);
            read.Answered()) {
            arrival.line = read.answersAt.line;
            return arrival;
        }
        Pause();
    }
    return std::nullopt;
}

// Looks at whether anything answers at the address, not at which device it is; the first look
// without an answer counts as the departure.
void Provisioning::WaitForDeparture(const DeviceAddress& at) {
    while (!stopping) {
        DeviceSnapshot snapshot;
        if (!ReadDeviceAt(snapshot, at, Patience::Once, clock).Answered()) {
            return;
        }
        Pause();
    }
}

BridgeOutcome Provisioning::Provision(const ProvisioningPort& port, const Arrival& arrival) {
    const DeviceSnapshot& before = arrival.device;
    BridgeOutcome outcome;
    outcome.port = port.name;
    outcome.serialNumber = JsonText(before.serialNumber);
    outcome.stationBefore = port.at.station;
    if (!plan.again && journal.Provisioned(outcome.serialNumber)) {
        outcome.kind = BridgeOutcome::Kind::LeftAlone;
        outcome.stationAfter = port.at.station;
        return outcome;
    }
    // Failed is set up front so that each early return below reports a failure; a write that ends
    // as Done is what changes it.
    outcome.kind = BridgeOutcome::Kind::Failed;
    // Behind a gateway or a server's raw port the bridge keeps its own line settings.
    const int line = arrival.line;
    // The profile is checked against this bridge before its station is claimed; the station the
    // claim gives is in range by the report's own rule.
    if (const PlanResult checked = PlanProfileWrite(before, plan.profile, line, port.at.station);
        !checked.plan) {
        outcome.problem =
            RefusalText(checked.refusal, before, ProfileFieldName(checked.refusal.value));
        return outcome;
    }
    // A bridge whose backup cannot be kept is left as it is, its station unclaimed.
    if (plan.withoutBackup == WithoutBackup::Refuse) {
        if (const std::string problem = DeviceHistory::KeepingProblem(before); !problem.empty()) {
            outcome.problem = "not written: no backup of its configuration can be kept: " + problem;
            return outcome;
        }
    }
    std::optional<int> keep;
    if (!plan.assignStations) {
        keep = port.at.station;
    }
    // Without a range to assign from, keep carries the present station and the pair 0, -1 is an
    // empty range.
    const auto [first, last] = plan.assignStations.value_or(std::pair{0, -1});
    std::string problem;
    const WriteOrigin origin = OriginOf(port.name, port.at.port);
    const std::optional<int> station =
        journal.Claim(outcome.serialNumber, port.name, keep, first, last, problem, &origin);
    // No station and an empty problem means the range is used up; a problem text means the journal
    // itself failed.
    if (!station) {
        // Nothing is written to a bridge whose claim is not on the disk.
        outcome.problem = problem.empty() ? "no station of the range is left"
                                          : "not written, the report failed: " + problem;
        return outcome;
    }
    outcome.stationAfter = *station;
    // Planned again because the first plan was made for the present station: a bridge at station 1
    // that claims 12 was checked with 1 and is now planned with 12.
    const PlanResult planned = PlanProfileWrite(before, plan.profile, line, *station);
    if (!planned.plan) {
        outcome.problem =
            RefusalText(planned.refusal, before, ProfileFieldName(planned.refusal.value));
        return outcome;
    }
    const WritePlan& changes = *planned.plan;
    // Addressed where the bridge answers now, at the detected line settings and its old station;
    // the new ones are part of the changes.
    const WriteReport written = WriteDevice({{port.at.port, line, port.at.station},
                                             port.name,
                                             WritePath::Provisioning,
                                             ReadBack::Yes,
                                             plan.withoutBackup,
                                             "provision",
                                             plan.stationCheck},
                                            &before, changes, clock);
    outcome.now = written.now;
    if (!written.backupProblem.empty()) {
        Note(port.name + ": no backup of " + outcome.serialNumber +
             "'s configuration was kept: " + written.backupProblem);
    }
    if (!written.recordProblem.empty()) {
        Note(port.name + ": the backup does not say how the write ended: " + written.recordProblem);
    }
    // Called without eventMutex, so explainNoAnswer may run on several workers at once, unlike the
    // note and bridge callbacks.
    const auto explain = [&] {
        return events.explainNoAnswer ? events.explainNoAnswer(port, written.failure)
                                      : "no valid answer from " + WhereText(port.at.station, line);
    };
    switch (written.outcome) {
        case WriteOutcome::Done:
            outcome.kind = BridgeOutcome::Kind::Done;
            break;
        case WriteOutcome::Unknown:
        case WriteOutcome::PortNotOpened:
            outcome.problem = "the port did not open; nothing was written";
            break;
        case WriteOutcome::NotBackedUp:
            outcome.problem = "not written: no backup of its configuration could be kept: " +
                              written.backupProblem;
            break;
        // The device already there is named by its serial number, or by its exception code when it
        // gave none.
        case WriteOutcome::StationTaken:
            outcome.problem =
                "not written: " + WhereText(changes.station, changes.line) + " already answers (" +
                (written.station->serialNumber.IsEmpty()
                     ? "exception " + std::to_string(written.station->exceptionCode)
                     : "serial number " + JsonText(written.station->serialNumber)) +
                "): two devices on one station would collide (--force-station moves it all the "
                "same)";
            break;
        case WriteOutcome::FailedPartWay:
            outcome.problem = "the write failed part way: " + explain();
            break;
        case WriteOutcome::NotWritten:
            outcome.problem = "nothing written: " + explain();
            break;
        case WriteOutcome::NotAnswering:
            outcome.problem = "written, but the bridge does not answer on " +
                              WhereText(changes.station, changes.line);
            break;
        case WriteOutcome::Differs: {
            outcome.problem = "written, but the bridge holds";
            // Builds a comma-separated list; a difference with after 5 and before 3 reads as the
            // value's name, then 5 (not 3).
            const char* separator = " ";
            for (const ValueChange& difference : written.differences) {
                outcome.problem += std::string(separator) + ValueName(difference.value) + " " +
                                   std::to_string(static_cast<long long>(difference.after)) +
                                   " (not " +
                                   std::to_string(static_cast<long long>(difference.before)) + ")";
                separator = ", ";
            }
            break;
        }
    }
    // Judged from what was read back, so a failed write can carry the warning too, and a mismatch
    // does not turn a done bridge into a failed one.
    if (outcome.now) {
        outcome.powerMismatch = !PowerMatchesFrequency(outcome.now->device);
        if (outcome.kind == BridgeOutcome::Kind::Done) {
            outcome.stationAfter = outcome.now->at.station;
        }
    }
    return outcome;
}

void Provisioning::Finish(BridgeOutcome& outcome, const DeviceSnapshot& before, std::size_t index,
                          double seconds) {
    outcome.seconds = seconds;
    const bool done = outcome.kind == BridgeOutcome::Kind::Done;
    bool lineWritten = true;
    std::string problem;
    if (outcome.kind != BridgeOutcome::Kind::LeftAlone) {
        // Stays a JSON null when the bridge was not read after the write.
        nlohmann::json after = nullptr;
        if (outcome.now) {
            after = SettingsJson(outcome.now->device);
        }
        // The duration is cut to whole milliseconds: 12.3456 seconds is recorded as 12345.
        nlohmann::json line = {
            {"format", kReportFormat},
            {"version", kReportVersion},
            {"time", UtcTimestamp()},
            {"port", EscapeInvalidUtf8(outcome.port)},
            {"serialNumber", outcome.serialNumber},
            {"settings", SettingsJson(before)},
            {"settingsAfter", after},
            {"outcome", done ? "done" : "failed"},
            {"durationMs", static_cast<long long>(seconds * 1000)},
        };
        // The write's own links may have shown other certificates than the claim's read.
        AddOrigin(line, OriginOf(outcome.port, plan.ports[index].at.port));
        if (!done) {
            line["problem"] = EscapeInvalidUtf8(outcome.problem);
        }
        if (outcome.powerMismatch) {
            line["warning"] =
                "the transmission power does not match the frequency the bridge transmits on";
        }
        lineWritten = journal.Record(line, problem);
    }
    // Taken after the journal call, so writing the report line does not hold up other workers'
    // notes. It is then held through the callbacks, which lets them arrive one at a time.
    const std::lock_guard lock(eventMutex);
    PortSummary& summary = summaries[index];
    switch (outcome.kind) {
        case BridgeOutcome::Kind::Done:
            ++summary.done;
            break;
        case BridgeOutcome::Kind::Failed:
            ++summary.failed;
            failed = true;
            break;
        case BridgeOutcome::Kind::LeftAlone:
            ++summary.leftAlone;
            break;
    }
    // An unrecorded bridge still counts as done or failed above; the run as a whole fails either
    // way.
    if (!lineWritten) {
        failed = true;
        summary.unrecorded.push_back(outcome.serialNumber);
        // Calls the callback directly because Note would lock eventMutex a second time and
        // deadlock.
        if (events.note) {
            events.note("the outcome of " + outcome.serialNumber + " on " +
                        EscapeInvalidUtf8(outcome.port) + " was not recorded: " + problem);
        }
    }
    if (events.bridge) {
        events.bridge(outcome);
    }
}
