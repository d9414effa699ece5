/*
 * Fills the registers of a simulated device, reads them through DeviceSnapshot::ReadDevice and
 * checks the result code together with the decoded fields. A completed exchange updates the
 * snapshot, even when a value is out of range; a failed exchange or a port that was not opened
 * leaves it as it was. Device and snapshot are new for each test but last through all reads within
 * it, so registers set earlier still count in later reads.
 */
#include "device/device_snapshot.h"

#include <gtest/gtest.h>

#include "device/register_map.h"
#include "tests/support/device_peer.h"

namespace r = registers;

namespace {

class ReadOut : public testing::Test {
  protected:
    // Reads with line setting 0 from station 1, the values the tests treat as normal; a test that
    // needs another line setting calls ReadDevice itself.
    int Read() { return snapshot.ReadDevice(std::filesystem::path(device.Path()), 0, 1); }

    // A device in range: version 2.14, slave on station 1.
    void SetUp() override {
        // The high byte is the major number and the low byte the minor one: 0x02 and 0x0E give
        // 2.14.
        device.Set(r::kSoftwareVersion, 0x020E);
        device.Set32(r::kRs485Station, 1);
    }

    DevicePeer device;
    DeviceSnapshot snapshot;
};

}  // namespace

TEST_F(ReadOut, DecodesTheRegisterMap) {
    // 0x0041 is the letter A. Registers 2 and 3 form the number with the high word first:
    // 0x0001E240 is 123456, so the serial number reads A123456.
    device.Set(r::kSerialPrefix, 0x0041);
    device.Set(1, 0x0000);
    device.Set(2, 0x0001);
    device.Set(3, 0xE240);
    device.Set(r::kHardwareVersion, 0x0100);
    device.Set(r::kVersionId, 0xFFFF);
    // The largest 32-bit value shows that this field is read as unsigned; it would not fit a
    // signed 32-bit integer. The gateway number 0x80000000 below checks the same at the sign bit.
    device.Set32(r::kChassisNumber, 4294967295u);
    device.Set32(r::kRs485PortConfig, 4);
    device.Set32(r::kRs485Mode, 1);
    device.Set(r::kSilentTimeAnswer, 1);
    device.Set32(r::kUplinkMode, 10);
    device.Set32(r::kDownlinkMode, 3);
    device.Set32(r::kUplinkFrequency, 9);
    device.Set32(r::kDownlinkFrequency, 7);
    device.Set32(r::kGatewayId, 0x80000000u);
    device.Set32(r::kEncryption, 128);
    device.Set32(r::kTxPower, 9);
    device.Set32(r::kSyncId, 18);

    ASSERT_EQ(Read(), ReadOk);
    // This is a Modbus request: station 1, function 3, start register 0, 0x006C registers, then
    // the two CRC bytes. One request thus covers 108 registers, within the 125 that the protocol
    // allows.
    EXPECT_EQ(device.Requests().front(),
              (std::vector<std::uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x6C, 0x45, 0xE7}));
    EXPECT_EQ(snapshot.serialNumber.Str(), u"A123456");
    EXPECT_EQ(snapshot.hardwareVersion.Str(), u"1.0");
    EXPECT_EQ(snapshot.softwareVersion.Str(), u"2.14");
    EXPECT_EQ(snapshot.versionId.Str(), u"65535");
    EXPECT_EQ(snapshot.chassisNumber, 4294967295.0);
    EXPECT_EQ(snapshot.rs485Station, 1);
    EXPECT_EQ(snapshot.rs485PortConfig, 4);
    EXPECT_EQ(snapshot.rs485Mode, 1);
    EXPECT_EQ(snapshot.silentTimeAnswer, 1);
    EXPECT_EQ(snapshot.uplinkMode, 10);
    EXPECT_EQ(snapshot.downlinkMode, 3);
    EXPECT_EQ(snapshot.uplinkFrequency, 9);
    EXPECT_EQ(snapshot.downlinkFrequency, 7);
    EXPECT_EQ(snapshot.gatewayId, 2147483648.0);
    EXPECT_EQ(snapshot.encryption, 128);
    EXPECT_EQ(snapshot.txPower, 9);
    EXPECT_EQ(snapshot.syncId, 18);
}

TEST_F(ReadOut, SerialNumberWithoutPrefixStartsWithASpace) {
    device.Set(3, 0xE240);
    device.Set(2, 0x0001);
    ASSERT_EQ(Read(), ReadOk);
    // A prefix register of zero shows as a space and is not left out, so the digits stay in the
    // same place as with a letter.
    EXPECT_EQ(snapshot.serialNumber.Str(), u" 123456");
}

TEST_F(ReadOut, SilentTimeAnswerNeedsFirmware214) {
    device.Set(r::kSilentTimeAnswer, 1);
    // The register holds 1 throughout, so -1 comes from the version alone. 0x0163 is 1.99 and
    // 0x0300 is 3.0: the major number decides first, and a high minor number does not make up for
    // a low major one.
    const std::pair<std::uint16_t, int> cases[] = {
        {0x020D, -1}, {0x020E, 1}, {0x0300, 1}, {0x0163, -1}};
    for (const auto& [version, expected] : cases) {
        device.Set(r::kSoftwareVersion, version);
        ASSERT_EQ(Read(), ReadOk);
        EXPECT_EQ(snapshot.silentTimeAnswer, expected) << std::hex << version;
    }
    device.Set(r::kSoftwareVersion, 0x020D);
    ASSERT_EQ(Read(), ReadOk);
    EXPECT_EQ(snapshot.softwareVersion.Str(), u"2.13");
}

TEST_F(ReadOut, RangeBounds) {
    struct Case {
        int reg;
        std::uint32_t value;
        int result;
    };
    // The upper limits are inclusive: modes end at 10, frequencies and transmit power at 9, the
    // station at 255, and the next value is refused.
    const Case cases[] = {
        {r::kUplinkMode, 10, ReadOk},
        {r::kUplinkMode, 11, OutOfRange},
        {r::kDownlinkMode, 11, OutOfRange},
        {r::kUplinkFrequency, 9, ReadOk},
        {r::kUplinkFrequency, 10, OutOfRange},
        {r::kDownlinkFrequency, 10, OutOfRange},
        {r::kTxPower, 9, ReadOk},
        {r::kTxPower, 10, OutOfRange},
        {r::kRs485Station, 255, ReadOk},
        {r::kRs485Station, 256, OutOfRange},
        {r::kRs485Mode, 2, OutOfRange},
        // Signed pairs: 0x80000000 is a negative station, which passes.
        {r::kRs485Station, 0x80000000u, ReadOk},
        // Not range-tested.
        {r::kRs485PortConfig, 99, ReadOk},
        {r::kGatewayId, 0xFFFFFFFFu, ReadOk},
    };
    for (const Case& c : cases) {
        // Needed because the end of a round sets its register to 0, which for the station cases
        // wipes the station itself.
        device.Set32(r::kRs485Station, 1);
        device.Set32(c.reg, c.value);
        EXPECT_EQ(Read(), c.result) << c.reg << "=" << c.value;
        // Without this a refused value, such as mode 11, would stay in the device and make the
        // following cases fail too.
        device.Set32(c.reg, 0);
    }
}

TEST_F(ReadOut, OutOfRangeStillUpdatesEveryField) {
    device.Set32(r::kRs485Mode, 2);
    device.Set32(r::kGatewayId, 77);
    device.Set(r::kVersionId, 5);
    // The bad mode itself is stored along with the good values, so the fields alone do not show
    // that a read was out of range; a caller has to look at the result.
    ASSERT_EQ(Read(), OutOfRange);
    EXPECT_EQ(snapshot.rs485Mode, 2);
    EXPECT_EQ(snapshot.gatewayId, 77);
    EXPECT_EQ(snapshot.versionId.Str(), u"5");
}

TEST_F(ReadOut, FailedReadsLeaveTheSnapshotAlone) {
    device.Set32(r::kGatewayId, 42);
    ASSERT_EQ(Read(), ReadOk);
    // The device now differs from the snapshot, so a field that was updated in spite of the
    // failure would show 43.
    device.Set32(r::kGatewayId, 43);

    device.CorruptCrc();
    EXPECT_EQ(Read(), ExchangeFailed);
    EXPECT_EQ(snapshot.gatewayId, 42);

    // Line settings run from 0 to 8, so 9 and -1 lie just outside. The path is the one that worked
    // above, which leaves the line setting as the reason for the refusal.
    EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(device.Path()), 9, 1), PortNotOpened);
    EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(device.Path()), -1, 1), PortNotOpened);
    EXPECT_EQ(snapshot.gatewayId, 42);
}

TEST_F(ReadOut, AnswerFromAnotherStationFails) {
    device.AnswerAsStation(2);
    EXPECT_EQ(Read(), ExchangeFailed);
    // Even without a prefix, a decoded serial number would start with a space, so an empty one
    // shows that nothing of the foreign answer was taken over.
    EXPECT_TRUE(snapshot.serialNumber.IsEmpty());
}
