#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

// A free TCP port on the loopback address, as the kernel hands one out.
int FreeLoopbackPort();

// ser2net serving one serial device on a free loopback port, started with a configuration file
// written here and stopped by its process id.
class SerialServer {
  public:
    enum class Kind { Raw, Rfc2217, RawTls, Rfc2217Tls };

    // `line`: the server's own line settings, as ser2net writes them ("9600n81"); a TLS kind
    // presents `certificate` and `key` (PEM files) and lets in only the client whose certificate
    // is `allowedClient` (PEM text), known by its common name.
    SerialServer(const std::string& device, Kind kind, const std::string& line = "9600n81",
                 const std::string& certificate = {}, const std::string& key = {},
                 const std::string& allowedClient = {});
    ~SerialServer();
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    // "tcp://127.0.0.1:PORT", "rfc2217://127.0.0.1:PORT" or their TLS forms.
    std::string Url() const;
    int Port() const { return port; }

  private:
    TempFolder folder;
    Kind kind;
    int port = 0;
    pid_t pid = -1;
};

// Whether something listens on this loopback port, from the kernel's socket table.
bool ListensOnLoopback(int port);
// How many connections to this loopback port are open, seen from the server's side.
int ConnectionsToLoopback(int port);

// A client connection to a loopback port, as another program's; the caller closes it.
int ConnectToLoopback(int port);

// Waits until no program holds the serial device `path` (a server that had it has put it down);
// false when one still did after 10 s.
bool WaitUntilPortFree(const std::filesystem::path& path);

// Waits until a read through the server at `url` is turned away as busy, as it is once the
// server has given its port to another client; false when that did not happen within 10 s.
bool WaitUntilRefusedAsBusy(const std::filesystem::path& url);

// A listening socket on a free loopback port, for servers a test plays itself.
class LoopbackListener {
  public:
    // `backlog` 0 with one connection queued (Connect) leaves the next handshake unanswered.
    explicit LoopbackListener(int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // A client connection of its own, as another program's; the caller closes it.
    int Connect() const;
    // "127.0.0.1:PORT".
    std::string Address() const;

    int fd = -1;
    int port = 0;
};

// What a hostile server does to its client, from the moment it accepts.
enum class Hostility {
    EndlessData,            // line data, as fast as the client takes it
    TelnetFlood,            // Telnet commands (IAC NOP) without end
    EndlessSubnegotiation,  // IAC SB COM-PORT-OPTION, then bytes that never end it
    NegotiationStorm,       // WILL and DO for every option, over and over
    HugeBanner,             // 10 MB at once, then silence
    Echo,                   // every byte back
    Drip,                   // one byte every 20 ms
};

// Plays a serial device server whose port another client holds, as ser2net does: each client is
// told "Port already in use" `after` it was accepted (a loaded server, a small box), then hung up
// on, until the server is destroyed.
class BusyServer {
  public:
    explicit BusyServer(std::chrono::milliseconds after);
    ~BusyServer();
    BusyServer(const BusyServer&) = delete;
    BusyServer& operator=(const BusyServer&) = delete;

    // "tcp://127.0.0.1:PORT".
    std::string Url() const { return "tcp://" + listener.Address(); }

  private:
    LoopbackListener listener;
    std::atomic<bool> serving{true};
    std::thread server;
};

// Plays a hostile server to the first client on the listener until it leaves, for up to `limit`,
// then stops by itself.
std::thread ServeHostile(const LoopbackListener& listener, Hostility hostility,
                         std::chrono::milliseconds limit = std::chrono::seconds(8));

// Plays a server that takes one connection, reads a request of `requestBytes`, sends `reply`
// and hangs up.
std::thread ReplyAndHangUp(const LoopbackListener& listener, std::size_t requestBytes,
                           std::vector<std::uint8_t> reply);
