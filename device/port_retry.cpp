/*
 * Repeats an action until it ends otherwise than with a held port, or the time is up.
 */
#include "device/port_retry.h"

#include <chrono>
#include <thread>

#include "device/read_result.h"
#include "device/serial_connection.h"

namespace {

constexpr auto kInUseWait = std::chrono::seconds(2);
constexpr auto kInUsePause = std::chrono::milliseconds(100);

}  // namespace

int RetryWhileInUse(const std::function<int()>& action) {
    const auto deadline = std::chrono::steady_clock::now() + kInUseWait;
    for (;;) {
        const int result = action();
        const PortOpenError error = LastOpenErrorOnThisThread();
        const bool inUse = result == PortNotOpened &&
                           (error == PortOpenError::InUse || error == PortOpenError::ServerBusy);
        // The deadline is tested only after an attempt, so the action runs at least once and a
        // slow one can end past 2 s.
        if (!inUse || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(kInUsePause);
    }
}
