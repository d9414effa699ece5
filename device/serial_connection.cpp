#include "device/serial_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/fd_io.h"
#include "device/exchange_observer.h"
#include "device/port_map.h"
#include "device/serial_line.h"
#include "device/server_address.h"
#include "device/server_link.h"
#include "device/terminal_device.h"

namespace {

using Clock = XCRSDeviceConnection::Clock;

// Milliseconds since t0, as an unsigned 32-bit tick difference.
std::uint32_t ElapsedMs(Clock::time_point t0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    return static_cast<std::uint32_t>(elapsed.count());
}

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

// DTR and RTS on, which powers many RS-485 adapters. Devices without modem lines (a
// pseudo-terminal) refuse the request; that is no error.
void AssertModemLines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
}

// Why the last Open of the calling thread failed.
thread_local OpenFailure lastOpenFailureOfThread;

}  // namespace

PortOpenError LastOpenErrorOnThisThread() {
    return lastOpenFailureOfThread.error;
}

OpenFailure LastOpenFailureOnThisThread() {
    return lastOpenFailureOfThread;
}

XCRSDeviceConnection::XCRSDeviceConnection() = default;

XCRSDeviceConnection::~XCRSDeviceConnection() {
    Close();
}

bool XCRSDeviceConnection::FailOpen(PortOpenError error, int errnoValue) {
    openError = error;
    openErrno = errnoValue;
    lastOpenFailureOfThread = OpenFailure{PortName(), error, errnoValue, openDetail};
    Close();
    return false;
}

bool XCRSDeviceConnection::OpenDevice(const std::filesystem::path& path) {
    // Only a device the terminal drivers serve is opened at all: opening other devices can have
    // effects of their own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return FailOpen(ErrorOfOpen(errno), errno);
    }
    if (!IsTerminalDevice(path)) {
        return FailOpen(PortOpenError::NotASerialPort, ENOTTY);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return FailOpen(ErrorOfOpen(errno), errno);
    }
    handle = fd;
    if (!isatty(fd)) {
        return FailOpen(PortOpenError::NotASerialPort, ENOTTY);
    }
    // Exclusive use: flock keeps out every other opener that locks, TIOCEXCL the others.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return FailOpen(errno == EWOULDBLOCK ? PortOpenError::InUse : PortOpenError::OtherError,
                        errno);
    }
    exclusiveSet = ioctl(fd, TIOCEXCL) == 0;
    // Opened non-blocking so that a modem line cannot stall the open; exchanges use poll().
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return FailOpen(PortOpenError::OtherError, errno);
    }
    return true;
}

bool XCRSDeviceConnection::Open(int portConfig) {
    if (IsOpen()) {
        return true;
    }
    openedConfig = portConfig;
    const bool opened = OpenPort(portConfig);
    if (!opened && ExchangeObserved()) {
        ExchangeRecord record;
        record.time = std::chrono::system_clock::now();
        record.port = PortName();
        record.portConfig = portConfig;
        record.result = ExchangeResult::PortNotOpened;
        record.openError = openError;
        ReportExchange(record);
    }
    return opened;
}

std::string XCRSDeviceConnection::PortName() const {
    return devicePath.empty() ? ComPortName(portNumber) : devicePath.string();
}

bool XCRSDeviceConnection::OpenPort(int portConfig) {
    openError = PortOpenError::None;
    lastOpenFailureOfThread = OpenFailure{};
    openErrno = 0;
    openDetail.clear();
    // A read of n bytes waits at most 5 + n ms, on a serial port and on a server alike.
    timeouts = SerialTimeouts{};
    timeouts.readTotalMultiplier = 1;
    timeouts.readTotalConstant = 5;
    std::filesystem::path path = devicePath;
    if (path.empty()) {
        const auto resolved = ResolvePortPath(portNumber);
        if (!resolved) {
            return FailOpen(PortOpenError::NoSuchPort, ENOENT);
        }
        path = *resolved;
    }
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        return OpenServer(*server, portConfig);
    }
    if (!OpenDevice(path)) {
        return false;
    }
    // The driver's current state is the base; only the settings below change.
    tcgetattr(handle, &lineSettings);
    const std::optional<LineConfig> config = LineConfigOf(portConfig);
    if (!config) {
        return FailOpen(PortOpenError::InvalidLineSettings, EINVAL);
    }
    ApplyLineConfig(&lineSettings, *config);
    // A setting the driver rejects goes unnoticed, as it always has: the device simply won't
    // answer.
    tcsetattr(handle, TCSANOW, &lineSettings);
    AssertModemLines(handle);
    tcflush(handle, TCIOFLUSH);
    return true;
}

bool XCRSDeviceConnection::OpenServer(const ServerAddress& address, int portConfig) {
    const std::optional<LineConfig> config = LineConfigOf(portConfig);
    if (!config) {
        return FailOpen(PortOpenError::InvalidLineSettings, EINVAL);
    }
    server = std::make_unique<ServerLink>();
    const PortOpenError error = server->Open(address, *config);
    if (error != PortOpenError::None) {
        openDetail = server->OpenDetail();
        return FailOpen(error, server->OpenErrno());
    }
    return true;
}

std::chrono::milliseconds XCRSDeviceConnection::NetworkRoundTrip() const {
    return server ? server->RoundTrip() : std::chrono::milliseconds(0);
}

bool XCRSDeviceConnection::ClosedByServer() const {
    return server && server->ClosedByPeer();
}

void XCRSDeviceConnection::Purge() {
    if (server) {
        server->Purge();
    } else {
        tcflush(handle, TCIOFLUSH);
    }
}

void XCRSDeviceConnection::Close() {
    server.reset();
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

void XCRSDeviceConnection::WaitBeforeSending(XCDeviceTransaction& transaction) const {
    const Clock::time_point t0 = Clock::now();
    for (;;) {
        const std::uint32_t elapsed = ElapsedMs(t0);
        const auto delay = static_cast<std::uint32_t>(transaction.GetPreSendDelay());
        if (elapsed >= delay) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay - elapsed));
    }
}

bool XCRSDeviceConnection::WriteAll(const std::uint8_t* bytes, int count) const {
    if (server) {
        return server->Write(bytes, static_cast<std::size_t>(count));
    }
    if (!WriteAllBytes(handle, bytes, static_cast<std::size_t>(count))) {
        return false;
    }
    // The response time counts from the moment the request has left the port.
    tcdrain(handle);
    return true;
}

int XCRSDeviceConnection::ReadWithTimeout(std::uint8_t* bytes, int count) const {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeouts.readTotalConstant +
                                                 timeouts.readTotalMultiplier * count);
    if (server) {
        return server->Read(bytes, count, deadline);
    }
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

void XCRSDeviceConnection::Execute(XCDeviceTransaction& transaction) {
    if (!ExchangeObserved() || transaction.GetStatus() == Idle) {
        Exchange(transaction, nullptr);
        return;
    }
    ExchangeRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = PortName();
    record.portConfig = openedConfig;
    const std::uint8_t* request = transaction.GetBuffer();
    record.request.assign(request, request + transaction.GetRequestLength());
    const Clock::time_point start = Clock::now();
    const Clock::time_point sent = Exchange(transaction, &record.answer);
    const Clock::time_point end = Clock::now();
    record.duration = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    record.answerTime = std::chrono::duration_cast<std::chrono::microseconds>(end - sent);
    switch (transaction.GetStatus()) {
        case Done:
            record.result = ExchangeResult::Answer;
            break;
        case ExceptionAnswer:
            record.result = ExchangeResult::Exception;
            record.exceptionCode = record.answer.size() > 2 ? record.answer[2] : 0;
            break;
        case CrcError:
            record.result = ExchangeResult::WrongCrc;
            break;
        case Failed:
            record.result = !IsOpen()               ? ExchangeResult::PortNotOpened
                            : record.answer.empty() ? ExchangeResult::SendFailed
                                                    : ExchangeResult::WrongStation;
            break;
        default:
            record.result = ExchangeResult::NoAnswer;
    }
    // A server that has ended the connection is why nothing (more) came.
    if (ClosedByServer() && (record.result == ExchangeResult::NoAnswer ||
                             record.result == ExchangeResult::SendFailed)) {
        record.result = ExchangeResult::ConnectionClosed;
    }
    ReportExchange(record);
}

XCRSDeviceConnection::Clock::time_point XCRSDeviceConnection::Exchange(
    XCDeviceTransaction& transaction, std::vector<std::uint8_t>* answer) {
    if (!IsOpen()) {
        transaction.SetStatus(Failed);
        return Clock::now();
    }
    if (transaction.GetStatus() == Idle) {
        return Clock::now();
    }
    WaitBeforeSending(transaction);
    // Whatever is still waiting in either direction belongs to no request of ours.
    Purge();
    if (!WriteAll(transaction.GetBuffer(), transaction.GetRequestLength())) {
        transaction.SetStatus(Failed);
        return Clock::now();
    }
    const Clock::time_point t0 = Clock::now();
    std::uint8_t chunk[kMaxChunk];
    while (ElapsedMs(t0) < static_cast<std::uint32_t>(transaction.GetResponseTimeout())) {
        int wanted = transaction.GetBytesExpected();
        if (static_cast<unsigned>(wanted) > static_cast<unsigned>(kMaxChunk)) {
            wanted = kMaxChunk;
        }
        const int received = ReadWithTimeout(chunk, wanted);
        if (received > 0) {
            if (answer != nullptr) {
                answer->insert(answer->end(), chunk, chunk + received);
            }
            transaction.FeedRtu(chunk, received);
            if (transaction.GetStatus() != Pending) {
                return t0;
            }
        }
        if (ClosedByServer()) {
            break;  // nothing more can come
        }
    }
    transaction.SetStatus(TimedOut);
    return t0;
}
