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
#include <optional>
#include <system_error>
#include <vector>

#include "base/user_folder.h"
#include "device/client_credentials.h"
#include "device/known_servers.h"
#include "device/server_trust.h"
#include "device/socket_wait.h"
#include "device/trust_text.h"

// What the callbacks of one handshake note.
struct HandshakeNotes {
    // The user's client certificate and key, read only when a server asks for them; empty
    // paths when there are none.
    std::filesystem::path clientCertificate;
    std::filesystem::path clientKey;
    bool certificateAsked = false;       // asked for a certificate there is none of
    std::string clientCertificateError;  // why the user's could not be used
    X509* serverCertificate = nullptr;   // owned
    // What the server's certificate is judged by, and the verdict once it is.
    ServerTrust trust;
    ServerAddress address;
    bool verify = true;
    std::optional<ServerVerdict> verdict;

    ~HandshakeNotes() { X509_free(serverCertificate); }
};

namespace {

using Clock = TlsSession::Clock;

// A client certificate (with its chain) and a key are read up to these sizes.
constexpr std::size_t kMaxClientCertificateBytes = 100 * 1024;
constexpr std::size_t kMaxClientKeyBytes = 64 * 1024;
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

CertificateFacts FactsOf(X509* certificate) {
    CertificateFacts facts;
    facts.subject = NameText(X509_get_subject_name(certificate));
    facts.issuer = NameText(X509_get_issuer_name(certificate));
    facts.notBefore = CertificateTimeText(X509_get0_notBefore(certificate));
    facts.notAfter = CertificateTimeText(X509_get0_notAfter(certificate));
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
    facts.names = SubjectAltNames(certificate);
    return facts;
}

// Adds the authorities to the store a server's chain is verified against.
void AddAuthorities(X509_STORE* store, const std::vector<std::string>& authorities) {
    for (const std::string& der : authorities) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        if (X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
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

// The client certificate (and the chain that comes with it) and key, read from checked files;
// empty when they could be used, else why not.
std::string UseClientCertificate(SSL* ssl, const HandshakeNotes& notes) {
    const CheckedFile certificate =
        CheckFile(notes.clientCertificate, {FileKeeper::User, false, kMaxClientCertificateBytes});
    const CheckedFile key =
        CheckFile(notes.clientKey, {FileKeeper::User, true, kMaxClientKeyBytes});
    for (const CheckedFile* file : {&certificate, &key}) {
        if (!file->Usable()) {
            return file->problem.empty() ? "it is gone" : file->problem;
        }
    }
    ClientCredentials credentials = ReadClientCredentials(certificate.text, key.text);
    if (!credentials.problem.empty()) {
        return credentials.problem;
    }
    bool used = SSL_use_certificate(ssl, credentials.chain.front()) == 1 &&
                SSL_use_PrivateKey(ssl, credentials.key) == 1 && SSL_check_private_key(ssl) == 1;
    for (std::size_t i = 1; used && i < credentials.chain.size(); ++i) {
        used = SSL_add1_chain_cert(ssl, credentials.chain[i]) == 1;
    }
    return used ? std::string() : "it cannot be used: " + ErrorText(ERR_get_error());
}

// Called when the server asks for a client certificate: the user's is read then (so that a server
// that does not ask costs no reading of it), or the request is noted when there is none.
int ProvideClientCertificate(SSL* ssl, void*) {
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_app_data(ssl));
    if (notes->clientCertificate.empty()) {
        notes->certificateAsked = true;
        return 1;  // an empty certificate message; refused after the handshake if not before
    }
    if (const std::string problem = UseClientCertificate(ssl, *notes); !problem.empty()) {
        notes->clientCertificateError = "the client certificate " +
                                        notes->clientCertificate.string() + " or its key " +
                                        notes->clientKey.string() + ": " + problem;
        return 0;
    }
    return 1;
}

// Judges the server's certificate in place of OpenSSL's own verification: a pinned address by its
// pin, else by the authorities. It keeps the server's certificate, so that a refusal can show it.
int VerifyServer(X509_STORE_CTX* store, void*) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* notes = static_cast<HandshakeNotes*>(SSL_get_app_data(ssl));
    if (notes->serverCertificate == nullptr) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
            X509_up_ref(leaf);
            notes->serverCertificate = leaf;
        }
    }
    notes->verdict = JudgeServer(store, notes->trust, notes->address);
    if (!notes->verify || notes->verdict->error == PortOpenError::None) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (X509_STORE_CTX_get_error(store) == X509_V_OK) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return 0;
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

FileRule TrustFileRule(const std::filesystem::path& path) {
    const bool site = path.string().starts_with("/etc/");
    return {site ? FileKeeper::Root : FileKeeper::User, false, kMaxTrustFileBytes};
}

CheckedFileFault FaultOfTrustFile(const std::filesystem::path& path) {
    return CheckFile(path, TrustFileRule(path), false).fault;
}

std::string TrustFileProblem(const std::filesystem::path& path) {
    return CheckFile(path, TrustFileRule(path), false).problem;
}

std::vector<std::string> TrustProblems(const TlsFiles& files) {
    return LoadServerTrust(files).problems;
}

TlsFiles CurrentTlsFiles() {
    return {UserConfigFolder() / "tls", "/etc/quillon-rs485/tls/ca.pem"};
}

PortOpenError ClientFilesProblem(const TlsFiles& files, std::string& detail) {
    const CheckedFile key =
        CheckFile(files.ClientKey(), {FileKeeper::User, true, kMaxClientKeyBytes}, false);
    const CheckedFile certificate = CheckFile(
        files.ClientCertificate(), {FileKeeper::User, false, kMaxClientCertificateBytes}, false);
    for (const CheckedFile* file : {&key, &certificate}) {
        if (file->fault != CheckedFileFault::None) {
            detail = file->problem;
            return file->fault == CheckedFileFault::OthersMayRead
                       ? PortOpenError::TlsUnsafeKey
                       : PortOpenError::TlsClientFileUnusable;
        }
    }
    return PortOpenError::None;
}

TlsSession::TlsSession() : state(std::make_unique<State>()) {}

TlsSession::~TlsSession() {
    if (state->ssl != nullptr) {
        // A courteous end; never waited for.
        SSL_shutdown(state->ssl);
    }
}

PortOpenError TlsSession::Handshake(int socket, const ServerAddress& address, const TlsFiles& files,
                                    Clock::time_point deadline, bool verify) {
    state->socket = socket;
    // The files are judged, and the trusted certificates read, before a byte is sent.
    std::error_code error;
    const bool hasClientCertificate = std::filesystem::exists(files.ClientCertificate(), error) &&
                                      std::filesystem::exists(files.ClientKey(), error);
    state->presentsCertificate = hasClientCertificate;
    // Unsafe client files are refused whether or not this server asks for them, as the user
    // must hear of it before a server that asks does.
    if (hasClientCertificate) {
        if (const PortOpenError problem = ClientFilesProblem(files, detail);
            problem != PortOpenError::None) {
            return problem;
        }
        state->notes.clientCertificate = files.ClientCertificate();
        state->notes.clientKey = files.ClientKey();
    }
    state->notes.trust = LoadServerTrust(files);
    state->notes.address = address;
    state->notes.verify = verify;
    SSL_CTX* context = state->context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        detail = ErrorText(ERR_get_error());
        return PortOpenError::TlsFailed;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_cert_list(context, kMaxCertificateChainBytes);
    AddAuthorities(SSL_CTX_get_cert_store(context), state->notes.trust.authorities);
    SSL_CTX_set_cert_verify_callback(context, VerifyServer, nullptr);
    SSL* ssl = state->ssl = SSL_new(context);
    SSL_set_app_data(ssl, &state->notes);
    SSL_set_cert_cb(ssl, ProvideClientCertificate, nullptr);
    BIO* bio = BIO_new(SocketWithoutSignal());
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    // A name counts only in the certificate's subject alternative names.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    const std::string& host = address.host;
    if (IsNumericAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    const PortOpenError result = Connect(deadline, hasClientCertificate);
    if (state->notes.serverCertificate != nullptr) {
        certificate = FactsOf(state->notes.serverCertificate);
    }
    if (const std::optional<ServerVerdict>& judged = state->notes.verdict) {
        verdict = judged->error;
        verdictDetail = judged->detail;
    }
    // An earlier version's single server certificate, accepted for this address, is pinned to
    // it; should that fail, it is accepted the same way next time.
    if (result == PortOpenError::None && verify && state->notes.verdict &&
        state->notes.verdict->pinEarlierTrust) {
        SetKnownServer(PinnedUrl(address),
                       KnownServer{PinnedUrl(address), certificate.sha256, PinDateNow()});
    }
    return result;
}

PortOpenError TlsSession::Connect(Clock::time_point deadline, bool hasClientCertificate) {
    SSL* ssl = state->ssl;
    const int socket = state->socket;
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
        if (!state->notes.clientCertificateError.empty()) {
            detail = state->notes.clientCertificateError;
            return PortOpenError::TlsClientFileUnusable;
        }
        if (ERR_GET_REASON(first) == SSL_R_CERTIFICATE_VERIFY_FAILED && state->notes.verdict) {
            detail = state->notes.verdict->detail;
            return state->notes.verdict->error;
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
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
                detail = ErrorText(first);
                return PortOpenError::TlsOldProtocol;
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
