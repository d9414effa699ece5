/*
 * Turns exchange records into English text for logs and traces. ExchangeLine joins the time, port,
 * line settings, request, result and noise in that order, each made by a helper, and can append
 * the frames in hexadecimal. LineNoiseNotices is the one part that keeps state between calls,
 * namely which kinds of noise it has already told.
 */
#include "device/exchange_text.h"

#include <time.h>

#include <cstdio>

#include "device/serial_line.h"

namespace {

// Text beyond 127 characters is cut, since snprintf keeps within the buffer and ends it with a
// zero. The values pass through C variable arguments, so each must match its specifier and a
// std::string cannot be one; callers append strings with + instead.
std::string Format(const char* format, auto... values) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// What the request asked for, read from its frame: station, function, first register, count.
std::string RequestText(const std::vector<std::uint8_t>& request) {
    // The fields below reach up to byte 5, so a shorter request is described by its size alone.
    if (request.size() < 6) {
        return "request of " + std::to_string(request.size()) + " bytes";
    }
    const int station = request[0];
    const int function = request[1];
    // Both fields have the high byte first: a count sent as 00 6C is 0 * 256 + 108 = 108.
    const int start = request[2] << 8 | request[3];
    const int count = request[4] << 8 | request[5];
    std::string text = "station " + std::to_string(station) + "  ";
    if (function == 3) {
        return text + Format("read %d from %d", count, start);
    }
    if (function == 16) {
        return text + Format("write %d at %d", count, start);
    }
    // Under another function code the next four bytes need not be a start and a count, so they are
    // left out.
    return text + Format("function %d", function);
}

}  // namespace

// Skips the noise by index: with 2 stray bytes and the echo of an 8-byte request, the station is
// answer[10]. An index at or past the end gives 0 instead of reading outside the vector, which
// covers a record that holds nothing but noise.
int AnsweringStation(const ExchangeRecord& record) {
    const std::size_t at = static_cast<std::size_t>(record.noise.strayBefore) +
                           (record.noise.echo ? record.request.size() : 0);
    return at < record.answer.size() ? record.answer[at] : 0;
}

namespace {

std::string ResultText(const ExchangeRecord& record) {
    // Adding 500 before the division rounds to the nearest millisecond: 1499 microseconds give 1,
    // 1500 give 2.
    const long long ms = (record.answerTime.count() + 500) / 1000;
    const std::string after = Format(" after %lld ms", ms);
    switch (record.result) {
        case ExchangeResult::Answer:
            return "answer" + after;
        case ExchangeResult::NoAnswer:
            // Tells a silent device from one that began to answer. The size counts everything
            // received, echo and stray bytes included.
            if (!record.answer.empty()) {
                return Format("incomplete answer (%zu bytes)", record.answer.size()) + after;
            }
            return "no answer" + after;
        case ExchangeResult::WrongStation:
            return Format("answer from station %d", AnsweringStation(record)) + after;
        case ExchangeResult::WrongCrc:
            return "answer with a wrong CRC" + after;
        case ExchangeResult::Exception:
            return Format("exception %d (", record.exceptionCode) +
                   ExceptionName(record.exceptionCode) + ")" + after;
        // This result and SendFailed leave out the time, because no answer was waited for.
        case ExchangeResult::PortNotOpened:
            return "port not opened: " + OpenErrorText(record.openError);
        case ExchangeResult::SendFailed:
            return "request could not be sent";
        case ExchangeResult::ConnectionClosed:
            return Format("the server closed the connection after %zu answer bytes",
                          record.answer.size()) +
                   after;
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here. Without a
    // default, a compiler can warn when a new result has no text.
    return {};
}

// The echo and stray bytes of one exchange, as a few words after its result.
std::string NoiseText(const ExchangeRecord& record) {
    std::string text;
    // Each phrase brings its own separator, so a quiet exchange yields an empty string and
    // ExchangeLine can append the outcome without a check.
    const auto add = [&text](const std::string& words) { text += "; " + words; };
    if (record.droppedBeforeRequest > 0) {
        add(Format("%d bytes dropped before the request", record.droppedBeforeRequest));
    }
    if (record.noise.echo) {
        add("echo of the request dropped");
    }
    if (record.noise.strayBefore > 0) {
        add(Format("%d stray bytes before the answer", record.noise.strayBefore));
    }
    if (record.noise.strayAfter > 0) {
        add(Format("%d stray bytes after it", record.noise.strayAfter));
    }
    return text;
}

}  // namespace

// One record can bring up to three notices, as the kinds are tested independently. The flags are
// never reset, so a kind is told once in the life of the object, with the byte count of the
// exchange that first showed it.
std::vector<std::string> LineNoiseNotices::Notice(const ExchangeRecord& record) {
    std::vector<std::string> notices;
    if (record.noise.echo && !echoSaid) {
        echoSaid = true;
        notices.push_back(
            "the adapter echoes what it sends (a 2-wire RS-485 adapter that hears its own "
            "request): each echo is dropped and the answer read after it");
    }
    if (record.noise.strayBefore > 0 && !beforeSaid) {
        beforeSaid = true;
        notices.push_back(Format("%d stray bytes before the answer: the line turns around slowly",
                                 record.noise.strayBefore));
    }
    // Bytes left on the line before a request are noise after an answer only where no search
    // is made: a search's late answers are expected.
    const int after =
        record.noise.strayAfter + (record.searchProbe ? 0 : record.droppedBeforeRequest);
    // With 1 stray byte after the answer and 3 dropped before the request, a read counts 4 but a
    // search probe only 1. A probe with dropped bytes alone therefore leaves the flag unset for a
    // later read.
    if (after > 0 && !afterSaid) {
        afterSaid = true;
        notices.push_back(Format(
            "%d stray bytes after an answer: the line turns around slowly (or an answer came "
            "late)",
            after));
    }
    return notices;
}

std::string LocalTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // The remainder belongs to the whole seconds taken above: 5120 ms split into 5 s and 120 ms.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's own struct, whereas localtime shares one between threads, and
    // exchanges may be reported from several.
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    return Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds));
}

std::string ShortLineText(int portConfig) {
    const std::optional<LineConfig> line = LineConfigOf(portConfig);
    // An index without settings still gets words, so that an exchange which failed because of it
    // can be logged.
    if (!line) {
        return "no line settings";
    }
    // The 8 data bits are fixed text, and every parity but Even prints as N.
    return Format("%d 8%c%d", line->baudRate, line->parity == Parity::Even ? 'E' : 'N',
                  line->stopBits);
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two digits and a space for each byte, one character more than needed: 4 bytes reserve 12 and
    // use 11.
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Format("%02X", byte);
    }
    return text;
}

// Codes without a case, such as 7 and 9, share the default text. ResultText prints the number
// beside the name, so they can still be told apart in a log.
std::string ExceptionName(int code) {
    switch (code) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "unknown exception";
    }
}

// The texts are phrases without a capital or full stop, because ResultText sets them after "port
// not opened: ".
std::string OpenErrorText(PortOpenError error) {
    switch (error) {
        case PortOpenError::None:
            return "no error";
        case PortOpenError::NoSuchPort:
            return "no such port";
        case PortOpenError::PermissionDenied:
            return "permission denied";
        case PortOpenError::InUse:
            return "in use by another program";
        case PortOpenError::NotASerialPort:
            return "not a serial port";
        case PortOpenError::InvalidLineSettings:
            return "no valid line settings";
        case PortOpenError::UnknownHost:
            return "unknown server name";
        case PortOpenError::ConnectionRefused:
            return "the server refused the connection";
        // The 1.5 s here and in the next text is fixed wording and does not follow a change of the
        // time limit.
        case PortOpenError::ConnectTimedOut:
            return "no connection to the server within 1.5 s";
        case PortOpenError::NoComPortAnswer:
            return "no RFC 2217 answer from the server within 1.5 s";
        case PortOpenError::NoComPortControl:
            return "the server offers no serial port control (RFC 2217)";
        case PortOpenError::ClosedByServer:
            return "the server closed the connection";
        case PortOpenError::ServerBusy:
            return "the server's serial port is busy";
        case PortOpenError::TelnetOnRawPort:
            return "the server speaks Telnet (RFC 2217)";
        // Easily confused with TlsNotTls, whose text says the opposite: here the server speaks
        // TLS, there it does not.
        case PortOpenError::PlainOnTlsPort:
            return "the server speaks TLS on that port";
        case PortOpenError::OtherError:
            return "system error";
        case PortOpenError::TlsUntrusted:
            return "the server's certificate is not trusted";
        case PortOpenError::TlsOtherName:
            return "the server's certificate is for another name";
        case PortOpenError::TlsExpired:
            return "the server's certificate has expired";
        case PortOpenError::TlsNotYetValid:
            return "the server's certificate is not valid yet";
        case PortOpenError::TlsCertificateWanted:
            return "the server wants a client certificate";
        case PortOpenError::TlsCertificateRefused:
            return "the server refused the client certificate";
        case PortOpenError::TlsNotTls:
            return "the server does not speak TLS on that port";
        case PortOpenError::TlsUnsafeKey:
            return "the client key may be read by others";
        case PortOpenError::TlsServerChanged:
            return "the server's certificate is not the one pinned for it";
        case PortOpenError::TlsWeakKey:
            return "the server's certificate has a key too weak to trust";
        case PortOpenError::TlsOldProtocol:
            return "the server offers only TLS below 1.2";
        case PortOpenError::TlsClientFileUnusable:
            return "the client certificate or key cannot be used";
        case PortOpenError::TlsFailed:
            return "the TLS handshake failed";
        case PortOpenError::NoRs485Mode:
            return "no RS-485 mode";
        case PortOpenError::Rs485NotSet:
            return "the RS-485 mode was not set as asked";
        case PortOpenError::PortEntryUnusable:
            return "its entry in the port map cannot be used";
    }
    // A value without a case gives an empty reason, so a new enumerator needs its text above.
    return {};
}

std::string ExchangeLine(const ExchangeRecord& record, bool withBytes) {
    // With portsOwnLine set, the settings index only timed the exchange, so printing it as the
    // line's settings would mislead.
    std::string line = LocalTime(record.time) + "  " + record.port + " " +
                       (record.portsOwnLine ? std::string("(its own line settings)")
                                            : ShortLineText(record.portConfig)) +
                       "  ";
    // A port that did not open has no request; without this test the line would speak of a
    // "request of 0 bytes".
    if (!record.request.empty()) {
        line += RequestText(record.request) + "  ";
    }
    line += ResultText(record) + NoiseText(record);
    // The arrows mark the direction: -> for bytes sent, <- for bytes received. The received part
    // is the raw record, so an echo or stray bytes show up in it too.
    if (withBytes && !record.request.empty()) {
        line += "  -> " + HexBytes(record.request);
        if (!record.answer.empty()) {
            line += "  <- " + HexBytes(record.answer);
        }
    }
    return line;
}
