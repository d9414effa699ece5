/*
 * Builds a Modbus request in one buffer and collects the answer in that same buffer, so the link
 * must send the request before it feeds any bytes. A request that fits ends in FinishRequest,
 * which adds the CRC and makes the transaction Pending. Serial bytes then go through FeedRtu,
 * where Judge asks the frame finder for a verdict after each portion. TCP bytes go through
 * FeedTcp, which checks the header itself and does not use the finder. Either way an accepted
 * answer ends up at the buffer's start, station byte first.
 */
#include "device/modbus_transaction.h"

#include <algorithm>
#include <cstring>

#include "base/crc16.h"
#include "device/modbus_functions.h"

namespace {

constexpr int kMbapHeaderLength = 6;

std::uint8_t HighByte(int value) {
    return static_cast<std::uint8_t>(value >> 8);
}
std::uint8_t LowByte(int value) {
    return static_cast<std::uint8_t>(value);
}

}  // namespace

void XCModBusTransaction::PrepareRead(int newStation, int start, int count) {
    station = newStation;
    startRegister = start;
    registerCount = count;
    buffer[0] = LowByte(station);
    buffer[1] = kReadHoldingRegisters;
    buffer[2] = HighByte(start);
    buffer[3] = LowByte(start);
    buffer[4] = HighByte(count);
    buffer[5] = LowByte(count);
    // Station, function, byte count, data, CRC.
    expectedLength = 5 + 2 * count;
    FinishRequest(6);
}

// With 187 registers the request takes 9 + 374 = 383 of the 384 bytes; 188 would need 385.
void XCModBusTransaction::PrepareWrite(int newStation, int start, int count,
                                       const std::uint8_t* data) {
    // A request the buffer cannot hold is refused rather than written past its end.
    if (count < 0 || 9 + 2 * count > kBufferSize) {
        Refuse();
        return;
    }
    station = newStation;
    startRegister = start;
    registerCount = count;
    buffer[0] = LowByte(station);
    buffer[1] = kWriteMultipleRegisters;
    buffer[2] = HighByte(start);
    buffer[3] = LowByte(start);
    buffer[4] = HighByte(count);
    buffer[5] = LowByte(count);
    buffer[6] = LowByte(2 * count);
    std::memcpy(&buffer[7], data, static_cast<std::size_t>(2 * count));
    // Station, function, start, count, CRC.
    expectedLength = 8;
    FinishRequest(7 + 2 * count);
}

// Clears the lengths along with the status, so a request prepared earlier in this object cannot go
// out in place of the refused one.
void XCModBusTransaction::Refuse() {
    status = Idle;
    requestLength = 0;
    receivedLength = 0;
    expectedLength = 0;
    missing = 0;
}

void XCModBusTransaction::FinishRequest(int frameBytesBeforeCrc) {
    const std::uint16_t crc =
        ModbusCrc16(buffer.data(), static_cast<std::size_t>(frameBytesBeforeCrc));
    buffer[static_cast<std::size_t>(frameBytesBeforeCrc)] = HighByte(crc);
    buffer[static_cast<std::size_t>(frameBytesBeforeCrc) + 1] = LowByte(crc);
    requestLength = frameBytesBeforeCrc + 2;
    // The finder must learn the request here, while the buffer still holds it: with receivedLength
    // at 0, the first bytes fed overwrite it.
    finder.Expect(buffer.data(), requestLength);
    receivedLength = 0;
    noise = LineNoise{};
    strayLetGo = 0;
    echoLetGo = false;
    lineBytes = 0;
    missing = expectedLength;
    status = Pending;
}

void XCModBusTransaction::MakeRoom() {
    const ModbusFrameFinder::Search search =
        finder.Find(buffer.data(), receivedLength, false, echoLetGo);
    // Keeps the noise count whole across the move: with keepFrom 20 and 8 echo bytes before it, 12
    // stray bytes are added and the echo is remembered for later searches.
    strayLetGo += search.keepFrom - search.echoBeforeKeep;
    echoLetGo = echoLetGo || search.echoBeforeKeep > 0;
    std::memmove(buffer.data(), &buffer[static_cast<std::size_t>(search.keepFrom)],
                 static_cast<std::size_t>(receivedLength - search.keepFrom));
    receivedLength -= search.keepFrom;
}

int XCModBusTransaction::Append(const std::uint8_t* bytes, int count) {
    const int taken = std::clamp(count, 0, kBufferSize - receivedLength);
    std::memcpy(&buffer[static_cast<std::size_t>(receivedLength)], bytes,
                static_cast<std::size_t>(taken));
    receivedLength += taken;
    return taken;
}

void XCModBusTransaction::FeedRtu(const std::uint8_t* bytes, int count) {
    if (status != Pending) {
        Append(bytes, count);
        return;
    }
    while (count > 0 && status == Pending) {
        // Noise that fills the buffer makes room for what follows it; bytes beyond the buffer
        // that a frame still needs are dropped, and such an answer can never complete.
        if (count > kBufferSize - receivedLength) {
            MakeRoom();
        }
        const int taken = Append(bytes, count);
        // When the buffer is full and nothing could be let go, the whole rest is passed over. This
        // keeps the loop from standing still, and the dropped bytes still count towards
        // kLineByteBound.
        const int passed = taken > 0 ? taken : count;
        bytes += passed;
        count -= passed;
        lineBytes += passed;
        Judge(lineBytes >= kLineByteBound);
    }
}

// A time-out during a pending exchange is only a request for a final verdict, so the status
// afterwards may be something other than TimedOut. Other changes are taken as they are.
void XCModBusTransaction::SetStatus(int newStatus) {
    if (newStatus == TimedOut && status == Pending) {
        Judge(true);
        return;
    }
    status = newStatus;
}

void XCModBusTransaction::Judge(bool timeUp) {
    const ModbusFrameFinder::Search search =
        finder.Find(buffer.data(), receivedLength, timeUp, echoLetGo);
    noise = search.noise;
    // The finder counts only what is in the buffer now. The sum is made afresh on each call, so
    // judging the same bytes again does not count them twice.
    noise.strayBefore += strayLetGo;
    missing = search.missing;
    switch (search.outcome) {
        case ModbusFrameFinder::Outcome::Waiting:
            return;
        case ModbusFrameFinder::Outcome::Nothing:
            status = TimedOut;
            return;
        case ModbusFrameFinder::Outcome::OtherStation:
            status = Failed;
            return;
        case ModbusFrameFinder::Outcome::Damaged:
            status = CrcError;
            return;
        case ModbusFrameFinder::Outcome::Answer:
        case ModbusFrameFinder::Outcome::Exception:
            break;
    }
    // Callers read the answer at fixed places (exception code at 2, register data from 3), so
    // noise in front of it has to go.
    std::memmove(buffer.data(), &buffer[static_cast<std::size_t>(search.at)],
                 static_cast<std::size_t>(search.length));
    receivedLength = search.length;
    if (search.outcome == ModbusFrameFinder::Outcome::Exception) {
        status = ExceptionAnswer;
        exceptionCode = buffer[2];
    } else {
        status = Done;
        exceptionCode = 0;
    }
}

int XCModBusTransaction::FeedTcp(std::uint16_t transactionId, const std::uint8_t* bytes,
                                 int count) {
    Append(bytes, count);
    if (receivedLength < 8) {
        return 0;
    }
    const int receivedId = buffer[0] << 8 | buffer[1];
    const int lengthField = buffer[4] << 8 | buffer[5];
    // The length field counts from the station byte on, after the 6 header bytes. An answer with 4
    // registers has 1 + 1 + 1 + 8 = 11 there, so 17 bytes must be in before it is judged.
    if (receivedId != transactionId || receivedLength != lengthField + kMbapHeaderLength) {
        return 0;
    }
    if (buffer[6] != station) {
        status = Failed;
        return 0;
    }
    // Busy answers (acknowledge, slave busy) mean the real answer is still to come.
    if ((buffer[7] & kExceptionFlag) != 0 && (buffer[8] == 5 || buffer[8] == 6)) {
        // The status stays as it was and collecting starts over, so the real answer can follow;
        // the returned 5 or 6 tells the caller why.
        receivedLength = 0;
        return buffer[8];
    }
    std::memmove(buffer.data(), &buffer[kMbapHeaderLength],
                 static_cast<std::size_t>(receivedLength - kMbapHeaderLength));
    // What remains has the layout of a serial frame but no CRC, so it is two bytes shorter than
    // expectedLength.
    receivedLength -= kMbapHeaderLength;
    if ((buffer[1] & kExceptionFlag) != 0) {
        status = ExceptionAnswer;
        exceptionCode = buffer[2];
    } else {
        status = Done;
        exceptionCode = 0;
    }
    return 0;
}

int XCModBusTransaction::GetBytesExpected() {
    // Never more than the buffer can take.
    return status == Pending ? std::clamp(missing, 0, kBufferSize) : 0;
}
