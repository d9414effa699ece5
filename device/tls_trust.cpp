/*
 * Shows which certificate a TLS server presents, pins an accepted one to its address, and adds
 * certificate authorities and reads the client certificate for the user. Each change is tested in
 * memory first: TrustServer and TrustAuthorities return before writing when the certificate or the
 * existing file fails its check. TrustServer goes one step further and makes a second handshake
 * after writing the pin, going back to the earlier pin if that handshake does not accept it.
 * OpenSSL objects stay inside these functions; callers receive plain strings and structs. State
 * lives in the known servers file and the user's TLS files, which are read again on each call.
 */
#include "device/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "base/read_file.h"
#include "base/replace_file.h"
#include "base/user_folder.h"
#include "device/checked_file.h"
#include "device/client_credentials.h"
#include "device/server_trust.h"
#include "device/tcp_connection.h"
#include "device/trust_text.h"

namespace {

// d2i_X509 moves the pointer it is given, so it gets a local one. Null when the bytes do not
// parse; otherwise the caller frees the result.
X509* CertificateOfDer(const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
}

X509* CertificateOfPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A failed PEM read leaves entries in the thread's OpenSSL error queue, where a later TLS call
    // could take them for its own failure.
    ERR_clear_error();
    return certificate;
}

std::string PemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so it is copied out before BIO_free.
    std::string text = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "";
    BIO_free(bio);
    return text;
}

std::string SubjectOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The RFC 2253 form escapes control characters, so a subject holding a line break still fits
    // on the one "#" line TrustAuthorities writes.
    X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "";
    BIO_free(bio);
    return text;
}

}  // namespace

ShownCertificate CertificateOfServer(const ServerAddress& address, bool verify) {
    ShownCertificate shown;
    TcpConnection connection;
    // A failed Connect does not end the function: a refused certificate and its verdict are still
    // collected, and TrustServer needs both to say what went wrong.
    shown.error =
        connection.Connect(address, TcpConnection::Clock::now() + kServerOpenTime, verify);
    shown.errnoValue = connection.Errno();
    shown.detail = connection.Detail();
    shown.certificate = connection.Certificate();
    shown.verdict = connection.CertificateVerdict();
    shown.verdictDetail = connection.VerdictDetail();
    return shown;
}

bool PinCanTrust(PortOpenError verdict) {
    return verdict == PortOpenError::TlsUntrusted || verdict == PortOpenError::TlsOtherName ||
           verdict == PortOpenError::TlsServerChanged;
}

std::optional<KnownServer> PinOf(const ServerAddress& address) {
    return KnownServerOf(ReadKnownServers().servers, PinnedUrl(address));
}

TrustOutcome TrustServer(const ServerAddress& address, const CertificateFacts& certificate) {
    TrustOutcome outcome;
    X509* parsed = CertificateOfPem(certificate.pem);
    if (parsed == nullptr) {
        return {PortOpenError::TlsFailed, "the certificate cannot be read", {}};
    }
    // Run before any file is touched. On success it leaves outcome.error at None, which is what
    // the successful return further down hands back.
    outcome.error = PinnedCertificateProblem(parsed, outcome.problem);
    X509_free(parsed);
    if (outcome.error != PortOpenError::None) {
        outcome.problem =
            "this certificate cannot be trusted: " + outcome.problem + "; nothing was trusted";
        return outcome;
    }
    const std::filesystem::path file = KnownServersFile();
    const CheckedFile existing = CheckFile(file, FileRule{}, false);
    // A file that does not exist yet is no obstacle to a first pin; one that exists but fails its
    // check is left alone.
    if (existing.present && !existing.Usable()) {
        return {PortOpenError::TlsFailed, existing.problem + ": nothing was added to it",
                existing.fault};
    }
    const std::string url = PinnedUrl(address);
    // Must be read before SetKnownServer replaces it, since this copy is what restores the earlier
    // state. It is empty when the address had no pin.
    const std::optional<KnownServer> earlier = PinOf(address);
    if (std::string problem =
            SetKnownServer(url, KnownServer{url, certificate.sha256, PinDateNow()});
        !problem.empty()) {
        return {PortOpenError::TlsFailed, problem, CheckedFileFault::Unreadable};
    }
    // Said trusted only once the check a read makes trusts it.
    const ShownCertificate check = CertificateOfServer(address, true);
    // Tests the verdict and not check.error: the pin is judged by the certificate alone, even if
    // the handshake failed for another reason.
    if (check.verdict == PortOpenError::None) {
        return outcome;
    }
    SetKnownServer(url, earlier);
    // The server may have changed its certificate between the moment the person saw it and this
    // handshake. Differing fingerprints get their own answer, as the accepted certificate itself
    // was not at fault.
    if (check.certificate && check.certificate->sha256 != certificate.sha256) {
        return {PortOpenError::TlsServerChanged,
                "the server now shows another certificate (SHA-256 " + check.certificate->sha256 +
                    "), so nothing was trusted",
                {}};
    }
    // TlsFailed as a verdict tells nothing specific, so the connection's own error is reported in
    // its place.
    return {check.verdict == PortOpenError::TlsFailed ? check.error : check.verdict,
            "the server could not be checked with it: " +
                (check.verdictDetail.empty() ? check.detail : check.verdictDetail) +
                "; nothing was trusted",
            {}};
}

// All or nothing: new entries gather in `trusted` and are written once after the loop, so a bad
// third certificate also keeps the first two out.
std::string TrustAuthorities(const std::filesystem::path& file, int* added) {
    std::string text;
    int errnoValue = 0;
    const FileReadResult read =
        ReadRegularFile(file.string(), kMaxTrustFileBytes, text, &errnoValue);
    if (read != FileReadResult::Read) {
        return DescribeReadFailure(file.string(), read, errnoValue, kMaxTrustFileBytes);
    }
    const TrustText given = ParseTrustText(text);
    // One unreadable block refuses the whole file, and only the first such block is named.
    if (!given.damaged.empty()) {
        return file.string() + ", " + given.damaged.front() + ": nothing was trusted";
    }
    if (given.certificates.empty()) {
        return file.string() + " holds no certificate: nothing was trusted";
    }
    const TlsFiles files = CurrentTlsFiles();
    if (std::string problem = MakeUserFolder(files.userFolder); !problem.empty()) {
        return problem;
    }
    const CheckedFile existing = CheckFile(files.UserTrust(), TrustFileRule(files.UserTrust()));
    if (existing.present && !existing.Usable()) {
        return existing.problem + ": nothing was added to it";
    }
    const TrustText held = ParseTrustText(existing.text);
    std::string trusted = existing.text;
    // Without this line break the next "#" would join a final "-----END CERTIFICATE-----", and
    // ParseTrustText would no longer see that block's end.
    if (!trusted.empty() && trusted.back() != '\n') {
        trusted.push_back('\n');
    }
    int count = 0;
    for (const TrustedCertificate& each : given.certificates) {
        X509* certificate = CertificateOfDer(each.der);
        const std::string where = file.string() + ", line " + std::to_string(each.line) + ": ";
        // Collects the refusal so that the certificate is freed before the function returns it.
        std::string why;
        if (certificate == nullptr) {
            return where + "a certificate that cannot be read: nothing was trusted";
        }
        const std::string subject = SubjectOf(certificate);
        // X509_check_ca gives 0 for a certificate that is no authority and different positive
        // numbers for the ways of being one.
        if (X509_check_ca(certificate) < 1) {
            why = where + subject +
                  " is a server's own certificate, not an authority: trust that server with "
                  "quillon-cli trust URL; nothing was trusted";
        } else if (PinnedCertificateProblem(certificate, why) != PortOpenError::None) {
            why = where + "the authority " + subject + " cannot be trusted: " + why +
                  "; nothing was trusted";
        }
        // Encoded anew from the parsed certificate, so comments and other text of the given file
        // are not carried over.
        const std::string pem = PemOf(certificate);
        X509_free(certificate);
        if (!why.empty()) {
            return why;
        }
        const bool known =
            std::any_of(held.certificates.begin(), held.certificates.end(),
                        [&each](const TrustedCertificate& h) { return h.sha256 == each.sha256; });
        if (!known) {
            // The line ends with the date, not with ", SHA-256 " and the fingerprint, so
            // ParseTrustText does not mark the entry as singleServer when it reads it back.
            trusted += "# certificate authority " + subject + " (SHA-256 " + each.sha256 +
                       "), added " + PinDateNow() + "\n" + pem;
            ++count;
        }
    }
    if (added != nullptr) {
        *added = count;
    }
    // Every certificate was already held: this counts as success and the file is not rewritten.
    if (count == 0) {
        return {};
    }
    if (ReplaceFile(files.UserTrust().string(), trusted, &errnoValue) != ReplaceResult::Replaced) {
        return files.UserTrust().string() + " could not be written: " + std::strerror(errnoValue);
    }
    KeepFromOthersWriting(files.UserTrust());
    return {};
}

std::optional<ClientCertificateFacts> ClientCertificateOf(const TlsFiles& files,
                                                          std::string* problem) {
    const CheckedFile file =
        CheckFile(files.ClientCertificate(), {FileKeeper::User, false, 100 * 1024});
    if (!file.Usable()) {
        if (problem != nullptr) {
            *problem = file.problem;
        }
        return std::nullopt;
    }
    // A private key block in the same file only lands in `damaged`, which is not consulted here.
    const TrustText text = ParseTrustText(file.text);
    if (text.certificates.empty()) {
        if (problem != nullptr) {
            *problem =
                files.ClientCertificate().string() + " holds no certificate that can be read";
        }
        return std::nullopt;
    }
    // Only the first certificate counts; those after it, such as the issuers of a chain, are
    // ignored.
    X509* certificate = CertificateOfDer(text.certificates.front().der);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    ClientCertificateFacts facts{SubjectOf(certificate), text.certificates.front().sha256,
                                 RoleOf(certificate)};
    X509_free(certificate);
    return facts;
}

std::string RefusedRole(const std::filesystem::path& port, int exceptionCode) {
    // The cheap conditions come first, so the certificate file is read only for exception 1 from a
    // Modbus/TCP server over TLS.
    const std::optional<ServerAddress> server = ServerAddressOf(port);
    if (exceptionCode != 1 || !server || !server->tls ||
        server->protocol != ServerProtocol::ModbusTcp) {
        return {};
    }
    const std::optional<ClientCertificateFacts> mine = ClientCertificateOf(CurrentTlsFiles());
    return mine ? mine->role : std::string();
}
