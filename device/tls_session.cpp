#include "device/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/user_folder.h"
#include "device/socket_wait.h"

// What the callbacks of one handshake note.
struct HandshakeNotes {
    // The user's client certificate and key, read only when a server asks for them; empty
    // paths when there are none.
    std::filesystem::path clientCertificate;
    std::filesystem::path clientKey;
    bool certificateAsked = false;       // asked for a certificate there is none of
    std::string clientCertificateError;  // why the user's could not be used
    X509* serverCertificate = nullptr;   // owned

    ~HandshakeNotes() { X509_free(serverCertificate); }
};

namespace {

using Clock = TlsSession::Clock;

// More certificates than this in a trust file are not read.
constexpr int kMaxTrustedCertificates = 1000;
// What a server may send as its certificate chain: a hostile one sending an endless chain is
// refused once it has sent this much.
constexpr long kMaxCertificateChainBytes = 100 * 1024;

std::string ErrorText(unsigned long error) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string NameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    std::string text = BioText(bio);
    BIO_free(bio);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return "?";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

CertificateFacts FactsOf(X509* certificate) {
    CertificateFacts facts;
    facts.subject = NameText(X509_get_subject_name(certificate));
    facts.issuer = NameText(X509_get_issuer_name(certificate));
    facts.notBefore = TimeText(X509_get0_notBefore(certificate));
    facts.notAfter = TimeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            char cell[4];
            std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : ":%02X", digest[i]);
            facts.sha256 += cell;
        }
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    facts.pem = BioText(bio);
    BIO_free(bio);
    return facts;
}

// Adds the certificates of a PEM file to the store; a missing file adds none.
void AddTrusted(X509_STORE* store, const std::filesystem::path& file) {
    const std::string text = ReadTrustFile(file);
    if (text.empty()) {
        return;
    }
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    for (int i = 0; i < kMaxTrustedCertificates; ++i) {
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            break;
        }
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();
}

// OpenSSL's socket writes with write(), which raises SIGPIPE on a connection the server has
// closed and so ends a program that does not ignore it; this one sends with MSG_NOSIGNAL, so the
// write fails instead. Everything else is OpenSSL's socket BIO.
int SendWithoutSignal(BIO* bio, const char* data, int length) {
    const auto fd = static_cast<int>(BIO_get_fd(bio, nullptr));
    errno = 0;
    const auto sent =
        static_cast<int>(::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    if (sent <= 0 && BIO_sock_should_retry(sent) != 0) {
        BIO_set_retry_write(bio);
    }
    return sent;
}

const BIO_METHOD* SocketWithoutSignal() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        BIO_meth_set_write(made, SendWithoutSignal);
        BIO_meth_set_read(made, BIO_meth_get_read(socket));
        BIO_meth_set_puts(made, BIO_meth_get_puts(socket));
        BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(made, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(made, BIO_meth_get_destroy(socket));
        return made;
    }();
    return method;
}

bool IsAddress(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Called when the server asks for a client certificate: the user's is read then (so that a server
// that does not ask costs no reading of it), or the request is noted when there is none.
int ProvideClientCertificate(SSL* ssl, void*) {
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_app_data(ssl));
    if (notes->clientCertificate.empty()) {
        notes->certificateAsked = true;
        return 1;  // an empty certificate message; refused after the handshake if not before
    }
    if (SSL_use_certificate_chain_file(ssl, notes->clientCertificate.c_str()) != 1 ||
        SSL_use_PrivateKey_file(ssl, notes->clientKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_check_private_key(ssl) != 1) {
        notes->clientCertificateError = "the client certificate " +
                                        notes->clientCertificate.string() +
                                        " or its key cannot be used: " + ErrorText(ERR_get_error());
        return 0;
    }
    return 1;
}

// Called for each certificate of the chain as it is verified: keeps the server's own, so that a
// refusal can show it. The verdict stays OpenSSL's.
int NoteServerCertificate(int verdict, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_app_data(ssl));
    if (notes->serverCertificate == nullptr) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
            X509_up_ref(leaf);
            notes->serverCertificate = leaf;
        }
    }
    return verdict;
}

// Whether TLS failed on an alert by which the server refuses the certificate it was shown.
bool IsCertificateAlert(unsigned long error) {
    switch (ERR_GET_REASON(error)) {
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
            return true;
        default:
            return false;
    }
}

PortOpenError ErrorOfVerification(long result) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return PortOpenError::TlsExpired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return PortOpenError::TlsNotYetValid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return PortOpenError::TlsOtherName;
        default:
            return PortOpenError::TlsUntrusted;
    }
}

}  // namespace

struct TlsSession::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    int socket = -1;
    bool presentsCertificate = false;
    HandshakeNotes notes;

    ~State() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
    }
};

std::string ReadTrustFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > kMaxTrustFileBytes || error) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxTrustFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

TrustFileFault FaultOfTrustFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return TrustFileFault::None;
    }
    if (!std::filesystem::is_regular_file(status)) {
        return TrustFileFault::NotAFile;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || ::access(path.c_str(), R_OK) != 0) {
        return TrustFileFault::Unreadable;
    }
    return size > kMaxTrustFileBytes ? TrustFileFault::TooLarge : TrustFileFault::None;
}

std::string TrustFileProblem(const std::filesystem::path& path) {
    switch (FaultOfTrustFile(path)) {
        case TrustFileFault::NotAFile:
            return path.string() + " is not a file";
        case TrustFileFault::TooLarge:
            return path.string() + " is larger than 1 MiB";
        case TrustFileFault::Unreadable:
            return path.string() + " cannot be read";
        case TrustFileFault::None:
            break;
    }
    return {};
}

TlsFiles CurrentTlsFiles() {
    return {UserConfigFolder() / "tls", "/etc/quillon-rs485/tls/ca.pem"};
}

std::string ClientKeyProblem(const TlsFiles& files) {
    struct stat key {};
    if (::stat(files.ClientKey().c_str(), &key) != 0) {
        return {};
    }
    if (key.st_uid != geteuid() || (key.st_mode & 077) != 0) {
        return files.ClientKey().string() +
               " may be read by others: it must be yours alone (chmod 600 " +
               files.ClientKey().string() + ")";
    }
    struct stat folder {};
    if (::stat(files.userFolder.c_str(), &folder) == 0 &&
        (folder.st_uid != geteuid() || (folder.st_mode & 022) != 0)) {
        return files.userFolder.string() +
               " may be written by others, who could put their own key there: make it yours "
               "alone (chmod 700 " +
               files.userFolder.string() + ")";
    }
    return {};
}

TlsSession::TlsSession() : state(std::make_unique<State>()) {}

TlsSession::~TlsSession() {
    if (state->ssl != nullptr) {
        // A courteous end; never waited for.
        SSL_shutdown(state->ssl);
    }
}

PortOpenError TlsSession::Handshake(int socket, const std::string& host, const TlsFiles& files,
                                    Clock::time_point deadline, bool verify) {
    state->socket = socket;
    SSL_CTX* context = state->context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        detail = ErrorText(ERR_get_error());
        return PortOpenError::TlsFailed;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_cert_list(context, kMaxCertificateChainBytes);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    AddTrusted(store, files.UserTrust());
    AddTrusted(store, files.siteTrust);
    std::error_code error;
    const bool hasClientCertificate = std::filesystem::exists(files.ClientCertificate(), error) &&
                                      std::filesystem::exists(files.ClientKey(), error);
    state->presentsCertificate = hasClientCertificate;
    // A key others may read is refused whether or not this server asks for it, as the user
    // must hear of it before a server that asks does.
    if (hasClientCertificate) {
        if (detail = ClientKeyProblem(files); !detail.empty()) {
            return PortOpenError::TlsUnsafeKey;
        }
        state->notes.clientCertificate = files.ClientCertificate();
        state->notes.clientKey = files.ClientKey();
    }
    SSL* ssl = state->ssl = SSL_new(context);
    SSL_set_app_data(ssl, &state->notes);
    SSL_set_cert_cb(ssl, ProvideClientCertificate, nullptr);
    BIO* bio = BIO_new(SocketWithoutSignal());
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, NoteServerCertificate);
    if (IsAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) {
            break;
        }
        const int reason = SSL_get_error(ssl, result);
        if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
            if (!WaitForSocket(socket, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                               deadline)) {
                detail = "no TLS handshake within 1.5 s";
                return PortOpenError::TlsFailed;
            }
            continue;
        }
        const unsigned long first = ERR_peek_error();
        if (state->notes.serverCertificate != nullptr) {
            certificate = FactsOf(state->notes.serverCertificate);
        }
        if (!state->notes.clientCertificateError.empty()) {
            detail = state->notes.clientCertificateError;
            return PortOpenError::TlsFailed;
        }
        if (ERR_GET_REASON(first) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            const long verification = SSL_get_verify_result(ssl);
            detail = X509_verify_cert_error_string(verification);
            return ErrorOfVerification(verification);
        }
        if (state->notes.certificateAsked) {
            return PortOpenError::TlsCertificateWanted;
        }
        // Closed at the greeting without a byte of TLS: a plain port (a gateway drops a client
        // whose first bytes are no Modbus TCP).
        if (BIO_number_read(SSL_get_rbio(ssl)) == 0) {
            return PortOpenError::TlsNotTls;
        }
        switch (ERR_GET_REASON(first)) {
            case SSL_R_WRONG_VERSION_NUMBER:
            case SSL_R_PACKET_LENGTH_TOO_LONG:
            case SSL_R_UNKNOWN_PROTOCOL:
                return PortOpenError::TlsNotTls;
            default:
                break;
        }
        if (hasClientCertificate && IsCertificateAlert(first)) {
            detail = ErrorText(first);
            return PortOpenError::TlsCertificateRefused;
        }
        detail = first != 0 ? ErrorText(first)
                            : "the server ended the connection during the TLS handshake";
        return PortOpenError::TlsFailed;
    }
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        certificate = FactsOf(peer);
        X509_free(peer);
    }
    // The certificate this client presented, when the server asked for one.
    if (X509* own = SSL_get_certificate(ssl)) {
        presented = FactsOf(own);
    }
    // A server that asked for a certificate there is none of is told so before any request.
    if (state->notes.certificateAsked) {
        return PortOpenError::TlsCertificateWanted;
    }
    return PortOpenError::None;
}

ssize_t TlsSession::Read(std::uint8_t* buffer, std::size_t size) {
    if (state->ssl == nullptr) {
        return -1;
    }
    ERR_clear_error();
    const int n =
        SSL_read(state->ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
        return n;
    }
    const int reason = SSL_get_error(state->ssl, n);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
        return 0;
    }
    const unsigned long error = ERR_peek_error();
    if (reason == SSL_ERROR_SSL && state->presentsCertificate && IsCertificateAlert(error)) {
        refusal = PortOpenError::TlsCertificateRefused;
        detail = ErrorText(error);
    }
    return -1;
}

bool TlsSession::Write(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline) {
    while (count > 0 && state->ssl != nullptr) {
        ERR_clear_error();
        const int n =
            SSL_write(state->ssl, bytes, static_cast<int>(std::min<std::size_t>(count, INT_MAX)));
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        const int reason = SSL_get_error(state->ssl, n);
        if ((reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) ||
            !WaitForSocket(state->socket, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                           deadline)) {
            return false;
        }
    }
    return count == 0;
}

bool TlsSession::Pending() const {
    return state->ssl != nullptr && SSL_pending(state->ssl) > 0;
}
