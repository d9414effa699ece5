#include "tools/sim/gateway_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// As many clients as a small gateway serves; one more is accepted and closed at once.
constexpr std::size_t kMaxClients = 8;
constexpr std::size_t kHeaderBytes = 7;
constexpr std::uint16_t kMaxLength = 254;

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

bool GatewayEndpoint::Listen(int wantedPort, std::string& error) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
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
    port = ntohs(address.sin_port);
    return true;
}

std::string GatewayEndpoint::Url() const {
    return "modbus-tcp://127.0.0.1:" + std::to_string(port);
}

void GatewayEndpoint::AddPollEntries(std::vector<pollfd>& entries) const {
    entries.push_back({listener, POLLIN, 0});
    for (const Client& client : clients) {
        entries.push_back({client.socket, POLLIN, 0});
    }
}

void GatewayEndpoint::Handle(const std::vector<pollfd>& entries, std::size_t first,
                             const Serve& serve) {
    std::vector<int> dropped;
    for (std::size_t i = 0; i < clients.size() && first + 1 + i < entries.size(); ++i) {
        Client& client = clients[i];
        if (entries[first + 1 + i].revents == 0) {
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t n = ::recv(client.socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                dropped.push_back(client.socket);
            }
            continue;
        }
        client.received.insert(client.received.end(), buffer, buffer + n);
        if (!ServeFrames(client, serve)) {
            dropped.push_back(client.socket);
        }
    }
    for (const int socket : dropped) {
        ::close(socket);
        std::erase_if(clients, [socket](const Client& client) { return client.socket == socket; });
    }
    if ((entries[first].revents & POLLIN) != 0) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0 && clients.size() >= kMaxClients) {
            ::close(socket);
        } else if (socket >= 0) {
            const int on = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            clients.push_back({socket, {}});
        }
    }
}

bool GatewayEndpoint::ServeFrames(Client& client, const Serve& serve) {
    while (client.received.size() >= kHeaderBytes) {
        const std::uint16_t length = HeaderWord(client.received, 4);
        // A gateway drops a client that sends what is not Modbus TCP.
        if (HeaderWord(client.received, 2) != 0 || length < 2 || length > kMaxLength) {
            return false;
        }
        const std::size_t frameBytes = 6 + static_cast<std::size_t>(length);
        if (client.received.size() < frameBytes) {
            return true;
        }
        const std::vector<std::uint8_t> request(client.received.begin() + 6,
                                                client.received.begin() + frameBytes);
        const std::uint8_t id[2] = {client.received[0], client.received[1]};
        client.received.erase(client.received.begin(),
                              client.received.begin() + static_cast<long>(frameBytes));
        const std::optional<std::vector<std::uint8_t>> answer = serve(request);
        if (!answer) {
            continue;
        }
        std::vector<std::uint8_t> frame = {id[0],
                                           id[1],
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(answer->size() >> 8),
                                           static_cast<std::uint8_t>(answer->size() & 0xFF)};
        frame.insert(frame.end(), answer->begin(), answer->end());
        if (::send(client.socket, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size())) {
            return false;
        }
    }
    return true;
}
