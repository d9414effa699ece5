#pragma once

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "base/xc_string.h"
#include "device/device_address.h"

// Exit codes of quillon-cli.
enum CliExit : int {
    kExitDone = 0,
    kExitPortNotOpened = 1,
    kExitNoAnswer = 2,
    kExitOutOfRange = 3,
    kExitRefused = 4,
    kExitFileError = 5,  // a file could not be written, or a report cannot be used
    kExitInputFile = 6,  // a file the command reads (a profile) is missing or unusable
    kExitDiffers = 7,    // an audit found a bridge that holds other values than it should
    kExitUsage = 64,
};

// Where a command reads its confirmation and writes its report; injectable so that tests drive
// commands in-process. RunCli puts the one escaping rule in front of `out` and `err`
// (TerminalTextBuffer), so that no byte from outside steers a terminal whatever a message holds.
struct CliIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool interactive;    // `in` is a terminal someone can answer at
    bool quiet = false;  // --quiet: results and errors only
    // Taken by every thread that writes to `out` or `err` while others may (provisioning's
    // workers, the trace of their exchanges), so that lines never interleave.
    std::shared_ptr<std::mutex> streamLock = std::make_shared<std::mutex>();
    int outputDescriptor = -1;  // the file behind `out`, when it is one (standard output)
    // `out` and `err` as they are, behind the escaping: for JSON and documents, whose format
    // escapes their text itself, and for the scan's progress, redrawn in place.
    std::ostream* exactOut = nullptr;
    std::ostream* exactErr = nullptr;

    // Where progress and confirmations of success go: standard output, or nowhere with --quiet.
    std::ostream& Info();
    // Where a JSON document or an exported file goes: standard output, exact.
    std::ostream& Document() { return exactOut != nullptr ? *exactOut : out; }
    // Where a progress line redrawn with a carriage return goes: standard error, exact.
    std::ostream& Progress() { return exactErr != nullptr ? *exactErr : err; }
    // Whether what `out` is given reaches no one: a write to it failed, or it is a pipe whose
    // reader has gone (`| head -1` after its line), which is known before writing again.
    bool OutputGone() const;
};

// The device a command talks to, as given on the command line: its address and the port's name
// for messages.
struct CliTarget : DeviceAddress {
    std::string portName;  // "COM3 (/dev/ttyS2)" or the path
};

// Parses PORT: "COMn", a number n, a device path (with its folder: "/dev/ttyUSB0", "./pty"),
// "tcp://HOST:PORT", "rfc2217://HOST:PORT" or "modbus-tcp://HOST[:PORT]"; also a port as the tool
// prints it, "COMn (its device)".
bool ParsePortArgument(const std::string& text, DevicePort& port, std::string& name);

// The error for a text ParsePortArgument refuses.
std::string NoPortMessage(const std::string& text);

// Text of a line settings index, such as "9600, 8, N, 1".
std::string LineText(int line);
// Where on the port's line a device answers: "at 9600, 8, N, 1", or "at the gateway's line
// settings" (or the server's) where this tool does not set them.
std::string AtLineText(const DevicePort& port, int line);
// "the gateway" or "the server" on a port that keeps its own line settings; empty elsewhere.
std::string LineSettingsKeeper(const DevicePort& port);

// Converts UTF-16 text for the terminal; anything not well-formed is shown escaped.
std::string Utf8(const XCStringW& text);

// Text from outside (an argument, a path, a file's or a server's words, a device's text) within
// a line of a message: bytes that are not UTF-8 and control characters, line feeds included, are
// shown escaped (\xNN).
std::string Shown(const std::string& text);
std::string Shown(const XCStringW& text);
