#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/mbap_frame_reader.h"
#include "device/server_address.h"
#include "device/tcp_connection.h"

// The serial line behind a Modbus TCP gateway, over one TCP connection from Open to destruction.
// Each RTU request of the exchange loop leaves as an MBAP frame (its CRC dropped, a transaction
// id of its own, the station as unit id), and the answer to it comes back as the RTU answer the
// station sent, its CRC added, so that the loop sees a serial line. A frame with another
// transaction id, another unit id or a malformed header is no answer to the request in flight and
// is dropped. The gateway's serial line keeps the gateway's own line settings.
class GatewayLink : public DeviceLink {
  public:
    explicit GatewayLink(ServerAddress address) : address(std::move(address)) {}
    GatewayLink(const GatewayLink&) = delete;
    GatewayLink& operator=(const GatewayLink&) = delete;

    // Connects; the line settings index is checked but not sent, since a gateway has no way to
    // take it.
    PortOpenError Open(int portConfig) override;
    int Purge() override;
    // Sends one RTU request (station, function, data, CRC) as one MBAP frame.
    bool Write(const std::uint8_t* bytes, std::size_t count) override;
    // Up to `count` bytes of the answer to the request in flight, by the deadline.
    int Read(std::uint8_t* bytes, int count, Clock::time_point deadline) override;

    bool Ended() const override { return connection.Ended(); }
    PortOpenError Refusal() const override { return connection.Refusal(); }
    std::chrono::milliseconds RoundTrip() const override { return connection.RoundTrip(); }
    bool AnswersWhole() const override { return true; }
    int OpenErrno() const override { return connection.Errno(); }
    std::string OpenDetail() const override { return connection.Detail(); }
    std::optional<CertificateFacts> OpenCertificate() const override {
        return connection.Certificate();
    }

  private:
    // Takes in what the gateway sent, waiting for it until the deadline; false once the
    // connection has ended or the time is over.
    bool Receive(Clock::time_point deadline);

    ServerAddress address;
    TcpConnection connection;
    MbapFrameReader frames;
    std::uint16_t transactionId = 0;
};
