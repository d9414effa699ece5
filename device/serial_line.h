#pragma once

#include <termios.h>

#include <optional>

// Number of port configuration indexes: 0 to 8, the same codes the device uses for the line
// settings of its RS-485 side.
inline constexpr int kPortConfigCount = 9;

enum class Parity { None, Even };

struct LineConfig {
    int baudRate;
    Parity parity;
    int stopBits;
};

// The line settings of a port configuration index; none for an index outside 0 to 8.
std::optional<LineConfig> LineConfigOf(int portConfig);

// One termios setting each, applied in this order by the serial link.
void SetRawMode(termios* settings);
void SetBaudRate(termios* settings, int baudRate);
void SetParity(termios* settings, Parity parity);
void SetStopBits(termios* settings, int stopBits);
// No hardware or software flow control; the line is local, so carrier loss never hangs it up.
void SetNoFlowControl(termios* settings);

// Applies all of the above for one configuration; 8 data bits always.
void ApplyLineConfig(termios* settings, const LineConfig& config);
