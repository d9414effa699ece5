#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "device/port_open_error.h"

// One kind of port under the exchange loop: a serial device, the serial line of a serial device
// server, or the serial line behind a Modbus TCP gateway. The loop only calls through this
// interface and never knows which kind it drives; a new kind of port is one more implementation and
// one more case in MakeDeviceLink.
class DeviceLink {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~DeviceLink() = default;

    // Opens the port with the line settings of a port configuration index, held for this client
    // alone until destruction; None, or why not (OpenErrno and OpenDetail say more). An index
    // outside 0 to 8 is InvalidLineSettings, found where the port's own checks would find it.
    virtual PortOpenError Open(int portConfig) = 0;
    // Drops whatever waits in either direction: it belongs to no request of ours. Returns how
    // many bytes of the line were dropped (late answers, noise after an answer).
    virtual int Purge() = 0;
    // Sends all of `count` bytes and returns once they have left; false when they could not.
    virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Up to `count` bytes of the line, returning by the deadline whatever the far end does; a
    // link may return fewer as soon as some are in.
    virtual int Read(std::uint8_t* bytes, int count, Clock::time_point deadline) = 0;

    // Whether the far end has ended the link since Open, so that nothing more can come.
    virtual bool Ended() const { return false; }
    // Whether the far end turned this client away after Open by what it sent before any answer
    // (a busy server's words, a Telnet greeting on a raw port), whenever that arrived: None, or
    // why, with OpenDetail saying what it said. Read returns nothing once it has.
    virtual PortOpenError Refusal() const { return PortOpenError::None; }
    // The network's round trip to the port; zero for a port on this machine.
    virtual std::chrono::milliseconds RoundTrip() const { return std::chrono::milliseconds(0); }
    // Whether an answer arrives only once it is whole (a gateway passes it on after its end), so
    // that its first byte comes no earlier than its last.
    virtual bool AnswersWhole() const { return false; }
    // The system's error number of a failed Open.
    virtual int OpenErrno() const = 0;
    // What the far end or the resolver said when Open failed; empty when nothing.
    virtual std::string OpenDetail() const { return {}; }
    // The certificate a TLS server showed, when Open failed on it.
    virtual std::optional<CertificateFacts> OpenCertificate() const { return std::nullopt; }
    // The RS-485 mode to set at Open; only a serial device has one.
    virtual void AskRs485(const std::optional<Rs485ModeRequest>& request) { (void)request; }
    // What Open found and did of the port's RS-485 mode.
    virtual Rs485Outcome Rs485() const { return {}; }
};

// The link for a port path: a serial device server or a gateway for a path that is, or links to,
// one of their URLs, else a serial device.
std::unique_ptr<DeviceLink> MakeDeviceLink(const std::filesystem::path& path);
