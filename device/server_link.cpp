#include "device/server_link.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "base/crc16.h"

namespace {

using Clock = ServerLink::Clock;

// How much of a refusing server's words are kept: one line.
constexpr std::size_t kRefusalBytes = 200;

// The most line data kept unread: well beyond the longest answer (221 bytes).
constexpr std::size_t kMaxLineData = 4096;
// How many pieces a purge takes in at the most.
constexpr int kPurgePieces = 16;

// How far a raw server's first bytes go along a TLS alert record (15 03 0v 00 02, then the
// alert's level and description), which is how a TLS server answers bytes in clear before it
// hangs up.
enum class TlsAlert { No, Partial, Whole };

TlsAlert MatchTlsAlert(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kAlertBytes = 7;
    const auto fits = [](std::size_t at, std::uint8_t byte) {
        switch (at) {
            case 0:
                return byte == 0x15;
            case 1:
                return byte == 0x03;
            case 2:
                return byte <= 0x04;
            case 3:
                return byte == 0x00;
            case 4:
                return byte == 0x02;
            case 5:
                return byte == 1 || byte == 2;
            default:
                return true;
        }
    };
    if (bytes.size() > kAlertBytes) {
        return TlsAlert::No;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (!fits(at, bytes[at])) {
            return TlsAlert::No;
        }
    }
    if (bytes.size() < kAlertBytes) {
        return TlsAlert::Partial;
    }
    // The same seven bytes with a valid CRC are an answer of station 21.
    return ModbusCrc16(bytes.data(), 5) == (bytes[5] << 8 | bytes[6]) ? TlsAlert::No
                                                                      : TlsAlert::Whole;
}

}  // namespace

ServerLink::~ServerLink() {
    Close();
}

void ServerLink::Close() {
    telnet.reset();
    connection.Close();
    lineData.clear();
}

PortOpenError ServerLink::Open(int portConfig) {
    const std::optional<LineConfig> line = LineConfigOf(portConfig);
    if (!line) {
        openErrno = EINVAL;
        return PortOpenError::InvalidLineSettings;
    }
    Close();
    openErrno = 0;
    openDetail.clear();
    const Clock::time_point deadline = Clock::now() + kOpenTime;
    PortOpenError error = connection.Connect(address, deadline);
    openErrno = connection.Errno();
    openDetail = connection.Detail();
    answerBegun = false;
    refusal = PortOpenError::None;
    if (error == PortOpenError::None && address.protocol == ServerProtocol::Rfc2217) {
        error = Negotiate(*line, deadline);
        answerBegun = true;
    }
    if (error != PortOpenError::None) {
        Close();
    }
    return error;
}

PortOpenError ServerLink::Negotiate(const LineConfig& line, Clock::time_point deadline) {
    telnet = std::make_unique<ComPortTelnet>(
        [this](const std::uint8_t* bytes, std::size_t count) { connection.Send(bytes, count); });
    telnet->Start();
    telnet->SetLine(line);
    while (telnet->Option() != ComPortTelnet::ComPortOption::Refused &&
           telnet->LineSettingsConfirmed() < ComPortTelnet::kLineSettings) {
        if (!Receive(deadline)) {
            if (connection.Ended()) {
                return connection.Refusal() != PortOpenError::None ? connection.Refusal()
                                                                   : RefusalSaid();
            }
            // A server that took the option but confirms nothing has still been told the line.
            return telnet->Option() == ComPortTelnet::ComPortOption::Accepted
                       ? PortOpenError::None
                       : PortOpenError::NoComPortAnswer;
        }
    }
    if (telnet->Option() == ComPortTelnet::ComPortOption::Refused) {
        return PortOpenError::NoComPortControl;
    }
    // Whatever the line carried before it was set belongs to no request.
    lineData.clear();
    return PortOpenError::None;
}

void ServerLink::JudgeFirstBytes() {
    // No answer to a request of this tool has a printable function code (3, 16, 0x83, 0x90), so
    // two printable bytes first are the server's words: a raw server that cannot give this client
    // its port says so and hangs up, whenever that reaches us. A Telnet server greets with its
    // option negotiation: IAC WILL, WONT, DO or DONT.
    const auto isWord = [](std::uint8_t c) {
        return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n';
    };
    if (answerBegun || refusal != PortOpenError::None || lineData.empty()) {
        return;
    }
    // A TLS server's alert is told from the first bytes of an answer by the hang-up after it.
    switch (MatchTlsAlert(lineData)) {
        case TlsAlert::Whole:
            if (connection.Ended()) {
                refusal = PortOpenError::PlainOnTlsPort;
                openDetail.clear();
                return;
            }
            [[fallthrough]];
        case TlsAlert::Partial:
            if (!connection.Ended()) {
                return;
            }
            break;
        case TlsAlert::No:
            break;
    }
    if (lineData.size() < 2) {
        answerBegun = connection.Ended() || !(isWord(lineData[0]) || lineData[0] == 0xFF);
        return;
    }
    if (lineData[0] == 0xFF) {
        if (lineData[1] >= 0xFB) {
            refusal = PortOpenError::TelnetOnRawPort;
        } else {
            answerBegun = true;
        }
        return;
    }
    if (!isWord(lineData[0]) || !isWord(lineData[1])) {
        answerBegun = true;
        return;
    }
    const bool ended = connection.Ended();
    const bool lineEnded = std::find_if(lineData.begin(), lineData.end(), [](std::uint8_t c) {
                               return c == '\r' || c == '\n';
                           }) != lineData.end();
    if (ended || lineEnded) {
        const PortOpenError said = RefusalSaid();
        if (ended || said == PortOpenError::ServerBusy) {
            refusal = said;
            return;
        }
    }
    // Words that refuse nothing, or more of them than any refusal: the exchange judges them.
    if (lineEnded || lineData.size() >= kRefusalBytes) {
        openDetail.clear();
        answerBegun = true;
    }
}

PortOpenError ServerLink::RefusalSaid() {
    // ser2net: "Port already in use", "Port's device already in use", "Device open failure".
    std::string said;
    for (std::size_t i = 0; i < std::min(lineData.size(), kRefusalBytes); ++i) {
        const auto c = static_cast<char>(lineData[i]);
        if (c == '\r' || c == '\n') {
            break;
        }
        if (c >= 0x20 && c < 0x7F) {
            said.push_back(c);
        }
    }
    std::string lower = said;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    openDetail = said;
    if (lower.find("in use") != std::string::npos ||
        lower.find("open failure") != std::string::npos) {
        return PortOpenError::ServerBusy;
    }
    return PortOpenError::ClosedByServer;
}

bool ServerLink::Receive(Clock::time_point deadline) {
    if (!connection.WaitReadable(deadline)) {
        return false;
    }
    // A server that keeps sending is never waited past the deadline, whatever it sends.
    return ReceivePiece() && Clock::now() < deadline;
}

bool ServerLink::ReceivePiece() {
    std::uint8_t buffer[4096];
    const ssize_t n = connection.ReceivePiece(buffer, sizeof buffer);
    if (n > 0) {
        if (telnet) {
            telnet->Receive(buffer, static_cast<std::size_t>(n), lineData);
        } else {
            lineData.insert(lineData.end(), buffer, buffer + n);
        }
        // No answer is longer than this: what lies beyond it is dropped, so memory stays flat
        // whatever the server sends.
        if (lineData.size() > kMaxLineData) {
            lineData.resize(kMaxLineData);
        }
    }
    return n >= 0;
}

int ServerLink::Purge() {
    if (telnet) {
        telnet->Purge();
    }
    // What has already arrived, as far as a few answers' worth: a server that keeps sending
    // would otherwise hold the purge for ever.
    for (int piece = 0;
         piece < kPurgePieces && connection.WaitReadable(Clock::now()) && ReceivePiece(); ++piece) {
    }
    JudgeFirstBytes();
    // A server's words before the first answer are kept: they may yet turn this client away.
    if (!answerBegun) {
        return 0;
    }
    const int dropped = static_cast<int>(lineData.size());
    lineData.clear();
    return dropped;
}

bool ServerLink::Write(const std::uint8_t* bytes, std::size_t count) {
    if (!connection.IsOpen() || connection.Ended()) {
        return false;
    }
    if (telnet) {
        telnet->SendData(bytes, count);
    } else {
        connection.Send(bytes, count);
    }
    return !connection.SendFailed();
}

int ServerLink::Read(std::uint8_t* bytes, int count, Clock::time_point deadline) {
    for (;;) {
        JudgeFirstBytes();
        if (refusal != PortOpenError::None) {
            return 0;
        }
        if ((answerBegun && !lineData.empty()) || !Receive(deadline)) {
            break;
        }
    }
    JudgeFirstBytes();
    if (!answerBegun) {
        return 0;
    }
    const int taken = std::min(count, static_cast<int>(lineData.size()));
    std::copy_n(lineData.begin(), taken, bytes);
    lineData.erase(lineData.begin(), lineData.begin() + taken);
    return taken;
}
