#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_peer.h"
#include "tools/sim/modbus_slave.h"

// A device on a pseudo-terminal for tests: answers function 3 and 16 from its 108 registers on a
// thread of its own and records every request it received.
class DevicePeer {
  public:
    explicit DevicePeer(int station = 1);
    ~DevicePeer();
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    const std::string& Path() const { return pty.SlavePath(); }

    void Set(int reg, std::uint16_t value);
    void Set32(int reg, std::uint32_t value);
    std::uint16_t Get(int reg);
    std::uint32_t Get32(int reg);
    std::vector<std::vector<std::uint8_t>> Requests();

    // Answers writes that start at `reg` with this exception code.
    void RejectWritesTo(int reg, std::uint8_t exceptionCode);
    // Acknowledges every write but keeps the 32-bit value at `reg` as it was.
    void KeepThroughWrites(int reg);
    // Answers `count` more writes, then nothing at all.
    void FallSilentAfterWrites(int count);
    // Replaces every answer's station byte, or makes the answers' CRC wrong.
    void AnswerAsStation(std::uint8_t station);
    void CorruptCrc();
    // Answers each read as the next of these serial numbers in turn, as two bridges on one
    // station of a bus would.
    void AnswerInTurnAs(std::vector<std::uint32_t> serialNumbers);
    // Answers the first request, sends the same answer again `after` it, then answers nothing: one
    // answer heard twice, as an echo on the line or a repeater gives it.
    void AnswerOnceThenRepeatIt(std::chrono::milliseconds after);
    // Sends these bytes for every request instead of an answer: a line with noise and no device.
    void SendOnly(std::vector<std::uint8_t> bytes);
    // A second bridge on the same line: answers `station` with this serial number and otherwise
    // the registers this one holds now.
    void AddBridge(int station, std::uint32_t serial);

  private:
    void Serve();
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& request);

    PtyPeer pty;
    std::mutex mutex;
    ModbusSlave slave;
    std::vector<std::vector<std::uint8_t>> requests;
    std::optional<int> rejectedRegister;
    std::uint8_t rejectionCode = 0;
    std::optional<std::uint8_t> answerStation;
    std::optional<int> keptRegister;
    std::optional<int> writesBeforeSilence;
    bool corruptCrc = false;
    std::vector<std::uint32_t> serialsInTurn;
    std::size_t nextSerial = 0;
    std::optional<std::chrono::milliseconds> repeatAfter;
    bool answeredOnce = false;
    std::optional<std::vector<std::uint8_t>> sentInstead;
    std::optional<ModbusSlave> secondBridge;
    std::atomic<bool> stopping{false};
    std::thread server;
};
