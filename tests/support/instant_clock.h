#pragma once

#include <atomic>

#include "device/device_clock.h"

// A clock that starts at the steady clock's now and moves only when slept on, at once: a wait of
// the tool's own costs a test no time while every decision still sees the time pass. Safe to
// share between threads.
class InstantClock : public DeviceClock {
  public:
    TimePoint Now() override { return TimePoint(std::chrono::nanoseconds(ticks.load())); }
    void Sleep(std::chrono::milliseconds duration) override {
        ticks += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    }
    // How long the tool has slept on it.
    std::chrono::milliseconds Slept() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(ticks.load() - start));
    }

  private:
    const long long start = std::chrono::steady_clock::now().time_since_epoch().count();
    std::atomic<long long> ticks{start};
};
