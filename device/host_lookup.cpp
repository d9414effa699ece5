/*
 * Turns a host and port into TCP addresses without holding the caller past a deadline. A numeric
 * address is settled on the calling thread; anything else goes to a detached thread, which hands
 * its result back through a shared state guarded by a mutex and a condition variable.
 */
#include "device/host_lookup.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    addrinfo* result = nullptr;

    ~PendingLookup() {
        if (result != nullptr) {
            freeaddrinfo(result);
        }
    }
};

addrinfo TcpHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    return hints;
}

HostLookup Found(addrinfo* result) {
    HostLookup lookup;
    lookup.outcome = HostLookup::Outcome::Found;
    lookup.addresses.reset(result);
    return lookup;
}

}  // namespace

HostLookup LookUpHost(const std::string& host, const std::string& port,
                      std::chrono::steady_clock::time_point deadline) {
    const addrinfo numeric = TcpHints(AI_NUMERICHOST);
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &result) == 0) {
        return Found(result);
    }
    // The lookup owns its state together with this call, so that one given up can still end
    // (and free what it found) after the caller has gone on.
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host, port] {
        const addrinfo hints = TcpHints(AI_ADDRCONFIG);
        addrinfo* found = nullptr;
        const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        // The lock is taken after getaddrinfo returns: held during the lookup, it would keep
        // wait_until from coming back at the deadline, since that must lock the mutex again first.
        const std::lock_guard lock(pending->mutex);
        pending->error = error;
        pending->result = found;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->finished; })) {
        // A default HostLookup says TimedOut.
        return {};
    }
    if (pending->error != 0) {
        HostLookup lookup;
        lookup.outcome = HostLookup::Outcome::Unknown;
        lookup.reason = gai_strerror(pending->error);
        return lookup;
    }
    HostLookup lookup = Found(pending->result);
    // The addresses now belong to the returned lookup; left here, they would be freed a second
    // time when the state is destroyed.
    pending->result = nullptr;
    return lookup;
}
