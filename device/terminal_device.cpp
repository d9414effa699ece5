/*
 * Judges a path by its device number alone, without opening the device. IsTerminalDevice stats the
 * path and asks one of two judges: the text of /proc/tty/drivers when it was read and is not
 * empty, else the links under /sys/dev/char. A "no" from the first is final, and no state is kept
 * between calls.
 */
#include "device/terminal_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>

#include "base/read_file.h"

namespace {

// The drivers list is a page of text; anything larger is not it.
constexpr std::size_t kMaxDriversBytes = 64 * 1024;
// Unix98 pseudo-terminal slaves (devices.txt): majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// "64" or "0-511": the first and last minor of a driver.
bool ParseMinors(const std::string& text, unsigned& first, unsigned& last) {
    const std::size_t dash = text.find('-');
    try {
        std::size_t used = 0;
        first = static_cast<unsigned>(std::stoul(text.substr(0, dash), &used));
        // std::stoul stops quietly at the first character that is no digit, so the count it used
        // must cover the whole part: "0-511" uses 1, the dash's position, while "64x" uses 2 of 3
        // and fails.
        if (used != (dash == std::string::npos ? text.size() : dash)) {
            return false;
        }
        last = first;
        if (dash != std::string::npos) {
            const std::string rest = text.substr(dash + 1);
            last = static_cast<unsigned>(std::stoul(rest, &used));
            return used == rest.size();
        }
        return true;
    } catch (const std::exception&) {
        // A part without digits or a number too large throws. The caller must not use first and
        // last after false, as they may be half set.
        return false;
    }
}

// Names of tty-class devices that are no serial line: the controlling terminal, the console,
// the pseudo-terminal multiplexer and the virtual terminals tty0 to tty63.
bool IsConsoleName(const std::string& name) {
    if (name == "tty" || name == "console" || name == "ptmx") {
        return true;
    }
    // "tty63" is all digits after the prefix and matches; "ttyS0" has a letter there and does not.
    return name.size() > 3 && name.compare(0, 3, "tty") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

bool DriversListServesSerialLine(std::string_view drivers, unsigned major, unsigned minor) {
    std::istringstream lines{std::string(drivers)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        std::string type;
        if (!(fields >> name >> node >> driverMajor >> minors >> type) || driverMajor != major ||
            (type != "serial" && type != "pty:slave")) {
            continue;
        }
        unsigned first = 0;
        unsigned last = 0;
        // Drivers can share a major, so a miss on the minor goes on to the next line: with "4
        // 64-95", 4:65 matches and 4:1 does not.
        if (ParseMinors(minors, first, last) && minor >= first && minor <= last) {
            return true;
        }
    }
    return false;
}

bool TtyClassServesSerialLine(const std::filesystem::path& sysDevChar, unsigned major,
                              unsigned minor) {
    if (major >= kFirstPtySlaveMajor && major <= kLastPtySlaveMajor) {
        return true;
    }
    std::error_code error;
    const std::filesystem::path entry =
        sysDevChar / (std::to_string(major) + ":" + std::to_string(minor));
    // The entry links to the device's own directory, whose last part is the device's name, such as
    // ttyS0.
    const std::filesystem::path device = std::filesystem::canonical(entry, error);
    if (error) {
        return false;
    }
    const std::filesystem::path subsystem =
        std::filesystem::read_symlink(device / "subsystem", error);
    if (error || subsystem.filename() != "tty") {
        return false;
    }
    return !IsConsoleName(device.filename().string());
}

bool IsTerminalDevice(const std::filesystem::path& path) {
    struct stat info {};
    // st_rdev has a meaning only for device files, so the type is checked before it is used.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned major = ::major(info.st_rdev);
    const unsigned minor = ::minor(info.st_rdev);
    std::string drivers;
    if (ReadRegularFile("/proc/tty/drivers", kMaxDriversBytes, drivers) == FileReadResult::Read &&
        !drivers.empty()) {
        return DriversListServesSerialLine(drivers, major, minor);
    }
    return TtyClassServesSerialLine("/sys/dev/char", major, minor);
}
