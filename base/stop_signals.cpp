/*
 * Blocks a fixed set of signals on the calling thread and collects them with sigtimedwait, so no
 * handler is needed. Arrived keeps the first one taken in `arrived`; later calls return it at
 * once, and the destructor reads it to decide whether pending signals are dropped.
 */
#include "base/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

StopSignalHold::StopSignalHold() {
    sigemptyset(&stopSignals);
    for (const int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        sigaddset(&stopSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
}

StopSignalHold::~StopSignalHold() {
    if (arrived != 0) {
        // A zero timeout makes each call a poll that takes one pending signal. The loop must
        // finish before the mask is restored, since unblocking would deliver what is left.
        const timespec now{0, 0};
        while (sigtimedwait(&stopSignals, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int StopSignalHold::Arrived(std::chrono::milliseconds wait) {
    if (arrived != 0) {
        return arrived;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    // The remainder below a second goes into nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((wait - seconds).count() * 1000000)};
    int signal = -1;
    do {
        signal = sigtimedwait(&stopSignals, nullptr, &timeout);
    } while (signal < 0 && errno == EINTR);
    if (signal > 0) {
        arrived = signal;
    }
    return arrived;
}

const char* StopSignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGALRM:
            return "SIGALRM";
        case SIGVTALRM:
            return "SIGVTALRM";
        case SIGPROF:
            return "SIGPROF";
        default:
            return "a signal";
    }
}
