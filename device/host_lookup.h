#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

// The addresses of a host, freed with the list.
using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

struct HostLookup {
    enum class Outcome { Found, Unknown, TimedOut };
    Outcome outcome = Outcome::TimedOut;
    AddressList addresses{nullptr, &freeaddrinfo};
    std::string reason;  // the resolver's words when the name is unknown
};

// The TCP addresses of host:port, in the resolver's order. A numeric address is taken at once; a
// name is looked up in the background and given up at the deadline, since the resolver itself
// has no time limit of its own that a caller can set.
HostLookup LookUpHost(const std::string& host, const std::string& port,
                      std::chrono::steady_clock::time_point deadline);
