// Why a device gave no valid answer, decided once for the window and the command line.
#include "device/no_answer_cause.h"

#include <gtest/gtest.h>

#include "tests/support/device_peer.h"
#include "tests/support/program_holding_port.h"

namespace {

// Every record carries the same request, a read (function 3) of 108 registers from address 0 of
// station 1, so the cases differ only in the result, the bytes received, the noise and the
// exception code.
ExchangeRecord Exchange(ExchangeResult result, std::vector<std::uint8_t> answer = {},
                        LineNoise noise = {}, int exceptionCode = 0) {
    ExchangeRecord record;
    record.result = result;
    record.request = {1, 3, 0, 0, 0, 108, 0x45, 0xEE};
    record.answer = std::move(answer);
    record.noise = noise;
    record.exceptionCode = exceptionCode;
    return record;
}

// The result is ExchangeFailed even when no exchange is given, which lets a case cover a failure
// with nothing recorded. Port 0 resolves to no device path, so by default no program can be found
// holding it.
DeviceFailure FailedWith(std::optional<ExchangeRecord> last, DevicePort port = DevicePort(0)) {
    DeviceFailure failure;
    failure.result = ExchangeFailed;
    failure.lastExchange = std::move(last);
    failure.port = std::move(port);
    return failure;
}

}  // namespace

TEST(NoAnswerCause, EachFailedExchangeHasOneCause) {
    const std::vector<std::uint8_t> request = {1, 3, 0, 0, 0, 108, 0x45, 0xEE};
    struct Case {
        const char* name;
        std::optional<ExchangeRecord> last;
        NoAnswerCause cause;
    };
    // Noise outranks an echo: the request's own bytes with {true, 0, 0} mean EchoOnly, with {true,
    // 2, 0} NoiseOnly. The cut-short answer announces 216 data bytes, two for each of the 108
    // registers, but brings two. Exceptions are split by code: 10 and 11 are the Modbus gateway
    // codes, while 4 is the device's own refusal.
    const Case cases[] = {
        {"no exchange", std::nullopt, NoAnswerCause::Silence},
        {"silence", Exchange(ExchangeResult::NoAnswer), NoAnswerCause::Silence},
        {"echo only", Exchange(ExchangeResult::NoAnswer, request, {true, 0, 0}),
         NoAnswerCause::EchoOnly},
        {"noise only", Exchange(ExchangeResult::NoAnswer, {0xFF, 0x00, 0xFF}, {false, 3, 0}),
         NoAnswerCause::NoiseOnly},
        {"echo and noise", Exchange(ExchangeResult::NoAnswer, request, {true, 2, 0}),
         NoAnswerCause::NoiseOnly},
        {"cut short", Exchange(ExchangeResult::NoAnswer, {1, 3, 216, 0, 1}),
         NoAnswerCause::CutShort},
        {"damaged", Exchange(ExchangeResult::WrongCrc, {1, 3, 2, 0, 1, 0, 0}),
         NoAnswerCause::Damaged},
        {"another station", Exchange(ExchangeResult::WrongStation, {7, 3, 2, 0, 1, 0, 0}),
         NoAnswerCause::OtherStation},
        {"refused", Exchange(ExchangeResult::Exception, {1, 0x83, 4}, {}, 4),
         NoAnswerCause::Refused},
        {"gateway without path", Exchange(ExchangeResult::Exception, {}, {}, 10),
         NoAnswerCause::GatewayNoPath},
        {"gateway without answer", Exchange(ExchangeResult::Exception, {}, {}, 11),
         NoAnswerCause::GatewayNoAnswer},
        {"closed", Exchange(ExchangeResult::ConnectionClosed), NoAnswerCause::ConnectionClosed},
    };
    for (const Case& c : cases) {
        const NoAnswerDiagnosis diagnosis = DiagnoseNoAnswer(FailedWith(c.last));
        EXPECT_EQ(diagnosis.cause, c.cause) << c.name;
        EXPECT_FALSE(diagnosis.program) << c.name;
    }
}

// A program that takes serial ports and holds this one talks on the line: that is the cause
// whatever the line brought, unless the device itself said something.
TEST(NoAnswerCause, AProgramHoldingThePortIsTheCause) {
    DevicePeer bridge;
    // Declared after the peer, so it is destroyed first and lets go of the path while the peer
    // still exists.
    const ProgramHoldingPort thief("ModemManager", bridge.Path());

    const DevicePort port{std::filesystem::path(bridge.Path())};
    // Without the holder these two lines would be diagnosed as Silence and NoiseOnly.
    for (const ExchangeRecord& line : {Exchange(ExchangeResult::NoAnswer),
                                       Exchange(ExchangeResult::NoAnswer, {0xFF}, {false, 1, 0})}) {
        const NoAnswerDiagnosis diagnosis = DiagnoseNoAnswer(FailedWith(line, port));
        EXPECT_EQ(diagnosis.cause, NoAnswerCause::ProgramOnLine);
        ASSERT_TRUE(diagnosis.program);
        EXPECT_EQ(diagnosis.program->program, "ModemManager");
    }
    // The program still holds the port here, but a wrong CRC means an answer did arrive, so
    // Damaged wins.
    EXPECT_EQ(DiagnoseNoAnswer(FailedWith(Exchange(ExchangeResult::WrongCrc, {1}), port)).cause,
              NoAnswerCause::Damaged);
}
