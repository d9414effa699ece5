#pragma once

#include <optional>

#include "device/adapter_facts.h"
#include "device/device_failure.h"

// Why a device gave no valid answer: one cause, decided here for the window and the command
// line, which only put it into words.
enum class NoAnswerCause {
    Silence,           // nothing at all came back
    EchoOnly,          // the request's own echo, and no device answered after it
    NoiseOnly,         // stray bytes and no frame: another baud rate, noise, no bias
    Damaged,           // a frame with a wrong CRC: most often other parity or stop bits
    OtherStation,      // a whole answer from another station
    Refused,           // the device answered with an exception
    GatewayNoPath,     // a gateway's exception 10: no path to the unit id
    GatewayNoAnswer,   // a gateway's exception 11: the station behind it did not answer
    ConnectionClosed,  // a gateway or serial device server hung up
    ProgramOnLine,     // another program has the port open too and talks on the line
    CutShort,          // part of an answer, then nothing
};

struct NoAnswerDiagnosis {
    NoAnswerCause cause = NoAnswerCause::Silence;
    std::optional<PortThief> program;  // ProgramOnLine: which, and how to stop it
};

// The cause of a failed exchange, in this order: what the device, gateway or server said; then
// another program holding the local port (whatever the line brought, its talk may be what came
// back); then what the line brought.
NoAnswerDiagnosis DiagnoseNoAnswer(const DeviceFailure& failure);
