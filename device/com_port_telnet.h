#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/serial_line.h"

struct telnet_t;

// The client side of Telnet with the Com Port Control option (RFC 2217), driven by the caller's
// own reads and writes: what the server sends goes in through Receive, which separates the data
// of the serial line from Telnet commands and the server's notifications; what must go to the
// server comes out through the send function given at construction, data bytes 0xFF doubled.
class ComPortTelnet {
  public:
    using SendFunction = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    // Whether the server has agreed to take serial port commands from us.
    enum class ComPortOption { Asked, Accepted, Refused };

    explicit ComPortTelnet(SendFunction send);
    ~ComPortTelnet();
    ComPortTelnet(const ComPortTelnet&) = delete;
    ComPortTelnet& operator=(const ComPortTelnet&) = delete;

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
    static void OnEvent(telnet_t* telnet, void* event, void* self);
    void SendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value);

    SendFunction send;
    telnet_t* telnet = nullptr;
    std::vector<std::uint8_t>* receivedData = nullptr;
    ComPortOption option = ComPortOption::Asked;
    int confirmed = 0;
};
