/*
 * Checks which Modbus requests the two parameter writes send, in what order, and where they stop.
 * A simulated device records each request and keeps the registers, so a test can compare both the
 * frames and the values left behind. The RS-485 write reads the frequencies, writes the matching
 * power, then the silent time if asked, and the station block last. The LoRa write sends two
 * blocks. A refused request ends either sequence.
 */
#include "device/parameter_writes.h"

#include <gtest/gtest.h>

#include "device/read_result.h"
#include "device/register_map.h"
#include "tests/support/device_peer.h"
#include "tests/support/pty_peer.h"

namespace r = registers;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Header(const Bytes& request, std::size_t length) {
    return Bytes(request.begin(), request.begin() + static_cast<long>(length));
}

// A write request has seven bytes before its data (station, function, address, register count,
// byte count) and a two-byte CRC after it. A frame shorter than nine bytes would make the range
// invalid.
Bytes DataOf(const Bytes& request) {
    return Bytes(request.begin() + 7, request.end() - 2);
}

class ParameterWrite : public testing::Test {
  protected:
    std::filesystem::path Port() const { return device.Path(); }
    DevicePeer device;
};

}  // namespace

TEST_F(ParameterWrite, Rs485BlockGoesToTheCurrentStation) {
    // The fourth argument is the new station, 5, and the last, -1, means the firmware has no
    // silent time.
    EXPECT_EQ(WriteRs485Parameters(Port(), 0, 1, 5, 1, 1, -1), ReadOk);
    const auto requests = device.Requests();
    // Frequency read, power, RS-485 block: no silent-time write for older firmware.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], WithCrc({0x01, 0x03, 0x00, 0x54, 0x00, 0x04}));
    const Bytes& block = requests[2];
    // The header still addresses station 1; the new station appears only in the data. Six
    // registers hold three 32-bit values, high word first, hence 12 data bytes.
    EXPECT_EQ(Header(block, 7), (Bytes{0x01, 0x10, 0x00, 0x0E, 0x00, 0x06, 0x0C}));
    EXPECT_EQ(DataOf(block), (Bytes{0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(device.Get32(r::kRs485Station), 5u);
}

TEST_F(ParameterWrite, SilentTimeWriteOnlyWhenTheFirmwareHasIt) {
    for (int silentTime : {0, 1}) {
        DevicePeer fresh;
        // Starts from 7, a value neither run writes, so a missing write would show.
        fresh.Set(r::kSilentTimeAnswer, 7);
        ASSERT_EQ(
            WriteRs485Parameters(std::filesystem::path(fresh.Path()), 0, 1, 1, 0, 0, silentTime),
            ReadOk);
        const auto requests = fresh.Requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[2], WithCrc({0x01, 0x10, 0x00, 0x6B, 0x00, 0x01, 0x02, 0x00,
                                        static_cast<std::uint8_t>(silentTime)}));
        EXPECT_EQ(fresh.Get(r::kSilentTimeAnswer), silentTime);
    }
}

TEST_F(ParameterWrite, PowerFollowsTheFrequencyOfTheNewMode) {
    struct Case {
        int mode;
        std::uint32_t uplink;
        std::uint32_t downlink;
        std::uint32_t power;
    };
    // Mode 0 takes the uplink frequency and mode 1 the downlink. With uplink 7 and downlink 3,
    // mode 0 gives power 8 and mode 1 gives power 2.
    const Case cases[] = {{0, 7, 3, 8}, {0, 3, 7, 2}, {1, 3, 7, 8}, {1, 7, 3, 2}};
    for (const Case& c : cases) {
        device.Set32(r::kUplinkFrequency, c.uplink);
        device.Set32(r::kDownlinkFrequency, c.downlink);
        ASSERT_EQ(WriteRs485Parameters(Port(), 0, 1, 1, 0, c.mode, -1), ReadOk);
        EXPECT_EQ(device.Get32(r::kTxPower), c.power) << c.mode << c.uplink << c.downlink;
        // The fixture's device is shared by all the cases and its requests pile up, so only the
        // last one is looked at.
        EXPECT_EQ(Header(device.Requests().back(), 7),
                  (Bytes{0x01, 0x10, 0x00, 0x0E, 0x00, 0x06, 0x0C}));
    }
}

TEST_F(ParameterWrite, RejectedPowerWriteStopsBeforeTheBlock) {
    device.RejectWritesTo(r::kTxPower, 4);
    EXPECT_EQ(WriteRs485Parameters(Port(), 0, 1, 9, 2, 1, 1), ExchangeFailed);
    // The frequency read and the refused power write. As the block comes last, the station keeps
    // its old value.
    EXPECT_EQ(device.Requests().size(), 2u);
    EXPECT_EQ(device.Get32(r::kRs485Station), 0u);
}

TEST(ParameterWrites, AFailedExchangeEndsTheWriteWithNothingMoreSent) {
    struct Case {
        const char* name;
        int rejected;
        bool lora;
        std::size_t requests;
    };
    // The counts include the refused request. For the silent time that is the frequency read, the
    // power write and the refused write itself: 3.
    const Case cases[] = {
        {"second LoRa write", r::kTxPower, true, 2},
        {"silent-time write", r::kSilentTimeAnswer, false, 3},
        {"RS-485 block write", r::kRs485Station, false, 4},
    };
    for (const Case& c : cases) {
        DevicePeer device;
        device.Set(r::kSilentTimeAnswer, 0);
        device.RejectWritesTo(c.rejected, 4);
        const std::filesystem::path port = device.Path();
        const int result = c.lora ? WriteLoRaParameters(port, 0, 1, 1, 1, 1, 1, 1, 1, 1)
                                  : WriteRs485Parameters(port, 0, 1, 9, 2, 1, 1);
        EXPECT_EQ(result, ExchangeFailed) << c.name;
        const auto requests = device.Requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        // Bytes 2 and 3 hold the register address, high byte first, so this proves that the
        // refused request was the last one sent.
        EXPECT_EQ((requests.back()[2] << 8) | requests.back()[3], c.rejected) << c.name;
    }
}

TEST_F(ParameterWrite, WritesThatCannotOpenThePortSendNothing) {
    // Line settings run from 0 to 8, so 9 and -1 lie just outside.
    EXPECT_EQ(WriteRs485Parameters(Port(), 9, 1, 1, 0, 0, -1), PortNotOpened);
    EXPECT_EQ(WriteLoRaParameters(Port(), -1, 1, 0, 0, 0, 0, 0, 0, 0), PortNotOpened);
    EXPECT_TRUE(device.Requests().empty());
}

TEST_F(ParameterWrite, LoRaWritesTwoBlocks) {
    // 4294967295 is the largest unsigned 32-bit value; it must arrive as four 0xFF bytes, not be
    // clipped to a signed range.
    EXPECT_EQ(WriteLoRaParameters(Port(), 0, 1, 3, 4, 5, 6, 4294967295.0, 8, 18), ReadOk);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Header(requests[0], 7), (Bytes{0x01, 0x10, 0x00, 0x50, 0x00, 0x0A, 0x14}));
    EXPECT_EQ(DataOf(requests[0]),
              (Bytes{0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Header(requests[1], 7), (Bytes{0x01, 0x10, 0x00, 0x66, 0x00, 0x04, 0x08}));
    EXPECT_EQ(DataOf(requests[1]), (Bytes{0, 0, 0, 8, 0, 0, 0, 0x12}));
}

TEST_F(ParameterWrite, FailedFirstLoRaWriteSkipsTheSecond) {
    device.RejectWritesTo(r::kUplinkMode, 2);
    EXPECT_EQ(WriteLoRaParameters(Port(), 0, 1, 1, 1, 1, 1, 1, 1, 1), ExchangeFailed);
    EXPECT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(device.Get32(r::kTxPower), 0u);
}
