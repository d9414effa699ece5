#include "fleet/bridge_comparison.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "device/device_rules.h"
#include "fleet/device_write.h"
#include "fleet/profile_format.h"
#include "tests/fleet/slave_snapshot.h"

namespace {

std::vector<DeviceValue> Names(const BridgeComparison& comparison) {
    std::vector<DeviceValue> names;
    for (const ValueChange& row : comparison.differences) {
        names.push_back(row.value);
    }
    return names;
}

}  // namespace

// A bridge is the same as a profile exactly when a write of that profile would change nothing,
// and each difference names what the profile gives and what the bridge holds, the power that
// follows the mode or frequency included.
TEST(BridgeComparison, AProfileDiffersExactlyWhereItsWriteWouldChangeSomething) {
    const DeviceProfile held = ProfileOf(Slave());
    DeviceProfile gateway = held;
    gateway.gatewayId = 42;
    DeviceProfile master = held;
    master.mode = 1;  // transmits on the downlink, 869,525 MHz: 20 dBm
    DeviceProfile leaveSilentTime = held;
    leaveSilentTime.silentTime.reset();
    DeviceProfile noSilentTime = held;
    noSilentTime.silentTime = 0;
    DeviceSnapshot oldSoftware = Slave();
    oldSoftware.silentTimeAnswer = -1;
    struct Case {
        const char* name;
        DeviceSnapshot device;
        DeviceProfile profile;
        std::vector<DeviceValue> differences;
    };
    const Case cases[] = {
        {"its own profile", Slave(), held, {}},
        {"another gateway id", Slave(), gateway, {DeviceValue::GatewayId}},
        {"another mode moves the power",
         Slave(),
         master,
         {DeviceValue::Mode, DeviceValue::TxPower}},
        {"silent time left to each bridge", Slave(), leaveSilentTime, {}},
        {"another silent time", Slave(), noSilentTime, {DeviceValue::SilentTime}},
        {"software without the setting", oldSoftware, noSilentTime, {DeviceValue::SilentTime}},
    };
    for (const Case& c : cases) {
        const BridgeComparison comparison = CompareWithProfile(c.device, 0, 1, c.profile);
        EXPECT_EQ(Names(comparison), c.differences) << c.name;
        EXPECT_EQ(comparison.Same(), c.differences.empty()) << c.name;
        const PlanResult plan = PlanProfileWrite(c.device, c.profile, 0, 1);
        if (plan.plan) {
            EXPECT_EQ(plan.plan->ChangesAnything(), !comparison.Same()) << c.name;
        }
    }
    const BridgeComparison gatewayRow = CompareWithProfile(Slave(), 0, 1, gateway);
    EXPECT_EQ(gatewayRow.differences[0].before, 42);  // as the profile has it
    EXPECT_EQ(gatewayRow.differences[0].after, 12);   // as the bridge holds it
    const BridgeComparison lacking = CompareWithProfile(oldSoftware, 0, 1, noSilentTime);
    EXPECT_EQ(lacking.differences[0].after, -1);
}

// The audit and the check after a write are one comparison: a bridge that took every planned
// value is the same as the profile, and one that kept an old value differs in that value alone,
// on both.
TEST(BridgeComparison, TheAuditAndTheCheckAfterAWriteAgree) {
    DeviceProfile profile = ProfileOf(Slave());
    profile.gatewayId = 42;
    profile.uplinkFrequency = 3;
    const PlanResult planned = PlanProfileWrite(Slave(), profile, 0, 1);
    ASSERT_TRUE(planned.plan);
    DeviceSnapshot took = Slave();
    took.gatewayId = 42;
    took.uplinkFrequency = 3;
    DeviceSnapshot kept = took;
    kept.gatewayId = 12;
    for (const DeviceSnapshot& device : {took, kept}) {
        WriteReport report;
        const bool checked = CheckLaterReadOut(report, *planned.plan, device);
        const BridgeComparison audit = CompareWithProfile(device, 0, 1, profile);
        EXPECT_EQ(checked, audit.Same());
        EXPECT_EQ(Names(audit).size(), report.differences.size());
    }
}

// A power that does not follow the frequency the bridge transmits on is said, without making a
// bridge that holds the profile differ from it.
TEST(BridgeComparison, APowerThatDoesNotFollowTheFrequencyIsSaid) {
    DeviceSnapshot device = Slave();
    device.txPower = 8;  // 20 dBm while transmitting on 868,1 MHz
    const BridgeComparison comparison = CompareWithProfile(device, 0, 1, ProfileOf(device));
    EXPECT_TRUE(comparison.Same());
    EXPECT_TRUE(comparison.powerMismatch);
    EXPECT_FALSE(CompareWithProfile(Slave(), 0, 1, ProfileOf(Slave())).powerMismatch);
}

// Every value a report keeps reads back as it was written; a missing value or one out of its
// range is named.
TEST(BridgeComparison, SettingsReadBackAsTheyWereWritten) {
    DeviceSnapshot oldSoftware = Slave();
    oldSoftware.silentTimeAnswer = -1;
    for (const DeviceSnapshot& device : {Slave(), oldSoftware}) {
        WritePlan held;
        std::string problem;
        ASSERT_TRUE(ParseSettings(SettingsJson(device), held, problem)) << problem;
        EXPECT_TRUE(CompareWithSettings(device, held).Same());
        DeviceSnapshot moved = device;
        moved.rs485Station = 9;
        moved.syncId = 3;
        EXPECT_EQ(Names(CompareWithSettings(moved, held)),
                  (std::vector{DeviceValue::Station, DeviceValue::SyncId}));
    }
    struct Case {
        const char* field;
        nlohmann::json value;
        const char* problem;
    };
    const Case cases[] = {
        {"station", 0, "station is not a value of 1 to 255"},
        {"line", {{"code", 9}}, "line is not a value of 0 to 8"},
        {"txPower", 3, "txPower is not a value of"},
        {"gatewayId", "42", "gatewayId is not a value of"},
        {"mode", nullptr, "mode is not a value of"},
    };
    for (const Case& c : cases) {
        nlohmann::json settings = SettingsJson(Slave());
        settings[c.field] = c.value;
        WritePlan held;
        std::string problem;
        EXPECT_FALSE(ParseSettings(settings, held, problem)) << c.field;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    nlohmann::json missing = SettingsJson(Slave());
    missing.erase("syncId");
    WritePlan held;
    std::string problem;
    EXPECT_FALSE(ParseSettings(missing, held, problem));
    EXPECT_EQ(problem, "no syncId");
}
