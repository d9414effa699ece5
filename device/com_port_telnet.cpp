#include "device/com_port_telnet.h"

namespace {

// Telnet commands (RFC 854) and options.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSubBegin = 250;
constexpr std::uint8_t kSubEnd = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;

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

// Every answer of the option is a few bytes; anything longer is kept only to this length.
constexpr std::size_t kMaxSubnegotiation = 64;

// What we agree to: binary and suppress-go-ahead both ways, the Com Port Control option on our
// side. Everything else (echo above all, which would mix our own requests into the answers) is
// refused.
bool WeWill(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

bool TheyMay(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

ComPortTelnet::ComPortTelnet(SendFunction sendFunction) : send(std::move(sendFunction)) {}

void ComPortTelnet::SendNegotiation(std::uint8_t command, std::uint8_t optionCode) {
    const std::uint8_t bytes[] = {kIac, command, optionCode};
    send(bytes, sizeof bytes);
}

void ComPortTelnet::Start() {
    for (const std::uint8_t wanted : {kComPortOption, kBinary}) {
        ours[wanted].asked = true;
        SendNegotiation(kWill, wanted);
    }
    theirs[kBinary].asked = true;
    SendNegotiation(kDo, kBinary);
}

void ComPortTelnet::Negotiate(std::uint8_t command, std::uint8_t code) {
    const bool offer = command == kWill || command == kDo;
    const bool aboutUs = command == kDo || command == kDont;
    OptionSide& side = aboutUs ? ours[code] : theirs[code];
    const bool acceptable = aboutUs ? WeWill(code) : TheyMay(code);
    if (offer) {
        if (side.enabled) {
            return;
        }
        if (acceptable) {
            side.enabled = true;
            if (!side.asked) {
                SendNegotiation(aboutUs ? kWill : kDo, code);
            }
        } else {
            SendNegotiation(aboutUs ? kWont : kDont, code);
        }
        side.asked = false;
    } else {
        if (!side.enabled && !side.asked) {
            return;
        }
        if (side.enabled && !side.asked) {
            SendNegotiation(aboutUs ? kWont : kDont, code);
        }
        side.enabled = false;
        side.asked = false;
    }
    if (aboutUs && code == kComPortOption) {
        option = ours[code].enabled ? ComPortOption::Accepted : ComPortOption::Refused;
    }
}

void ComPortTelnet::EndSubnegotiation() {
    // The server confirms a setting with the value it has set; notifications of line and modem
    // state, and the confirmation of a purge, need nothing from us.
    if (subOption == kComPortOption && !subData.empty()) {
        const std::uint8_t command = subData[0];
        if (command >= kServerReply + kSetBaudRate && command <= kServerReply + kSetControl) {
            ++confirmed;
        }
    }
    subData.clear();
}

void ComPortTelnet::TakeCommand(std::uint8_t byte, std::vector<std::uint8_t>& data) {
    state = State::Data;
    if (byte == kIac) {
        data.push_back(byte);  // a doubled 0xFF is one data byte
    } else if (byte >= kWill) {
        negotiationCommand = byte;
        state = State::Negotiation;
    } else if (byte == kSubBegin) {
        state = State::SubOption;
    }
    // Other commands (NOP, go-ahead, break, ...) carry nothing for the line.
}

void ComPortTelnet::Receive(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state) {
            case State::Data:
                if (byte == kIac) {
                    state = State::Command;
                } else {
                    data.push_back(byte);
                }
                break;
            case State::Command:
                TakeCommand(byte, data);
                break;
            case State::Negotiation:
                Negotiate(negotiationCommand, byte);
                state = State::Data;
                break;
            case State::SubOption:
                subOption = byte;
                subData.clear();
                state = State::SubData;
                break;
            case State::SubData:
                if (byte == kIac) {
                    state = State::SubCommand;
                } else if (subData.size() < kMaxSubnegotiation) {
                    subData.push_back(byte);
                }
                break;
            case State::SubCommand:
                if (byte == kIac) {
                    if (subData.size() < kMaxSubnegotiation) {
                        subData.push_back(byte);
                    }
                    state = State::SubData;
                } else if (byte == kSubEnd) {
                    EndSubnegotiation();
                    state = State::Data;
                } else {
                    // A command inside a subnegotiation ends it unfinished; the command is
                    // taken as it stands, so the stream stays in step.
                    subData.clear();
                    TakeCommand(byte, data);
                }
                break;
        }
    }
}

void ComPortTelnet::SendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> bytes{kIac, kSubBegin, kComPortOption, command};
    for (const std::uint8_t byte : value) {
        bytes.push_back(byte);
        if (byte == kIac) {
            bytes.push_back(kIac);
        }
    }
    bytes.push_back(kIac);
    bytes.push_back(kSubEnd);
    send(bytes.data(), bytes.size());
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
    std::vector<std::uint8_t> doubled;
    doubled.reserve(count + 8);
    for (std::size_t i = 0; i < count; ++i) {
        doubled.push_back(bytes[i]);
        if (bytes[i] == kIac) {
            doubled.push_back(kIac);
        }
    }
    send(doubled.data(), doubled.size());
}
