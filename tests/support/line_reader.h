#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

// Reads a child process's output line by line, with a time-out per line.
class LineReader {
  public:
    explicit LineReader(int fd = -1) : fd(fd) {}

    // The next line without its line end; "" after the time-out or at the end of the output.
    std::string Next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t newline = buffered.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                return "";
            }
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd;
    std::string buffered;
};
