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
    EXPECT_EQ(transaction.GetRequestLength(), 13);
    EXPECT_EQ(transaction.GetExpectedLength(), 8);
}

TEST(ModbusTransaction, NormalAnswerIsJudgedOnlyWhenComplete) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    const std::vector<std::uint8_t> answer = ReadAnswer(1, 4);
    const std::vector<std::uint8_t> head(answer.begin(), answer.begin() + 7);
    const std::vector<std::uint8_t> tail(answer.begin() + 7, answer.end());
    Feed(transaction, head);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetBytesExpected(), static_cast<int>(tail.size()));
    Feed(transaction, tail);
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.GetExceptionCode(), 0);
    EXPECT_EQ(transaction.GetBuffer()[3 + 2 * 3 + 1], 3);
}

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

std::vector<std::uint8_t> SwappedCrc(std::vector<std::uint8_t> frame) {
    std::swap(frame[frame.size() - 1], frame[frame.size() - 2]);
    return frame;
}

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
        AnswerCase{"ExchangedCrcBytes", SwappedCrc(ReadAnswer(1, 4)), CrcError, 0},
        AnswerCase{"TooShortToJudge", {0x01, 0x03, 0x08, 0x00}, Pending, 0}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST(ModbusTransaction, ExceptionCodeSurvivesANewRequest) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    Feed(transaction, WithCrc({0x01, 0x83, 0x04}));
    transaction.PrepareRead(1, 0, 4);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetReceivedLength(), 0);
    EXPECT_EQ(transaction.GetExceptionCode(), 4);
}

TEST(ModbusTransaction, BytesBeyondTheBufferAreDropped) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 200);
    const std::vector<std::uint8_t> flood(500, 0x01);
    Feed(transaction, flood);
    EXPECT_EQ(transaction.GetReceivedLength(), XCModBusTransaction::kBufferSize);
    EXPECT_EQ(transaction.GetStatus(), Pending);
}

TEST(ModbusTransaction, ALongerAnswerThanExpectedNeverMakesTheCountNegative) {
    XCModBusTransaction transaction;
    transaction.PrepareWrite(1, 0, 1, std::vector<std::uint8_t>{0, 1}.data());
    // A write's answer has 8 bytes; 30 bytes of 0x01 hold a damaged frame and, at their end, a
    // byte that may yet begin the answer: the transaction waits for it, and when the link gives
    // up, the damaged frame is the verdict.
    const std::vector<std::uint8_t> longer(30, 0x01);
    Feed(transaction, longer);
    EXPECT_EQ(transaction.GetReceivedLength(), 30);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_GE(transaction.GetBytesExpected(), 0);
    transaction.SetStatus(TimedOut);
    EXPECT_EQ(transaction.GetStatus(), CrcError);
}

namespace {

// Feeds a line's bytes as the link does: as many as the transaction asks for at a time, until it
// is judged or the line has nothing more; then the link's deadline passes.
int Exchange(XCModBusTransaction& transaction, const std::vector<std::uint8_t>& line) {
    std::size_t at = 0;
    while (transaction.GetStatus() == Pending && at < line.size()) {
        const std::size_t wanted =
            std::min(line.size() - at,
                     static_cast<std::size_t>(std::max(1, transaction.GetBytesExpected())));
        transaction.FeedRtu(&line[at], static_cast<int>(wanted));
        at += wanted;
    }
    if (transaction.GetStatus() == Pending) {
        transaction.SetStatus(TimedOut);
    }
    return transaction.GetStatus();
}

std::vector<std::uint8_t> Joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const std::vector<std::uint8_t>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

// What real adapters and lines put around an answer: the echo of the request (2-wire adapters),
// 0x00 and 0xFF while a driver turns the line around. The answer is found behind them, the
// noise is counted, and what the line brings without an answer keeps its verdict.
TEST(ModbusTransaction, FindsTheAnswerBehindEchoAndNoise) {
    XCModBusTransaction read;
    read.PrepareRead(1, 0, 4);
    const std::vector<std::uint8_t> readRequest = RequestOf(read);
    const std::vector<std::uint8_t> readAnswer = ReadAnswer(1, 4);
    const std::uint8_t data[] = {0x00, 0x2A, 0x00, 0x07};
    XCModBusTransaction write;
    write.PrepareWrite(1, 102, 2, data);
    const std::vector<std::uint8_t> writeRequest = RequestOf(write);
    const std::vector<std::uint8_t> writeAnswer = WithCrc({0x01, 0x10, 0x00, 0x66, 0x00, 0x02});
    const std::vector<std::uint8_t> noise{0x00, 0xFF, 0xFF};
    std::vector<std::uint8_t> damagedWriteAnswer = writeAnswer;
    damagedWriteAnswer.back() ^= 0x55;

    const struct {
        const char* name;
        bool isWrite;
        std::vector<std::uint8_t> line;
        int status;
        LineNoise noise;
    } cases[] = {
        {"read, echo", false, Joined({readRequest, readAnswer}), Done, {true, 0, 0}},
        {"write, echo", true, Joined({writeRequest, writeAnswer}), Done, {true, 0, 0}},
        {"read, noise before", false, Joined({noise, readAnswer}), Done, {false, 3, 0}},
        {"write, noise before", true, Joined({{0x00}, writeAnswer}), Done, {false, 1, 0}},
        {"read, noise after", false, Joined({readAnswer, noise}), Done, {false, 0, 0}},
        {"read, noise, echo, noise",
         false,
         Joined({noise, readRequest, noise, readAnswer}),
         Done,
         {true, 6, 0}},
        {"write, echo and another station",
         true,
         Joined({writeRequest, WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02})}),
         Failed,
         {true, 0, 0}},
        // Only the echo: nothing answered.
        {"read, echo alone", false, readRequest, TimedOut, {true, 0, 0}},
        {"read, noise alone", false, std::vector<std::uint8_t>(40, 0x00), TimedOut, {false, 40, 0}},
        // A write's damaged answer shares the request's first bytes, so it may be an echo that
        // is still arriving; when nothing more comes, it is what it is.
        {"write, damaged answer", true, damagedWriteAnswer, CrcError, {false, 0, 0}},
        {"read, damaged answer after noise",
         false,
         Joined({noise, SwappedCrc(readAnswer)}),
         CrcError,
         {false, 3, 0}},
    };
    for (const auto& c : cases) {
        XCModBusTransaction transaction;
        if (c.isWrite) {
            transaction.PrepareWrite(1, 102, 2, data);
        } else {
            transaction.PrepareRead(1, 0, 4);
        }
        EXPECT_EQ(Exchange(transaction, c.line), c.status) << c.name;
        EXPECT_EQ(transaction.Noise(), c.noise) << c.name;
        if (c.status == Done) {
            const std::vector<std::uint8_t>& answer = c.isWrite ? writeAnswer : readAnswer;
            EXPECT_TRUE(std::equal(answer.begin(), answer.end(), transaction.GetBuffer()))
                << c.name;
            EXPECT_EQ(transaction.GetReceivedLength(), static_cast<int>(answer.size())) << c.name;
        }
    }
}

// Bytes that arrive together with the answer in one read are counted after it.
TEST(ModbusTransaction, CountsNoiseThatCameWithTheAnswer) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 4);
    Feed(transaction, Joined({{0xFF}, ReadAnswer(1, 4), {0x00, 0x00}}));
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.Noise(), (LineNoise{false, 1, 2}));
}

TEST(ModbusTransaction, AWriteTheBufferCannotHoldIsRefused) {
    XCModBusTransaction transaction;
    const std::vector<std::uint8_t> data(2 * 188, 0xAB);
    transaction.PrepareWrite(1, 0, 188, data.data());
    EXPECT_EQ(transaction.GetStatus(), Idle);
    EXPECT_EQ(transaction.GetRequestLength(), 0);
    EXPECT_TRUE(std::all_of(transaction.GetBuffer(),
                            transaction.GetBuffer() + XCModBusTransaction::kBufferSize,
                            [](std::uint8_t byte) { return byte != 0xAB; }));
    transaction.PrepareWrite(1, 0, 187, data.data());
    EXPECT_EQ(transaction.GetStatus(), Pending);
    EXPECT_EQ(transaction.GetRequestLength(), 9 + 2 * 187);
}

TEST(ModbusTransaction, TcpFramesLoseTheirHeader) {
    XCModBusTransaction transaction;
    transaction.PrepareRead(1, 0, 1);
    const std::vector<std::uint8_t> busy{0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x06};
    EXPECT_EQ(transaction.FeedTcp(7, busy.data(), static_cast<int>(busy.size())), 6);
    EXPECT_EQ(transaction.GetStatus(), Pending);
    const std::vector<std::uint8_t> answer{0x00, 0x07, 0x00, 0x00, 0x00, 0x05,
                                           0x01, 0x03, 0x02, 0x12, 0x34};
    EXPECT_EQ(transaction.FeedTcp(7, answer.data(), static_cast<int>(answer.size())), 0);
    EXPECT_EQ(transaction.GetStatus(), Done);
    EXPECT_EQ(transaction.GetBuffer()[3], 0x12);
    EXPECT_EQ(transaction.GetReceivedLength(), 5);
}
