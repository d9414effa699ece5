#pragma once

#include <termios.h>

#include <filesystem>

#include "device/device_link.h"

// A serial device: a UART, a USB serial adapter or a pseudo-terminal, held exclusively (flock and
// TIOCEXCL) from Open until destruction.
class SerialDeviceLink : public DeviceLink {
  public:
    explicit SerialDeviceLink(std::filesystem::path path) : path(std::move(path)) {}
    ~SerialDeviceLink() override;
    SerialDeviceLink(const SerialDeviceLink&) = delete;
    SerialDeviceLink& operator=(const SerialDeviceLink&) = delete;

    PortOpenError Open(int portConfig) override;
    int Purge() override;
    // Returns once the request has left the port: the answer's time counts from then.
    bool Write(const std::uint8_t* bytes, std::size_t count) override;
    // Waits for all `count` bytes or the deadline, as the serial driver's read time-out does.
    int Read(std::uint8_t* bytes, int count, Clock::time_point deadline) override;
    int OpenErrno() const override { return openErrno; }
    void AskRs485(const std::optional<Rs485ModeRequest>& request) override { rs485Asked = request; }
    Rs485Outcome Rs485() const override { return rs485; }

  private:
    PortOpenError Fail(PortOpenError error, int errnoValue);
    void Close();

    std::filesystem::path path;
    int handle = -1;
    bool exclusiveSet = false;
    int openErrno = 0;
    std::optional<Rs485ModeRequest> rs485Asked;
    Rs485Outcome rs485;
};
