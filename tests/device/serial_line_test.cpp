/*
 * Checks how a line index becomes terminal settings. Each table row looks up its configuration,
 * applies it to a termios structure and compares speed, parity, stop bits and the raw-mode flags;
 * no port is opened.
 */
#include "device/serial_line.h"

#include <gtest/gtest.h>

struct LineCase {
    int index;
    speed_t speed;
    bool evenParity;
    bool twoStopBits;
};

class LineSettingsTable : public testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsTable, ConfiguresTheLine) {
    const LineCase& expected = GetParam();
    termios settings{};
    // Starts with flags that the configuration must clear. From an all-zero structure, a missing
    // clear would go unnoticed.
    settings.c_cflag = CRTSCTS | PARODD;
    settings.c_iflag = IXON | IXOFF;
    settings.c_lflag = ICANON | ECHO;
    const auto config = LineConfigOf(expected.index);
    ASSERT_TRUE(config.has_value());
    ApplyLineConfig(&settings, *config);
    EXPECT_EQ(cfgetospeed(&settings), expected.speed);
    EXPECT_EQ(cfgetispeed(&settings), expected.speed);
    EXPECT_EQ((settings.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((settings.c_cflag & PARENB) != 0, expected.evenParity);
    // With PARENB set, a clear PARODD means even parity, so index 5 gives 9600 baud 8E1.
    EXPECT_EQ((settings.c_cflag & PARODD), 0u);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, expected.twoStopBits);
    EXPECT_NE((settings.c_cflag & (CLOCAL | CREAD)), 0u);
    EXPECT_EQ((settings.c_cflag & CRTSCTS), 0u);
    EXPECT_EQ((settings.c_iflag & (IXON | IXOFF)), 0u);
    EXPECT_NE((settings.c_iflag & INPCK), 0u);
    EXPECT_EQ((settings.c_lflag & (ICANON | ECHO)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    SerialLine, LineSettingsTable,
    testing::Values(LineCase{0, B9600, false, false}, LineCase{1, B19200, false, false},
                    LineCase{2, B38400, false, false}, LineCase{3, B57600, false, false},
                    LineCase{4, B115200, false, false}, LineCase{5, B9600, true, false},
                    LineCase{6, B19200, true, false}, LineCase{7, B9600, false, true},
                    LineCase{8, B19200, false, true}),
    [](const testing::TestParamInfo<LineCase>& info) {
        // Test names may hold only letters, digits and underscores; row 5 becomes Index5.
        return "Index" + std::to_string(info.param.index);
    });

TEST(SerialLine, IndexesOutsideTheTableHaveNoSettings) {
    // -1 and 9 lie directly beside the valid range 0 to 8.
    for (int index : {-1, 9, 100}) {
        EXPECT_FALSE(LineConfigOf(index).has_value()) << index;
    }
}
