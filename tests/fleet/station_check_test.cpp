/*
 * Drives WriteDevice against a simulated bridge to see when a station change is held back because
 * something already answers on the target station. The fixture reads the bridge first, plans a
 * move to station 5 from that read-out, and hands both to the write. The tests vary what answers
 * on station 5, whether the check asks at all, and whether the plan moves the bridge. Results are
 * judged from the returned report and from the requests and registers the peer ends up with.
 */
#include "fleet/station_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "device/read_result.h"
#include "device/register_map.h"
#include "fleet/device_write.h"
#include "tests/support/device_peer.h"
#include "tests/support/instant_clock.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr std::uint32_t kOwnSerial = 1001;
constexpr std::uint32_t kOtherSerial = 2002;
constexpr int kNewStation = 5;

// The second byte of a request, after the station address, is the Modbus function code; 0x10 is
// Write Multiple Registers. The size test comes first so that a shorter request is not indexed
// past its end.
bool SentAWrite(DevicePeer& peer) {
    const auto requests = peer.Requests();
    return std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request.size() > 1 && request[1] == 0x10;
    });
}

class StationCheckTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
        peer.Set(registers::kSerialPrefix, 'Q');
        peer.Set32(registers::kSerialNumber + 1, kOwnSerial);
        peer.Set(registers::kSoftwareVersion, 0x020E);
        peer.Set32(registers::kRs485Station, 1);
        peer.Set32(registers::kDownlinkFrequency, 7);
        peer.Set32(registers::kTxPower, 2);
        // The registers above must be set before this read, since the plan is made from what it
        // finds. If it fails, the assertion ends SetUp and GoogleTest skips the test body, so no
        // test runs on an empty plan.
        ASSERT_EQ(before.ReadDevice(std::filesystem::path(peer.Path()), 0, 1), ReadOk);
        Rs485Request move;
        move.station = kNewStation;
        const PlanResult planned = PlanRs485Write(before, 0, 1, move);
        ASSERT_TRUE(planned.plan);
        plan = *planned.plan;
    }

    WriteReport Write(StationCheck check) {
        InstantClock clock;
        return WriteDevice({{std::filesystem::path(peer.Path()), 0, 1},
                            peer.Path(),
                            WritePath::Command,
                            ReadBack::Yes,
                            WithoutBackup::Write,
                            "write-rs485",
                            check},
                           &before, plan, clock);
    }

    TempFolder state;
    DevicePeer peer;
    DeviceSnapshot before;
    // Write sends whatever this holds, so a test that needs another plan replaces it before
    // calling Write.
    WritePlan plan;
};

// Two bridges on one line: moving one onto the other's station is refused before the first
// request, naming what answered there.
TEST_F(StationCheckTest, AnotherBridgeOnTheNewStationRefusesTheWrite) {
    peer.AddBridge(kNewStation, kOtherSerial);
    const WriteReport report = Write(StationCheck::Ask);
    EXPECT_EQ(report.outcome, WriteOutcome::StationTaken);
    ASSERT_TRUE(report.station);
    EXPECT_EQ(report.station->verdict, StationLook::Verdict::Taken);
    EXPECT_EQ(report.station->at.station, kNewStation);
    EXPECT_FALSE(report.station->serialNumber.IsEmpty());
    EXPECT_NE(report.station->serialNumber, before.serialNumber);
    EXPECT_FALSE(report.backup) << "nothing recorded: nothing was written";
    EXPECT_FALSE(SentAWrite(peer));
    EXPECT_EQ(peer.Get32(registers::kRs485Station), 1U);
}

// A person who says so moves it all the same.
TEST_F(StationCheckTest, AForcedWriteIsSentWithoutAsking) {
    peer.AddBridge(kNewStation, kOtherSerial);
    const WriteReport report = Write(StationCheck::Forced);
    EXPECT_NE(report.outcome, WriteOutcome::StationTaken);
    // Empty when nobody was asked, which tells this write from one that asked and found the
    // station free.
    EXPECT_FALSE(report.station);
    EXPECT_TRUE(SentAWrite(peer));
    EXPECT_EQ(peer.Get32(registers::kRs485Station), static_cast<std::uint32_t>(kNewStation));
}

// Nothing on the new station: the write goes on.
TEST_F(StationCheckTest, AFreeStationIsWritten) {
    const WriteReport report = Write(StationCheck::Ask);
    EXPECT_NE(report.outcome, WriteOutcome::StationTaken);
    EXPECT_EQ(peer.Get32(registers::kRs485Station), static_cast<std::uint32_t>(kNewStation));
    ASSERT_TRUE(report.station);
    EXPECT_EQ(report.station->verdict, StationLook::Verdict::Free);
}

// The bridge's own serial number on the new station is this bridge answering every station (a
// gateway that ignores unit ids), said as such and no reason to refuse.
TEST_F(StationCheckTest, TheSameSerialNumberThereIsNoSecondDevice) {
    peer.AddBridge(kNewStation, kOwnSerial);
    const WriteReport report = Write(StationCheck::Ask);
    ASSERT_TRUE(report.station);
    EXPECT_EQ(report.station->verdict, StationLook::Verdict::EveryStation);
    EXPECT_TRUE(SentAWrite(peer));
}

// A write that keeps the station asks nobody.
TEST_F(StationCheckTest, AWriteThatStaysAsksNobody) {
    peer.AddBridge(kNewStation, kOtherSerial);
    Rs485Request mode;
    mode.mode = 1;
    const PlanResult planned = PlanRs485Write(before, 0, 1, mode);
    ASSERT_TRUE(planned.plan);
    // Replaces the move SetUp planned. This request names no station, so the bridge stays on
    // station 1 and the other bridge on station 5 does not matter.
    plan = *planned.plan;
    const WriteReport report = Write(StationCheck::Ask);
    EXPECT_FALSE(report.station);
    EXPECT_EQ(report.outcome, WriteOutcome::Done);
}

}  // namespace
