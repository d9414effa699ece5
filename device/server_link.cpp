#include "device/server_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "device/host_lookup.h"

namespace {

using Clock = ServerLink::Clock;

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Waits for one event on the socket until the deadline; false when the time is over.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// How much of a refusing server's words are kept: one line.
constexpr std::size_t kRefusalBytes = 200;

// The most line data kept unread: well beyond the longest answer (221 bytes).
constexpr std::size_t kMaxLineData = 4096;
// How many pieces a purge takes in at the most.
constexpr int kPurgePieces = 16;

// A send blocks only when the network is congested; a request is small, so this is generous.
constexpr std::chrono::milliseconds kSendTime{1000};

}  // namespace

ServerLink::~ServerLink() {
    Close();
}

void ServerLink::Close() {
    telnet.reset();
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    lineData.clear();
}

PortOpenError ServerLink::Open(int portConfig) {
    const std::optional<LineConfig> line = LineConfigOf(portConfig);
    if (!line) {
        openErrno = EINVAL;
        return PortOpenError::InvalidLineSettings;
    }
    Close();
    closedByPeer = false;
    sendFailed = false;
    openErrno = 0;
    openDetail.clear();
    const Clock::time_point deadline = Clock::now() + kOpenTime;
    PortOpenError error = Connect(deadline);
    if (error == PortOpenError::None) {
        error = address.protocol == ServerProtocol::Rfc2217 ? Negotiate(*line, deadline)
                                                            : AwaitRefusal(deadline);
    }
    if (error != PortOpenError::None) {
        Close();
    }
    return error;
}

PortOpenError ServerLink::Connect(Clock::time_point deadline) {
    const HostLookup lookup = LookUpHost(address.host, address.port, deadline);
    if (lookup.outcome == HostLookup::Outcome::Unknown) {
        openDetail = lookup.reason;
        return PortOpenError::UnknownHost;
    }
    if (lookup.outcome == HostLookup::Outcome::TimedOut) {
        return PortOpenError::ConnectTimedOut;
    }
    // Each address in turn ("localhost" may be ::1 and 127.0.0.1); the last one's failure is
    // the one reported.
    PortOpenError error = PortOpenError::ConnectTimedOut;
    for (const addrinfo* entry = lookup.addresses.get(); entry != nullptr; entry = entry->ai_next) {
        const Clock::time_point start = Clock::now();
        socket = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          entry->ai_protocol);
        if (socket < 0) {
            openErrno = errno;
            error = PortOpenError::OtherError;
            continue;
        }
        // Requests are a few bytes that must leave at once.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int result = ::connect(socket, entry->ai_addr, entry->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            if (!WaitFor(socket, POLLOUT, deadline)) {
                Close();
                return PortOpenError::ConnectTimedOut;
            }
            socklen_t length = sizeof result;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
                result = errno;
            }
            errno = result;
        }
        if (result == 0) {
            roundTrip = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start);
            return PortOpenError::None;
        }
        openErrno = errno;
        error =
            errno == ECONNREFUSED ? PortOpenError::ConnectionRefused : PortOpenError::OtherError;
        Close();
        if (Clock::now() >= deadline) {
            return PortOpenError::ConnectTimedOut;
        }
    }
    return error;
}

void ServerLink::SendToServer(const std::uint8_t* bytes, std::size_t count) {
    const Clock::time_point deadline = Clock::now() + kSendTime;
    while (count > 0 && !sendFailed) {
        // No SIGPIPE from a connection the server has closed: the write fails instead.
        const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            sendFailed = !WaitFor(socket, POLLOUT, deadline);
        } else {
            sendFailed = true;
        }
    }
}

PortOpenError ServerLink::Negotiate(const LineConfig& line, Clock::time_point deadline) {
    telnet = std::make_unique<ComPortTelnet>(
        [this](const std::uint8_t* bytes, std::size_t count) { SendToServer(bytes, count); });
    telnet->Start();
    telnet->SetLine(line);
    while (telnet->Option() != ComPortTelnet::ComPortOption::Refused &&
           telnet->LineSettingsConfirmed() < ComPortTelnet::kLineSettings) {
        if (!Receive(deadline)) {
            if (closedByPeer) {
                return HungUpDuringOpen();
            }
            // A server that took the option but confirms nothing has still been told the line.
            return telnet->Option() == ComPortTelnet::ComPortOption::Accepted
                       ? PortOpenError::None
                       : PortOpenError::NoComPortAnswer;
        }
    }
    if (telnet->Option() == ComPortTelnet::ComPortOption::Refused) {
        return PortOpenError::NoComPortControl;
    }
    // Whatever the line carried before it was set belongs to no request.
    lineData.clear();
    return PortOpenError::None;
}

PortOpenError ServerLink::AwaitRefusal(Clock::time_point deadline) {
    // The refusal leaves the server as it accepts, so it arrives about one round trip after the
    // connection was made; what a quiet line has not sent by then is no refusal.
    const Clock::time_point until =
        std::min(deadline, Clock::now() + 2 * roundTrip + std::chrono::milliseconds(2));
    while (lineData.size() < kRefusalBytes && Receive(until)) {
    }
    if (closedByPeer) {
        return HungUpDuringOpen();
    }
    // A Telnet server greets with its option negotiation at once: IAC WILL, WONT, DO or DONT.
    if (lineData.size() >= 2 && lineData[0] == 0xFF && lineData[1] >= 0xFB) {
        return PortOpenError::TelnetOnRawPort;
    }
    return PortOpenError::None;
}

PortOpenError ServerLink::HungUpDuringOpen() {
    // ser2net: "Port already in use", "Port's device already in use", "Device open failure".
    std::string said;
    for (std::size_t i = 0; i < std::min(lineData.size(), kRefusalBytes); ++i) {
        const auto c = static_cast<char>(lineData[i]);
        if (c == '\r' || c == '\n') {
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            said.push_back(c);
        }
    }
    std::string lower = said;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    openDetail = said;
    if (lower.find("in use") != std::string::npos ||
        lower.find("open failure") != std::string::npos) {
        return PortOpenError::ServerBusy;
    }
    return PortOpenError::ClosedByServer;
}

bool ServerLink::Receive(Clock::time_point deadline) {
    if (socket < 0 || closedByPeer) {
        return false;
    }
    if (!WaitFor(socket, POLLIN, deadline)) {
        return false;
    }
    // A server that keeps sending is never waited past the deadline, whatever it sends.
    return ReceivePiece() && Clock::now() < deadline;
}

bool ServerLink::ReceivePiece() {
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    // Acknowledge at once: a server that sends an answer in pieces without TCP_NODELAY holds each
    // piece back until the previous one is acknowledged, and a delayed acknowledgement would add
    // up to 40 ms to every answer. Linux clears this after a while, so it is set on every read.
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    if (n > 0) {
        if (telnet) {
            telnet->Receive(buffer, static_cast<std::size_t>(n), lineData);
        } else {
            lineData.insert(lineData.end(), buffer, buffer + n);
        }
        // No answer is longer than this: what lies beyond it is dropped, so memory stays flat
        // whatever the server sends.
        if (lineData.size() > kMaxLineData) {
            lineData.resize(kMaxLineData);
        }
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // An orderly end, or a reset: either way the server has gone.
    closedByPeer = true;
    return false;
}

void ServerLink::Purge() {
    if (telnet) {
        telnet->Purge();
    }
    // What has already arrived, as far as a few answers' worth: a server that keeps sending
    // would otherwise hold the purge for ever.
    for (int piece = 0; piece < kPurgePieces && socket >= 0 && !closedByPeer &&
                        WaitFor(socket, POLLIN, Clock::now()) && ReceivePiece();
         ++piece) {
    }
    lineData.clear();
}

bool ServerLink::Write(const std::uint8_t* bytes, std::size_t count) {
    if (socket < 0 || closedByPeer) {
        return false;
    }
    if (telnet) {
        telnet->SendData(bytes, count);
    } else {
        SendToServer(bytes, count);
    }
    return !sendFailed;
}

int ServerLink::Read(std::uint8_t* bytes, int count, Clock::time_point deadline) {
    while (lineData.empty() && Receive(deadline)) {
    }
    const int taken = std::min(count, static_cast<int>(lineData.size()));
    std::copy_n(lineData.begin(), taken, bytes);
    lineData.erase(lineData.begin(), lineData.begin() + taken);
    return taken;
}
