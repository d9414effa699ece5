#pragma once

#include <optional>

#include "device/device_port.h"
#include "device/exchange_observer.h"
#include "device/port_facts.h"
#include "device/port_open_error.h"
#include "device/read_result.h"

// How a device action ended, returned by value with the facts a message needs: which step
// failed, why the port did not open, what the system says of the port, and the action's last
// exchange. Each front words it in its own language.
struct DeviceFailure {
    int result = ReadOk;  // a ReadResult; ReadOk and OutOfRange are no failure
    OpenFailure open;     // why the port did not open (result PortNotOpened)
    // What the system says of a local port the user may not open (owner, group, mode): looked
    // at once, where the failure is made, for the advice that follows.
    std::optional<PortFacts> facts;
    // The last exchange of the action, when one was made.
    std::optional<ExchangeRecord> lastExchange;
    // The port the action used, for what is looked at only when the failure is told
    // (DiagnoseNoAnswer: a program that holds it too).
    DevicePort port = DevicePort(0);

    bool Failed() const { return result == PortNotOpened || result == ExchangeFailed; }
    // Another program, or another client of a serial device server, holds the port: a moment's
    // patience may see it free.
    bool PortBusy() const {
        return result == PortNotOpened &&
               (open.error == PortOpenError::InUse || open.error == PortOpenError::ServerBusy);
    }
};

// What the line brought instead of a valid answer, each with its own cause and fix.
enum class LineFinding {
    Silence,       // nothing at all
    EchoOnly,      // the request's own echo and nothing after it: no device answered
    NoiseOnly,     // stray bytes only, no frame: another baud rate, noise, a line without bias
    Damaged,       // a frame of this station with a wrong CRC: most often parity or stop bits
    OtherStation,  // a whole answer from another station
    Other,         // an exception, a cut answer, a closed connection, or no exchange
};

// The finding of an exchange that did not bring a valid answer.
LineFinding FindingOf(const ExchangeRecord& record);

class XCRSDeviceConnection;

// The failure of an action that ended with `result` on `connection`: its open failure, the facts
// of a local port the user may not open, and its last exchange.
DeviceFailure FailureOf(int result, const XCRSDeviceConnection& connection);

// Ends a device action: hands its failure to a caller that asked for it (`failure` not null)
// and returns `result`.
int EndAction(int result, const XCRSDeviceConnection& connection, DeviceFailure* failure);
