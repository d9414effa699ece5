#pragma once

#include <chrono>

// Waits for one event (POLLIN, POLLOUT) on a socket until the deadline, through interrupted
// waits; false when the time is over or the wait failed.
bool WaitForSocket(int socket, short events, std::chrono::steady_clock::time_point deadline);
