#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/port_open_error.h"
#include "device/server_address.h"
#include "device/tls_session.h"

// Name lookup, connecting and what a kind of server needs before the first request (a Telnet
// negotiation, a refusal to listen for) together take no longer than this.
inline constexpr std::chrono::milliseconds kServerOpenTime{1500};

// One TCP connection to a server on the network, every wait of it bounded: the lookup, the
// connect and a TLS handshake by the caller's deadline, a send by a second, a wait for data by the
// caller's deadline. An address in a TLS form is reached through TLS, and nothing is sent to a
// server whose certificate was not verified.
class TcpConnection {
  public:
    using Clock = std::chrono::steady_clock;

    TcpConnection() = default;
    ~TcpConnection() { Close(); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Looks the host up and connects to each of its addresses in turn until one takes the
    // connection; None, or why not (Errno and Detail say more).
    // With `verifyServer` false a TLS server's certificate is only looked at, to be shown before
    // a person trusts it: nothing may be sent on such a connection.
    PortOpenError Connect(const ServerAddress& address, Clock::time_point deadline,
                          bool verifyServer = true);
    void Close();

    bool IsOpen() const { return socket >= 0; }
    // The certificate of a TLS server, whether or not it was trusted; none without TLS.
    const std::optional<CertificateFacts>& Certificate() const { return certificate; }
    // The verdict on it (None when it is trusted here) and its words, whatever else the
    // handshake came to.
    PortOpenError CertificateVerdict() const { return certificateVerdict; }
    const std::string& VerdictDetail() const { return verdictDetail; }
    // Sends all of `count` bytes; false once the connection has failed.
    bool Send(const std::uint8_t* bytes, std::size_t count);
    // Whether data (or the connection's end) is waiting, by the deadline.
    bool WaitReadable(Clock::time_point deadline) const;
    // One piece of what the server sent, up to `size` bytes, without waiting: the bytes taken,
    // 0 when none were ready, -1 once the server has ended the connection (Ended() is true then).
    ssize_t ReceivePiece(std::uint8_t* buffer, std::size_t size);

    bool Ended() const { return ended; }
    // Why the server turned this client away once connected: a TLS server that refused the client
    // certificate after the handshake (Detail() then holds TLS's words), or PlainOnTlsPort for a
    // port given in clear that hung up before sending a byte and answers a TLS handshake (a TLS
    // port takes bytes in clear for a broken handshake, as ser2net's and OpenSSL's do; a server
    // may also turn clients away silently, and the handshake, with nothing sent inside it, tells
    // them apart). None otherwise.
    PortOpenError Refusal() const { return tls ? tls->Refusal() : plainRefusal; }
    bool SendFailed() const { return sendFailed; }
    // The network's round trip, measured by the TCP handshake (which the server's kernel
    // answers, so the server's own start-up is not in it).
    std::chrono::milliseconds RoundTrip() const { return roundTrip; }
    int Errno() const { return openErrno; }
    // The resolver's words for an unknown host, or TLS's for a failed handshake.
    const std::string& Detail() const { return detail; }

  private:
    // The handshake over the connected socket; None, or why the server may not be used.
    PortOpenError StartTls(Clock::time_point deadline, bool verifyServer);

    ServerAddress address;
    int socket = -1;
    std::unique_ptr<TlsSession> tls;
    std::optional<CertificateFacts> certificate;
    PortOpenError certificateVerdict = PortOpenError::TlsFailed;
    std::string verdictDetail;
    bool ended = false;
    bool heard = false;  // a byte received since the connection was made
    PortOpenError plainRefusal = PortOpenError::None;
    bool sendFailed = false;
    std::chrono::milliseconds roundTrip{0};
    int openErrno = 0;
    std::string detail;
};
