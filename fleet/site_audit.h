#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device_address.h"
#include "device/device_clock.h"
#include "device/device_failure.h"
#include "device/device_snapshot.h"
#include "fleet/bridge_comparison.h"
#include "fleet/profile.h"
#include "fleet/write_plan.h"

// A port an audit reads: where bridges answer on it (the line settings; the station is each
// bridge's), and its name for messages.
struct AuditPort {
    DeviceAddress at;
    std::string name;
};

// What an audit found of one bridge, or of one place where a bridge was expected.
struct AuditFinding {
    enum class Kind {
        Same,     // read, and it holds what it should
        Differs,  // read, and it holds other values (`comparison`), or answers elsewhere
        Unread,   // it could not be read: its port did not open, or its answer was no read-out
                  // (`failure`, `exceptionCode`)
        Missing,  // a bridge the report lists does not answer where it should, nor anywhere looked
    };
    Kind kind = Kind::Same;
    std::size_t portIndex = 0;
    std::string port;          // the port's name
    DeviceAddress at;          // where it answered, or where it was looked for
    std::string serialNumber;  // as read; as the report names it where it was not read
    DeviceSnapshot device;     // what it holds, when read
    bool outOfRange = false;   // it holds a value outside what a device should
    BridgeComparison comparison;
    DeviceFailure failure;  // how the read ended, for Unread and Missing
    int exceptionCode = 0;  // the exception it answered a look with
    // A report's bridge found away from where the report puts it: that place, and what it is.
    std::optional<DeviceAddress> expectedAt;
    std::string expectedPort;
    // A report's bridge whose place another bridge holds: that bridge's serial number.
    std::string foundInstead;
};

// How a port's looks ended, when it did not open or went away part way.
struct AuditPortFailure {
    std::size_t portIndex = 0;
    DeviceFailure failure;
    bool lost = false;  // it went away part way (an adapter unplugged, a server ended it)
};

struct AuditEvents {
    // Each finding, one at a time; a port's findings in the order of their stations.
    std::function<void(const AuditFinding&)> finding;
    std::function<void(const AuditPortFailure&)> portFailed;
};

// Finds the bridges on every port at once, on the given stations, reads each and compares it
// with `profile`; writes nothing. A port whose stations are all silent has no findings.
void AuditWithProfile(const std::vector<AuditPort>& ports, const std::vector<int>& stations,
                      const DeviceProfile& profile, const AuditEvents& events,
                      DeviceClock& clock = SystemClock());

// A bridge a provisioning report lists as done: where it answered, and every value it held.
struct ExpectedBridge {
    std::size_t portIndex = 0;
    std::string serialNumber;
    int line = 0;
    int station = 1;
    WritePlan held;
};

// Reads every expected bridge where it should answer, on every port at once, and compares it
// with what it held; a bridge that is not there is looked for on its port (every station, on the
// line settings it had) and, found, compared where it answers; writes nothing.
void AuditExpected(const std::vector<AuditPort>& ports, const std::vector<ExpectedBridge>& bridges,
                   const AuditEvents& events, DeviceClock& clock = SystemClock());
