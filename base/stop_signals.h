#pragma once

#include <signal.h>

#include <chrono>

// The signals that ask a command to stop: SIGINT (Ctrl-C), SIGTERM, SIGHUP (a closed terminal or
// SSH session) and SIGQUIT, and those whose default also ends it (SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF). While a hold lives they are blocked on the thread that made it and
// on every thread it starts afterwards, so that none can cut a write to a device between two of
// its requests; the holder asks for them where its work may stop, and obeys them then. Make the
// hold before starting any worker thread.
class StopSignalHold {
  public:
    StopSignalHold();
    // Restores the signal mask; a stop signal that came and was never asked for is delivered
    // then. Once one was taken, further ones are dropped: the first names the exit.
    ~StopSignalHold();
    StopSignalHold(const StopSignalHold&) = delete;
    StopSignalHold& operator=(const StopSignalHold&) = delete;

    // The stop signal that came, waiting for one up to `wait`; 0 when none came. Once a signal
    // is taken, it is the answer for good.
    int Arrived(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  private:
    sigset_t stopSignals{};
    sigset_t previous{};
    int arrived = 0;
};

// The name of a stop signal for a message, such as "SIGINT".
const char* StopSignalName(int signal);
