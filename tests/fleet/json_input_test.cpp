#include "fleet/json_input.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "fleet/history.h"
#include "fleet/profile_format.h"
#include "tests/fleet/slave_snapshot.h"
#include "tests/support/temp_folder.h"

namespace {

std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

// The bound is the documented 32 levels exactly: 32 are read, 33 refused, and a profile says
// so in its own words.
TEST(JsonInput, TheNestingBoundIsExactlyThirtyTwo) {
    EXPECT_TRUE(NestsWithin(Nested(32), 32));
    EXPECT_FALSE(NestsWithin(Nested(33), 32));
    EXPECT_TRUE(ParseBoundedJson(Nested(kMaxJsonDepth)).has_value());
    EXPECT_FALSE(ParseBoundedJson(Nested(kMaxJsonDepth + 1)).has_value());
    DeviceProfile profile;
    std::string problem;
    EXPECT_FALSE(ParseProfile(Nested(33), profile, problem));
    EXPECT_EQ(problem, "nested deeper than 32 levels; a profile has three");
    EXPECT_FALSE(ParseProfile(Nested(32), profile, problem));
    EXPECT_EQ(problem, "format must be \"quillon-rs485-profile\"");
}

// Brackets and an escaped quote inside a string (a port path may hold them) are text, not
// nesting: a backup of a write through such a port is kept and read back with its port.
TEST(JsonInput, BracketsAndQuotesInAStringAreNoNesting) {
    const std::string port = "/tmp/a\"b\\" + std::string(40, '[') + std::string(40, '{') + "\"";
    const nlohmann::json document = {{"port", port}, {"inner", {{"list", {1, 2}}}}};
    EXPECT_TRUE(NestsWithin(document.dump(), 3));
    ASSERT_TRUE(ParseBoundedJson(document.dump()).has_value());
    EXPECT_EQ((*ParseBoundedJson(document.dump()))["port"], port);

    TempFolder state;
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    DeviceSnapshot device = Slave();
    device.serialNumber = XCStringW(u"Q100001");
    std::string problem;
    ASSERT_TRUE(DeviceHistory::Record(device, port, 0, 1, WritePath::Command,
                                      {{DeviceValue::GatewayId, 12, 42}}, problem))
        << problem;
    const std::vector<HistoryEntry> kept = DeviceHistory::List("Q100001");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Port(), port);
    unsetenv("XDG_STATE_HOME");
}
