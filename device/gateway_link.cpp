#include "device/gateway_link.h"

#include <algorithm>

#include "base/crc16.h"
#include "device/serial_line.h"

namespace {

using Clock = GatewayLink::Clock;

// MBAP header: transaction id, protocol id (0 for Modbus), length of what follows, unit id.
constexpr std::size_t kHeaderBytes = 7;
// The length field counts the unit id and the PDU, which holds at most 253 bytes.
constexpr std::uint16_t kMinLength = 2;
constexpr std::uint16_t kMaxLength = 254;
// How many pieces a purge takes in at the most.
constexpr int kPurgePieces = 16;

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

PortOpenError GatewayLink::Open(int portConfig) {
    if (!LineConfigOf(portConfig)) {
        return PortOpenError::InvalidLineSettings;
    }
    received.clear();
    answer.clear();
    awaitedId.reset();
    const Clock::time_point deadline = Clock::now() + kServerOpenTime;
    // A gateway that serves no more clients closes the connection once it has accepted it; the
    // first exchange then ends at once, saying so, so no time is spent waiting for that here.
    return connection.Connect(address, deadline);
}

bool GatewayLink::Receive(Clock::time_point deadline) {
    if (!connection.WaitReadable(deadline)) {
        return false;
    }
    // Never more than one frame's worth beyond what is kept, so memory stays flat whatever the
    // gateway sends.
    std::uint8_t buffer[kHeaderBytes + kMaxLength];
    const ssize_t n = connection.ReceivePiece(buffer, sizeof buffer);
    if (n > 0) {
        received.insert(received.end(), buffer, buffer + n);
        TakeFrames();
    }
    // A gateway that keeps sending is never waited past the deadline.
    return n >= 0 && Clock::now() < deadline;
}

void GatewayLink::TakeFrames() {
    while (received.size() >= kHeaderBytes) {
        const std::uint16_t length = Word(received, 4);
        if (Word(received, 2) != 0 || length < kMinLength || length > kMaxLength) {
            // No frame boundary can be trusted after a malformed header: start afresh.
            received.clear();
            return;
        }
        const std::size_t frameBytes = 6 + static_cast<std::size_t>(length);
        if (received.size() < frameBytes) {
            return;
        }
        const bool awaited = awaitedId && Word(received, 0) == *awaitedId &&
                             received[6] == awaitedUnit && answer.empty();
        if (awaited) {
            answer.assign(received.begin() + 6, received.begin() + frameBytes);
            const std::uint16_t crc = ModbusCrc16(answer.data(), answer.size());
            answer.push_back(static_cast<std::uint8_t>(crc >> 8));
            answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            awaitedId.reset();
        }
        received.erase(received.begin(), received.begin() + static_cast<long>(frameBytes));
    }
}

void GatewayLink::Purge() {
    for (int piece = 0; piece < kPurgePieces && Receive(Clock::now()); ++piece) {
    }
    received.clear();
    answer.clear();
    awaitedId.reset();
}

bool GatewayLink::Write(const std::uint8_t* bytes, std::size_t count) {
    // Station, function code and the CRC at the least; the CRC stays behind.
    if (count < 4 || count - 2 > kMaxLength || !connection.IsOpen() || connection.Ended()) {
        return false;
    }
    const std::size_t length = count - 2;
    ++transactionId;
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(transactionId >> 8),
                                       static_cast<std::uint8_t>(transactionId & 0xFF),
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF)};
    frame.insert(frame.end(), bytes, bytes + length);
    answer.clear();
    awaitedId = transactionId;
    awaitedUnit = bytes[0];
    return connection.Send(frame.data(), frame.size());
}

int GatewayLink::Read(std::uint8_t* bytes, int count, Clock::time_point deadline) {
    while (answer.empty() && Receive(deadline)) {
    }
    const int taken = std::min(count, static_cast<int>(answer.size()));
    std::copy_n(answer.begin(), taken, bytes);
    answer.erase(answer.begin(), answer.begin() + taken);
    return taken;
}
