#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal pair for tests: code under test opens the slave path as its serial port, the
// test plays the device on the master side.
class PtyPeer {
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return slavePath; }

    // Reads exactly `count` bytes sent by the code under test, or what came until the time-out.
    std::vector<std::uint8_t> Read(std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Whatever arrives first within the time-out, at most 512 bytes.
    std::vector<std::uint8_t> ReadSome(std::chrono::milliseconds timeout);
    void Write(const std::vector<std::uint8_t>& bytes);
    // Waits until the slave side holds at least `count` unread bytes.
    bool WaitUntilSlaveHolds(int count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // The line settings of the slave side, as the code under test left them.
    termios SlaveSettings() const;
    // Closes the device side, as a pulled USB adapter does.
    void CloseMaster();

  private:
    int master = -1;
    // Held open so that the pair lives while the code under test opens and closes the slave.
    int heldSlave = -1;
    std::string slavePath;
};

// Appends the CRC the way a frame carries it.
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame);
