#include "device/gateway_link.h"

#include <algorithm>

#include "device/serial_line.h"

namespace {

using Clock = GatewayLink::Clock;

// How many pieces a purge takes in at the most.
constexpr int kPurgePieces = 16;

}  // namespace

PortOpenError GatewayLink::Open(int portConfig) {
    if (!LineConfigOf(portConfig)) {
        return PortOpenError::InvalidLineSettings;
    }
    frames.Clear();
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
    std::uint8_t buffer[MbapFrameReader::kHeaderBytes + MbapFrameReader::kMaxLength];
    const ssize_t n = connection.ReceivePiece(buffer, sizeof buffer);
    if (n > 0) {
        frames.Take(buffer, static_cast<std::size_t>(n));
    }
    // A gateway that keeps sending is never waited past the deadline.
    return n >= 0 && Clock::now() < deadline;
}

int GatewayLink::Purge() {
    for (int piece = 0; piece < kPurgePieces && Receive(Clock::now()); ++piece) {
    }
    frames.Clear();
    // A gateway passes on whole answers only: nothing of the line itself is seen here.
    return 0;
}

bool GatewayLink::Write(const std::uint8_t* bytes, std::size_t count) {
    // Station, function code and the CRC at the least; the CRC stays behind.
    if (count < 4 || count - 2 > MbapFrameReader::kMaxLength || !connection.IsOpen() ||
        connection.Ended()) {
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
    frames.Await(transactionId, bytes[0]);
    return connection.Send(frame.data(), frame.size());
}

int GatewayLink::Read(std::uint8_t* bytes, int count, Clock::time_point deadline) {
    std::vector<std::uint8_t>& answer = frames.Answer();
    while (answer.empty() && Receive(deadline)) {
    }
    const int taken = std::min(count, static_cast<int>(answer.size()));
    std::copy_n(answer.begin(), taken, bytes);
    answer.erase(answer.begin(), answer.begin() + taken);
    return taken;
}
