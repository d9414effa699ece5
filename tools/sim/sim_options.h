#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/sim/modbus_slave.h"
#include "tools/sim/simulated_bridge.h"

struct SimOptions {
    RegisterBlock registers{};
    std::string link;
    int com = 0;  // 0: not registered in the port map
    std::string stateFile;
    int turnaroundMs = 5;
    bool wireTiming = true;
    Fault fault = Fault::None;
    // Seeds the noise of the noise faults, so that a run can be repeated.
    std::uint32_t noiseSeed = 1;
    bool log = false;
    int gatewayPort = -1;  // -1: no gateway; 0: a free port
    int gatewayLine = 0;   // the gateway's serial line settings: the bridge's at the start
    int gatewayTimeoutMs = 100;
    // The gateway passes every unit id to the bridge, as gateways set to one device do.
    bool gatewayAnyUnit = false;
    // A client that sends nothing for this long is dropped.
    int gatewayIdleSeconds = 60;
    // The adapter holds an answer this long before passing it on (an FTDI adapter's latency
    // timer holds it up to 16 ms).
    int latencyMs = 0;
    bool commands = true;  // read commands from standard input (when it is not a terminal)
};

// Parses the command line. Returns the exit code to end with (0 after --help, 64 for bad
// options, with the reason on `err`), or none to go on.
std::optional<int> ParseSimOptions(int argc, const char* const* argv, SimOptions& options,
                                   std::ostream& out, std::ostream& err);

// Registers of a factory-fresh bridge with the given identity and RS-485 settings.
struct BridgeIdentity {
    int station = 1;
    int line = 0;
    int mode = 0;  // 0 Slave, 1 Master
    int softwareMajor = 2;
    int softwareMinor = 14;
    int hardwareMajor = 1;
    int hardwareMinor = 0;
    char16_t serialPrefix = u'A';
    unsigned long long serialNumber = 123456;
    unsigned versionId = 1;
    unsigned long chassis = 1001;
};
RegisterBlock RegistersFor(const BridgeIdentity& identity);

// "A123456": an optional letter, then 1 to 15 digits that fit the 48-bit register triple.
bool ParseSerial(const std::string& text, char16_t& prefix, unsigned long long& number);
// "X.Y" with each part 0 to 255.
bool ParseVersion(const std::string& text, int& major, int& minor);
