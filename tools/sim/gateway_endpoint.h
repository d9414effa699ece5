#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The simulator's Modbus TCP gateway, on the loopback interface only: it takes MBAP frames from
// its clients and hands each request (unit id and PDU) to the serial side, one at a time, and
// sends back what the serial side answers under the request's transaction id.
class GatewayEndpoint {
  public:
    // Unit id and PDU of a request; the unit id and PDU of the answer, or none for no answer.
    using Serve = std::function<std::optional<std::vector<std::uint8_t>>(
        const std::vector<std::uint8_t>& request)>;

    GatewayEndpoint() = default;
    ~GatewayEndpoint();
    GatewayEndpoint(const GatewayEndpoint&) = delete;
    GatewayEndpoint& operator=(const GatewayEndpoint&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); false with `error` on failure.
    bool Listen(int port, std::string& error);
    bool IsListening() const { return listener >= 0; }
    // "modbus-tcp://127.0.0.1:PORT".
    std::string Url() const;

    // Adds what to wait for: new connections and the clients' requests.
    void AddPollEntries(std::vector<pollfd>& entries) const;
    // Takes in what `entries` (from `first` on, as AddPollEntries put them) say is ready.
    void Handle(const std::vector<pollfd>& entries, std::size_t first, const Serve& serve);

  private:
    struct Client {
        int socket = -1;
        std::vector<std::uint8_t> received;
    };
    // Serves the whole frames a client sent; false when the client is to be dropped.
    bool ServeFrames(Client& client, const Serve& serve);

    int listener = -1;
    int port = 0;
    std::vector<Client> clients;
};
