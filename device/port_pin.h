#pragma once

#include <filesystem>
#include <string>

// Pinning a port: its port map entry COMn becomes a link to the adapter's stable name in
// /dev/serial/by-id, so the adapter keeps its COM number when the kernel numbers it anew (a
// replug, a reboot, another adapter plugged first).
enum class PinOutcome {
    Pinned,
    AlreadyPinned,
    NoSuchPort,    // the number names no port
    NoDevice,      // nothing is plugged in behind it now
    NotAnAdapter,  // a serial device server, or a device without a stable name (not USB)
    OtherEntry,    // another port number already names this adapter
    NotALink,      // the entry is a file of the user's, not a link: left alone
    NotWritten,    // the port map could not be written
};

struct PinResult {
    PinOutcome outcome = PinOutcome::NoSuchPort;
    std::filesystem::path device;      // the device behind the port when asked
    std::filesystem::path stableName;  // what the entry links to, or would
    std::string detail;                // the other port's name, or the system's words
};

PinResult PinPort(int portNumber);
