/*
 * Decides whether a server's TLS certificate is accepted and finds the words for a refusal.
 * LoadServerTrust gathers authorities, single certificates and pins into a ServerTrust, which
 * JudgeServer then only reads. JudgeServer tries the address's pin, then the single certificates,
 * then OpenSSL's chain verification, and the first that applies settles the verdict. The two
 * fingerprint paths skip the chain, so PinnedCertificateProblem checks dates and key strength for
 * them.
 */
#include "device/server_trust.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <ctime>

#include "device/checked_file.h"
#include "device/tls_session.h"
#include "device/trust_text.h"

namespace {

// The key strength a certificate needs: 112 bits, as a 2048-bit RSA key gives (OpenSSL's
// security level 2, Debian's default).
constexpr int kMinimumSecurityBits = 112;

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string CommonName(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    // The length is passed because an ASN.1 string need not end in a NUL; the copy stays valid
    // after the certificate is freed.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<std::size_t>(ASN1_STRING_length(data)));
}

// Whether the certificate is made for the host as earlier versions checked it (the common name
// counted where there were no alternative names).
bool HeldForHost(X509* certificate, const std::string& host) {
    // Both checks return 1 for a match, 0 for none and a negative value for an error, so comparing
    // with 1 makes an error count as no match.
    return IsNumericAddress(host)
               ? X509_check_ip_asc(certificate, host.c_str(), 0) == 1
               : X509_check_host(certificate, host.c_str(), host.size(), 0, nullptr) == 1;
}

// Runs only after verification has already failed on the name, so it chooses words and cannot turn
// the refusal into an acceptance.
ServerVerdict NameVerdict(X509* leaf, const std::string& host) {
    const std::vector<std::string> names = SubjectAltNames(leaf);
    if (names.empty()) {
        const std::string common = CommonName(leaf);
        const bool named = !common.empty() && (HeldForHost(leaf, host) ||
                                               strcasecmp(common.c_str(), host.c_str()) == 0);
        return {PortOpenError::TlsOtherName,
                !named ? "it holds no name in its subject alternative names"
                       : "its name " + common +
                             " is only in its common name; a name is accepted only in its subject "
                             "alternative names (subjectAltName)"};
    }
    return {PortOpenError::TlsOtherName, "it holds " + Joined(names)};
}

// Reads the error that X509_verify_cert left in the context, so it must be called after that call
// has failed.
ServerVerdict VerdictOfVerification(X509_STORE_CTX* context, X509* leaf, const std::string& host) {
    const int result = X509_STORE_CTX_get_error(context);
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return {PortOpenError::TlsExpired, X509_verify_cert_error_string(result)};
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return {PortOpenError::TlsNotYetValid, X509_verify_cert_error_string(result)};
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return NameVerdict(leaf, host);
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK: {
            std::string detail;
            // OpenSSL's code does not tell which certificate matters to the user, so the leaf is
            // measured first: a 1024-bit RSA leaf gets the detailed words, while a strong leaf
            // under a weak authority gets the chain message below. An expired leaf also gets the
            // latter, since dates are tested before the key.
            if (PinnedCertificateProblem(leaf, detail) == PortOpenError::TlsWeakKey) {
                return {PortOpenError::TlsWeakKey, detail};
            }
            return {PortOpenError::TlsWeakKey,
                    std::string("a certificate of its chain is too weak: ") +
                        X509_verify_cert_error_string(result)};
        }
        default:
            return {PortOpenError::TlsUntrusted, X509_verify_cert_error_string(result)};
    }
}

void AddAuthorities(const TrustText& text, bool user, ServerTrust& trust) {
    for (const TrustedCertificate& certificate : text.certificates) {
        // A single server certificate from the user's file is kept only as a fingerprint, so it
        // cannot vouch for other certificates in a chain; the site's file gets no such
        // distinction.
        if (user && certificate.singleServer) {
            trust.singleServers.push_back(certificate.sha256);
        } else {
            trust.authorities.push_back(certificate.der);
        }
    }
}

}  // namespace

std::vector<std::string> SubjectAltNames(X509* certificate) {
    std::vector<std::string> names;
    auto* general = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr) {
        return names;
    }
    // The certificate comes from the server, so the work and the message length are bounded: 20
    // entries, counting kinds that are skipped below, and 255 bytes per DNS name.
    const int count = std::min(sk_GENERAL_NAME_num(general), 20);
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<std::size_t>(std::min(ASN1_STRING_length(dns), 255)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = "";
            const int length = ASN1_STRING_length(ip);
            // An address is raw bytes, 4 for IPv4 and 16 for IPv6; another length has no text form
            // and is left out.
            if (length == 4 || length == 16) {
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text,
                          sizeof text);
                names.emplace_back(text);
            }
        }
    }
    // X509_get_ext_d2i hands over a decoded copy that the caller must free; the names were copied
    // out of it above.
    GENERAL_NAMES_free(general);
    return names;
}

ServerTrust LoadServerTrust(const TlsFiles& files) {
    ServerTrust trust;
    // The site's file is read first, then the user's; a problem with one does not keep the other
    // from being used.
    for (const bool user : {false, true}) {
        const std::filesystem::path path = user ? files.UserTrust() : files.siteTrust;
        const CheckedFile file = CheckFile(path, TrustFileRule(path));
        if (!file.Usable()) {
            // A missing file is normal and passes silently; one that exists but fails its check is
            // reported and contributes nothing.
            if (file.present) {
                trust.problems.push_back(file.problem);
            }
            continue;
        }
        const TrustText text = ParseTrustText(file.text);
        for (const std::string& damaged : text.damaged) {
            trust.problems.push_back(path.string() + ", " + damaged + " (the rest is used)");
        }
        AddAuthorities(text, user, trust);
    }
    KnownServersText known = ReadKnownServers();
    trust.known = std::move(known.servers);
    trust.problems.insert(trust.problems.end(), known.damaged.begin(), known.damaged.end());
    return trust;
}

// The first problem found is returned, in the order expiry, start date, key; `detail` is left
// untouched when there is none.
PortOpenError PinnedCertificateProblem(X509* certificate, std::string& detail) {
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
        detail = "it expired on " + CertificateTimeText(X509_get0_notAfter(certificate)) +
                 "; the server's administrator must renew it";
        return PortOpenError::TlsExpired;
    }
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) {
        detail = "it is valid only from " + CertificateTimeText(X509_get0_notBefore(certificate)) +
                 "; check this computer's clock and the server's";
        return PortOpenError::TlsNotYetValid;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // Security bits, not key length, are compared, so key types share one limit: RSA 2048 gives
    // 112 and passes, RSA 1024 gives 80 and fails, EC 256 gives 128 and passes. The length in bits
    // is only for the message.
    if (key == nullptr || EVP_PKEY_get_security_bits(key) < kMinimumSecurityBits) {
        const int bits = key != nullptr ? EVP_PKEY_get_bits(key) : 0;
        detail = "its key (" + std::string(key != nullptr ? EVP_PKEY_get0_type_name(key) : "?") +
                 ", " + std::to_string(bits) +
                 " bits) is too weak to be trusted: the server needs a new certificate with a "
                 "key of at least 2048 bits (RSA) or 256 bits (EC)";
        return PortOpenError::TlsWeakKey;
    }
    return PortOpenError::None;
}

ServerVerdict JudgeServer(X509_STORE_CTX* context, const ServerTrust& trust,
                          const ServerAddress& address) {
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (leaf == nullptr) {
        return {PortOpenError::TlsUntrusted, "the server showed no certificate"};
    }
    const std::string sha256 = Sha256Of(leaf);
    ServerVerdict verdict;
    if (const std::optional<KnownServer> pin = KnownServerOf(trust.known, PinnedUrl(address))) {
        // A different certificate at a pinned address is refused at once, even if an authority
        // would vouch for it; falling through to the chain would make the pin meaningless.
        if (pin->sha256 != sha256) {
            return {PortOpenError::TlsServerChanged,
                    "pinned on " + pin->pinned + " with the fingerprint " + pin->sha256};
        }
        verdict.error = PinnedCertificateProblem(leaf, verdict.detail);
        return verdict;
    }
    // The fingerprint alone is not enough: without a pin, the certificate must also be made for
    // this host. Otherwise the decision passes to the chain.
    if (std::find(trust.singleServers.begin(), trust.singleServers.end(), sha256) !=
            trust.singleServers.end() &&
        HeldForHost(leaf, address.host)) {
        verdict.error = PinnedCertificateProblem(leaf, verdict.detail);
        // Set only when dates and key are good, so a refused certificate is never marked for
        // pinning.
        verdict.pinEarlierTrust = verdict.error == PortOpenError::None;
        return verdict;
    }
    // The untouched verdict has the error None, which means accepted.
    if (X509_verify_cert(context) == 1) {
        return verdict;
    }
    return VerdictOfVerification(context, leaf, address.host);
}
