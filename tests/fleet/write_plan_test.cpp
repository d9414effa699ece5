#include "fleet/write_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/device_rules.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tests/fleet/slave_snapshot.h"

namespace {

using Reason = WriteRefusal::Reason;

struct Refused {
    const char* name;
    PlanResult result;
    Reason reason;
    DeviceValue value;
    double given;
    double highest;
};

}  // namespace

// Every kind of write refuses in values, naming the value, what was given and its limits; the
// same limits for every kind (the codes a read-out accepts).
TEST(WritePlan, RefusalsNameTheValueAndItsLimits) {
    DeviceSnapshot oldFirmware = Slave();
    oldFirmware.silentTimeAnswer = -1;
    DeviceSnapshot modeTwo = Slave();
    modeTwo.rs485Mode = 2;
    DeviceSnapshot powerTen = Slave();
    powerTen.txPower = 10;
    DeviceProfile profile;
    profile.silentTime = 1;
    DeviceProfile badRate;
    badRate.uplinkMode = 11;
    const Refused cases[] = {
        {"station 0", PlanRs485Write(Slave(), 0, 1, {0, {}, {}, {}}), Reason::OutOfRange,
         DeviceValue::Station, 0, 255},
        {"station 256", PlanRs485Write(Slave(), 0, 1, {256, {}, {}, {}}), Reason::OutOfRange,
         DeviceValue::Station, 256, 255},
        {"line 9", PlanRs485Write(Slave(), 0, 1, {{}, 9, {}, {}}), Reason::OutOfRange,
         DeviceValue::Line, 9, 8},
        {"mode 2 held", PlanRs485Write(modeTwo, 0, 1, {5, {}, {}, {}}), Reason::HeldOutOfRange,
         DeviceValue::Mode, 2, 1},
        {"silent time on old firmware", PlanRs485Write(oldFirmware, 0, 1, {{}, {}, {}, 1}),
         Reason::NoSilentTime, DeviceValue::SilentTime, 1, 1},
        {"frequency 10", PlanLoRaWrite(Slave(), {{}, {}, 10, {}, {}, {}, {}}), Reason::OutOfRange,
         DeviceValue::UplinkFrequency, 10, 9},
        {"data rate 11", PlanLoRaWrite(Slave(), {{}, 11, {}, {}, {}, {}, {}}), Reason::OutOfRange,
         DeviceValue::DownlinkMode, 11, 10},
        {"gateway id past 32 bits", PlanLoRaWrite(Slave(), {{}, {}, {}, {}, 4294967296.0, {}, {}}),
         Reason::OutOfRange, DeviceValue::GatewayId, 4294967296.0, 4294967295.0},
        {"power 10 held", PlanLoRaWrite(powerTen, {{}, {}, {}, {}, 99, {}, {}}),
         Reason::HeldOutOfRange, DeviceValue::TxPower, 10, 9},
        {"profile silent time on old firmware", PlanProfileWrite(oldFirmware, profile, 0, 1),
         Reason::NoSilentTime, DeviceValue::SilentTime, 1, 1},
        {"profile data rate 11", PlanProfileWrite(Slave(), badRate, 0, 1), Reason::OutOfRange,
         DeviceValue::UplinkMode, 11, 10},
        {"profile to station 0", PlanProfileWrite(Slave(), ProfileOf(Slave()), 0, 0),
         Reason::OutOfRange, DeviceValue::Station, 0, 255},
    };
    for (const Refused& c : cases) {
        ASSERT_FALSE(c.result.plan) << c.name;
        EXPECT_EQ(c.result.refusal.reason, c.reason) << c.name;
        EXPECT_EQ(c.result.refusal.value, c.value) << c.name;
        EXPECT_EQ(c.result.refusal.given, c.given) << c.name;
        EXPECT_EQ(c.result.refusal.highest, c.highest) << c.name;
    }
    // The English words name the field as the front calls it.
    DeviceSnapshot texts = oldFirmware;
    texts.softwareVersion = u"2.13";
    EXPECT_EQ(RefusalText(cases[4].result.refusal, texts, "--silent-time"),
              "--silent-time: this device's software 2.13 has no silent-time setting (it needs "
              "2.14 or later)");
    EXPECT_EQ(RefusalText(cases[5].result.refusal, texts, "--uplink-freq"),
              "--uplink-freq must be 0 to 9");
}

// The codes past the dialog's lists that a device may hold are written where a profile writes
// them: frequency 9 (the US band) and data rate 10.
TEST(WritePlan, LoRaWritesAcceptTheCodesAProfileAccepts) {
    const PlanResult planned = PlanLoRaWrite(Slave(), {10, {}, 9, {}, {}, {}, {}});
    ASSERT_TRUE(planned.plan);
    EXPECT_TRUE(planned.plan->lora);
    EXPECT_FALSE(planned.plan->rs485);
    EXPECT_EQ(planned.plan->loRa.uplinkMode, 10);
    EXPECT_EQ(planned.plan->loRa.uplinkFrequency, 9);
}

// The power follows the frequency the device transmits on, in every kind of write.
TEST(WritePlan, ThePowerFollowsTheTransmittingFrequency) {
    struct Case {
        const char* name;
        PlanResult result;
        double power;
    };
    DeviceProfile slaveTo7 = ProfileOf(Slave());
    slaveTo7.uplinkFrequency = 7;  // a LoRa-only change that moves what a Slave transmits on
    DeviceProfile masterProfile = ProfileOf(Slave());
    masterProfile.mode = 1;
    const Case cases[] = {
        {"Slave, new uplink 7", PlanLoRaWrite(Slave(), {{}, {}, 7, {}, {}, {}, {}}), 8},
        {"Slave, new downlink 3", PlanLoRaWrite(Slave(), {{}, {}, {}, 3, {}, {}, {}}), 2},
        {"Slave becomes Master (downlink 7)", PlanRs485Write(Slave(), 0, 1, {{}, {}, 1, {}}), 8},
        {"Slave moves station only", PlanRs485Write(Slave(), 0, 1, {9, {}, {}, {}}), 2},
        {"LoRa-only profile, uplink 7", PlanProfileWrite(Slave(), slaveTo7, 0, 1), 8},
        {"profile makes a Master", PlanProfileWrite(Slave(), masterProfile, 0, 1), 8},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.result.plan) << c.name;
        EXPECT_EQ(c.result.plan->loRa.txPower, c.power) << c.name;
    }
    // The LoRa-only profile writes the LoRa values, the power among them.
    const WritePlan& loraOnly = *cases[4].result.plan;
    EXPECT_TRUE(loraOnly.lora);
    EXPECT_FALSE(loraOnly.rs485);
    const std::vector<ValueChange> rows = PlannedValues(Slave(), loraOnly);
    EXPECT_TRUE(rows[static_cast<int>(DeviceValue::TxPower)].Changes());
}

// What a read-back compares: every value, the unchanged ones included.
TEST(WritePlan, DifferencesNameEveryValueHeldOtherwise) {
    const PlanResult planned = PlanRs485Write(Slave(), 0, 1, {4, 1, 1, 0});
    ASSERT_TRUE(planned.plan);
    DeviceSnapshot held = Slave();
    held.rs485Station = 4;
    held.rs485PortConfig = 1;
    held.rs485Mode = 0;  // kept as it was
    held.silentTimeAnswer = 0;
    held.txPower = 8;
    held.gatewayId = 13;  // changed by nobody the plan knows of
    const std::vector<ValueChange> differences = Differences(held, *planned.plan);
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_EQ(differences[0].value, DeviceValue::Mode);
    EXPECT_EQ(differences[0].before, 1);
    EXPECT_EQ(differences[0].after, 0);
    EXPECT_EQ(differences[1].value, DeviceValue::GatewayId);
}

// A plan made without a read-out (an editing dialog whose opening read failed) is checked on what
// its requests carry alone: the values it never knew are never a difference.
TEST(WritePlan, APlanMadeWithoutAReadOutIsCheckedOnWhatItSent) {
    const DeviceSnapshot unread;
    PlanResult planned = PlanRs485Write(unread, 0, 1, {4, 1, 1, 0});
    ASSERT_TRUE(planned.plan);
    planned.plan->rs485 = true;
    planned.plan->deviceRead = false;
    DeviceSnapshot held = Slave();
    held.rs485Station = 4;
    held.rs485PortConfig = 1;
    held.rs485Mode = 1;
    held.silentTimeAnswer = 0;
    EXPECT_TRUE(Differences(held, *planned.plan).empty());
    held.rs485Mode = 0;
    const std::vector<ValueChange> differences = Differences(held, *planned.plan);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].value, DeviceValue::Mode);
    // Read first, the same plan knows every value.
    planned.plan->deviceRead = true;
    EXPECT_GT(Differences(held, *planned.plan).size(), 1u);
}

// The documents the tools write read the same whatever string table sits beside the program;
// these tests load none.
TEST(DocumentTexts, ADataRateReadsTheSameWithoutAStringTable) {
    const DeviceSnapshot texts;
    EXPECT_EQ(ValueJson(texts, DeviceValue::UplinkMode, 5),
              nlohmann::json({{"code", 5}, {"text", "DR 5 (2148,44 bps)"}}));
    EXPECT_EQ(ValueJson(texts, DeviceValue::DownlinkMode, 10)["text"], "");
}
