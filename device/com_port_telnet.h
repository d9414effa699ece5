#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/serial_line.h"

// The client side of Telnet with the Com Port Control option (RFC 2217), driven by the caller's
// own reads and writes (no event loop, so the link keeps its own time limits): what the server
// sends goes in through Receive, which separates the data of the serial line from Telnet commands
// and the server's notifications; what must go to the server comes out through the send function
// given at construction, data bytes 0xFF doubled.
class ComPortTelnet {
  public:
    using SendFunction = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // Whether the server has agreed to take serial port commands from us.
    enum class ComPortOption { Asked, Accepted, Refused };

    explicit ComPortTelnet(SendFunction send);

    // Asks for the Com Port Control option and for binary transmission both ways.
    void Start();
    // Sets baud rate, 8 data bits, parity, stop bits and no flow control on the server's port.
    void SetLine(const LineConfig& line);
    // Asks the server to drop what its serial port has received and not yet sent, both ways.
    void Purge();
    // Data for the serial line.
    void SendData(const std::uint8_t* bytes, std::size_t count);
    // Decodes bytes from the server, in pieces cut anywhere; the serial line's data is appended
    // to `data`.
    void Receive(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data);

    ComPortOption Option() const { return option; }
    // How many of SetLine's settings the server has confirmed since the last SetLine.
    int LineSettingsConfirmed() const { return confirmed; }
    // How many settings SetLine sends.
    static constexpr int kLineSettings = 5;

  private:
    enum class State { Data, Command, Negotiation, SubOption, SubData, SubCommand };
    // Where an option stands on one side (ours: WILL/WONT; the server's: DO/DONT), after RFC
    // 1143: a request is answered only when it changes something, so no negotiation loops.
    struct OptionSide {
        bool enabled = false;
        bool asked = false;
    };

    // The byte after an IAC.
    void TakeCommand(std::uint8_t byte, std::vector<std::uint8_t>& data);
    void Negotiate(std::uint8_t command, std::uint8_t option);
    void EndSubnegotiation();
    void SendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value);
    void SendNegotiation(std::uint8_t command, std::uint8_t option);

    SendFunction send;
    State state = State::Data;
    std::uint8_t negotiationCommand = 0;
    std::uint8_t subOption = 0;
    std::vector<std::uint8_t> subData;
    std::array<OptionSide, 256> ours{};
    std::array<OptionSide, 256> theirs{};
    ComPortOption option = ComPortOption::Asked;
    int confirmed = 0;
};
