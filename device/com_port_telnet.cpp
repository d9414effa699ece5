#include "device/com_port_telnet.h"

#include <libtelnet.h>

namespace {

constexpr unsigned char kComPortOption = 44;

// Client commands of the option; the server answers each with the same command plus 100.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kPurgeData = 12,
};
constexpr std::uint8_t kServerReply = 100;
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kParityEven = 3;
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kPurgeBothBuffers = 3;

// What we agree to: binary both ways, suppress-go-ahead both ways, the Com Port Control option
// on our side. Everything else the server offers (echo above all, which would mix our own
// requests into the answers) is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

ComPortTelnet::ComPortTelnet(SendFunction sendFunction) : send(std::move(sendFunction)) {
    telnet = telnet_init(
        kOptions, [](telnet_t* t, telnet_event_t* event, void* self) { OnEvent(t, event, self); },
        0, this);
}

ComPortTelnet::~ComPortTelnet() {
    if (telnet != nullptr) {
        telnet_free(telnet);
    }
}

void ComPortTelnet::OnEvent(telnet_t* /*telnet*/, void* rawEvent, void* self) {
    auto& session = *static_cast<ComPortTelnet*>(self);
    const auto& event = *static_cast<telnet_event_t*>(rawEvent);
    switch (event.type) {
        case TELNET_EV_DATA:
            if (session.receivedData != nullptr) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data.buffer);
                session.receivedData->insert(session.receivedData->end(), bytes,
                                             bytes + event.data.size);
            }
            break;
        case TELNET_EV_SEND:
            session.send(reinterpret_cast<const std::uint8_t*>(event.data.buffer), event.data.size);
            break;
        case TELNET_EV_DO:
            if (event.neg.telopt == kComPortOption) {
                session.option = ComPortOption::Accepted;
            }
            break;
        case TELNET_EV_DONT:
            if (event.neg.telopt == kComPortOption) {
                session.option = ComPortOption::Refused;
            }
            break;
        case TELNET_EV_SUBNEGOTIATION: {
            // The server confirms a setting with the value it has set; notifications of line
            // and modem state, and the confirmation of a purge, need nothing from us.
            if (event.sub.telopt != kComPortOption || event.sub.size == 0) {
                break;
            }
            const auto command = static_cast<std::uint8_t>(event.sub.buffer[0]);
            if (command >= kServerReply + kSetBaudRate && command <= kServerReply + kSetControl) {
                ++session.confirmed;
            }
            break;
        }
        default:
            // Other commands (NOP, go-ahead, break) and malformed sequences carry no data of the
            // serial line; libtelnet has already resynchronised on the byte stream.
            break;
    }
}

void ComPortTelnet::Start() {
    telnet_negotiate(telnet, TELNET_WILL, kComPortOption);
    telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_BINARY);
}

void ComPortTelnet::SendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    std::vector<char> payload;
    payload.reserve(value.size() + 1);
    payload.push_back(static_cast<char>(command));
    payload.insert(payload.end(), value.begin(), value.end());
    telnet_subnegotiation(telnet, kComPortOption, payload.data(), payload.size());
}

void ComPortTelnet::SetLine(const LineConfig& line) {
    confirmed = 0;
    const auto baud = static_cast<std::uint32_t>(line.baudRate);
    SendCommand(kSetBaudRate,
                {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                 static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    SendCommand(kSetDataSize, {8});
    SendCommand(kSetParity, {line.parity == Parity::Even ? kParityEven : kParityNone});
    SendCommand(kSetStopSize, {static_cast<std::uint8_t>(line.stopBits == 2 ? 2 : 1)});
    SendCommand(kSetControl, {kNoFlowControl});
}

void ComPortTelnet::Purge() {
    SendCommand(kPurgeData, {kPurgeBothBuffers});
}

void ComPortTelnet::SendData(const std::uint8_t* bytes, std::size_t count) {
    telnet_send(telnet, reinterpret_cast<const char*>(bytes), count);
}

void ComPortTelnet::Receive(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& data) {
    receivedData = &data;
    telnet_recv(telnet, reinterpret_cast<const char*>(bytes), count);
    receivedData = nullptr;
}
