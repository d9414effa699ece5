/*
 * Answers Modbus RTU requests from a block of holding registers kept in memory. RequestFrameLength
 * lets a caller cut a byte stream into frames; Handle then checks size, CRC and station and passes
 * the frame to Read or Write. Refusals are built by Exception, and answers of both kinds get their
 * CRC from AppendCrc. An empty answer means silence on the line, yet the written range in the
 * reply still reports a change made by a broadcast.
 */
#include "tools/sim/modbus_slave.h"

#include "base/crc16.h"

namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr std::uint8_t kWriteMultipleCoils = 0x0F;
constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// Reads two bytes as one value, high byte first: 0x01 0x2C gives 300. The caller must know that at
// + 1 lies inside the frame.
int Word(const std::vector<std::uint8_t>& frame, std::size_t at) {
    return frame[at] << 8 | frame[at + 1];
}

}  // namespace

void AppendCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
    // The high byte of what ModbusCrc16 returns goes out first. Handle compares in the same order,
    // so the two must change together.
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
}

int RequestFrameLength(const std::uint8_t* bytes, std::size_t n) {
    if (n < 2) {
        return 0;
    }
    const std::uint8_t function = bytes[1];
    if (function >= 1 && function <= 6) {
        return 8;
    }
    if (function == kWriteMultipleCoils || function == kWriteMultipleRegisters) {
        // The byte count sits at offset 6, so seven bytes must be in before it can be read.
        // Writing 2 registers has a byte count of 4 and makes 13 bytes: 7 before the data, 4 of
        // data, 2 of CRC.
        return n < 7 ? 0 : 9 + bytes[6];
    }
    return -1;
}

SlaveReply ModbusSlave::Handle(const std::vector<std::uint8_t>& frame) {
    // Station, function and CRC already take 4 bytes, and a frame of 0 or 1 bytes would make
    // size() - 2 wrap around.
    if (frame.size() < 4) {
        return {};
    }
    const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size() - 2);
    if (frame[frame.size() - 2] != (crc >> 8) || frame[frame.size() - 1] != (crc & 0xFF)) {
        return {};
    }
    const bool broadcast = frame[0] == kBroadcastStation;
    if (!broadcast && frame[0] != station) {
        return {};
    }
    const std::uint8_t function = frame[1];
    SlaveReply reply;
    if (function == kReadHoldingRegisters && frame.size() == 8) {
        reply = Read(frame);
    } else if (function == kWriteMultipleRegisters && frame.size() >= 9) {
        reply = Write(frame, broadcast);
    } else {
        reply.answer = Exception(function, kIllegalFunction);
    }
    // A broadcast is never answered.
    if (broadcast) {
        reply.answer.clear();
    }
    return reply;
}

SlaveReply ModbusSlave::Read(const std::vector<std::uint8_t>& frame) {
    // The sum of start and count is an int and cannot wrap at 16 bits. Start 100 with count 8
    // reaches 108 and is read; count 9 gets an address exception.
    const int start = Word(frame, 2);
    const int count = Word(frame, 4);
    SlaveReply reply;
    if (count < 1 || count > kMaxReadCount) {
        reply.answer = Exception(frame[1], kIllegalDataValue);
    } else if (start + count > kSlaveRegisterCount) {
        reply.answer = Exception(frame[1], kIllegalDataAddress);
    } else {
        reply.answer = {static_cast<std::uint8_t>(station), frame[1],
                        static_cast<std::uint8_t>(2 * count)};
        for (int r = start; r < start + count; ++r) {
            reply.answer.push_back(
                static_cast<std::uint8_t>(registerBlock[static_cast<std::size_t>(r)] >> 8));
            reply.answer.push_back(
                static_cast<std::uint8_t>(registerBlock[static_cast<std::size_t>(r)]));
        }
        AppendCrc(reply.answer);
    }
    return reply;
}

SlaveReply ModbusSlave::Write(const std::vector<std::uint8_t>& frame, bool broadcast) {
    const int start = Word(frame, 2);
    const int count = Word(frame, 4);
    const int byteCount = frame[6];
    SlaveReply reply;
    // Both refusals come before the loop that stores, so a refused write changes no register.
    if (count < 1 || count > kMaxWriteCount || byteCount != 2 * count ||
        frame.size() != static_cast<std::size_t>(9 + byteCount)) {
        reply.answer = Exception(frame[1], kIllegalDataValue);
        return reply;
    }
    if (start + count > kSlaveRegisterCount) {
        reply.answer = Exception(frame[1], kIllegalDataAddress);
        return reply;
    }
    for (int i = 0; i < count; ++i) {
        registerBlock[static_cast<std::size_t>(start + i)] =
            static_cast<std::uint16_t>(Word(frame, 7 + 2 * static_cast<std::size_t>(i)));
    }
    reply.firstWritten = start;
    reply.countWritten = count;
    if (!broadcast) {
        reply.answer.assign(frame.begin(), frame.begin() + 6);
        AppendCrc(reply.answer);
    }
    return reply;
}

std::vector<std::uint8_t> ModbusSlave::Exception(std::uint8_t function, std::uint8_t code) const {
    // The top bit of the function marks an exception: 0x03 comes back as 0x83.
    std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(station),
                                     static_cast<std::uint8_t>(function | 0x80), code};
    AppendCrc(answer);
    return answer;
}
