/*
 * Keeps one process-wide observer behind a mutex and passes it a marked copy of each reported
 * record. Installing one swaps a shared pointer, so a report already under way keeps the old
 * observer alive until its call returns. A count kept per thread tells whether the reporting
 * thread is searching.
 */
#include "device/exchange_observer.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::mutex observerMutex;
std::shared_ptr<const ExchangeObserver> currentObserver;
std::atomic<bool> observed{false};
thread_local int searchDepth = 0;

}  // namespace

void SetExchangeObserver(ExchangeObserver observer) {
    std::shared_ptr<const ExchangeObserver> next;
    if (observer) {
        next = std::make_shared<const ExchangeObserver>(std::move(observer));
    }
    const std::lock_guard lock(observerMutex);
    currentObserver = std::move(next);
    observed = currentObserver != nullptr;
}

void ReportExchange(const ExchangeRecord& record) {
    std::shared_ptr<const ExchangeObserver> observer;
    {
        const std::lock_guard lock(observerMutex);
        observer = currentObserver;
    }
    // Called outside the lock, so that an observer may replace itself.
    if (observer) {
        ExchangeRecord marked = record;
        marked.searchProbe = SearchProbes::OnThisThread();
        (*observer)(marked);
    }
}

SearchProbes::SearchProbes() {
    // A count instead of a flag, so that nested markers end the marking only with the outermost.
    ++searchDepth;
}

SearchProbes::~SearchProbes() {
    --searchDepth;
}

bool SearchProbes::OnThisThread() {
    return searchDepth > 0;
}

bool ExchangeObserved() {
    return observed;
}
