/*
 * Serves Modbus TCP clients on the loopback interface and feeds their requests one by one to a
 * serial side. The caller polls the entries from AddPollEntries and passes them to Handle, which
 * reads bytes, lets TakeFrames cut them into queued requests, accepts a newcomer and ends in Pump.
 * Pump sends the due answer and starts the next request; NextDue tells the caller how soon to call
 * again. All of it shares the client list and the single inFlight slot, without locking, so it
 * belongs on one thread.
 */
#include "tools/sim/gateway_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// As many clients as a small gateway serves; one more takes the place of the one idle longest.
constexpr std::size_t kMaxClients = 8;
// Transaction id, protocol id and length take two bytes each, and the unit id one.
constexpr std::size_t kHeaderBytes = 7;
// The length field counts the unit id and the PDU: 1 + 253.
constexpr std::uint16_t kMaxLength = 254;
// Requests a client may have waiting; what it sends beyond stays in the network until served.
constexpr std::size_t kMaxQueued = 4;

// High byte first: 0x01 0x02 gives 258. The caller makes sure that at + 1 is within the bytes.
std::uint16_t HeaderWord(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

GatewayEndpoint::~GatewayEndpoint() {
    for (const Client& client : clients) {
        ::close(client.socket);
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

bool GatewayEndpoint::Listen(int wantedPort, int idleSeconds, std::string& error) {
    idleLimit = std::chrono::seconds(idleSeconds);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a restarted simulator take the same port while old connections are still closing.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(wantedPort));
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = "the gateway cannot listen on 127.0.0.1:" + std::to_string(wantedPort) + ": " +
                std::strerror(errno);
        return false;
    }
    // For a wanted port of 0 the system chose one; getsockname has put it into address, and Url
    // needs it.
    port = ntohs(address.sin_port);
    return true;
}

std::string GatewayEndpoint::Url() const {
    return "modbus-tcp://127.0.0.1:" + std::to_string(port);
}

void GatewayEndpoint::AddPollEntries(std::vector<pollfd>& entries) const {
    // The listener goes first and the clients follow in list order; Handle finds them again by
    // that position, so the client list must not change in between.
    entries.push_back({listener, POLLIN, 0});
    for (const Client& client : clients) {
        const short events = client.queue.size() < kMaxQueued ? POLLIN : 0;
        entries.push_back({client.socket, events, 0});
    }
}

bool GatewayEndpoint::Busy(const Client& client) const {
    // A part of a frame is no work: a client that stops half way is idle.
    return !client.queue.empty() || (inFlight && inFlight->socket == client.socket);
}

// Erases from the client list, so references and indexes into it no longer hold afterwards.
void GatewayEndpoint::Drop(int socket) {
    ::close(socket);
    std::erase_if(clients, [socket](const Client& client) { return client.socket == socket; });
    if (inFlight && inFlight->socket == socket) {
        // The slot stays taken until the answer is due, as the serial line is still busy. Clearing
        // the number also keeps the answer from a later client that gets the same descriptor.
        inFlight->socket = -1;  // its answer, when due, goes nowhere
    }
}

void GatewayEndpoint::Handle(const std::vector<pollfd>& entries, std::size_t first,
                             const Serve& serve) {
    // Drops wait until the loop ends: erasing a client inside it would shift the rest against
    // their poll entries.
    std::vector<int> dropped;
    for (std::size_t i = 0; i < clients.size() && first + 1 + i < entries.size(); ++i) {
        Client& client = clients[i];
        if (entries[first + 1 + i].revents == 0) {
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t n = ::recv(client.socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // Zero means the client closed; an interrupted or empty read is no reason to drop it.
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                dropped.push_back(client.socket);
            }
            continue;
        }
        client.lastHeard = Clock::now();
        client.received.insert(client.received.end(), buffer, buffer + n);
        if (!TakeFrames(client)) {
            dropped.push_back(client.socket);
        }
    }
    for (const int socket : dropped) {
        Drop(socket);
    }
    // Accepting comes after the drops, so a place just freed can be used and no new client is
    // matched with an old entry.
    if ((entries[first].revents & POLLIN) != 0) {
        Accept();
    }
    Pump(serve);
}

void GatewayEndpoint::Accept() {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
        return;
    }
    if (clients.size() >= kMaxClients) {
        // The client idle longest makes room; when every one has work, the newcomer is refused.
        const auto idle = std::min_element(
            clients.begin(), clients.end(), [this](const Client& a, const Client& b) {
                // Clients without work sort before busy ones, and within each group the one heard
                // longest ago comes first. If the winner is busy, all are.
                return Busy(a) != Busy(b) ? !Busy(a) : a.lastHeard < b.lastHeard;
            });
        if (Busy(*idle)) {
            ::close(socket);
            return;
        }
        Drop(idle->socket);
    }
    const int on = 1;
    // Sends small answers at once instead of holding them to be joined with later data.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    clients.push_back({socket, {}, {}, Clock::now()});
}

bool GatewayEndpoint::TakeFrames(Client& client) {
    // Stops at a full queue and leaves the remaining bytes in received; Pump calls again once it
    // has taken a request out.
    while (client.received.size() >= kHeaderBytes && client.queue.size() < kMaxQueued) {
        const std::uint16_t length = HeaderWord(client.received, 4);
        // A gateway drops a client that sends what is not Modbus TCP.
        if (HeaderWord(client.received, 2) != 0 || length < 2 || length > kMaxLength) {
            return false;
        }
        // The length counts from byte 6 on: a length of 6 makes a frame of 12 bytes.
        const std::size_t frameBytes = 6 + static_cast<std::size_t>(length);
        if (client.received.size() < frameBytes) {
            return true;
        }
        // Keeps the transaction id for the answer; the pdu field starts with the unit id.
        Request request{{client.received[0], client.received[1]},
                        {client.received.begin() + 6, client.received.begin() + frameBytes}};
        client.received.erase(client.received.begin(),
                              client.received.begin() + static_cast<long>(frameBytes));
        client.queue.push_back(std::move(request));
    }
    return true;
}

void GatewayEndpoint::Pump(const Serve& serve) {
    const Clock::time_point now = Clock::now();
    if (inFlight && inFlight->due <= now) {
        const InFlight done = std::move(*inFlight);
        // Emptied before sending, so that a new request can start in this same call.
        inFlight.reset();
        if (done.socket >= 0 && done.answer) {
            const std::vector<std::uint8_t>& answer = *done.answer;
            std::vector<std::uint8_t> frame = {done.id[0],
                                               done.id[1],
                                               0,
                                               0,
                                               static_cast<std::uint8_t>(answer.size() >> 8),
                                               static_cast<std::uint8_t>(answer.size() & 0xFF)};
            frame.insert(frame.end(), answer.begin(), answer.end());
            // A client that is gone must not raise SIGPIPE, and a full socket must not block the
            // loop. After a partial send the stream would be cut inside a frame, so the client is
            // dropped.
            if (::send(done.socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                static_cast<ssize_t>(frame.size())) {
                Drop(done.socket);
            }
        }
    }
    for (std::size_t i = 0; i < clients.size();) {
        if (!Busy(clients[i]) && now - clients[i].lastHeard >= idleLimit) {
            Drop(clients[i].socket);
            // The next client has moved into this index, so it is not advanced.
            continue;
        }
        ++i;
    }
    if (inFlight || clients.empty()) {
        return;
    }
    // The serial line takes one request at a time, from each client in turn.
    for (std::size_t tried = 0; tried < clients.size(); ++tried) {
        // With nextClient 2 and three clients the order is 2, 0, 1. The remainder also brings the
        // index back into range after drops.
        Client& client = clients[(nextClient + tried) % clients.size()];
        if (client.queue.empty()) {
            continue;
        }
        nextClient = (nextClient + tried + 1) % clients.size();
        const Request request = std::move(client.queue.front());
        client.queue.pop_front();
        Reply reply = serve(request.pdu);
        inFlight = InFlight{
            client.socket, {request.id[0], request.id[1]}, std::move(reply.answer), reply.due};
        // The freed queue place may admit a frame already received, for which poll would report
        // nothing new. Drop invalidates client, hence the return right after.
        if (!TakeFrames(client)) {
            Drop(client.socket);
        }
        return;
    }
}

std::optional<GatewayEndpoint::Clock::time_point> GatewayEndpoint::NextDue() const {
    if (inFlight) {
        return inFlight->due;
    }
    for (const Client& client : clients) {
        if (!client.queue.empty()) {
            // A request waits and the line is free, so Pump can start it at once.
            return Clock::now();
        }
    }
    return std::nullopt;
}
