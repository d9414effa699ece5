#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "device/exchange_observer.h"

// Watches every exchange of one command, from any of its threads: prints each one for --trace,
// and hands them to a collector.
class ExchangeWatch {
  public:
    ExchangeWatch();
    ~ExchangeWatch();
    ExchangeWatch(const ExchangeWatch&) = delete;
    ExchangeWatch& operator=(const ExchangeWatch&) = delete;
};

// Prints each exchange decoded, one a line, to `out` (none: stops), under `outLock`: the lock of
// every writer of that stream.
void TraceExchangesTo(std::ostream* out, std::shared_ptr<std::mutex> outLock = {});

// Collects the decoded lines of the exchanges made while it lives (one collector at a time).
class ExchangeCollector {
  public:
    ExchangeCollector();
    ~ExchangeCollector();
    ExchangeCollector(const ExchangeCollector&) = delete;
    ExchangeCollector& operator=(const ExchangeCollector&) = delete;
    std::string Lines() const;
};
