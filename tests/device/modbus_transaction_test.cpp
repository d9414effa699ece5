/*
 * Checks one Modbus transaction without a port: the request it builds, how it judges the bytes fed
 * to it, and what it counts as noise. A test prepares a read or write, which makes the transaction
 * Pending, then feeds bytes and looks at the status, lengths and buffer. Request and answer are
 * both read through GetBuffer, so a request has to be copied before an answer is fed. Where no
 * answer is found, the test sets TimedOut itself, in place of the link whose deadline would pass.
 */
#include "device/modbus_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/pty_peer.h"

namespace {

std::vector<std::uint8_t> RequestOf(XCModBusTransaction& transaction) {
    const std::uint8_t* buffer = transaction.GetBuffer();
    return {buffer, buffer + transaction.GetRequestLength()};
}

void Feed(XCModBusTransaction& transaction, const std::vector<std::uint8_t>& bytes) {
    transaction.FeedRtu(bytes.data(), static_cast<int>(bytes.size()));
}

// A normal answer to a read of `count` registers from station 1, register r holding r.
std::vector<std::uint8_t> ReadAnswer(int station, int count) {
    // The byte count is a single byte, so `count` can be at most 127. For 100 registers it is 200,
    // and the frame has 205 bytes with its CRC.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(station), 0x03,
                                    static_cast<std::uint8_t>(2 * count)};
    for (int r = 0; r < count; ++r) {
        frame.push_back(0);
        frame.push_back(static_cast<std::uint8_t>(r));
    }
    return WithCrc(frame);
}

}  // namespace

TEST(ModbusTransaction, NewTransactionIsIdleWithDefaultTiming) {
    XCModBusTransaction transaction;
    EXPECT_EQ(transaction.GetStatus(), Idle);
    EXPECT_EQ(transaction.GetRequestLength(), 0);
    EXPECT_EQ(transaction.GetBytesExpected(), 0);
    EXPECT_EQ(transaction.GetPreSendDelay(), 40);
    EXPECT_EQ(transaction.GetResponseTimeout(), 750);
    EXPECT_EQ(transaction.Reserved(), 0);
}

TEST(ModbusTransaction, ReadRequestOfTheWholeBlock) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 108);
    EXPECT_EQ(RequestOf(transaction),
              (std::vector<std::uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7}));
    EXPECT_EQ(transaction.GetExpectedLength(), 221);
    EXPECT_EQ(transaction.GetBytesExpected(), 221);
    EXPECT_EQ(transaction.GetStatus(), Pending);
}

TEST(ModbusTransaction, WriteRequestFrame) {
    XCModBusTransaction transaction;
    const std::uint8_t data[] = {0x00, 0x00, 0x00, 0x08};
    transaction.PrepareWrite(1, 102, 2, data);
    EXPECT_EQ(RequestOf(transaction),
              WithCrc({0x01, 0x10, 0x00, 0x66, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x08}));
    // 9 bytes of framing and 2 * 2 of data. The expected answer stays at 8 bytes however many
    // registers are written, since it repeats only start and count.
    EXPECT_EQ(transaction.GetRequestLength(), 13);
    EXPECT_EQ(transaction.GetExpectedLength(), 8);
}

TEST(ModbusTransaction, NormalAnswerIsJudgedOnlyWhenComplete) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    const std::vector<std::uint8_t> answer = ReadAnswer(1, 4);
    // The answer has 3 + 2 * 4 + 2 = 13 bytes. After these 7 the transaction must ask for just the
    // other 6, and it keeps the first part between the calls.
    const std::vector<std::uint8_t> head(answer.begin(), answer.begin() + 7);
    const std::vector<std::uint8_t> tail(answer.begin() + 7, answer.end());
    Feed(transaction, head);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetBytesExpected(), static_cast<int>(tail.size()));
    Feed(transaction, tail);
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.GetExceptionCode(), 0);
    // Registers start after the 3 header bytes, high byte first, so this is index 10, the low byte
    // of register 3.
    EXPECT_EQ(transaction.GetBuffer()[3 + 2 * 3 + 1], 3);
}

// One answer to a read of 4 registers from station 1, and the judgement expected. `name` becomes
// part of the test's name, so it must be unique and hold only letters and digits.
struct AnswerCase {
    const char* name;
    std::vector<std::uint8_t> answer;
    int status;
    int exceptionCode;
};

class AnswerJudgement : public testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerJudgement, SetsStatus) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    Feed(transaction, GetParam().answer);
    EXPECT_EQ(transaction.GetStatus(), GetParam().status);
    EXPECT_EQ(transaction.GetExceptionCode(), GetParam().exceptionCode);
    EXPECT_GE(transaction.GetBytesExpected(), 0);
}

// Modbus RTU sends the low CRC byte first. The swap damages the frame only if the two bytes
// differ.
std::vector<std::uint8_t> SwappedCrc(std::vector<std::uint8_t> frame) {
    std::swap(frame[frame.size() - 1], frame[frame.size() - 2]);
    return frame;
}

// The CRC is left as it was, so the frame is wrong in both station and CRC. Expecting Failed
// rather than CrcError pins down that the station is judged first.
std::vector<std::uint8_t> WithStation(std::vector<std::uint8_t> frame, std::uint8_t station) {
    frame[0] = station;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    ModbusTransaction, AnswerJudgement,
    testing::Values(
        AnswerCase{"Valid", ReadAnswer(1, 4), Done, 0},
        // An exception answer is 5 bytes long and judged at once, before the expected length.
        AnswerCase{"Exception", WithCrc({0x01, 0x83, 0x02}), ExceptionAnswer, 2},
        // Another station fails whatever its CRC says.
        AnswerCase{"OtherStation", ReadAnswer(2, 4), Failed, 0},
        AnswerCase{"OtherStationBadCrc", WithStation(ReadAnswer(1, 4), 2), Failed, 0},
        // Stations 0 and 248 to 255 answer nothing on a healthy line, but their answer is
        // still another station's.
        AnswerCase{"StationZero", ReadAnswer(0, 4), Failed, 0},
        AnswerCase{"ReservedStation", ReadAnswer(248, 4), Failed, 0},
        AnswerCase{"ExchangedCrcBytes", SwappedCrc(ReadAnswer(1, 4)), CrcError, 0},
        AnswerCase{"TooShortToJudge", {0x01, 0x03, 0x08, 0x00}, Pending, 0}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// Preparing a request resets the status and the received length but not the exception code. The
// code therefore says something about the current exchange only while the status is
// ExceptionAnswer.
TEST(ModbusTransaction, ExceptionCodeSurvivesANewRequest) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    Feed(transaction, WithCrc({0x01, 0x83, 0x04}));
    transaction.PrepareRead(1, 0, 4);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetReceivedLength(), 0);
    EXPECT_EQ(transaction.GetExceptionCode(), 4);
}

// An answer longer than the buffer keeps what fits and can never complete; noise that fills the
// buffer is let go for what follows it.
TEST(ModbusTransaction, BytesBeyondTheBufferAreDropped) {
    XCModBusTransaction tooLong;
    tooLong.PrepareRead(1, 0, 200);
    // 400 does not fit the count byte and becomes 144, while the request expects 5 + 2 * 200 = 405
    // bytes, more than the buffer holds.
    std::vector<std::uint8_t> answer{0x01, 0x03, static_cast<std::uint8_t>(400)};
    answer.resize(500, 0x01);
    Feed(tooLong, answer);
    EXPECT_EQ(tooLong.GetReceivedLength(), XCModBusTransaction::kBufferSize);
    EXPECT_EQ(tooLong.GetStatus(), Pending);
    // The transaction goes on asking for bytes, so it is the link's deadline that ends the
    // exchange.
    EXPECT_GT(tooLong.GetBytesExpected(), 0);
    tooLong.SetStatus(TimedOut);
    EXPECT_EQ(tooLong.GetStatus(), TimedOut);

    XCModBusTransaction noisy;
    noisy.PrepareRead(1, 0, 100);
    const std::vector<std::uint8_t> noise(300, 0x00);
    Feed(noisy, noise);
    Feed(noisy, ReadAnswer(1, 100));
    EXPECT_EQ(noisy.GetStatus(), Done);
    // Noise and answer make 505 bytes, more than the buffer holds. The 300 zeros must still be
    // counted after they are let go, and the received length covers the answer alone.
    EXPECT_EQ(noisy.Noise(), (LineNoise{false, 300, 0}));
    EXPECT_EQ(noisy.GetReceivedLength(), 205);

    // A line that brings more than an exchange takes, without the answer, is not answering.
    XCModBusTransaction flooded;
    flooded.PrepareRead(1, 0, 100);
    // One byte short of the bound the transaction still waits. The next byte makes it set TimedOut
    // by itself, without the link's deadline, and that byte is counted too.
    const std::vector<std::uint8_t> flood(XCModBusTransaction::kLineByteBound - 1, 0x00);
    Feed(flooded, flood);
    EXPECT_EQ(flooded.GetStatus(), Pending);
    Feed(flooded, {0x00});
    EXPECT_EQ(flooded.GetStatus(), TimedOut);
    EXPECT_EQ(flooded.Noise().strayBefore, XCModBusTransaction::kLineByteBound);
}

TEST(ModbusTransaction, ALongerAnswerThanExpectedNeverMakesTheCountNegative) {
    XCModBusTransaction transaction;
    // The vector is gone at the end of this statement, so PrepareWrite has to copy the data into
    // the frame during the call.
    transaction.PrepareWrite(1, 0, 1, std::vector<std::uint8_t>{0, 1}.data());
    // A write's answer has 8 bytes; 30 bytes of 0x01 end in a byte that may yet begin the
    // answer: the transaction waits for it, and when the link gives up, nothing answered.
    const std::vector<std::uint8_t> longer(30, 0x01);
    Feed(transaction, longer);
    EXPECT_EQ(transaction.GetReceivedLength(), 30);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_GE(transaction.GetBytesExpected(), 0);
    transaction.SetStatus(TimedOut);
    EXPECT_EQ(transaction.GetStatus(), TimedOut);
    EXPECT_EQ(transaction.Noise(), (LineNoise{false, 30, 0}));
}

TEST(ModbusTransaction, AWriteTheBufferCannotHoldIsRefused) {
    XCModBusTransaction transaction;
    // 188 registers would need 9 + 376 = 385 bytes, and 187 need 383, which fits. The fill value
    // 0xAB shows whether any data reached the buffer before the refusal.
    const std::vector<std::uint8_t> data(2 * 188, 0xAB);
    transaction.PrepareWrite(1, 0, 188, data.data());
    EXPECT_EQ(transaction.GetStatus(), Idle);
    EXPECT_EQ(transaction.GetRequestLength(), 0);
    EXPECT_TRUE(std::all_of(transaction.GetBuffer(),
                            transaction.GetBuffer() + XCModBusTransaction::kBufferSize,
                            [](std::uint8_t byte) { return byte != 0xAB; }));
    // A refusal leaves the transaction usable: the same object takes the next request that fits.
    transaction.PrepareWrite(1, 0, 187, data.data());
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetRequestLength(), 9 + 2 * 187);
}

TEST(ModbusTransaction, TcpFramesLoseTheirHeader) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 1);
    const std::vector<std::uint8_t> busy{0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x06};
    // Exception 6 is handed back as the return value and the transaction stays Pending, so a later
    // frame with the same id can still answer it. The caller has to look at the return value,
    // because the status does not show this exception.
    EXPECT_EQ(transaction.FeedTcp(7, busy.data(), static_cast<int>(busy.size())), 6);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    const std::vector<std::uint8_t> answer{0x00, 0x07, 0x00, 0x00, 0x00, 0x05,
                                           0x01, 0x03, 0x02, 0x12, 0x34};
    EXPECT_EQ(transaction.FeedTcp(7, answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.GetBuffer()[3], 0x12);
    // Of the 11 bytes, the first 6 (id, protocol and length) are removed. The unit id then stands
    // where an RTU frame has its station, which puts the data at index 3 as in a serial answer.
    EXPECT_EQ(transaction.GetReceivedLength(), 5);
}
