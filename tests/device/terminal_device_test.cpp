// Which character devices count as serial lines, from the kernel's drivers list and, when that
// cannot be read, from its device classes.
#include "device/terminal_device.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// /proc/tty/drivers of a machine with a UART at a single minor, USB and ACM adapters and an
// ARM UART.
constexpr const char* kDrivers =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "ttyAMA               /dev/ttyAMA   204 64-77 serial\n"
    "serial               /dev/ttyS       4      64 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n";

struct Device {
    const char* name;
    unsigned major;
    unsigned minor;
    bool serial;
};

const Device kDevices[] = {
    {"ttyUSB0", 188, 0, true},  {"ttyUSB511", 188, 511, true}, {"ttyACM3", 166, 3, true},
    {"ttyAMA0", 204, 64, true}, {"ttyS0", 4, 64, true},        {"ttyS1", 4, 65, false},
    {"pts/7", 136, 7, true},    {"ptmx", 5, 2, false},         {"console", 5, 1, false},
    {"tty", 5, 0, false},       {"tty1", 4, 1, false},         {"ptm master", 128, 0, false},
    {"tty0", 4, 0, false},
};

}  // namespace

TEST(TerminalDevice, TheDriversListNamesTheSerialLines) {
    for (const Device& device : kDevices) {
        EXPECT_EQ(DriversListServesSerialLine(kDrivers, device.major, device.minor), device.serial)
            << device.name;
    }
    EXPECT_FALSE(DriversListServesSerialLine("", 188, 0));
    EXPECT_FALSE(DriversListServesSerialLine("usbserial /dev/ttyUSB 188 x-9 serial\n", 188, 0));
}

// Without /proc/tty/drivers: the tty class in sysfs, as the kernel lays it out.
TEST(TerminalDevice, WithoutTheDriversListTheTtyClassDecides) {
    TempFolder sys;
    const fs::path devChar = sys.Path() / "dev" / "char";
    fs::create_directories(devChar);
    fs::create_directories(sys.Path() / "class" / "tty");
    fs::create_directories(sys.Path() / "class" / "misc");
    const auto add = [&](const Device& device, const char* subsystem) {
        const fs::path node = sys.Path() / "devices" / device.name;
        fs::create_directories(node);
        fs::create_symlink(sys.Path() / "class" / subsystem, node / "subsystem");
        fs::create_symlink(
            node, devChar / (std::to_string(device.major) + ":" + std::to_string(device.minor)));
    };
    for (const Device& device : kDevices) {
        if (device.major != 136 && device.major != 128) {  // pseudo-terminals have no entry
            add(device, "tty");
        }
    }
    add({"hwrng", 10, 183, false}, "misc");
    for (const Device& device : kDevices) {
        // The class cannot tell a UART's unused minors apart; everything else it can.
        const bool expected = device.serial || std::string(device.name) == "ttyS1";
        EXPECT_EQ(TtyClassServesSerialLine(devChar, device.major, device.minor), expected)
            << device.name;
    }
    EXPECT_FALSE(TtyClassServesSerialLine(devChar, 10, 183));
    EXPECT_FALSE(TtyClassServesSerialLine(devChar, 188, 9));  // no such device
}
