/*
 * Formats each exchange with a device once and hands the line to a trace stream, a collector, or
 * both. Lines arrive only while an ExchangeWatch exists, and tracing has to be switched on after
 * it is created, since its constructor clears the stream. One mutex guards the shared state.
 */
#include "tools/cli/exchange_watch.h"

#include <mutex>

#include "device/exchange_text.h"

namespace {

std::mutex watchMutex;
std::ostream* trace = nullptr;
std::shared_ptr<std::mutex> traceLock;
std::string* collected = nullptr;
std::string collectorLines;
// Each of the line's kinds of noise is said once to what watches.
LineNoiseNotices notices;

void Watch(const ExchangeRecord& record) {
    const std::lock_guard lock(watchMutex);
    if (trace == nullptr && collected == nullptr) {
        return;
    }
    std::string line = ExchangeLine(record, true);
    for (const std::string& notice : notices.Notice(record)) {
        line += "\n  note: " + notice;
    }
    if (trace != nullptr) {
        // Taken while watchMutex is held, so code that holds the stream's lock must not call
        // TraceExchangesTo or use a collector: the two could block each other.
        const std::unique_lock streamLock =
            traceLock ? std::unique_lock(*traceLock) : std::unique_lock<std::mutex>();
        *trace << line << std::endl;
    }
    if (collected != nullptr) {
        *collected += line + "\n";
    }
}

}  // namespace

ExchangeWatch::ExchangeWatch() {
    {
        const std::lock_guard lock(watchMutex);
        trace = nullptr;
    }
    SetExchangeObserver(Watch);
}

ExchangeWatch::~ExchangeWatch() {
    SetExchangeObserver({});
    const std::lock_guard lock(watchMutex);
    trace = nullptr;
}

void TraceExchangesTo(std::ostream* out, std::shared_ptr<std::mutex> outLock) {
    const std::lock_guard lock(watchMutex);
    trace = out;
    traceLock = std::move(outLock);
    notices = LineNoiseNotices();
}

ExchangeCollector::ExchangeCollector() {
    const std::lock_guard lock(watchMutex);
    // The buffer is shared, so a second collector would empty the first one's lines.
    collectorLines.clear();
    collected = &collectorLines;
    notices = LineNoiseNotices();
}

ExchangeCollector::~ExchangeCollector() {
    const std::lock_guard lock(watchMutex);
    collected = nullptr;
}

std::string ExchangeCollector::Lines() const {
    const std::lock_guard lock(watchMutex);
    return collectorLines;
}
