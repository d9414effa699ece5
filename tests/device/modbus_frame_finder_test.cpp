#include "device/modbus_frame_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "device/exchange_text.h"
#include "device/modbus_transaction.h"
#include "tests/support/pty_peer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes ReadAnswer(int station, int count, int firstValue = 0) {
    Bytes frame{static_cast<std::uint8_t>(station), 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int r = 0; r < count; ++r) {
        frame.push_back(0);
        frame.push_back(static_cast<std::uint8_t>(firstValue + r));
    }
    return WithCrc(frame);
}

Bytes WriteAnswer(int station, int start, int count) {
    return WithCrc({static_cast<std::uint8_t>(station), 0x10, static_cast<std::uint8_t>(start >> 8),
                    static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(count >> 8),
                    static_cast<std::uint8_t>(count)});
}

Bytes ExceptionFrame(int station, std::uint8_t function, std::uint8_t code) {
    return WithCrc(
        {static_cast<std::uint8_t>(station), static_cast<std::uint8_t>(function | 0x80), code});
}

Bytes RequestOf(XCModBusTransaction& transaction) {
    const std::uint8_t* buffer = transaction.GetBuffer();
    return {buffer, buffer + transaction.GetRequestLength()};
}

Bytes RandomBytes(std::mt19937& random, int count) {
    Bytes bytes(static_cast<std::size_t>(count));
    std::uniform_int_distribution<int> byte(0, 255);
    std::generate(bytes.begin(), bytes.end(),
                  [&] { return static_cast<std::uint8_t>(byte(random)); });
    return bytes;
}

// Feeds a line to the transaction as the serial link does: each read asks for the bytes the
// transaction still expects and gets what has arrived of them, in the pieces a line delivers,
// until the transaction is judged or nothing more comes; then the link's deadline passes.
// Returns the bytes that were read.
int Exchange(XCModBusTransaction& transaction, const Bytes& line, std::mt19937& random) {
    std::uniform_int_distribution<int> piece(1, 24);
    std::size_t at = 0;
    while (transaction.GetStatus() == Pending && at < line.size()) {
        const int wanted = std::min(512, transaction.GetBytesExpected());
        // A link asked for nothing still waits for a byte until its deadline.
        const std::size_t n =
            std::min({line.size() - at, static_cast<std::size_t>(std::max(1, wanted)),
                      static_cast<std::size_t>(piece(random))});
        transaction.FeedRtu(&line[at], static_cast<int>(n));
        at += n;
    }
    if (transaction.GetStatus() == Pending) {
        transaction.SetStatus(TimedOut);
    }
    return static_cast<int>(at);
}

constexpr int kStation = 1;
constexpr int kReadCount = 4;
constexpr int kWriteStart = 102;
const Bytes kWriteData{0x00, 0x2A, 0x00, 0x07};

void Prepare(XCModBusTransaction& transaction, bool isWrite, int station = kStation) {
    if (isWrite) {
        transaction.PrepareWrite(station, kWriteStart, 2, kWriteData.data());
    } else {
        transaction.PrepareRead(station, 0, kReadCount);
    }
}

// One behaviour of a line: what it brings for a request, and what the exchange must make of
// it. `answerAt` is where the answer begins in `line` (-1: no answer is found).
struct LineCase {
    int status;
    Bytes line;
    int answerAt = -1;
    int answerLength = 0;
    LineNoise noise;  // strayAfter is checked as at most this
};

struct Behaviour {
    const char* name;
    std::function<LineCase(bool isWrite, const Bytes& request, std::mt19937& random)> make;
};

Bytes AnswerFor(bool isWrite, int station = kStation) {
    return isWrite ? WriteAnswer(station, kWriteStart, 2) : ReadAnswer(station, kReadCount);
}

// Noise of 1 to 11 random bytes, the turnaround noise of real lines.
Bytes Noise(std::mt19937& random) {
    return RandomBytes(random, std::uniform_int_distribution<int>(1, 11)(random));
}

LineCase AnswerBehind(const Bytes& before, const Bytes& answer, const Bytes& after, bool echo,
                      int stray, int status = Done) {
    return {status, Joined({before, answer, after}), static_cast<int>(before.size()),
            static_cast<int>(answer.size()),
            LineNoise{echo, stray, static_cast<int>(after.size())}};
}

// A line that brings no answer: `stray` bytes counted besides an echo.
LineCase Unanswered(int status, Bytes line, bool echo, int stray) {
    return {status, std::move(line), -1, 0, LineNoise{echo, stray, 0}};
}

const Behaviour kBehaviours[] = {
    {"noise before and after",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         const Bytes before = Noise(random);
         return AnswerBehind(before, AnswerFor(isWrite), Noise(random), false,
                             static_cast<int>(before.size()));
     }},
    {"echo, noise, answer",
     [](bool isWrite, const Bytes& request, std::mt19937& random) {
         const Bytes noise = Noise(random);
         return AnswerBehind(Joined({request, noise}), AnswerFor(isWrite), {}, true,
                             static_cast<int>(noise.size()));
     }},
    {"echo cut short, answer",
     [](bool isWrite, const Bytes& request, std::mt19937& random) {
         const int kept =
             std::uniform_int_distribution<int>(1, static_cast<int>(request.size()) - 1)(random);
         const Bytes cut(request.begin(), request.begin() + kept);
         return AnswerBehind(cut, AnswerFor(isWrite), {}, false, kept);
     }},
    {"echo, exception",
     [](bool, const Bytes& request, std::mt19937& random) {
         const Bytes noise = Noise(random);
         return AnswerBehind(Joined({request, noise}), ExceptionFrame(kStation, request[1], 2), {},
                             true, static_cast<int>(noise.size()), ExceptionAnswer);
     }},
    {"replay of an earlier answer, then the answer",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         // The answer to another request: registers 80 to 89, read or written.
         const Bytes replay =
             isWrite ? WriteAnswer(kStation, 80, 10) : ReadAnswer(kStation, 10, 80);
         const Bytes before = Joined({replay, Noise(random)});
         return AnswerBehind(before, AnswerFor(isWrite), {}, false,
                             static_cast<int>(before.size()));
     }},
    {"another station's frame inside noise",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         // Traffic of another station that answers no request of ours.
         const Bytes before =
             Joined({Noise(random), ReadAnswer(7, 3), WriteAnswer(9, 0, 1), Noise(random)});
         return AnswerBehind(before, AnswerFor(isWrite), {}, false,
                             static_cast<int>(before.size()));
     }},
    {"the answer trickling in to the deadline",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         const Bytes answer = AnswerFor(isWrite);
         const int cut =
             std::uniform_int_distribution<int>(1, static_cast<int>(answer.size()) - 1)(random);
         const Bytes before = Noise(random);
         return Unanswered(TimedOut, Joined({before, Bytes(answer.begin(), answer.begin() + cut)}),
                           false, static_cast<int>(before.size()) + cut);
     }},
    {"noise alone",
     [](bool, const Bytes&, std::mt19937& random) {
         return Unanswered(TimedOut, RandomBytes(random, 40), false, 40);
     }},
    {"echo and zeros",
     [](bool isWrite, const Bytes& request, std::mt19937&) {
         // 0x00 is what breaks and turnaround leave; after the request's own CRC they keep any
         // running check at zero, and prove nothing.
         const int zeros = isWrite ? 5 : 2 * kReadCount + 5;
         return Unanswered(TimedOut,
                           Joined({request, Bytes(static_cast<std::size_t>(zeros), 0x00)}), true,
                           zeros);
     }},
    {"another station's answer after noise",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         const Bytes before = Noise(random);
         const Bytes answer = AnswerFor(isWrite, 248);
         return Unanswered(Failed, Joined({before, answer}), false,
                           static_cast<int>(before.size()));
     }},
    {"damaged answer after noise",
     [](bool isWrite, const Bytes&, std::mt19937& random) {
         const Bytes before = Noise(random);
         Bytes answer = AnswerFor(isWrite);
         answer.back() ^= 0x5A;
         return Unanswered(CrcError, Joined({before, answer}), false,
                           static_cast<int>(before.size()));
     }},
};

// Whether the line's bytes, from `at` on, form a frame that answers this request by proof.
bool ProvesAnswer(const Bytes& request, const std::uint8_t* frame, int length) {
    if (length < 5 || frame[0] != request[0]) {
        return false;
    }
    const Bytes withoutCrc(frame, frame + length - 2);
    if (WithCrc(withoutCrc) != Bytes(frame, frame + length)) {
        return false;
    }
    if (frame[1] == (request[1] | 0x80)) {
        return length == 5;
    }
    if (request[1] == 0x03) {
        return frame[1] == 0x03 && frame[2] == 2 * request[5] && length == 5 + frame[2];
    }
    return frame[1] == 0x10 && length == 8 && std::equal(frame + 2, frame + 6, &request[2]);
}

}  // namespace

// Each behaviour over hundreds of seeds, for a read and a write, fed in the pieces a link reads:
// the status, the answer found where it was sent, and what was counted besides it.
TEST(ModbusFrameFinder, JudgesEveryLineBehaviourOverManySeeds) {
    constexpr int kSeeds = 300;
    for (const Behaviour& behaviour : kBehaviours) {
        for (const bool isWrite : {false, true}) {
            for (int seed = 0; seed < kSeeds; ++seed) {
                std::mt19937 random(static_cast<std::uint32_t>(seed));
                XCModBusTransaction transaction;
                Prepare(transaction, isWrite);
                const Bytes request = RequestOf(transaction);
                const LineCase c = behaviour.make(isWrite, request, random);
                const int read = Exchange(transaction, c.line, random);
                const std::string where = std::string(behaviour.name) +
                                          (isWrite ? ", write" : ", read") + ", seed " +
                                          std::to_string(seed);
                ASSERT_EQ(transaction.GetStatus(), c.status) << where;
                const LineNoise noise = transaction.Noise();
                EXPECT_EQ(noise.echo, c.noise.echo) << where;
                EXPECT_EQ(noise.strayBefore, c.noise.strayBefore) << where;
                EXPECT_LE(noise.strayAfter, c.noise.strayAfter) << where;
                if (c.answerAt >= 0) {
                    EXPECT_EQ(transaction.GetReceivedLength(), c.answerLength) << where;
                    EXPECT_TRUE(std::equal(c.line.begin() + c.answerAt,
                                           c.line.begin() + c.answerAt + c.answerLength,
                                           transaction.GetBuffer()))
                        << where;
                    EXPECT_EQ(read - c.answerAt - c.answerLength, noise.strayAfter) << where;
                    EXPECT_TRUE(ProvesAnswer(request, transaction.GetBuffer(), c.answerLength))
                        << where;
                }
            }
        }
    }
}

// The faults the field showed, each as the line brought it: none is an answer.
TEST(ModbusFrameFinder, WhatOnlyLooksLikeAnAnswerIsNone) {
    XCModBusTransaction probe;
    probe.PrepareRead(1, 0, 4);
    XCModBusTransaction block;
    block.PrepareRead(1, 0, 108);
    XCModBusTransaction far;
    far.PrepareRead(255, 0, 4);
    XCModBusTransaction write;
    write.PrepareWrite(1, 102, 4, Bytes(8, 0x11).data());

    const struct {
        const char* name;
        XCModBusTransaction& transaction;
        Bytes line;
        int status;
    } cases[] = {
        {"echo and five zeros", probe, Joined({RequestOf(probe), Bytes(5, 0x00)}), TimedOut},
        {"echo and 213 zeros", block, Joined({RequestOf(block), Bytes(213, 0x00)}), TimedOut},
        {"noise FF FF 00 00 00 at station 255", far, {0xFF, 0xFF, 0x00, 0x00, 0x00}, TimedOut},
        {"a replayed answer to another write", write, WriteAnswer(1, 80, 10), TimedOut},
        {"echo and an exception to a long read", block,
         Joined({RequestOf(block), ExceptionFrame(1, 0x03, 2)}), ExceptionAnswer},
    };
    for (const auto& c : cases) {
        XCModBusTransaction& transaction = c.transaction;
        Bytes request = RequestOf(transaction);
        transaction.FeedRtu(c.line.data(), static_cast<int>(c.line.size()));
        if (transaction.GetStatus() == Pending) {
            transaction.SetStatus(TimedOut);
        }
        EXPECT_EQ(transaction.GetStatus(), c.status) << c.name;
        // Prepared again for the next case that shares it.
        if (request[1] == 0x03) {
            transaction.PrepareRead(request[0], 0, request[5]);
        } else {
            transaction.PrepareWrite(1, 102, 4, Bytes(8, 0x11).data());
        }
    }
}

// A bridge given a reserved station answers there, and is heard.
TEST(ModbusFrameFinder, HearsABridgeOnAReservedStation) {
    for (const int station : {0xF8, 0xFA, 0xFF}) {
        XCModBusTransaction transaction;
        transaction.PrepareRead(station, 0, kReadCount);
        const Bytes line = Joined({Bytes{0x00, static_cast<std::uint8_t>(station)},
                                   ReadAnswer(station, kReadCount), Bytes{0xFF}});
        std::mt19937 random(1);
        Exchange(transaction, line, random);
        EXPECT_EQ(transaction.GetStatus(), Done) << station;
        EXPECT_EQ(transaction.Noise().strayBefore, 2) << station;
    }
}

// The request's own bytes never answer it, even when the first eight of a write pass the checks
// an answer must pass.
TEST(ModbusFrameFinder, TheRequestHeardBackIsNeverItsAnswer) {
    ModbusFrameFinder finder;
    const Bytes answer = WriteAnswer(1, 102, 2);
    // A write request whose byte count and first data byte happen to be its answer's CRC.
    const Bytes request = WithCrc(Joined({answer, Bytes{0x01, 0x02}}));
    finder.Expect(request.data(), static_cast<int>(request.size()));
    for (const bool timeUp : {false, true}) {
        const ModbusFrameFinder::Search whole =
            finder.Find(request.data(), static_cast<int>(request.size()), timeUp);
        EXPECT_EQ(whole.outcome, timeUp ? ModbusFrameFinder::Outcome::Nothing
                                        : ModbusFrameFinder::Outcome::Waiting);
        EXPECT_TRUE(whole.noise.echo);
        const ModbusFrameFinder::Search cut = finder.Find(request.data(), 9, timeUp);
        EXPECT_NE(cut.outcome, ModbusFrameFinder::Outcome::Answer);
    }
    const Bytes line = Joined({request, answer});
    const ModbusFrameFinder::Search found =
        finder.Find(line.data(), static_cast<int>(line.size()), false);
    EXPECT_EQ(found.outcome, ModbusFrameFinder::Outcome::Answer);
    EXPECT_EQ(found.at, static_cast<int>(request.size()));
    EXPECT_TRUE(ProvesAnswer(request, line.data() + found.at, found.length));
}

// The record of an exchange names the station of the frame it was judged by, not the first byte
// that came: "answer from station 248", whatever came before it.
TEST(ModbusFrameFinder, TheRecordNamesTheStationOfTheFrameFound) {
    for (const int station : {0, 2, 248}) {
        XCModBusTransaction transaction;
        transaction.PrepareRead(kStation, 0, kReadCount);
        const Bytes request = RequestOf(transaction);
        const Bytes line = Joined(
            {Bytes{0x01, 0x07}, request, Bytes{0x00, 0xFF}, ReadAnswer(station, kReadCount)});
        std::mt19937 random(3);
        Exchange(transaction, line, random);
        ASSERT_EQ(transaction.GetStatus(), Failed) << station;
        ExchangeRecord record;
        record.request = request;
        record.answer = line;
        record.noise = transaction.Noise();
        EXPECT_EQ(AnsweringStation(record), station);
    }
}
