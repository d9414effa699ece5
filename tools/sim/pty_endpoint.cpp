/*
 * Creates a pseudo-terminal, keeps both of its ends open and maintains symbolic links to its slave
 * side. Plug opens a fresh pair, sets it to raw 9600 baud and points the remembered links at the
 * new path through PointLink. The path outlives Unplug, because RemoveLinks compares each link
 * with it before deleting. AddLink therefore needs an earlier successful Plug, while RemoveLinks
 * also works after the port is closed.
 */
#include "tools/sim/pty_endpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// A speed_t is a code that need not equal the rate, hence the table. A speed not listed gives 0,
// which the server takes as unknown and does not pace.
int BaudOf(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 0;
    }
}

}  // namespace

PtyEndpoint::~PtyEndpoint() {
    Unplug();
    RemoveLinks();
}

bool PtyEndpoint::Plug(std::string& error) {
    Unplug();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        // The message is built before Unplug, whose close calls could change errno.
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        Unplug();
        return false;
    }
    slavePath = name;
    heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (heldSlave < 0) {
        error = "cannot open " + slavePath + ": " + std::strerror(errno);
        Unplug();
        return false;
    }
    termios settings{};
    tcgetattr(heldSlave, &settings);
    // Raw mode turns off echo, line editing and newline translation, which would alter binary
    // frames or hold them back.
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    tcsetattr(heldSlave, TCSANOW, &settings);
    for (const std::filesystem::path& link : links) {
        if (!PointLink(link, error)) {
            return false;
        }
    }
    return true;
}

void PtyEndpoint::Unplug() {
    if (heldSlave >= 0) {
        ::close(heldSlave);
        heldSlave = -1;
    }
    if (master >= 0) {
        ::close(master);
        master = -1;
    }
}

bool PtyEndpoint::PointLink(const std::filesystem::path& link, std::string& error) {
    std::error_code code;
    // symlink_status looks at the link itself, so a link left dangling by Unplug still counts as
    // existing and is replaced.
    const auto status = std::filesystem::symlink_status(link, code);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_symlink(status)) {
            error = link.string() + " exists and is not a symbolic link; not replacing it";
            return false;
        }
        std::filesystem::remove(link, code);
    }
    std::filesystem::create_symlink(slavePath, link, code);
    if (code) {
        error = "cannot create the link " + link.string() + ": " + code.message();
        return false;
    }
    return true;
}

bool PtyEndpoint::AddLink(const std::filesystem::path& link, std::string& error) {
    std::error_code code;
    const std::filesystem::path folder = link.has_parent_path() ? link.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, code)) {
        error =
            "cannot create the link " + link.string() + ": there is no folder " + folder.string();
        return false;
    }
    if (!PointLink(link, error)) {
        return false;
    }
    // Remembered only once it has been made, so Plug and RemoveLinks do not deal with a link that
    // failed.
    links.push_back(link);
    return true;
}

void PtyEndpoint::RemoveLinks() {
    for (const std::filesystem::path& link : links) {
        // Only a link that still names this port: another simulator may have taken the name.
        std::error_code code;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(link, code)) &&
            std::filesystem::read_symlink(link, code) == slavePath) {
            std::filesystem::remove(link, code);
        }
    }
    links.clear();
}

// LOCK_NB makes the attempt fail at once while a client holds its lock, so the server loop does
// not block here. The lock is given up right after the ioctl, leaving it free for the next client.
void PtyEndpoint::FreeAbandonedPort() {
    // This descriptor is an open file of its own, so its lock competes with every client's.
    if (heldSlave >= 0 && flock(heldSlave, LOCK_EX | LOCK_NB) == 0) {
        ioctl(heldSlave, TIOCNXCL);
        flock(heldSlave, LOCK_UN);
    }
}

void PtyEndpoint::LineSettings(int& baudRate, int& stopBits) const {
    // Zeroed first, so a closed port or a failed query reports both values as unknown.
    baudRate = 0;
    stopBits = 0;
    termios settings{};
    // On the master side the terminal settings are the slave's, as its opener left them.
    if (master < 0 || tcgetattr(master, &settings) != 0) {
        return;
    }
    baudRate = BaudOf(cfgetospeed(&settings));
    stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
}
