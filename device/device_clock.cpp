#include "device/device_clock.h"

#include <thread>

namespace {

class SteadyClock : public DeviceClock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

DeviceClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}
