#include "device/client_credentials.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>

#include "device/trust_text.h"

namespace {

// The role extension of Modbus/TCP Security: a UTF8String.
constexpr const char* kRoleOid = "1.3.6.1.4.1.50316.802.1";
constexpr int kMaxRoleBytes = 256;

// Never asks: a key that needs a pass phrase fails to read.
int NoPassPhrase(char*, int, int, void*) {
    return -1;
}

bool IsEncrypted(std::string_view key) {
    return key.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
           key.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

}  // namespace

ClientCredentials::~ClientCredentials() {
    for (X509* certificate : chain) {
        X509_free(certificate);
    }
    EVP_PKEY_free(key);
}

ClientCredentials::ClientCredentials(ClientCredentials&& other) noexcept
    : chain(std::move(other.chain)), key(other.key), problem(std::move(other.problem)) {
    other.chain.clear();
    other.key = nullptr;
}

ClientCredentials ReadClientCredentials(std::string_view certificateText,
                                        std::string_view keyText) {
    ClientCredentials credentials;
    const TrustText certificates = ParseTrustText(certificateText);
    if (!certificates.damaged.empty()) {
        credentials.problem = "the certificate file's " + certificates.damaged.front();
        return credentials;
    }
    if (certificates.certificates.empty()) {
        credentials.problem = "the certificate file holds no certificate";
        return credentials;
    }
    for (const TrustedCertificate& each : certificates.certificates) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(each.der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(each.der.size()));
        if (certificate == nullptr) {
            credentials.problem = "the certificate file's line " + std::to_string(each.line) +
                                  ": a certificate that cannot be read";
            return credentials;
        }
        credentials.chain.push_back(certificate);
    }
    if (IsEncrypted(keyText)) {
        credentials.problem =
            "the key is protected by a pass phrase, which a connection cannot ask for: keep a "
            "copy without one, yours alone (openssl pkey -in client.key -out client.key.new; "
            "chmod 600 client.key.new; mv client.key.new client.key)";
        return credentials;
    }
    BIO* bio = BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size()));
    credentials.key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassPhrase, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (credentials.key == nullptr) {
        credentials.problem = "the key file holds no private key that can be read (PEM)";
    } else if (X509_check_private_key(credentials.chain.front(), credentials.key) != 1) {
        ERR_clear_error();
        credentials.problem = "the key is not the certificate's";
    }
    return credentials;
}

std::string RoleOf(X509* certificate) {
    ASN1_OBJECT* oid = OBJ_txt2obj(kRoleOid, 1);
    const int index = X509_get_ext_by_OBJ(certificate, oid, -1);
    ASN1_OBJECT_free(oid);
    if (index < 0) {
        return {};
    }
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(certificate, index));
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    ASN1_UTF8STRING* role =
        d2i_ASN1_UTF8STRING(nullptr, &bytes, static_cast<long>(ASN1_STRING_length(data)));
    ERR_clear_error();
    if (role == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(role)),
                     static_cast<std::size_t>(std::min(ASN1_STRING_length(role), kMaxRoleBytes)));
    ASN1_UTF8STRING_free(role);
    return text;
}
