#pragma once

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tools/sim/gateway_endpoint.h"
#include "tools/sim/line_faults.h"
#include "tools/sim/pty_endpoint.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/simulated_bridge.h"

// Runs the simulated bridge: serves requests on the pseudo-terminal, takes commands from
// `commandFd` (-1: none) and stops when `stopFd` becomes readable, at "quit" or at the end of the
// commands. Replies and "ready PATH" go to `out`, the log and errors to `err`.
class SimServer {
  public:
    SimServer(const SimOptions& options, std::ostream& out, std::ostream& err);

    // Returns the exit code.
    int Run(int commandFd, int stopFd);

  private:
    bool Start();
    void ServeBytes(const std::uint8_t* bytes, std::size_t count);
    void ServeFrame(const std::vector<std::uint8_t>& frame);
    // A request that came through the gateway (unit id and PDU): the bridge's answer without its
    // CRC, exception 11 after the gateway's time-out when the bridge gives no valid one, or none
    // for a broadcast.
    GatewayEndpoint::Reply ServeThroughGateway(const std::vector<std::uint8_t>& request);
    void SendAnswer(const std::vector<std::uint8_t>& answer, int baudRate, int stopBits);
    // Bits of one character on the line at these stop bits and the bridge's parity.
    int BitsPerCharacter(int stopBits) const;
    // Returns false when the server should stop.
    bool RunCommand(const std::string& line);
    void SaveIfKept();
    void Log(const char* direction, const std::vector<std::uint8_t>& bytes, const char* note = "");

    SimOptions options;
    SimulatedBridge bridge;
    LineFaults lineFaults;
    PtyEndpoint endpoint;
    GatewayEndpoint gateway;
    std::ostream& out;
    std::ostream& err;
    std::vector<std::uint8_t> pending;
    int latencyMs = 0;
    std::chrono::steady_clock::time_point started;
    // Whole requests received, on the line or through the gateway: what a script waits on.
    std::atomic<long> requestsReceived{0};
};
