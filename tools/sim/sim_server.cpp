/*
 * Runs the simulator as one poll loop over the stop pipe, the command input, the pseudo-terminal
 * and the gateway. Serial bytes collect in `pending`, ServeBytes cuts requests out of them, and
 * ServeFrame has the bridge answer and sends the result at line speed. Gateway requests reach the
 * same bridge through ServeThroughGateway, which returns a due time instead of sleeping. Start
 * must succeed before the loop runs, and it prints the ready line last. The loop, its handlers and
 * its waits share one thread, so the state needs no locks.
 */
#include "tools/sim/sim_server.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <thread>

#include "base/crc16.h"
#include "base/user_folder.h"
#include "device/device_rules.h"
#include "device/port_map.h"
#include "device/serial_line.h"
#include "tools/sim/state_file.h"

namespace {

// Also the longest that poll waits, so the look for an abandoned port happens on an idle line too.
constexpr std::chrono::milliseconds kLookForAbandonedPort{1000};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Silence that ends a request whose length its function code does not tell.
constexpr int kFrameGapMs = 20;
constexpr std::size_t kMaxRtuFrame = 256;
// Bytes written at once when pacing an answer at line speed.
constexpr std::size_t kWireChunk = 8;
// Counted from the last byte accepted, not from the start of an answer, so a long answer on a slow
// line is not cut off.
constexpr auto kWriteStallLimit = std::chrono::seconds(1);

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two hex digits, a space and the terminating zero fill the four characters exactly.
    char cell[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", byte);
        text += cell;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Base 0 accepts decimal, 0x for hex and a leading 0 for octal: 0x12 is 18 and 010 is 8. Empty
// text is refused first because strtol would leave `end` at the terminator and make it look like a
// valid 0.
bool ParseNumber(const std::string& text, long& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear an older error.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

SimServer::SimServer(const SimOptions& options, std::ostream& out, std::ostream& err)
    : options(options),
      bridge(options.registers, options.wireTiming ? options.turnaroundMs : 0),
      lineFaults(options.noiseSeed),
      out(out),
      err(err),
      started(Clock::now()) {
    bridge.SetFault(options.fault);
    // A working copy that the latency command can change while the simulator runs.
    latencyMs = options.latencyMs;
}

bool SimServer::Start() {
    std::string error;
    if (!options.stateFile.empty()) {
        // An existing state file replaces the registers built from the command line; a missing one
        // is created at once from them, so a path that cannot be written fails at the start.
        if (std::filesystem::exists(options.stateFile)) {
            RegisterBlock loaded{};
            if (!LoadState(options.stateFile, loaded, error)) {
                err << "quillon-sim: " << error << '\n';
                return false;
            }
            bridge = SimulatedBridge(loaded, options.wireTiming ? options.turnaroundMs : 0);
            // The bridge object has just been replaced, so the fault set in the constructor must
            // be set again.
            bridge.SetFault(options.fault);
        } else if (!SaveState(options.stateFile, bridge.Registers(), error)) {
            err << "quillon-sim: " << error << '\n';
            return false;
        }
    }
    // The port map's folders are the user's alone, as the window makes them.
    if (options.com > 0) {
        error = MakeUserFolder(PortOverrideFolder());
    }
    if (options.gatewayPort >= 0) {
        if (!gateway.Listen(options.gatewayPort, options.gatewayIdleSeconds, error)) {
            err << "quillon-sim: " << error << '\n';
            return false;
        }
        out << "gateway " << gateway.Url() << std::endl;
    }
    // The order matters: a folder error left from above stops everything, and Plug must come
    // before AddLink, which points at the path Plug sets.
    if (!error.empty() || !endpoint.Plug(error) ||
        (!options.link.empty() && !endpoint.AddLink(options.link, error)) ||
        (options.com > 0 &&
         !endpoint.AddLink(PortOverrideFolder() / ComPortName(options.com), error))) {
        err << "quillon-sim: " << error << '\n';
        return false;
    }
    // Printed only when the port and its links exist, and flushed by endl, so a script can wait
    // for this line before opening the port.
    out << "ready " << endpoint.SlavePath() << std::endl;
    return true;
}

int SimServer::Run(int commandFd, int stopFd) {
    if (!Start()) {
        // The first link may already have been made when the second one failed.
        endpoint.RemoveLinks();
        return 1;
    }
    std::string commandBuffer;
    Clock::time_point lastByte = Clock::now();
    Clock::time_point lastLook = Clock::now();
    bool running = true;
    while (running) {
        // Rebuilt on each pass because plugging and gateway clients change the set. The stop pipe
        // is always entry 0 and the commands, if read, entry 1, so the port's entry is 1 or 2 and
        // its index is kept.
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        if (commandFd >= 0) {
            fds.push_back({commandFd, POLLIN, 0});
        }
        const bool serving = endpoint.IsPlugged();
        const std::size_t masterEntry = fds.size();
        if (serving) {
            fds.push_back({endpoint.Master(), POLLIN, 0});
        }
        const std::size_t gatewayEntries = fds.size();
        if (gateway.IsListening()) {
            gateway.AddPollEntries(fds);
        }
        // Once a second: a port whose client died is given back to the next one.
        if (Clock::now() - lastLook >= kLookForAbandonedPort) {
            endpoint.FreeAbandonedPort();
            lastLook = Clock::now();
        }
        Clock::time_point wake = Clock::now() + kLookForAbandonedPort;
        if (!pending.empty()) {
            wake = std::min(wake, lastByte + milliseconds(kFrameGapMs));
        }
        if (const std::optional<Clock::time_point> due = gateway.NextDue()) {
            wake = std::min(wake, *due);
        }
        // Rounded up, since rounding 0.4 ms down to 0 would make the loop spin until the deadline.
        // A deadline already past becomes 0, because poll takes a negative timeout as no limit.
        const int timeout = static_cast<int>(
            std::max<long long>(0, std::chrono::ceil<milliseconds>(wake - Clock::now()).count()));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // After an interrupted poll the revents are still the zeros they were built with, so none
        // of the entries tested below counts as ready. A stop signal has also put a byte in the
        // pipe, which the next pass finds.
        if (ready < 0 && errno != EINTR) {
            err << "quillon-sim: poll failed\n";
            break;
        }
        const auto serveGateway = [this](const std::vector<std::uint8_t>& request) {
            return ServeThroughGateway(request);
        };
        if (ready == 0) {
            // A pause ends the request: take it whole if its length is unknown, else drop it.
            if (!pending.empty() && Clock::now() - lastByte >= milliseconds(kFrameGapMs)) {
                // A request with function 7 has length -1 and is served whole, so the bridge sees
                // it. Five bytes of a function 3 request, which needs 8, are dropped.
                if (RequestFrameLength(pending.data(), pending.size()) < 0) {
                    ServeFrame(pending);
                } else {
                    Log("<-", pending, "incomplete request dropped");
                }
                pending.clear();
            }
            if (gateway.IsListening()) {
                gateway.Pump(serveGateway);
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        // A closed pipe can report POLLHUP without POLLIN; reading it then returns 0 and ends the
        // run.
        if (commandFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[256];
            const ssize_t n = ::read(commandFd, chunk, sizeof chunk);
            if (n <= 0) {
                break;  // end of the commands
            }
            commandBuffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t newline;
            // One read may hold several commands or only part of one. The unfinished rest stays in
            // the buffer for the next read, and lines after quit are not run.
            while (running && (newline = commandBuffer.find('\n')) != std::string::npos) {
                const std::string line = commandBuffer.substr(0, newline);
                commandBuffer.erase(0, newline + 1);
                running = RunCommand(line);
            }
        }
        // A command in this same pass may have closed the port, so it is tested again. If the port
        // was replaced instead, the event belongs to the old one, and the non-blocking read just
        // finds nothing.
        if (serving && endpoint.IsPlugged() && (fds[masterEntry].revents & POLLIN) != 0) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(endpoint.Master(), chunk, sizeof chunk);
            if (n > 0) {
                lastByte = Clock::now();
                ServeBytes(chunk, static_cast<std::size_t>(n));
            }
        }
        if (gateway.IsListening()) {
            gateway.Handle(fds, gatewayEntries, serveGateway);
        }
    }
    endpoint.Unplug();
    endpoint.RemoveLinks();
    return 0;
}

// Serves each complete request in `pending`, so 16 bytes holding two function 3 requests give two
// calls of ServeFrame. An incomplete request, or one of unknown length, stays there for more bytes
// or for the pause that Run watches.
void SimServer::ServeBytes(const std::uint8_t* bytes, std::size_t count) {
    pending.insert(pending.end(), bytes, bytes + count);
    // No request is longer than an RTU frame can be; a master that streams noise without a
    // pause must not make the simulator hoard it.
    if (pending.size() > kMaxRtuFrame) {
        Log("<-", pending, "longer than any request, dropped");
        pending.clear();
        return;
    }
    for (;;) {
        const int length = RequestFrameLength(pending.data(), pending.size());
        if (length <= 0 || pending.size() < static_cast<std::size_t>(length)) {
            return;
        }
        const std::vector<std::uint8_t> frame(pending.begin(), pending.begin() + length);
        pending.erase(pending.begin(), pending.begin() + length);
        ServeFrame(frame);
    }
}

// Handles one request from the serial line from start to finish, sleeping as it goes. Commands,
// gateway clients and the stop pipe wait until the answer is out.
void SimServer::ServeFrame(const std::vector<std::uint8_t>& frame) {
    int baudRate = 0;
    int stopBits = 0;
    // Asked anew for each request, because a client may change the speed while it has the port
    // open.
    endpoint.LineSettings(baudRate, stopBits);
    // A 2-wire adapter hears its own request, whether or not anything answers it.
    if (bridge.CurrentFault() == Fault::Echo) {
        SendAnswer(frame, baudRate, stopBits);
        Log("->", frame, "echo");
    }
    const BridgeResponse response = bridge.Handle(frame, baudRate, stopBits);
    ++requestsReceived;
    Log("<-", frame, response.answer.empty() ? response.note : "");
    // Saved before the answer is sent and before the return for an empty one, so a change made by
    // an unanswered broadcast is kept as well.
    if (response.registersChanged) {
        SaveIfKept();
    }
    if (response.answer.empty()) {
        return;
    }
    // A request reaches a real device only after its own time on the line; on a pseudo-terminal it
    // arrives at once, so that time passes here before the device's turnaround.
    const auto requestOnLine =
        options.wireTiming && baudRate > 0
            ? std::chrono::microseconds(static_cast<long long>(frame.size()) *
                                        BitsPerCharacter(stopBits) * 1000000 / baudRate)
            : std::chrono::microseconds(0);
    // The adapter holds what it receives for its latency before passing it on.
    std::this_thread::sleep_for(requestOnLine + milliseconds(response.delayMs + latencyMs));
    // Stray bytes are added only on this path; the gateway passes on the bridge's own answer.
    const std::vector<std::uint8_t> line =
        lineFaults.Around(bridge.CurrentFault(), response.answer);
    SendAnswer(line, baudRate, stopBits);
    Log("->", line, FaultName(bridge.CurrentFault()));
}

// Takes a request without CRC, which must hold at least its station byte, and returns the answer
// with the time it is due. Nothing sleeps here: Run asks for the next due time and shortens its
// poll. The adapter's latency and stray bytes play no part on this path.
GatewayEndpoint::Reply SimServer::ServeThroughGateway(const std::vector<std::uint8_t>& request) {
    const Clock::time_point start = Clock::now();
    std::vector<std::uint8_t> frame = request;
    // A gateway set to one device puts that device's station on every request.
    if (options.gatewayAnyUnit && !frame.empty() && frame[0] != kBroadcastStation) {
        frame[0] = static_cast<std::uint8_t>(bridge.Station());
    }
    AppendCrc(frame);
    const LineConfig line = *LineConfigOf(options.gatewayLine);
    // Unplugged, the gateway has no bridge on its serial line.
    const BridgeResponse response = endpoint.IsPlugged()
                                        ? bridge.Handle(frame, line.baudRate, line.stopBits)
                                        : BridgeResponse{{}, 0, false, "unplugged"};
    ++requestsReceived;
    Log("<-", frame, response.answer.empty() ? response.note : "through the gateway");
    if (response.registersChanged) {
        SaveIfKept();
    }
    // The bridge has already applied a broadcast write by now; no answer and no timeout exception
    // follows.
    if (request[0] == kBroadcastStation) {
        return {std::nullopt, start};
    }
    const std::vector<std::uint8_t>& answer = response.answer;
    // The gateway passes on only a whole answer from the station it asked, with a sound CRC.
    const bool valid = answer.size() >= 5 && answer[0] == frame[0] &&
                       ModbusCrc16(answer.data(), answer.size()) == 0;
    if (valid) {
        Clock::time_point due = start;
        if (options.wireTiming) {
            const int bits = BitsPerCharacter(line.stopBits);
            // Request and answer both take their time on the line: 8 + 7 bytes for reading one
            // register, at 10 bits each and 9600 baud, make 15625 microseconds, with the bridge's
            // own delay on top.
            due += std::chrono::microseconds(static_cast<long long>(frame.size() + answer.size()) *
                                             bits * 1000000 / line.baudRate) +
                   milliseconds(response.delayMs);
        }
        Log("->", answer, "through the gateway");
        std::vector<std::uint8_t> passed(answer.begin(), answer.end() - 2);
        // Puts back the unit id the client used, which may have been replaced by the bridge's
        // station above.
        passed[0] = request[0];
        return {passed, due};
    }
    const std::vector<std::uint8_t> noAnswer = {
        request[0], static_cast<std::uint8_t>(request.size() > 1 ? request[1] | 0x80 : 0x80),
        kGatewayNoAnswer};
    Log("->", noAnswer, "the gateway: no answer from the station");
    // The exception comes due only when the gateway's timeout has run out, as if it had waited for
    // the station.
    return {noAnswer, start + milliseconds(options.gatewayTimeoutMs)};
}

// 8N1 takes 10 bits, 8E1 and two stop bits take 11. The parity comes from the bridge's own setting
// because a pseudo-terminal carries none; a setting with no known configuration counts as no
// parity.
int SimServer::BitsPerCharacter(int stopBits) const {
    // 8 data bits, a start bit, and a parity bit or a second stop bit on the lines that have one.
    const std::optional<LineConfig> line = LineConfigOf(bridge.LineIndex());
    const bool parity = line && line->parity == Parity::Even;
    return stopBits == 2 || parity ? 11 : 10;
}

void SimServer::SendAnswer(const std::vector<std::uint8_t>& answer, int baudRate, int stopBits) {
    const int bitsPerCharacter = BitsPerCharacter(stopBits);
    std::size_t sent = 0;
    Clock::time_point lastProgress = Clock::now();
    while (sent < answer.size() && endpoint.IsPlugged()) {
        // Small pieces spread the answer over time as a real line would: 8 bytes of 10 bits at
        // 9600 baud take about 8.3 ms. Without wire timing it goes out in one write if the buffer
        // has room.
        const std::size_t chunk =
            options.wireTiming ? std::min(kWireChunk, answer.size() - sent) : answer.size() - sent;
        const ssize_t n = ::write(endpoint.Master(), answer.data() + sent, chunk);
        if (n > 0) {
            // The write may take fewer bytes than offered, so both the position and the pause
            // follow what was accepted.
            sent += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            if (options.wireTiming && baudRate > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<long long>(n) * bitsPerCharacter * 1000000 / baudRate));
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        if (Clock::now() - lastProgress > kWriteStallLimit) {
            return;  // nobody reads the line
        }
        // The buffer is full: wait for room, but at most 50 ms, so the stall limit above is tested
        // again.
        pollfd entry{endpoint.Master(), POLLOUT, 0};
        ::poll(&entry, 1, 50);
    }
}

// Returns false only for quit. A wrong command prints an error and the run goes on, and replies
// are flushed so a script can wait for them.
bool SimServer::RunCommand(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty()) {
        return true;
    }
    if (command == "quit") {
        return false;
    }
    if (command == "fault") {
        std::string kind;
        words >> kind;
        std::string where;
        words >> where;
        // "fault junk before" reads as junk-before, "fault noise both" as noise.
        if ((kind == "junk" || kind == "noise") &&
            (where == "before" || where == "after" || where == "both")) {
            // "fault noise after" becomes noise-after. Clearing `where` marks the word as used;
            // one left over, as in "fault silent now", makes the command an error.
            kind = where == "both" ? kind : kind + "-" + where;
            where.clear();
        }
        const std::optional<Fault> fault = FaultNamed(kind);
        if (!fault || !where.empty()) {
            out << "error: unknown fault '" << kind << "'; kinds: " << FaultNames()
                << " (junk or noise before, after or both)" << std::endl;
            return true;
        }
        bridge.SetFault(*fault);
        out << "ok" << std::endl;
        return true;
    }
    if (command == "set") {
        std::string regText;
        std::string valueText;
        words >> regText >> valueText;
        long reg = 0;
        long value = 0;
        // The ranges are checked while the values are still long, before the casts could cut them
        // down. Hex works too: "set 0x10 0xFF" puts 255 in register 16.
        if (!ParseNumber(regText, reg) || !ParseNumber(valueText, value) || reg < 0 ||
            reg >= kSlaveRegisterCount || value < 0 || value > 0xFFFF) {
            out << "error: usage: set REGISTER VALUE (register 0 to 107, value 0 to 65535)"
                << std::endl;
            return true;
        }
        bridge.SetRegister(static_cast<int>(reg), static_cast<std::uint16_t>(value));
        SaveIfKept();
        out << "ok" << std::endl;
        return true;
    }
    if (command == "latency") {
        std::string text;
        words >> text;
        long value = 0;
        if (!ParseNumber(text, value) || value < 0 || value > 255) {
            out << "error: usage: latency MILLISECONDS (0 to 255)" << std::endl;
            return true;
        }
        latencyMs = static_cast<int>(value);
        out << "ok" << std::endl;
        return true;
    }
    if (command == "requests") {
        out << "requests " << requestsReceived << std::endl;
        return true;
    }
    if (command == "unplug") {
        endpoint.Unplug();
        // Half a request from the old port must not be joined to the first bytes that arrive on
        // the next one.
        pending.clear();
        out << "ok" << std::endl;
        return true;
    }
    if (command == "plug") {
        std::string error;
        // On a port still plugged in this closes the old one first. The path may differ each time,
        // so it is printed again; the links follow by themselves.
        if (!endpoint.Plug(error)) {
            out << "error: " << error << std::endl;
            return true;
        }
        out << "ready " << endpoint.SlavePath() << std::endl;
        return true;
    }
    out << "error: unknown command '" << command
        << "'; commands: fault KIND, set REGISTER VALUE, latency MS, requests, unplug, plug, quit"
        << std::endl;
    return true;
}

// Writes the whole register block, not just the change. A failure is only reported, and the next
// change tries again.
void SimServer::SaveIfKept() {
    if (options.stateFile.empty()) {
        return;
    }
    std::string error;
    if (!SaveState(options.stateFile, bridge.Registers(), error)) {
        err << "quillon-sim: " << error << '\n';
    }
}

void SimServer::Log(const char* direction, const std::vector<std::uint8_t>& bytes,
                    const char* note) {
    if (!options.log) {
        return;
    }
    // Time since the server was created, from a steady clock, so setting the system time does not
    // disturb the log.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", seconds);
    err << stamp << direction << ' ' << Hex(bytes);
    // An empty note leaves out the brackets; it must not be null, because its first character is
    // read.
    if (note[0] != '\0') {
        err << "  (" << note << ')';
    }
    err << std::endl;
}
