/*
 * Checks how a COM number becomes a device path and when that port counts as present. Numbers 1 to
 * 96 map to fixed device names, and a link named COMn in the override folder takes precedence over
 * them. The folder lies under XDG_CONFIG_HOME, which the fixture points at a temporary folder so
 * that a user's own links play no part.
 */
#include "device/port_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/pty_peer.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

class PortMap : public testing::Test {
  protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

    // The target need not exist, which allows dangling links. A second link of the same name makes
    // create_symlink throw, so the old one has to be removed first.
    fs::path MakeOverride(const std::string& name, const fs::path& target) {
        fs::create_directories(PortOverrideFolder());
        const fs::path link = PortOverrideFolder() / name;
        fs::create_symlink(target, link);
        return link;
    }

    TempFolder home;
};

TEST_F(PortMap, FixedRanges) {
    // Three blocks of 32 whose device numbers start at 0: 33 - 33 gives ttyUSB0 and 96 - 65 gives
    // ttyACM31.
    const std::pair<int, const char*> cases[] = {
        {1, "/dev/ttyS0"},     {32, "/dev/ttyS31"},  {33, "/dev/ttyUSB0"},
        {64, "/dev/ttyUSB31"}, {65, "/dev/ttyACM0"}, {96, "/dev/ttyACM31"},
    };
    for (const auto& [number, path] : cases) {
        EXPECT_EQ(ResolvePortPath(number), fs::path(path)) << number;
    }
    for (int number : {0, -1, 97, 256}) {
        EXPECT_FALSE(ResolvePortPath(number).has_value()) << number;
    }
}

TEST_F(PortMap, OverrideFolderFollowsXdgConfigHome) {
    EXPECT_EQ(PortOverrideFolder(), home.Path() / "Tarvel" / "QuillonRS485" / "ports");
    const fs::path link = MakeOverride("COM3", "/dev/null");
    // The result is the path of the link itself, not of its target.
    EXPECT_EQ(ResolvePortPath(3), link);
    // A port beyond the fixed ranges exists only through the folder.
    const fs::path high = MakeOverride("COM200", "/dev/null");
    EXPECT_EQ(ResolvePortPath(200), high);
}

TEST_F(PortMap, DanglingOverrideStillWins) {
    // An unplugged device must not silently turn into /dev/ttyS4.
    const fs::path link = MakeOverride("COM5", home.Path() / "gone");
    EXPECT_EQ(ResolvePortPath(5), link);
}

TEST_F(PortMap, NumbersTooLongForTheDeviceNameAreRefused) {
    EXPECT_TRUE(PortNumberFitsDeviceName(99999999));
    EXPECT_FALSE(PortNumberFitsDeviceName(100000000));
    // Nine digits are refused even with an override in place; eight are the longest accepted.
    MakeOverride("COM100000000", "/dev/null");
    EXPECT_FALSE(ResolvePortPath(100000000).has_value());
    MakeOverride("COM99999999", "/dev/null");
    EXPECT_TRUE(ResolvePortPath(99999999).has_value());
}

TEST_F(PortMap, PresenceFollowsTheDevice) {
    const fs::path target = home.Path() / "device";
    MakeOverride("COM150", target);
    EXPECT_FALSE(PortIsPresent(150));  // a dangling link
    {
        // The pseudo-terminal must stay open while its presence is checked, hence the inner scope.
        const PtyPeer device;
        fs::remove(PortOverrideFolder() / "COM150");
        MakeOverride("COM150", device.SlavePath());
        EXPECT_TRUE(PortIsPresent(150));
    }
    EXPECT_FALSE(PortIsPresent(151));
    // Only terminal devices are ports: not a file, a folder, a FIFO, /dev/null or /dev/ptmx.
    std::ofstream(target) << "";
    fs::create_directory(home.Path() / "folder");
    ASSERT_EQ(mkfifo((home.Path() / "fifo").c_str(), 0600), 0);
    int number = 160;
    // /dev/null is a character device too, so the file type alone cannot decide. A FIFO would
    // block a plain open that waits for the other end.
    for (const fs::path& other : {target, home.Path() / "folder", home.Path() / "fifo",
                                  fs::path("/dev/null"), fs::path("/dev/ptmx")}) {
        MakeOverride("COM" + std::to_string(number), other);
        EXPECT_FALSE(PortIsPresent(number)) << other;
        ++number;
    }
}

TEST(PortMapNames, ComName) {
    EXPECT_EQ(ComPortName(12), "COM12");
}
