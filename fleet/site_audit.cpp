/*
 * Reads bridges over several ports at once and reports how each compares with what it should hold.
 * One entry point scans the given stations and measures whatever answers against a single profile,
 * reporting from the worker threads, one port at a time. The other starts from a list of expected
 * bridges, reads each at its place, searches the ports of those that were not there, and reports
 * from the calling thread when everything is known. Both use the same read-and-compare step and
 * the same port scan, and each round of workers is joined before its results are used.
 */
#include "fleet/site_audit.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "device/device_scan.h"
#include "device/device_session.h"
#include "device/read_result.h"
#include "fleet/profile_format.h"

namespace {

using Compare = std::function<BridgeComparison(const DeviceSnapshot&, const DeviceAddress&)>;

// Reads the bridge at `at` and compares what it holds.
AuditFinding ReadAndCompare(const std::vector<AuditPort>& ports, std::size_t portIndex,
                            const DeviceAddress& at, const Compare& compare, DeviceClock& clock) {
    // The place is filled in before the read, so a finding for a silent bridge still says where it
    // was sought.
    AuditFinding finding;
    finding.portIndex = portIndex;
    finding.port = ports[portIndex].name;
    finding.at = at;
    const DeviceRead read = ReadDeviceAt(finding.device, at, Patience::WhileBusy, clock);
    if (!read.Answered()) {
        finding.kind = AuditFinding::Kind::Unread;
        finding.failure = read.failure;
        return finding;
    }
    // The address that answered replaces the one asked, and the comparison below uses it.
    finding.at = read.answersAt;
    finding.serialNumber = JsonText(finding.device.serialNumber);
    finding.outOfRange = read.result == OutOfRange;
    finding.comparison = compare(finding.device, finding.at);
    // Values out of range are only flagged above; the comparison alone decides between Same and
    // Differs.
    finding.kind =
        finding.comparison.Same() ? AuditFinding::Kind::Same : AuditFinding::Kind::Differs;
    return finding;
}

// What the looks at one port found: the stations that answered (on which line settings, with
// which serial number or exception), or how the port failed.
struct PortLooks {
    std::vector<FoundDevice> found;
    // May be set alongside devices in found, when the port was lost after some had answered.
    std::optional<AuditPortFailure> failure;
};

// Looks at every station of `stations` on each of `lines`; ends early once every serial number
// in `sought` (when any) has answered.
PortLooks Look(const AuditPort& port, std::size_t portIndex, const std::vector<int>& lines,
               const std::vector<int>& stations, std::set<std::string> sought = {}) {
    // Needs at least one entry in lines, since the first becomes the preferred one.
    ScanPlan plan;
    plan.lines = lines;
    plan.stations = stations;
    plan.preferredLine = lines.front();
    PortLooks looks;
    ScanCallbacks callbacks;
    DeviceScan scan;
    // Remembered before the scan because sought shrinks as devices answer. An empty set at the
    // start means look everywhere, not stop at once.
    const bool seeking = !sought.empty();
    callbacks.found = [&](const FoundDevice& device) {
        looks.found.push_back(device);
        // The scan is cancelled only by the answer that removes the last serial number; other
        // devices are still recorded on the way. The set is this call's own copy, so the caller's
        // stays whole.
        if (seeking && sought.erase(JsonText(device.serialNumber)) > 0 && sought.empty()) {
            scan.Cancel();
        }
    };
    // The index the scan passes is ignored: it is given one port only, while portIndex is the
    // place in the audit's own list.
    callbacks.portFailed = [&](std::size_t, const std::string&, const OpenFailure& failure) {
        DeviceFailure failed;
        failed.result = PortNotOpened;
        failed.open = failure;
        looks.failure = AuditPortFailure{portIndex, failed, false};
    };
    // Uses the same result code as a port that would not open; the final true is what tells the
    // two apart.
    callbacks.portLost = [&](std::size_t, const std::string&, int) {
        DeviceFailure failed;
        failed.result = PortNotOpened;
        looks.failure = AuditPortFailure{portIndex, failed, true};
    };
    scan.Run({port.at.port}, plan, callbacks);
    // Several line settings may be tried, so answers need not arrive in station order.
    std::ranges::sort(looks.found, {}, &FoundDevice::station);
    return looks;
}

// Runs `work` for every port index at once.
void OnEveryPort(std::size_t count, const std::function<void(std::size_t)>& work) {
    // The destructor of jthread joins, so leaving the function waits for every worker. That is why
    // work may be captured by reference, while the index is copied because the loop moves on.
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        workers.emplace_back([&work, i] { work(i); });
    }
}

}  // namespace

void AuditWithProfile(const std::vector<AuditPort>& ports, const std::vector<int>& stations,
                      const DeviceProfile& profile, const AuditEvents& events, DeviceClock& clock) {
    // Guards the caller's callbacks, which are called from the worker threads.
    std::mutex eventMutex;
    const Compare compare = [&](const DeviceSnapshot& device, const DeviceAddress& at) {
        return CompareWithProfile(device, at.line, at.station, profile);
    };
    OnEveryPort(ports.size(), [&](std::size_t index) {
        const AuditPort& port = ports[index];
        // Only the port's own line settings are tried, and with nothing sought the scan does not
        // end early.
        const PortLooks looks = Look(port, index, {port.at.line}, stations);
        std::vector<AuditFinding> findings;
        for (const FoundDevice& found : looks.found) {
            // The device answered, but with an exception, so it is reported as unread with that
            // code and not read again.
            if (found.exceptionCode != 0) {
                AuditFinding finding;
                finding.kind = AuditFinding::Kind::Unread;
                finding.portIndex = index;
                finding.port = port.name;
                finding.at = {port.at.port, found.portConfig, found.station};
                finding.exceptionCode = found.exceptionCode;
                findings.push_back(finding);
                continue;
            }
            findings.push_back(ReadAndCompare(
                ports, index, {port.at.port, found.portConfig, found.station}, compare, clock));
        }
        // Taken only after the slow reading, so ports do not wait for one another, and the
        // findings of one port come out together.
        const std::lock_guard lock(eventMutex);
        for (const AuditFinding& finding : findings) {
            if (events.finding) {
                events.finding(finding);
            }
        }
        if (looks.failure && events.portFailed) {
            events.portFailed(*looks.failure);
        }
    });
}

// Each portIndex in bridges must be an index into ports. The search is skipped for ports where
// nothing is missing, so a site in good order costs one read a bridge.
void AuditExpected(const std::vector<AuditPort>& ports, const std::vector<ExpectedBridge>& bridges,
                   const AuditEvents& events, DeviceClock& clock) {
    const auto compareWith = [](const WritePlan& held) -> Compare {
        // The settings are copied into the returned function, which is still called after this
        // lambda's parameter may be gone.
        return [held](const DeviceSnapshot& device, const DeviceAddress&) {
            return CompareWithSettings(device, held);
        };
    };
    // Each bridge read where the report puts it; the others that answered there, by serial
    // number, are sightings for the bridges not at their place.
    std::vector<AuditFinding> atPlace(bridges.size());
    OnEveryPort(ports.size(), [&](std::size_t index) {
        // Each worker writes only the slots of bridges on its own port, and the vector keeps its
        // size, so no lock is needed.
        for (std::size_t b = 0; b < bridges.size(); ++b) {
            const ExpectedBridge& bridge = bridges[b];
            if (bridge.portIndex == index) {
                atPlace[b] = ReadAndCompare(ports, index,
                                            {ports[index].at.port, bridge.line, bridge.station},
                                            compareWith(bridge.held), clock);
            }
        }
    });
    // Points into atPlace, which must not change from here on. If two places gave the same serial
    // number, the first in list order is kept.
    std::map<std::string, const AuditFinding*> sighted;
    for (const AuditFinding& finding : atPlace) {
        if (finding.kind != AuditFinding::Kind::Unread) {
            sighted.emplace(finding.serialNumber, &finding);
        }
    }
    // A bridge whose port would not open does not count as away: nothing was learned about its
    // place, so it stays unread.
    const auto away = [&](std::size_t b) {
        return atPlace[b].kind == AuditFinding::Kind::Unread
                   ? atPlace[b].failure.result != PortNotOpened
                   : atPlace[b].serialNumber != bridges[b].serialNumber;
    };
    // The ports of the bridges not at their place are looked over, on the line settings those
    // bridges had.
    std::vector<std::vector<int>> missingLines(ports.size());
    std::vector<std::set<std::string>> sought(ports.size());
    for (std::size_t b = 0; b < bridges.size(); ++b) {
        // Bridges that swapped places have already been seen at each other's address, so they need
        // no search.
        if (away(b) && !sighted.contains(bridges[b].serialNumber)) {
            sought[bridges[b].portIndex].insert(bridges[b].serialNumber);
            std::vector<int>& lines = missingLines[bridges[b].portIndex];
            // Each line setting is listed once, as a repeat would scan the same stations again.
            // The first one added becomes the preferred one in Look.
            if (std::ranges::find(lines, bridges[b].line) == lines.end()) {
                lines.push_back(bridges[b].line);
            }
        }
    }
    std::vector<PortLooks> looks(ports.size());
    OnEveryPort(ports.size(), [&](std::size_t index) {
        if (!missingLines[index].empty()) {
            // Searches the default stations rather than the expected ones, because a bridge that
            // moved may be at any of them.
            looks[index] = Look(ports[index], index, missingLines[index],
                                ScanPlan::DefaultStations(), sought[index]);
        }
    });
    std::map<std::string, std::pair<std::size_t, DeviceAddress>> seenInLooks;
    for (std::size_t index = 0; index < ports.size(); ++index) {
        for (const FoundDevice& found : looks[index].found) {
            if (found.exceptionCode == 0) {
                // The first sighting wins: lower port index first, then lower station.
                seenInLooks.emplace(
                    JsonText(found.serialNumber),
                    std::pair{index, DeviceAddress{ports[index].at.port, found.portConfig,
                                                   found.station}});
            }
        }
    }
    // The few bridges found away from their place are read there one after another.
    std::vector<AuditFinding> findings(bridges.size());
    for (std::size_t b = 0; b < bridges.size(); ++b) {
        const ExpectedBridge& bridge = bridges[b];
        AuditFinding& finding = findings[b];
        if (!away(b)) {
            finding = atPlace[b];
            // An unread finding has no serial number of its own, so the expected one names the
            // bridge.
            finding.serialNumber = bridge.serialNumber;
            continue;
        }
        const DeviceAddress place{ports[bridge.portIndex].at.port, bridge.line, bridge.station};
        if (const auto seen = sighted.find(bridge.serialNumber); seen != sighted.end()) {
            finding = *seen->second;
            // The copied finding was compared with the settings of the bridge expected at that
            // address, so it is compared again with this bridge's own.
            finding.comparison = CompareWithSettings(finding.device, bridge.held);
        } else if (const auto looked = seenInLooks.find(bridge.serialNumber);
                   looked != seenInLooks.end()) {
            // Done on the calling thread after the workers have ended, so no two reads meet on one
            // port.
            finding = ReadAndCompare(ports, looked->second.first, looked->second.second,
                                     compareWith(bridge.held), clock);
        } else {
            finding = atPlace[b];
            finding.kind = AuditFinding::Kind::Missing;
            // Another bridge answered at this place, and its serial number is kept to say so. When
            // nothing answered, the copied failure tells why.
            if (atPlace[b].kind != AuditFinding::Kind::Unread) {
                finding.foundInstead = atPlace[b].serialNumber;
            }
            finding.serialNumber = bridge.serialNumber;
            finding.at = place;
            continue;
        }
        // Being in the wrong place is a difference in itself: a bridge expected at station 5 that
        // answers at 9 with the right settings is still Differs. One that could not be read at its
        // new address stays Unread.
        if (finding.kind != AuditFinding::Kind::Unread) {
            finding.kind = AuditFinding::Kind::Differs;
            finding.expectedAt = place;
            finding.expectedPort = ports[bridge.portIndex].name;
        }
    }
    // Findings are grouped by the port a bridge was expected on, even when it turned up on
    // another.
    for (std::size_t index = 0; index < ports.size(); ++index) {
        std::vector<std::size_t> order;
        for (std::size_t b = 0; b < bridges.size(); ++b) {
            if (bridges[b].portIndex == index) {
                order.push_back(b);
            }
        }
        // The stable sort keeps list order for bridges with the same station on different line
        // settings.
        std::ranges::stable_sort(order, {}, [&](std::size_t b) { return bridges[b].station; });
        for (const std::size_t b : order) {
            if (events.finding) {
                events.finding(findings[b]);
            }
        }
        // Only failures during the search appear here; a port that failed in the first round shows
        // through its unread findings.
        if (looks[index].failure && events.portFailed) {
            events.portFailed(*looks[index].failure);
        }
    }
}
