#include "device/terminal_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// /proc/tty/drivers lists each terminal driver with its major number, its minor range and its
// type; serial lines are of type "serial" (UARTs, USB adapters) or "pty:slave".
bool ServedByASerialDriver(unsigned major, unsigned minor) {
    std::ifstream drivers("/proc/tty/drivers");
    std::string line;
    while (std::getline(drivers, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        std::string type;
        if (!(fields >> name >> node >> driverMajor >> minors >> type) || driverMajor != major) {
            continue;
        }
        if (type != "serial" && type != "pty:slave") {
            continue;
        }
        unsigned first = 0;
        unsigned last = 0;
        const std::size_t dash = minors.find('-');
        try {
            first = static_cast<unsigned>(std::stoul(minors.substr(0, dash)));
            last = dash == std::string::npos
                       ? first
                       : static_cast<unsigned>(std::stoul(minors.substr(dash + 1)));
        } catch (const std::exception&) {
            continue;
        }
        if (minor >= first && minor <= last) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsTerminalDevice(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    return ServedByASerialDriver(major(info.st_rdev), minor(info.st_rdev));
}
