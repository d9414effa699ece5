#include "device/tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "device/host_lookup.h"
#include "device/socket_wait.h"
#include "device/tls_link_facts.h"

namespace {

using Clock = TcpConnection::Clock;

// A send blocks only when the network is congested; a request is small, so this is generous.
constexpr std::chrono::milliseconds kSendTime{1000};

// Whether the server at a port given in clear answers a TLS handshake; nothing is sent inside it.
bool AnswersTls(ServerAddress address) {
    address.tls = true;
    TcpConnection probe;
    probe.Connect(address, Clock::now() + kServerOpenTime, false);
    return probe.Certificate().has_value();
}

}  // namespace

void TcpConnection::Close() {
    tls.reset();
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

PortOpenError TcpConnection::Connect(const ServerAddress& server, Clock::time_point deadline,
                                     bool verifyServer) {
    Close();
    address = server;
    ended = false;
    heard = false;
    plainRefusal = PortOpenError::None;
    sendFailed = false;
    openErrno = 0;
    detail.clear();
    certificate.reset();
    const HostLookup lookup = LookUpHost(address.host, address.port, deadline);
    if (lookup.outcome == HostLookup::Outcome::Unknown) {
        detail = lookup.reason;
        return PortOpenError::UnknownHost;
    }
    if (lookup.outcome == HostLookup::Outcome::TimedOut) {
        return PortOpenError::ConnectTimedOut;
    }
    // Each address in turn ("localhost" may be ::1 and 127.0.0.1); the last one's failure is
    // the one reported.
    PortOpenError error = PortOpenError::ConnectTimedOut;
    for (const addrinfo* entry = lookup.addresses.get(); entry != nullptr; entry = entry->ai_next) {
        const Clock::time_point start = Clock::now();
        socket = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          entry->ai_protocol);
        if (socket < 0) {
            openErrno = errno;
            error = PortOpenError::OtherError;
            continue;
        }
        // Requests are a few bytes that must leave at once.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        int result = ::connect(socket, entry->ai_addr, entry->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            if (!WaitForSocket(socket, POLLOUT, deadline)) {
                Close();
                return PortOpenError::ConnectTimedOut;
            }
            socklen_t length = sizeof result;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
                result = errno;
            }
            errno = result;
        }
        if (result == 0) {
            roundTrip = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start);
            return address.tls ? StartTls(deadline, verifyServer) : PortOpenError::None;
        }
        openErrno = errno;
        error =
            errno == ECONNREFUSED ? PortOpenError::ConnectionRefused : PortOpenError::OtherError;
        Close();
        if (Clock::now() >= deadline) {
            return PortOpenError::ConnectTimedOut;
        }
    }
    return error;
}

PortOpenError TcpConnection::StartTls(Clock::time_point deadline, bool verifyServer) {
    tls = std::make_unique<TlsSession>();
    const PortOpenError error =
        tls->Handshake(socket, address, CurrentTlsFiles(), deadline, verifyServer);
    certificateVerdict = tls->CertificateVerdict();
    verdictDetail = tls->VerdictDetail();
    if (!tls->Certificate().sha256.empty()) {
        certificate = tls->Certificate();
    }
    if (error != PortOpenError::None) {
        detail = tls->Detail();
        Close();
    } else {
        NoteTlsLink(address.Url(), {tls->Certificate().sha256, tls->PresentedCertificate()});
    }
    return error;
}

bool TcpConnection::Send(const std::uint8_t* bytes, std::size_t count) {
    const Clock::time_point deadline = Clock::now() + kSendTime;
    if (tls) {
        sendFailed = sendFailed || !tls->Write(bytes, count, deadline);
        return socket >= 0 && !sendFailed;
    }
    while (count > 0 && !sendFailed && socket >= 0) {
        // No SIGPIPE from a connection the server has closed: the write fails instead.
        const ssize_t sent = ::send(socket, bytes, count, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            sendFailed = !WaitForSocket(socket, POLLOUT, deadline);
        } else {
            sendFailed = true;
        }
    }
    return socket >= 0 && !sendFailed;
}

bool TcpConnection::WaitReadable(Clock::time_point deadline) const {
    // TLS may hold decrypted bytes that the socket no longer shows.
    return socket >= 0 && !ended &&
           ((tls && tls->Pending()) || WaitForSocket(socket, POLLIN, deadline));
}

ssize_t TcpConnection::ReceivePiece(std::uint8_t* buffer, std::size_t size) {
    if (socket < 0 || ended) {
        return -1;
    }
    const ssize_t n = tls ? tls->Read(buffer, size) : ::recv(socket, buffer, size, 0);
    // Acknowledge at once: a server that sends an answer in pieces without TCP_NODELAY holds each
    // piece back until the previous one is acknowledged, and a delayed acknowledgement would add
    // up to 40 ms to every answer. Linux clears this after a while, so it is set on every read.
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    if (n > 0) {
        heard = true;
        return n;
    }
    if (tls ? n == 0 : n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return 0;
    }
    // An orderly end, or a reset: either way the server has gone.
    ended = true;
    if (tls && tls->Refusal() != PortOpenError::None) {
        detail = tls->Detail();
    } else if (!tls && !heard && AnswersTls(address)) {
        plainRefusal = PortOpenError::PlainOnTlsPort;
    }
    return -1;
}
