/*
 * Checks what the exchange observer is told about reads from a simulated bridge, and how such a
 * record becomes one line of text. The fixture's observer appends each record to a vector, so a
 * test clears the vector, runs a read and looks at what was added. The text test needs no bridge:
 * it fills records by hand and compares whole lines.
 */
#include "device/exchange_observer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "device/device_snapshot.h"
#include "device/exchange_text.h"
#include "tests/support/sim_process.h"

namespace {

// The observer captures `this`, so TearDown must replace it before the fixture is destroyed; an
// exchange after that would otherwise write into a dead vector.
class ExchangeLog : public testing::Test {
  protected:
    void SetUp() override {
        SetExchangeObserver([this](const ExchangeRecord& record) { records.push_back(record); });
    }
    void TearDown() override { SetExchangeObserver({}); }

    int Read(const std::string& path, int station = 1) {
        DeviceSnapshot snapshot;
        return snapshot.ReadDevice(std::filesystem::path(path), 0, station);
    }

    std::vector<ExchangeRecord> records;
};

}  // namespace

TEST_F(ExchangeLog, EveryExchangeIsReportedWithItsBytesAndResult) {
    SimProcess bridge({"--no-wire-timing"});
    ASSERT_EQ(Read(bridge.Path()), ReadOk);
    ASSERT_EQ(records.size(), 1u);
    const ExchangeRecord& good = records[0];
    EXPECT_EQ(good.port, bridge.Path());
    EXPECT_EQ(good.portConfig, 0);
    EXPECT_EQ(good.request,
              (std::vector<std::uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7}));
    // 3 bytes of header, 2 * 108 (0x6C in the request) of registers and 2 of CRC.
    EXPECT_EQ(good.answer.size(), 221u);
    EXPECT_EQ(good.result, ExchangeResult::Answer);
    EXPECT_GE(good.duration, good.answerTime);
    EXPECT_GE(good.duration.count(), 40000);  // the wait before sending is part of it

    struct Case {
        const char* fault;
        ExchangeResult result;
        int exceptionCode;
    };
    const Case cases[] = {
        {"silent", ExchangeResult::NoAnswer, 0},
        {"wrong-station", ExchangeResult::WrongStation, 0},
        {"bad-crc", ExchangeResult::WrongCrc, 0},
        {"exception", ExchangeResult::Exception, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(bridge.Command(std::string("fault ") + c.fault), "ok");
        records.clear();
        // The four faults give the same return value, so only the record tells them apart. One
        // record per read also shows that a failed exchange is not reported a second time.
        EXPECT_EQ(Read(bridge.Path()), ExchangeFailed);
        ASSERT_EQ(records.size(), 1u) << c.fault;
        EXPECT_EQ(records[0].result, c.result) << c.fault;
        EXPECT_EQ(records[0].exceptionCode, c.exceptionCode) << c.fault;
    }

    records.clear();
    EXPECT_EQ(Read("/dev/no-such-adapter"), PortNotOpened);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, ExchangeResult::PortNotOpened);
    EXPECT_EQ(records[0].openError, PortOpenError::NoSuchPort);
    // Nothing was sent because the port did not open, yet the attempt is still reported.
    EXPECT_TRUE(records[0].request.empty());

    SetExchangeObserver({});
    records.clear();
    // The bridge still has its last fault set, so this read would leave a record if the observer
    // were still installed.
    Read(bridge.Path());
    EXPECT_TRUE(records.empty());
}

TEST(ExchangeText, OneLineForEachResult) {
    // The expected lines hold a UTC clock time; tzset makes the C library take up the changed
    // variable.
    setenv("TZ", "UTC", 1);
    tzset();
    ExchangeRecord record;
    // 43265.120 s after the epoch is 12 h (43200 s), 1 min and 5.120 s.
    record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(43265120));
    record.port = "COM33";
    record.portConfig = 0;
    record.request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7};
    record.answerTime = std::chrono::microseconds(750400);
    const std::string head =
        "1970-01-01 12:01:05.120  COM33 9600 8N1  station 1  read 108 from 0  ";
    struct Case {
        ExchangeResult result;
        std::vector<std::uint8_t> answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ExchangeResult::NoAnswer, {}, head + "no answer after 750 ms"},
        {ExchangeResult::NoAnswer, {1, 3, 4}, head + "incomplete answer (3 bytes) after 750 ms"},
        {ExchangeResult::Answer, {1, 3}, head + "answer after 750 ms"},
        {ExchangeResult::WrongStation, {7, 3}, head + "answer from station 7 after 750 ms"},
        {ExchangeResult::WrongCrc, {1, 3}, head + "answer with a wrong CRC after 750 ms"},
        {ExchangeResult::Exception,
         {1, 0x83, 2},
         head + "exception 2 (illegal data address) after 750 ms"},
        {ExchangeResult::SendFailed, {}, head + "request could not be sent"},
    };
    for (const Case& c : cases) {
        record.result = c.result;
        record.answer = c.answer;
        // The incomplete answer {1, 3, 4} gets code 4 here, but its line names no exception: the
        // result picks the wording, not the code.
        record.exceptionCode = c.answer.size() > 2 ? c.answer[2] : 0;
        EXPECT_EQ(ExchangeLine(record, false), c.expected);
    }
    record.result = ExchangeResult::Answer;
    record.answer = {0x01, 0x10, 0x00, 0x50};
    // Station 5, start 0x0050 = 80 and count 8 come from the request; the answer's first byte, 1,
    // does not change the station shown.
    record.request = {0x05, 0x10, 0x00, 0x50, 0x00, 0x08, 0x10};
    record.portConfig = 6;
    EXPECT_EQ(
        ExchangeLine(record, true),
        "1970-01-01 12:01:05.120  COM33 19200 8E1  station 5  write 8 at 80  answer after 750 "
        "ms  "
        "-> 05 10 00 50 00 08 10  <- 01 10 00 50");
    ExchangeRecord notOpened;
    notOpened.time = record.time;
    notOpened.port = "/dev/ttyUSB0";
    notOpened.portConfig = 7;
    notOpened.result = ExchangeResult::PortNotOpened;
    notOpened.openError = PortOpenError::InUse;
    // Bytes are asked for, but with no request the line ends after the reason.
    EXPECT_EQ(ExchangeLine(notOpened, true),
              "1970-01-01 12:01:05.120  /dev/ttyUSB0 9600 8N2  port not opened: in use by another "
              "program");
    unsetenv("TZ");
    tzset();
}
