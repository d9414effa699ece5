/*
 * Gives tests the master side of a pseudo-terminal, while the program under test opens the slave
 * side by its path. Reads wait with poll up to a time-out and return what arrived, possibly
 * nothing; a failed write throws. The peer also holds the slave open itself, to set it up and to
 * look at its settings and unread input.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "base/crc16.h"

PtyPeer::PtyPeer() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        throw std::runtime_error("cannot create a pseudo-terminal");
    }
    slavePath = name;
    // Held open for the peer's lifetime: on Linux, reading the master fails once the last slave
    // descriptor closes, so a program closing the port would otherwise disturb the peer.
    heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (heldSlave < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's slave side");
    }
    termios settings{};
    tcgetattr(heldSlave, &settings);
    // Raw mode keeps the terminal from echoing or translating bytes, which would alter binary
    // frames.
    cfmakeraw(&settings);
    tcsetattr(heldSlave, TCSANOW, &settings);
}

PtyPeer::~PtyPeer() {
    CloseMaster();
    if (heldSlave >= 0) {
        ::close(heldSlave);
    }
}

// The time-out covers the whole call, not each chunk. It takes no more than count bytes, so later
// ones stay for the next read, and returns fewer when time runs out.
std::vector<std::uint8_t> PtyPeer::Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::uint8_t chunk[512];
        const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

std::vector<std::uint8_t> PtyPeer::ReadSome(std::chrono::milliseconds timeout) {
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return {};
    }
    std::uint8_t chunk[512];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) {
        return {};
    }
    return {chunk, chunk + n};
}

void PtyPeer::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            throw std::runtime_error("cannot write to the pseudo-terminal");
        }
        done += static_cast<std::size_t>(n);
    }
}

// FIONREAD counts the unread bytes without taking them, so the program can still read them
// afterwards.
bool PtyPeer::WaitUntilSlaveHolds(int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int pending = 0;
        if (ioctl(heldSlave, FIONREAD, &pending) == 0 && pending >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

termios PtyPeer::SlaveSettings() const {
    termios settings{};
    tcgetattr(heldSlave, &settings);
    return settings;
}

void PtyPeer::CloseMaster() {
    if (master >= 0) {
        ::close(master);
        // The -1 keeps the destructor from closing the descriptor a second time.
        master = -1;
    }
}

// Appends the high byte of the returned value first: 0x1234 becomes 0x12, 0x34.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}
