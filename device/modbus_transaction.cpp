#include "device/modbus_transaction.h"

#include <algorithm>
#include <cstring>

#include "base/crc16.h"

namespace {

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr std::uint8_t kExceptionFlag = 0x80;
// Station, function, exception code and CRC: an exception answer is judged at this length.
constexpr int kExceptionAnswerLength = 5;
constexpr int kMbapHeaderLength = 6;
// Stations 248 to 255 are reserved on a Modbus line, though the bridge may be given one.
constexpr int kLastOrdinaryStation = 247;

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
    FinishRequest(6);
    // Station, function, byte count, data, CRC.
    expectedLength = 5 + 2 * count;
    missing = expectedLength;
}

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
    FinishRequest(7 + 2 * count);
    // Station, function, start, count, CRC.
    expectedLength = 8;
    missing = expectedLength;
}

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
    std::copy_n(buffer.begin(), requestLength, request.begin());
    receivedLength = 0;
    answerStart = 0;
    missing = expectedLength;
    firstVerdict = Idle;
    noise = LineNoise{};
    status = Pending;
}

int XCModBusTransaction::Append(const std::uint8_t* bytes, int count) {
    // Bytes beyond the buffer are dropped; such an answer can never complete.
    const int taken = std::clamp(count, 0, kBufferSize - receivedLength);
    std::memcpy(&buffer[static_cast<std::size_t>(receivedLength)], bytes,
                static_cast<std::size_t>(taken));
    receivedLength += taken;
    return taken;
}

void XCModBusTransaction::FeedRtu(const std::uint8_t* bytes, int count) {
    Append(bytes, count);
    if (status == Pending) {
        FindAnswer();
    }
}

void XCModBusTransaction::FindAnswer() {
    for (;;) {
        // No answer begins with 0x00 (a broadcast is never answered), nor with a reserved
        // station other than this one: such bytes are the line's noise.
        while (answerStart < receivedLength &&
               IsNoise(buffer[static_cast<std::size_t>(answerStart)])) {
            ++answerStart;
            ++noise.strayBefore;
        }
        const int have = receivedLength - answerStart;
        const std::uint8_t* frame = &buffer[static_cast<std::size_t>(answerStart)];
        // An exception answer is judged at its 5 bytes, a normal one only when whole.
        const int length =
            have >= 2 && (frame[1] & kExceptionFlag) != 0 ? kExceptionAnswerLength : expectedLength;
        if (have < std::max(length, kExceptionAnswerLength)) {
            missing = std::max(length, kExceptionAnswerLength) - have;
            return;
        }
        const int verdict = Judge(length);
        if (verdict == Done || verdict == ExceptionAnswer) {
            Accept(length, verdict);
            return;
        }
        if (firstVerdict == Idle) {
            firstVerdict = verdict;
        }
        // The request itself, heard back: the answer is still to come.
        const int compared = std::min(have, requestLength);
        if (std::equal(frame, frame + compared, request.begin())) {
            if (have < requestLength) {
                missing = requestLength - have;
                return;
            }
            answerStart += requestLength;
            noise.echo = true;
            firstVerdict = Idle;
            continue;
        }
        int next = answerStart + 1;
        while (next < receivedLength && !MayBeginAnswer(next)) {
            ++next;
        }
        if (next == receivedLength) {
            status = firstVerdict;
            missing = 0;
            return;
        }
        noise.strayBefore += next - answerStart;
        answerStart = next;
    }
}

bool XCModBusTransaction::IsNoise(std::uint8_t byte) const {
    return byte == 0 || (byte > kLastOrdinaryStation && byte != station);
}

void XCModBusTransaction::SetStatus(int newStatus) {
    if (newStatus == TimedOut && status == Pending) {
        // A request heard back whole, with too little after it to be judged, was an echo.
        const std::uint8_t* rest = &buffer[static_cast<std::size_t>(answerStart)];
        if (receivedLength - answerStart >= requestLength &&
            std::equal(rest, rest + requestLength, request.begin())) {
            noise.echo = true;
        }
        if (firstVerdict != Idle) {
            newStatus = firstVerdict;
        }
    }
    status = newStatus;
}

int XCModBusTransaction::Judge(int length) const {
    const std::uint8_t* frame = &buffer[static_cast<std::size_t>(answerStart)];
    if (frame[0] != station) {
        return Failed;
    }
    const std::size_t crcAt = static_cast<std::size_t>(length - 2);
    const std::uint16_t crc = ModbusCrc16(frame, crcAt);
    if (HighByte(crc) != frame[crcAt] || LowByte(crc) != frame[crcAt + 1]) {
        return CrcError;
    }
    return (frame[1] & kExceptionFlag) != 0 ? ExceptionAnswer : Done;
}

bool XCModBusTransaction::MayBeginAnswer(int at) const {
    const auto byte = [this](int index) { return buffer[static_cast<std::size_t>(index)]; };
    return byte(at) == station &&
           (at + 1 == receivedLength || (byte(at + 1) & ~kExceptionFlag) == request[1]);
}

void XCModBusTransaction::Accept(int length, int verdict) {
    noise.strayAfter += receivedLength - answerStart - length;
    std::memmove(buffer.data(), &buffer[static_cast<std::size_t>(answerStart)],
                 static_cast<std::size_t>(length));
    receivedLength = length;
    answerStart = 0;
    missing = 0;
    status = verdict;
    exceptionCode = verdict == ExceptionAnswer ? buffer[2] : 0;
}

int XCModBusTransaction::FeedTcp(std::uint16_t transactionId, const std::uint8_t* bytes,
                                 int count) {
    Append(bytes, count);
    if (receivedLength < 8) {
        return 0;
    }
    const int receivedId = buffer[0] << 8 | buffer[1];
    const int lengthField = buffer[4] << 8 | buffer[5];
    if (receivedId != transactionId || receivedLength != lengthField + kMbapHeaderLength) {
        return 0;
    }
    if (buffer[6] != station) {
        status = Failed;
        return 0;
    }
    // Busy answers (acknowledge, slave busy) mean the real answer is still to come.
    if ((buffer[7] & kExceptionFlag) != 0 && (buffer[8] == 5 || buffer[8] == 6)) {
        receivedLength = 0;
        return buffer[8];
    }
    std::memmove(buffer.data(), &buffer[kMbapHeaderLength],
                 static_cast<std::size_t>(receivedLength - kMbapHeaderLength));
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
    // Never more than the buffer can still take.
    return status == Pending ? std::clamp(missing, 0, kBufferSize - receivedLength) : 0;
}
