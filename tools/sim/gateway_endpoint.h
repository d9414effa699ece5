#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The simulator's Modbus TCP gateway, on the loopback interface only: it takes MBAP frames from
// its clients and hands each request (unit id and PDU) to the serial side, one at a time and the
// clients in turn, and sends back what the serial side answers under the request's transaction
// id once it is due. Nothing here waits: the serial side says when an answer is ready, and the
// caller's loop serves the pseudo-terminal meanwhile.
class GatewayEndpoint {
  public:
    using Clock = std::chrono::steady_clock;
    // What the serial side makes of a request: the unit id and PDU of the answer (none for no
    // answer) and when it is ready to be sent.
    struct Reply {
        std::optional<std::vector<std::uint8_t>> answer;
        Clock::time_point due;
    };
    using Serve = std::function<Reply(const std::vector<std::uint8_t>& request)>;

    GatewayEndpoint() = default;
    ~GatewayEndpoint();
    GatewayEndpoint(const GatewayEndpoint&) = delete;
    GatewayEndpoint& operator=(const GatewayEndpoint&) = delete;

    // Listens on 127.0.0.1:port (0: a free port); a client silent for `idleSeconds` is dropped.
    // False with `error` on failure.
    bool Listen(int port, int idleSeconds, std::string& error);
    bool IsListening() const { return listener >= 0; }
    // "modbus-tcp://127.0.0.1:PORT".
    std::string Url() const;

    // Adds what to wait for: new connections and the clients' requests (a client with many
    // requests queued is not read until they are served).
    void AddPollEntries(std::vector<pollfd>& entries) const;
    // Takes in what `entries` (from `first` on, as AddPollEntries put them) say is ready, then
    // serves what is due.
    void Handle(const std::vector<pollfd>& entries, std::size_t first, const Serve& serve);
    // Sends the answer that is due, starts the next client's request and drops idle clients.
    void Pump(const Serve& serve);
    // When Pump has something to do next, if anything.
    std::optional<Clock::time_point> NextDue() const;

  private:
    struct Request {
        std::uint8_t id[2];
        std::vector<std::uint8_t> pdu;
    };
    struct Client {
        int socket = -1;
        std::vector<std::uint8_t> received;
        std::deque<Request> queue;
        Clock::time_point lastHeard;
    };
    struct InFlight {
        int socket;
        std::uint8_t id[2];
        std::optional<std::vector<std::uint8_t>> answer;
        Clock::time_point due;
    };
    // Takes the whole frames a client sent into its queue; false when it is to be dropped.
    bool TakeFrames(Client& client);
    void Accept();
    void Drop(int socket);
    bool Busy(const Client& client) const;

    int listener = -1;
    int port = 0;
    Clock::duration idleLimit{};
    std::vector<Client> clients;
    std::optional<InFlight> inFlight;
    std::size_t nextClient = 0;
};
