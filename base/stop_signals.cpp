#include "base/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

StopSignalHold::StopSignalHold() {
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&stopSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
}

StopSignalHold::~StopSignalHold() {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int StopSignalHold::Arrived(std::chrono::milliseconds wait) {
    if (arrived != 0) {
        return arrived;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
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
        default:
            return "a signal";
    }
}
