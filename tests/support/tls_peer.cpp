#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/serial_server.h"
#include "tests/support/wait_for.h"

extern char** environ;

namespace {

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

std::string Pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

TestCertificate MakeCertificate(const std::string& name, int fromDays, int toDays,
                                const TestCertificate* issuer, bool authority) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 86400L * fromDays);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * toDays);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509* issuerCertificate = certificate;
    EVP_PKEY* signingKey = key;
    if (issuer != nullptr) {
        BIO* bio = BIO_new_mem_buf(issuer->certificate.data(),
                                   static_cast<int>(issuer->certificate.size()));
        issuerCertificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        bio = BIO_new_mem_buf(issuer->key.data(), static_cast<int>(issuer->key.size()));
        signingKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    unsigned char address[16];
    const bool isAddress = inet_pton(AF_INET, name.c_str(), address) == 1;
    AddExtension(certificate, issuerCertificate, NID_subject_alt_name,
                 (isAddress ? "IP:" : "DNS:") + name);
    AddExtension(certificate, issuerCertificate, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign a test certificate");
    }
    TestCertificate made{Pem(certificate), Pem(key)};
    if (issuer != nullptr) {
        X509_free(issuerCertificate);
        EVP_PKEY_free(signingKey);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

void WriteSecret(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

TlsFront::TlsFront(int targetPort, const TestCertificate& server,
                   const TestCertificate* clientAuthority) {
    const std::filesystem::path certificate = folder.Path() / "server.pem";
    const std::filesystem::path key = folder.Path() / "server.key";
    WriteSecret(certificate, server.certificate, 0600);
    WriteSecret(key, server.key, 0600);
    port = FreeLoopbackPort();
    std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                         ",bind=127.0.0.1,reuseaddr,fork,cert=" + certificate.string() +
                         ",key=" + key.string();
    if (clientAuthority != nullptr) {
        const std::filesystem::path authority = folder.Path() / "clients.pem";
        WriteSecret(authority, clientAuthority->certificate, 0600);
        listen += ",verify=1,cafile=" + authority.string();
    } else {
        listen += ",verify=0";
    }
    const std::string target = "TCP:127.0.0.1:" + std::to_string(targetPort);
    std::vector<std::string> arguments = {"socat", listen, target};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Its words about each refused client would only crowd the tests' output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start socat");
    }
    if (!WaitFor([this] { return ListensOnLoopback(port); }, std::chrono::seconds(10))) {
        throw std::runtime_error("socat did not listen");
    }
}

TlsFront::~TlsFront() {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}
