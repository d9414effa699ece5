#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/device_address.h"
#include "device/device_clock.h"
#include "device/device_failure.h"
#include "fleet/device_write.h"
#include "fleet/profile.h"
#include "fleet/report_journal.h"

// A port provisioning works on: where new bridges answer on it (the line settings and station
// they come with), and its name for reports and messages.
struct ProvisioningPort {
    DeviceAddress at;
    std::string name;
};

struct ProvisioningPlan {
    DeviceProfile profile;
    std::vector<ProvisioningPort> ports;
    std::optional<std::pair<int, int>> assignStations;  // first and last; none: each keeps its own
    bool once = false;   // one bridge per port, then that port is done
    bool again = false;  // provision bridges the report lists as done
    WithoutBackup withoutBackup = WithoutBackup::Refuse;
    // Whether a bridge given a station of the plan is first checked for another device there.
    StationCheck stationCheck = StationCheck::Ask;
};

// What became of one bridge.
struct BridgeOutcome {
    enum class Kind { Done, Failed, LeftAlone };
    Kind kind = Kind::Done;
    std::string port;
    std::string serialNumber;
    int stationBefore = 0;
    int stationAfter = 0;  // where it answers now (Done), or was to answer
    std::string problem;   // why it failed
    // What the bridge holds now, when it answered after the write (done or failed).
    std::optional<DeviceFoundAgain> now;
    bool powerMismatch = false;  // it holds a power its transmitting frequency does not call for
    double seconds = 0;
};

// How one port's work ended.
struct PortSummary {
    std::string port;
    int done = 0;
    int failed = 0;
    int leftAlone = 0;
    // Bridges (their serial numbers) whose outcome the report could not take: the run fails.
    std::vector<std::string> unrecorded;
};

struct ProvisioningEvents {
    // Each outcome, one at a time, after its report line was written.
    std::function<void(const BridgeOutcome&)> bridge;
    // Something the report's reading found, or a report line that could not be written.
    std::function<void(const std::string&)> note;
    // Says more about a failed write than "no valid answer", from how its requests ended.
    std::function<std::string(const ProvisioningPort&, const DeviceFailure&)> explainNoAnswer;
};

// Provisions one bridge after another on every port at once: waits for a bridge to answer,
// claims its station in the report, writes the profile (LoRa values, then RS-485), reads it
// back, records the outcome, and waits for the bridge to leave before looking for the next.
class Provisioning {
  public:
    // `clock` paces the looks for bridges and the waits of the writes.
    Provisioning(const ProvisioningPlan& plan, ReportJournal& journal, ProvisioningEvents events,
                 DeviceClock& clock = SystemClock());

    // Runs one worker per port and returns when every port is done (`once`), or when Stop was
    // called; a bridge being written is always finished, checked and recorded first.
    void Run();
    // Asks the workers to stop at the next moment that cuts no write; safe from any thread.
    void Stop() { stopping = true; }

    const std::vector<PortSummary>& Summaries() const { return summaries; }
    // Whether a bridge failed or a report line could not be written.
    bool Failed() const { return failed; }

  private:
    void Work(std::size_t index);
    // Waits before the next look at a port, ending early when asked to stop.
    void Pause() const;
    // A bridge that has come: what it holds, and the line settings it answers on.
    struct Arrival {
        DeviceSnapshot device;
        int line = 0;
    };
    std::optional<Arrival> WaitForBridge(const ProvisioningPort& port);
    void WaitForDeparture(const DeviceAddress& at);
    BridgeOutcome Provision(const ProvisioningPort& port, const Arrival& arrival);
    void Note(const std::string& text);
    void Finish(BridgeOutcome& outcome, const DeviceSnapshot& before, std::size_t index,
                double seconds);

    const ProvisioningPlan& plan;
    ReportJournal& journal;
    ProvisioningEvents events;
    DeviceClock& clock;
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::mutex eventMutex;
    std::vector<PortSummary> summaries;
};
