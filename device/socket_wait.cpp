/*
 * Polls one socket, and after a signal polls again with only the time left, so interruptions do
 * not restart the full wait.
 */
#include "device/socket_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

bool WaitForSocket(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of giving up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int milliseconds =
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}
