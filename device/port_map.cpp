#include "device/port_map.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/user_folder.h"
#include "device/terminal_device.h"

namespace {

constexpr int kMaxDeviceNameLength = 15;

struct FixedRange {
    int firstPort;
    const char* devicePrefix;
};

constexpr FixedRange kFixedRanges[] = {
    {1, "/dev/ttyS"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyACM"},
};
constexpr int kPortsPerRange = 32;

}  // namespace

std::string ComPortName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

bool PortNumberFitsDeviceName(int portNumber) {
    char name[32];
    const int length = std::snprintf(name, sizeof name, "\\\\.\\COM%d", portNumber);
    return length > 0 && length <= kMaxDeviceNameLength;
}

std::filesystem::path PortOverrideFolder() {
    return UserConfigFolder() / "ports";
}

bool PortIsPresent(int portNumber) {
    const std::optional<std::filesystem::path> path = ResolvePortPath(portNumber);
    if (path && ServerAddressOf(*path)) {
        return true;
    }
    std::error_code error;
    // A regular file, a folder or /dev/null linked as a port is no port.
    if (!path || !IsTerminalDevice(*path)) {
        return false;
    }
    const std::filesystem::path device = std::filesystem::canonical(*path, error);
    const std::string name = device.filename().string();
    if (device.parent_path() != "/dev" || name.rfind("ttyS", 0) != 0) {
        return true;
    }
    // The kernel makes ttyS0 to ttyS3 whether or not the machine has the UARTs; sysfs tells
    // the port type, 0 meaning none was found.
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int uart = 0;
    return static_cast<bool>(type >> uart) && uart != 0;
}

std::optional<std::filesystem::path> ResolvePortPath(int portNumber) {
    if (portNumber < kFirstPortNumber || !PortNumberFitsDeviceName(portNumber)) {
        return std::nullopt;
    }
    const std::filesystem::path entry = PortOverrideFolder() / ComPortName(portNumber);
    std::error_code error;
    // Entries in a folder another user owns or may write could lead anywhere: never followed.
    if (std::filesystem::exists(std::filesystem::symlink_status(entry, error)) &&
        FolderTrustProblem(PortOverrideFolder()).empty()) {
        return entry;
    }
    for (const FixedRange& range : kFixedRanges) {
        const int offset = portNumber - range.firstPort;
        if (offset >= 0 && offset < kPortsPerRange) {
            return std::filesystem::path(range.devicePrefix + std::to_string(offset));
        }
    }
    return std::nullopt;
}

std::optional<ServerAddress> PortServer(int portNumber) {
    const std::optional<std::filesystem::path> path = ResolvePortPath(portNumber);
    return path ? ServerAddressOf(*path) : std::nullopt;
}
