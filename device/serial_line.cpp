/*
 * Turns a port configuration index into line settings and writes them into a termios structure in
 * memory, without touching a device. LineConfigOf looks the index up in a fixed table, and
 * ApplyLineConfig runs the setters in order on a structure the caller has filled. Each setter
 * changes only its own flags, so whatever else the driver had set is carried through unless raw
 * mode clears it.
 */
#include "device/serial_line.h"

#include <array>

namespace {

// The position of a row is its index, so index 6 is 19200 baud, even parity, one stop bit;
// reordering rows changes what the stored indexes mean.
constexpr std::array<LineConfig, kPortConfigCount> kLineConfigs = {{
    {9600, Parity::None, 1},
    {19200, Parity::None, 1},
    {38400, Parity::None, 1},
    {57600, Parity::None, 1},
    {115200, Parity::None, 1},
    {9600, Parity::Even, 1},
    {19200, Parity::Even, 1},
    {9600, Parity::None, 2},
    {19200, Parity::None, 2},
}};

speed_t SpeedOf(int baudRate) {
    switch (baudRate) {
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // 9600 has no case of its own and lands here, as would a speed added to the table without
        // a case.
        default:
            return B9600;
    }
}

}  // namespace

std::optional<LineConfig> LineConfigOf(int portConfig) {
    if (portConfig < 0 || portConfig >= kPortConfigCount) {
        return std::nullopt;
    }
    return kLineConfigs[static_cast<std::size_t>(portConfig)];
}

void SetRawMode(termios* settings) {
    cfmakeraw(settings);
    settings->c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    settings->c_cflag |= CS8 | CREAD;
    // A read returns what has arrived; the link bounds its waits with poll().
    settings->c_cc[VMIN] = 0;
    settings->c_cc[VTIME] = 0;
}

void SetBaudRate(termios* settings, int baudRate) {
    cfsetispeed(settings, SpeedOf(baudRate));
    cfsetospeed(settings, SpeedOf(baudRate));
}

void SetParity(termios* settings, Parity parity) {
    // Both bits are cleared first: a PARODD left over from the driver's state would turn even
    // parity into odd.
    settings->c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    if (parity == Parity::Even) {
        settings->c_cflag |= PARENB;
    }
    // Parity checking stays on for every configuration, as the device link always had it.
    settings->c_iflag |= INPCK;
}

void SetStopBits(termios* settings, int stopBits) {
    if (stopBits == 2) {
        settings->c_cflag |= CSTOPB;
    } else {
        settings->c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
}

void SetNoFlowControl(termios* settings) {
    settings->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings->c_cflag |= CLOCAL;
    settings->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
}

void ApplyLineConfig(termios* settings, const LineConfig& config) {
    // Raw mode has to come first, because cfmakeraw clears PARENB and would undo an even parity
    // set before it.
    SetRawMode(settings);
    SetBaudRate(settings, config.baudRate);
    SetParity(settings, config.parity);
    SetStopBits(settings, config.stopBits);
    SetNoFlowControl(settings);
}
