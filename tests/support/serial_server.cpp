/*
 * Puts a server on a loopback port for a test to connect to, either a real ser2net child process
 * or a thread that plays a server inside the test. For ser2net, one section of the example
 * configuration is rewritten with the test's port, device and certificates and saved in the
 * object's own folder, and the constructor returns only once the kernel's socket table shows the
 * port listening. The helpers that return a thread take just the descriptor number from a
 * LoopbackListener, so the listener has to outlive the thread, and the caller joins it.
 */
#include "tests/support/serial_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "device/device_snapshot.h"
#include "device/serial_connection.h"
#include "tests/support/wait_for.h"

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The probe
// socket is closed again so that the server started next can bind the same number.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

namespace {

// How many of the kernel's TCP sockets on this loopback port are in this state ("0A" listening,
// "01" established), from lines such as "0: 0100007F:0FA1 00000000:0000 0A ...".
int LoopbackSocketsInState(int port, const std::string& wanted) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char address[32];
    std::snprintf(address, sizeof address, "0100007F:%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        count += local == address && state == wanted ? 1 : 0;
    }
    return count;
}

}  // namespace

bool ListensOnLoopback(int port) {
    return LoopbackSocketsInState(port, "0A") > 0;
}

// Both ends of a loopback connection are in the table, but the client's end has its own port as
// the local one, so a connection counts once.
int ConnectionsToLoopback(int port) {
    return LoopbackSocketsInState(port, "01");
}

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // Goes on behind the inserted text, so a replacement that contains `from` is not replaced
        // again without end. `from` must not be empty, as it would then match at each step.
        at += to.size();
    }
}

// The connection of this kind from the example configuration the package installs, on this
// loopback port, device and line settings: every test through ser2net runs the example.
std::string ExampleConnection(SerialServer::Kind kind, int port, const std::string& device,
                              const std::string& line, const std::string& certificate,
                              const std::string& key, const std::string& authFolder) {
    std::ifstream file(std::string(QUILLON_SOURCE_DIR) + "/docs/examples/ser2net.yaml");
    std::stringstream text;
    text << file.rdbuf();
    const std::string example = text.str();
    // The search result below is dereferenced as it is, so a new Kind needs its row here. The line
    // break at the end of each name keeps `bus1-raw` from matching `bus1-raw-tls`.
    const struct {
        SerialServer::Kind kind;
        const char* name;
        const char* address;
    } kinds[] = {
        {SerialServer::Kind::Raw, "connection: &bus1-raw\n", "127.0.0.1,4001"},
        {SerialServer::Kind::Rfc2217, "connection: &bus1-rfc2217\n", "127.0.0.1,4002"},
        {SerialServer::Kind::RawTls, "connection: &bus1-raw-tls\n", "10.0.0.5,4003"},
        {SerialServer::Kind::Rfc2217Tls, "connection: &bus1-rfc2217-tls\n", "10.0.0.5,4004"},
    };
    const auto* chosen = std::find_if(std::begin(kinds), std::end(kinds),
                                      [kind](const auto& k) { return k.kind == kind; });
    const std::string name = chosen->name;
    const std::size_t start = example.find(name);
    // An example file that cannot be read leaves the text empty and ends up here too.
    if (start == std::string::npos) {
        throw std::runtime_error("docs/examples/ser2net.yaml lacks " + name);
    }
    const std::size_t end = example.find("\nconnection:", start);
    std::string connection = example.substr(start, end == std::string::npos ? end : end - start);
    // A text that does not occur is passed over silently, so these literals have to match the
    // example file exactly; otherwise the example's own value stays in the configuration.
    ReplaceAll(connection, chosen->address, "127.0.0.1," + std::to_string(port));
    ReplaceAll(connection, "/etc/ser2net/bus1.crt", certificate);
    ReplaceAll(connection, "/etc/ser2net/bus1.key", key);
    ReplaceAll(connection, "/etc/ser2net/auth", authFolder);
    ReplaceAll(connection, "/dev/ttyUSB0", device);
    ReplaceAll(connection, "9600n81", line);
    return "%YAML 1.1\n---\n" + connection;
}

// Lets in the client whose certificate this is, as ser2net's administrator does: the certificate
// in AUTH/NAME/allowed_certs/, under the name `openssl rehash` gives it.
void AllowClient(const std::filesystem::path& authFolder, const std::string& pem) {
    // The BIO reads straight from `pem`'s memory; the parsed certificate does not depend on it, so
    // the BIO can go at once.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr) {
        throw std::runtime_error("the allowed client's certificate is no PEM certificate");
    }
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    char hashed[16];
    // Eight hex digits, `.0` and the closing zero take 11 of the 16 bytes. The `.0` numbers
    // certificates with the same subject hash, so a second one for this name and hash would
    // overwrite the first.
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(certificate));
    X509_free(certificate);
    const std::filesystem::path allowed = authFolder / name / "allowed_certs";
    std::filesystem::create_directories(allowed);
    std::ofstream(allowed / hashed) << pem;
}

}  // namespace

SerialServer::SerialServer(const std::string& device, Kind serverKind, const std::string& line,
                           const std::string& certificate, const std::string& key,
                           const std::string& allowedClient)
    : kind(serverKind), port(FreeLoopbackPort()) {
    const std::string config = (folder.Path() / "ser2net.yaml").string();
    const std::filesystem::path auth = folder.Path() / "auth";
    if (!allowedClient.empty()) {
        AllowClient(auth, allowedClient);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts.
    std::ofstream(config) << ExampleConnection(kind, port, device, line, certificate, key,
                                               auth.string());
    pid = fork();
    if (pid == 0) {
        // Ends ser2net even when the test dies without running the destructor.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its start-up notes (no mDNS in a test machine) are no test's business.
        freopen("/dev/null", "w", stderr);
        // `-n` keeps ser2net in the foreground, so that `pid` stays the server itself for waitpid
        // and kill.
        execlp("ser2net", "ser2net", "-n", "-c", config.c_str(), "-P",
               (folder.Path() / "ser2net.pid").c_str(), static_cast<char*>(nullptr));
        // Reached only when ser2net could not be executed. _exit skips the exit handlers and
        // stream buffers copied from the test process.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ListensOnLoopback(port)) {
        int status = 0;
        // A child that has ended will not listen any more, so a missing program is reported at
        // once instead of after 10 s.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("ser2net ended at start; is it installed?");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("ser2net does not listen");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits for the end after the signal, so ser2net is gone before `folder`, destroyed after this
// body, removes its configuration.
SerialServer::~SerialServer() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

std::string SerialServer::Url() const {
    const char* scheme = kind == Kind::Rfc2217      ? "rfc2217://"
                         : kind == Kind::RawTls     ? "tcp+tls://"
                         : kind == Kind::Rfc2217Tls ? "rfc2217+tls://"
                                                    : "tcp://";
    return scheme + ("127.0.0.1:" + std::to_string(port));
}

namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
    // Close-on-exec keeps programs started by the test from inheriting the listener and holding
    // its port open after the destructor.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on the loopback address");
    }
    port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd);
}

int ConnectToLoopback(int port) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect on the loopback address");
    }
    return client;
}

int LoopbackListener::Connect() const {
    return ConnectToLoopback(port);
}

std::string LoopbackListener::Address() const {
    return "127.0.0.1:" + std::to_string(port);
}

std::thread ReplyAndHangUp(const LoopbackListener& listener, std::size_t requestBytes,
                           std::vector<std::uint8_t> reply) {
    return std::thread([fd = listener.fd, requestBytes, reply = std::move(reply)] {
        // accept has no time limit here, so the thread ends only after a client has connected.
        const int client = ::accept(fd, nullptr, nullptr);
        // MSG_WAITALL gathers a request that arrives in pieces, until `requestBytes` are there or
        // the client stops sending. Closing with request bytes unread could reset the connection
        // and lose the reply.
        std::vector<std::uint8_t> request(requestBytes);
        ::recv(client, request.data(), request.size(), MSG_WAITALL);
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    });
}

namespace {

// The bytes a hostile server sends next, or none to send nothing now.
std::vector<std::uint8_t> HostileBytes(Hostility hostility, bool first) {
    // `first` matters to two kinds only: the subnegotiation is opened once, and the banner is sent
    // once.
    switch (hostility) {
        case Hostility::EndlessData:
            return std::vector<std::uint8_t>(4096, 0x55);
        case Hostility::TelnetFlood: {
            std::vector<std::uint8_t> nops;
            for (int i = 0; i < 2048; ++i) {
                nops.insert(nops.end(), {0xFF, 0xF1});
            }
            return nops;
        }
        case Hostility::EndlessSubnegotiation: {
            // The filler holds no 0xFF, the byte that begins a Telnet command, so nothing in it
            // can close the subnegotiation.
            std::vector<std::uint8_t> bytes(4096, 0x07);
            if (first) {
                bytes.insert(bytes.begin(), {0xFF, 0xFA, 44});
            }
            return bytes;
        }
        case Hostility::NegotiationStorm: {
            std::vector<std::uint8_t> storm;
            // Nine bytes an option, 2304 in all: WILL, DO, then WONT, which takes the offer back
            // in the same round.
            for (int option = 0; option < 256; ++option) {
                const auto o = static_cast<std::uint8_t>(option);
                storm.insert(storm.end(), {0xFF, 0xFB, o, 0xFF, 0xFD, o, 0xFF, 0xFC, o});
            }
            return storm;
        }
        case Hostility::HugeBanner:
            return first ? std::vector<std::uint8_t>(10 * 1024 * 1024, 'x')
                         : std::vector<std::uint8_t>();
        case Hostility::Drip:
            return {0x01};
        case Hostility::Echo:
            return {};
    }
    return {};
}

// Serves one client until it leaves or the time is up.
void ServeOneHostile(int client, Hostility hostility, std::chrono::steady_clock::time_point end) {
    // Made once: a flood allocates nothing while it lasts, so that this process's memory stays
    // what it was when the command under test was started from it.
    const std::vector<std::uint8_t> opening = HostileBytes(hostility, true);
    const std::vector<std::uint8_t> again = HostileBytes(hostility, false);
    const std::vector<std::uint8_t>* pending = &opening;
    std::size_t sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        // After the opening, the repeat buffer is sent over and over. An empty one is at its end
        // at once, and POLLOUT is then not asked for below: a socket with room would make poll
        // return immediately and the loop spin.
        if (sent == pending->size()) {
            pending = &again;
            sent = 0;
        }
        pollfd entry{client, static_cast<short>(POLLIN | (sent < pending->size() ? POLLOUT : 0)),
                     0};
        const int timeout = hostility == Hostility::Drip ? 20 : 50;
        if (::poll(&entry, 1, timeout) < 0) {
            return;
        }
        // Input is read for every kind, not just Echo, because a result of 0 is how the client's
        // leaving shows.
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            std::uint8_t in[4096];
            const ssize_t n = ::recv(client, in, sizeof in, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return;  // the client has gone
            }
            if (n > 0 && hostility == Hostility::Echo) {
                ::send(client, in, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
        if ((entry.revents & POLLOUT) != 0 && sent < pending->size()) {
            const ssize_t n = ::send(client, pending->data() + sent, pending->size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
            // A full socket may take only a part: with 1000 of 4096 bytes taken, the next round
            // sends the other 3096 from offset 1000, so commands of several bytes stay whole in
            // the stream.
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
}

}  // namespace

BusyServer::BusyServer(std::chrono::milliseconds after) {
    // Started in the body, when `listener` and `serving` are already built. Clients are served one
    // at a time: with `after` at 200 ms, the second of two that come together hears its answer
    // after about 400 ms.
    server = std::thread([this, after] {
        while (serving) {
            pollfd waiting{listener.fd, POLLIN, 0};
            // The 50 ms limit makes the loop look at `serving` again even when no client comes.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(listener.fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            std::this_thread::sleep_for(after);  // the server's own pace
            const char said[] = "Port already in use\r\n";
            ::send(client, said, sizeof said - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    });
}

BusyServer::~BusyServer() {
    // The flag has to fall before the join, or the loop would not end, and the join has to come
    // before the members go, as the thread still uses `listener`.
    serving = false;
    server.join();
}

std::thread ServeHostile(const LoopbackListener& listener, Hostility hostility,
                         std::chrono::milliseconds limit) {
    return std::thread([fd = listener.fd, hostility, limit] {
        // The limit covers the wait for a client too: with 8 s and a client after 3 s, 5 s are
        // left for serving.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            ServeOneHostile(client, hostility, end);
            ::close(client);
            return;
        }
    });
}

bool WaitUntilRefusedAsBusy(const std::filesystem::path& url) {
    return WaitFor([&] {
        // New objects for each try, so that the failure judged belongs to this read.
        DeviceSnapshot snapshot;
        DeviceFailure failure;
        snapshot.ReadDevice(url, 0, 1, &failure);
        return failure.PortBusy();
    });
}

bool WaitUntilPortFree(const std::filesystem::path& path) {
    return WaitFor([&] {
        XCRSDeviceConnection connection;
        connection.SetDevicePath(path);
        return connection.Open(0);
    });
}
