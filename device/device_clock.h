#pragma once

#include <chrono>

// The time of the waits that are the tool's own (a busy port's patience, the pause before a read
// back, the rounds of a search, a provisioning worker's looks): the product waits in real time,
// a test on a clock that moves as soon as it is asked to. A line's own timing (the pre-send wait,
// an answer's deadline) is the device's and stays on the steady clock.
class DeviceClock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~DeviceClock() = default;
    // The current time.
    virtual TimePoint Now() = 0;
    // Returns once `duration` has passed on this clock.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
DeviceClock& SystemClock();
