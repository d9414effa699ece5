/*
 * Opens a device by port number or path and runs request and answer transactions over the link
 * behind it. Opening resolves the path, merges the settings and keeps the link only if it opened;
 * a failure is kept in full and also reported as an exchange record. Execute wraps Exchange, which
 * does the sending and receiving and leaves its result in the transaction's status, and turns that
 * status into a record. A server can still refuse once connected, so Exchange looks for a refusal
 * before sending and between reads, and such a refusal counts as a failed open.
 */
#include "device/serial_connection.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "device/device_address.h"
#include "device/exchange_observer.h"
#include "device/port_map.h"
#include "device/read_result.h"
#include "device/server_address.h"

namespace {

using Clock = XCRSDeviceConnection::Clock;

// Milliseconds since t0, as an unsigned 32-bit tick difference.
std::uint32_t ElapsedMs(Clock::time_point t0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    // The 32-bit count wraps after about 49.7 days, far beyond the waits measured here.
    return static_cast<std::uint32_t>(elapsed.count());
}

}  // namespace

XCRSDeviceConnection::XCRSDeviceConnection() = default;

XCRSDeviceConnection::~XCRSDeviceConnection() {
    Close();
}

// Replaces the whole failure, so callers add the certificate or RS-485 outcome after this call. It
// also drops any open link, so whatever is needed from that link must be passed in or copied
// beforehand.
bool XCRSDeviceConnection::FailOpen(PortOpenError error, int errnoValue, std::filesystem::path path,
                                    std::string detail) {
    failure =
        OpenFailure{PortName(), std::move(path), error, errnoValue, std::move(detail), {}, {}};
    Close();
    return false;
}

// On an open connection this returns at once and portConfig is ignored; close first to change it.
bool XCRSDeviceConnection::Open(int portConfig) {
    if (IsOpen()) {
        return true;
    }
    openedConfig = portConfig;
    sendFailed = false;
    refusedInExchange = false;
    lastExchange.reset();
    // Worked out before the attempt, because the record of a failed open needs it too.
    keepsOwnLine =
        WhoSetsLineSettings(devicePath.empty() ? DevicePort(portNumber) : DevicePort(devicePath)) !=
        LineSettingsSetBy::ThisTool;
    const bool opened = OpenPort(portConfig);
    if (!opened) {
        RecordFailedOpen();
    }
    return opened;
}

// Serves a failed Open and a refusal during an exchange alike. The record carries no request or
// answer bytes.
void XCRSDeviceConnection::RecordFailedOpen() {
    ExchangeRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = PortName();
    record.portConfig = openedConfig;
    record.portsOwnLine = keepsOwnLine;
    record.result = ExchangeResult::PortNotOpened;
    record.openError = failure.error;
    lastExchange = record;
    ReportExchange(record);
}

// A refusal is passed on as PortNotOpened, the one result that RetryWhileInUse may try again.
int XCRSDeviceConnection::FailedExchangeResult() const {
    return refusedInExchange ? PortNotOpened : ExchangeFailed;
}

std::string XCRSDeviceConnection::PortName() const {
    return devicePath.empty() ? ComPortName(portNumber) : devicePath.string();
}

// Works on a local link and hands it over last, so a failure on the way leaves no half-open link
// in the object.
bool XCRSDeviceConnection::OpenPort(int portConfig) {
    failure = OpenFailure{};
    // A read of n bytes waits at most 5 + n ms, on a serial port and on a server alike.
    timeouts = SerialTimeouts{};
    timeouts.readTotalMultiplier = 1;
    timeouts.readTotalConstant = 5;
    rs485 = Rs485Outcome{};
    std::filesystem::path path = devicePath;
    LinkSettings entry;
    // Only a port chosen by number has a port map entry; for a device path the entry keeps its
    // defaults.
    if (path.empty()) {
        const auto resolved = ResolvePortPath(portNumber);
        if (!resolved) {
            return FailOpen(PortOpenError::NoSuchPort, ENOENT);
        }
        path = *resolved;
        if (std::string problem; !ReadPortSettings(portNumber, entry, problem)) {
            return FailOpen(PortOpenError::PortEntryUnusable, EINVAL, path, problem);
        }
    }
    settings = askedSettings.Over(entry);
    std::unique_ptr<DeviceLink> opening = MakeDeviceLink(path);
    // Refused before connecting, so the server is not contacted for a mode that cannot be set from
    // here.
    if (settings.rs485 && ServerAddressOf(path)) {
        // The mode of a served port is the server's to set (ser2net's rs485 option).
        FailOpen(PortOpenError::NoRs485Mode, ENOTTY, path);
        failure.rs485.verdict = Rs485Verdict::NoMode;
        failure.rs485.errnoValue = ENOTTY;
        return false;
    }
    opening->AskRs485(settings.rs485);
    if (const PortOpenError error = opening->Open(portConfig); error != PortOpenError::None) {
        // The details come from the local link, which the Close inside FailOpen does not touch.
        FailOpen(error, opening->OpenErrno(), path, opening->OpenDetail());
        failure.certificate = opening->OpenCertificate();
        failure.rs485 = opening->Rs485();
        return false;
    }
    rs485 = opening->Rs485();
    openedPath = path;
    link = std::move(opening);
    return true;
}

std::chrono::milliseconds XCRSDeviceConnection::NetworkRoundTrip() const {
    return link ? link->RoundTrip() : std::chrono::milliseconds(0);
}

bool XCRSDeviceConnection::AnswersWhole() const {
    return link && link->AnswersWhole();
}

bool XCRSDeviceConnection::ClosedByServer() const {
    return link && link->Ended();
}

void XCRSDeviceConnection::Close() {
    link.reset();
}

// Needs a link, and on true has already destroyed it: the caller must return without using it
// again.
bool XCRSDeviceConnection::Refused() {
    const PortOpenError refusal = link->Refusal();
    if (refusal == PortOpenError::None) {
        return false;
    }
    // Stays set until the next Open that finds the connection closed.
    refusedInExchange = true;
    // Copied first, since FailOpen destroys the link that holds it.
    std::optional<CertificateFacts> certificate = link->OpenCertificate();
    FailOpen(refusal, 0, openedPath, link->OpenDetail());
    failure.certificate = std::move(certificate);
    return true;
}

// Asks for the delay anew on each turn, so a change in it is followed. The subtraction cannot wrap
// because elapsed is below delay there: 20 ms asked and 5 passed leaves a sleep of 15.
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

// Asking for 8 bytes waits at most 5 + 8 = 13 ms; the transaction's longer response timeout is
// kept by the loop in Exchange.
int XCRSDeviceConnection::ReadWithTimeout(std::uint8_t* bytes, int count) const {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeouts.readTotalConstant +
                                                 timeouts.readTotalMultiplier * count);
    return link->Read(bytes, count, deadline);
}

void XCRSDeviceConnection::Execute(XCDeviceTransaction& transaction) {
    // An idle transaction has nothing to send, so it leaves no record and lastExchange stays as it
    // was.
    if (transaction.GetStatus() == Idle) {
        Exchange(transaction, nullptr, nullptr);
        return;
    }
    ExchangeRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = PortName();
    record.portConfig = openedConfig;
    record.portsOwnLine = keepsOwnLine;
    const std::uint8_t* request = transaction.GetBuffer();
    record.request.assign(request, request + transaction.GetRequestLength());
    const Clock::time_point start = Clock::now();
    const Clock::time_point sent =
        Exchange(transaction, &record.answer, &record.droppedBeforeRequest);
    const Clock::time_point end = Clock::now();
    if (refusedInExchange) {
        // Turned away before any answer: the port did not open for this client after all.
        RecordFailedOpen();
        return;
    }
    record.duration = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    // Counted from the moment the request was written. If nothing was sent, Exchange returns the
    // time it gave up, so this comes out near zero.
    record.answerTime = std::chrono::duration_cast<std::chrono::microseconds>(end - sent);
    record.noise = transaction.Noise();
    switch (transaction.GetStatus()) {
        case Done:
            record.result = ExchangeResult::Answer;
            break;
        case ExceptionAnswer:
            record.result = ExchangeResult::Exception;
            // In a Modbus RTU exception the code is the third byte, after station and function; a
            // shorter answer gives 0.
            record.exceptionCode = record.answer.size() > 2 ? record.answer[2] : 0;
            break;
        case CrcError:
            record.result = ExchangeResult::WrongCrc;
            break;
        case Failed:
            // Failed has several causes, told apart by what is left: no open link, then no bytes
            // received, then bytes that the transaction rejected.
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
    // Stored before it is reported, and only after the result has its final value.
    lastExchange = record;
    ReportExchange(record);
}

// Returns when the request had been written, or the time of giving up if it was not. Both pointers
// may be null when the caller wants no record.
XCRSDeviceConnection::Clock::time_point XCRSDeviceConnection::Exchange(
    XCDeviceTransaction& transaction, std::vector<std::uint8_t>* answer, int* dropped) {
    if (!IsOpen()) {
        transaction.SetStatus(Failed);
        return Clock::now();
    }
    if (transaction.GetStatus() == Idle) {
        return Clock::now();
    }
    WaitBeforeSending(transaction);
    // Whatever is still waiting in either direction belongs to no request of ours.
    const int droppedBytes = link->Purge();
    if (dropped != nullptr) {
        *dropped = droppedBytes;
    }
    // Checked before writing, so a client already turned away does not send its request.
    if (Refused()) {
        transaction.SetStatus(Failed);
        return Clock::now();
    }
    if (!link->Write(transaction.GetBuffer(),
                     static_cast<std::size_t>(transaction.GetRequestLength()))) {
        sendFailed = true;
        transaction.SetStatus(Failed);
        return Clock::now();
    }
    const Clock::time_point t0 = Clock::now();
    std::uint8_t chunk[kMaxChunk];
    // Tested only between reads, so the exchange can overrun the response timeout by about one
    // read's wait.
    while (ElapsedMs(t0) < static_cast<std::uint32_t>(transaction.GetResponseTimeout())) {
        int wanted = transaction.GetBytesExpected();
        // Compared as unsigned so that one test catches both ends: a negative count such as -1
        // becomes a huge number and is cut to kMaxChunk, which keeps the read inside the buffer.
        if (static_cast<unsigned>(wanted) > static_cast<unsigned>(kMaxChunk)) {
            wanted = kMaxChunk;
        }
        const int received = ReadWithTimeout(chunk, wanted);
        if (received > 0) {
            if (answer != nullptr) {
                answer->insert(answer->end(), chunk, chunk + received);
            }
            transaction.FeedRtu(chunk, received);
            // An answer that is complete or rejected ends the exchange here, before a refusal or a
            // closed connection is looked at.
            if (transaction.GetStatus() != Pending) {
                return t0;
            }
        }
        if (Refused()) {
            transaction.SetStatus(Failed);
            return t0;
        }
        if (ClosedByServer()) {
            break;  // nothing more can come
        }
    }
    // A closed connection ends here too; Execute then sees NoAnswer and, as the link is still
    // there to ask, records ConnectionClosed instead.
    transaction.SetStatus(TimedOut);
    return t0;
}
