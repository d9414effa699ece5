#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Waits until `reached` holds, looking again every few milliseconds, for at most `limit`: a test
// waits for a state, never for a fixed time that stands for it. False when the limit came first.
inline bool WaitFor(const std::function<bool()>& reached,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
