/*
 * Loops around write() and read() that go on until the whole count is transferred; `done` counts
 * the bytes so far, so that the next call resumes right behind them.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

bool WriteAllBytes(int fd, const void* bytes, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, at + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadExactly(int fd, void* bytes, std::size_t count) {
    auto* at = static_cast<unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, at + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero from read() is the end of the file: a file too short fails here, with the bytes it
        // had already in the buffer.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
