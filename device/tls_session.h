#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/certificate_facts.h"
#include "device/checked_file.h"
#include "device/port_open_error.h"
#include "device/server_address.h"

// The files of TLS: the certificates trusted for servers (the user's, then the site's) and the
// client certificate and key presented when a server asks for one.
struct TlsFiles {
    std::filesystem::path userFolder;  // the user's configuration folder's "tls"
    std::filesystem::path siteTrust;   // /etc/quillon-rs485/tls/ca.pem

    std::filesystem::path UserTrust() const { return userFolder / "ca.pem"; }
    std::filesystem::path ClientCertificate() const { return userFolder / "client.pem"; }
    std::filesystem::path ClientKey() const { return userFolder / "client.key"; }
};
TlsFiles CurrentTlsFiles();

// A file of trusted certificates is read up to this size; a larger one is not used.
inline constexpr std::size_t kMaxTrustFileBytes = 1024 * 1024;
// The rule a trust file is judged by: the site's (under /etc) must be root's, the user's hers;
// neither may be written by anyone else.
FileRule TrustFileRule(const std::filesystem::path& path);
// Why a trust file that is there is not used: None when it is used, or missing.
CheckedFileFault FaultOfTrustFile(const std::filesystem::path& path);
// The same in words, naming the file and the fix; empty when it is used, or missing.
std::string TrustFileProblem(const std::filesystem::path& path);
// Every trust file not used and every block of one not read, each with what to do.
std::vector<std::string> TrustProblems(const TlsFiles& files);

// Why the client certificate and key may not be used, judged before a byte is sent: the key must
// be the user's and private, neither may be written by others, both must be files of bounded
// size. None (nothing said) when they may be used or there are none; TlsUnsafeKey when others
// may read the key; TlsClientFileUnusable otherwise (no files to read, or others may change them).
PortOpenError ClientFilesProblem(const TlsFiles& files, std::string& detail);

// One TLS session over a connected, non-blocking socket: TLS 1.2 or later, the server's
// certificate verified (chain, validity, the name or address asked for) against the trusted
// certificates, every wait bounded by the caller's deadline.
class TlsSession {
  public:
    using Clock = std::chrono::steady_clock;

    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Makes the handshake with the server at `address` on `socket` by the deadline. With
    // `verify` false the certificate is only looked at (to show it before it is trusted): no
    // request may be sent on such a session.
    // None, or the Tls* error that says why the server may not be used.
    PortOpenError Handshake(int socket, const ServerAddress& address, const TlsFiles& files,
                            Clock::time_point deadline, bool verify = true);
    // Up to `size` decrypted bytes without waiting: the bytes taken, 0 when none are ready, -1
    // once the server has ended the session (or TLS failed; Refusal says when it refused us).
    ssize_t Read(std::uint8_t* buffer, std::size_t size);
    // Sends all bytes by the deadline; false when they could not be.
    bool Write(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline);
    // Whether decrypted bytes wait that the socket no longer shows.
    bool Pending() const;

    // The server's certificate, when it sent one.
    const CertificateFacts& Certificate() const { return certificate; }
    // The verdict on the server's certificate (None when it is trusted here), also when the
    // handshake went on to fail for another reason or `verify` was false; TlsFailed when the
    // server showed none.
    PortOpenError CertificateVerdict() const { return verdict; }
    // Its words: why the certificate is not trusted.
    const std::string& VerdictDetail() const { return verdictDetail; }
    // The client certificate presented in the handshake; none when the server asked for none.
    const std::optional<CertificateFacts>& PresentedCertificate() const { return presented; }
    // TLS's own words for a Failed handshake or a refusal.
    const std::string& Detail() const { return detail; }
    // TlsCertificateRefused once a server has refused the client certificate after the
    // handshake (TLS 1.3 ends the handshake before the server has judged it); None until then.
    PortOpenError Refusal() const { return refusal; }

  private:
    // The handshake's exchange, once everything is set up.
    PortOpenError Connect(Clock::time_point deadline, bool hasClientCertificate);

    struct State;
    std::unique_ptr<State> state;
    CertificateFacts certificate;
    std::optional<CertificateFacts> presented;
    std::string detail;
    PortOpenError verdict = PortOpenError::TlsFailed;
    std::string verdictDetail;
    PortOpenError refusal = PortOpenError::None;
};
