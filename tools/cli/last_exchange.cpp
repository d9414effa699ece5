/*
 * Keeps the latest exchange record under one mutex shared by every thread: a new watch clears it
 * before installing the observer that overwrites it, and LastExchange returns a copy.
 */
#include "tools/cli/last_exchange.h"

#include <mutex>

namespace {

std::mutex lastMutex;
std::optional<ExchangeRecord> last;

}  // namespace

ExchangeWatch::ExchangeWatch() {
    {
        const std::lock_guard lock(lastMutex);
        last.reset();
    }
    SetExchangeObserver([](const ExchangeRecord& record) {
        const std::lock_guard lock(lastMutex);
        last = record;
    });
}

ExchangeWatch::~ExchangeWatch() {
    SetExchangeObserver({});
}

std::optional<ExchangeRecord> LastExchange() {
    const std::lock_guard lock(lastMutex);
    return last;
}
