#include "device/serial_device_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/fd_io.h"
#include "device/serial_line.h"
#include "device/terminal_device.h"

namespace {

PortOpenError ErrorOfOpen(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return PortOpenError::NoSuchPort;
        case EACCES:
        case EPERM:
            return PortOpenError::PermissionDenied;
        case EBUSY:
            return PortOpenError::InUse;
        default:
            return PortOpenError::OtherError;
    }
}

// DTR and RTS on, which powers many RS-485 adapters; RTS stays the kernel's where its RS-485
// mode switches the transceiver with it, or every request would be cut off or every answer
// drowned. Devices without modem lines (a pseudo-terminal) refuse the request; that is no error.
void AssertModemLines(int fd, bool kernelDrivesRts) {
    CurrentPortControl().RaiseModemLines(fd, kernelDrivesRts ? TIOCM_DTR : TIOCM_DTR | TIOCM_RTS);
}

}  // namespace

SerialDeviceLink::~SerialDeviceLink() {
    Close();
}

PortOpenError SerialDeviceLink::Fail(PortOpenError error, int errnoValue) {
    openErrno = errnoValue;
    Close();
    return error;
}

void SerialDeviceLink::Close() {
    if (handle < 0) {
        return;
    }
    // Only our own exclusive mode is cleared: a refused open must not lift another program's.
    if (exclusiveSet) {
        ioctl(handle, TIOCNXCL);
        exclusiveSet = false;
    }
    ::close(handle);
    handle = -1;
}

PortOpenError SerialDeviceLink::Open(int portConfig) {
    rs485 = Rs485Outcome{};
    // Only a device the terminal drivers serve is opened at all: opening other devices can have
    // effects of their own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Fail(ErrorOfOpen(errno), errno);
    }
    if (!IsTerminalDevice(path)) {
        return Fail(PortOpenError::NotASerialPort, ENOTTY);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(ErrorOfOpen(errno), errno);
    }
    handle = fd;
    if (!isatty(fd)) {
        return Fail(PortOpenError::NotASerialPort, ENOTTY);
    }
    // Exclusive use: flock keeps out every other opener that locks, TIOCEXCL the others.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Fail(errno == EWOULDBLOCK ? PortOpenError::InUse : PortOpenError::OtherError, errno);
    }
    exclusiveSet = ioctl(fd, TIOCEXCL) == 0;
    // Opened non-blocking so that a modem line cannot stall the open; exchanges use poll().
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Fail(PortOpenError::OtherError, errno);
    }
    // The driver's current state is the base; only the settings of the line change.
    termios settings{};
    tcgetattr(handle, &settings);
    const std::optional<LineConfig> line = LineConfigOf(portConfig);
    if (!line) {
        return Fail(PortOpenError::InvalidLineSettings, EINVAL);
    }
    ApplyLineConfig(&settings, *line);
    // A setting the driver rejects goes unnoticed, as it always has: the device simply won't
    // answer.
    tcsetattr(handle, TCSANOW, &settings);
    rs485 = SetUpRs485(handle, rs485Asked);
    if (rs485.Failed()) {
        return Fail(rs485.verdict == Rs485Verdict::NoMode ? PortOpenError::NoRs485Mode
                                                          : PortOpenError::Rs485NotSet,
                    rs485.errnoValue);
    }
    AssertModemLines(handle, rs485.KernelDrivesRts());
    tcflush(handle, TCIOFLUSH);
    return PortOpenError::None;
}

int SerialDeviceLink::Purge() {
    int waiting = 0;
    if (ioctl(handle, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
    tcflush(handle, TCIOFLUSH);
    return waiting;
}

bool SerialDeviceLink::Write(const std::uint8_t* bytes, std::size_t count) {
    if (!WriteAllBytes(handle, bytes, count)) {
        return false;
    }
    tcdrain(handle);
    return true;
}

int SerialDeviceLink::Read(std::uint8_t* bytes, int count, Clock::time_point deadline) {
    int received = 0;
    bool deviceGone = false;
    while (received < count && !deviceGone) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0) {
            break;
        }
        pollfd entry{handle, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            deviceGone = ready < 0;
            break;
        }
        if ((entry.revents & POLLIN) != 0) {
            const ssize_t n =
                ::read(handle, bytes + received, static_cast<std::size_t>(count - received));
            if (n > 0) {
                received += static_cast<int>(n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                deviceGone = true;
            }
        } else {
            deviceGone = true;
        }
    }
    // A vanished device (an unplugged adapter) reports hang-up at once on every call; waiting out
    // the read's time-out keeps the answer loop from spinning until the response time is over.
    if (deviceGone || count <= 0) {
        std::this_thread::sleep_until(deadline);
    }
    return received;
}
