#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/com_port_telnet.h"
#include "device/device_link.h"
#include "device/serial_line.h"
#include "device/server_address.h"
#include "device/tcp_connection.h"

// The serial line of a serial device server, over one TCP connection made at Open and ended at
// Close, so that other programs may use the server in between. On an RFC 2217 server the line
// settings are set at Open and the server's buffers are purged where a serial port is purged.
class ServerLink : public DeviceLink {
  public:
    // Name lookup, connecting and the negotiation together take no longer than this.
    static constexpr std::chrono::milliseconds kOpenTime = kServerOpenTime;

    explicit ServerLink(ServerAddress address) : address(std::move(address)) {}
    ~ServerLink() override;
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    PortOpenError Open(int portConfig) override;
    // Drops what has arrived; on an RFC 2217 server also what its port still holds.
    int Purge() override;
    // False when the request could not be handed to the connection.
    bool Write(const std::uint8_t* bytes, std::size_t count) override;
    // Up to `count` bytes of the serial line, as soon as there are any or at the deadline.
    int Read(std::uint8_t* bytes, int count, Clock::time_point deadline) override;

    // Whether the server has ended the connection.
    bool Ended() const override { return connection.Ended(); }
    PortOpenError Refusal() const override {
        return refusal != PortOpenError::None ? refusal : connection.Refusal();
    }
    std::chrono::milliseconds RoundTrip() const override { return connection.RoundTrip(); }
    int OpenErrno() const override { return openErrno; }
    // The resolver's words for an unknown host, or what a server said when it refused.
    std::string OpenDetail() const override {
        return refusal == PortOpenError::None && connection.Refusal() != PortOpenError::None
                   ? connection.Detail()
                   : openDetail;
    }
    std::optional<CertificateFacts> OpenCertificate() const override {
        return connection.Certificate();
    }

  private:
    void Close();
    PortOpenError Negotiate(const LineConfig& line, Clock::time_point deadline);
    // Takes in what the server has sent, waiting for it until the deadline; false once the
    // connection has ended or failed.
    bool Receive(Clock::time_point deadline);
    // One piece of what the server sent, decoded into lineData; false once the connection has
    // ended or failed.
    bool ReceivePiece();
    // Whether what a raw server has sent so far begins an answer or turns this client away (see
    // Refusal); undecided until enough of it is in.
    void JudgeFirstBytes();
    // Why a server turned this client away (it hung up, or said so), from what it said first;
    // keeps its words as the open's detail.
    PortOpenError RefusalSaid();

    ServerAddress address;
    TcpConnection connection;
    std::unique_ptr<ComPortTelnet> telnet;
    std::vector<std::uint8_t> lineData;  // received and not yet read
    int openErrno = 0;
    std::string openDetail;
    // A raw server's first bytes since Open are judged before any reaches the exchange.
    bool answerBegun = false;
    PortOpenError refusal = PortOpenError::None;
};
