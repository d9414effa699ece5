/*
 * Makes test certificates in memory and plays the TLS side of a connection with them. Real TLS
 * comes from child programs, stunnel or socat in front of a plain port or openssl's own server,
 * each started through one helper that returns only when the port listens and stopped by its
 * process id. Broken TLS comes from a thread that reads the client's first record, sends
 * handcrafted handshake bytes without any encryption, and then hangs up, stalls or goes on
 * sending. Certificates and keys pass between these parts as PEM text and become files only in the
 * folder of the server that uses them or in the user's configuration.
 */
#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/user_folder.h"
#include "tests/support/wait_for.h"

namespace {

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Without a cipher and password the key is written unencrypted, so programs can load it
    // without asking.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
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
    // The context tells OpenSSL whose certificate is being extended and who issues it, for
    // extension values that are derived from either.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it
    // at the end.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

TestCertificate MakeCertificate(const std::string& name, int fromDays, int toDays,
                                const TestCertificate* issuer, bool authority,
                                CertificateShape shape) {
    EVP_PKEY* key = shape == CertificateShape::WeakRsa ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(certificate, 2);
    // Counts on through the whole process, so certificates from the same issuer get different
    // serial numbers.
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
    // Both limits are days from now and may be negative: -10 and -1 give a certificate that
    // expired yesterday.
    X509_gmtime_adj(X509_getm_notBefore(certificate), 86400L * fromDays);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * toDays);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own key, as
    // a root or self-signed one is.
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
    if (shape == CertificateShape::OperatorRole) {
        // Modbus/TCP Security's role, a UTF8String under its RoleOID.
        X509V3_CTX context;
        X509V3_set_ctx(&context, issuerCertificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* role = X509V3_EXT_nconf(nullptr, &context, "1.3.6.1.4.1.50316.802.1",
                                                "ASN1:UTF8String:Operator");
        X509_add_ext(certificate, role, -1);
        X509_EXTENSION_free(role);
    }
    // Leaves the name in the subject alone, for checking how a client treats a certificate without
    // a subject alternative name.
    if (shape != CertificateShape::CommonNameOnly) {
        AddExtension(certificate, issuerCertificate, NID_subject_alt_name,
                     (isAddress ? "IP:" : "DNS:") + name);
    }
    AddExtension(certificate, issuerCertificate, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "CA:FALSE");
    // Has to come after the last change to the certificate, since the signature covers its whole
    // content.
    if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign a test certificate");
    }
    TestCertificate made{Pem(certificate), Pem(key)};
    // Only a parsed issuer has objects of its own. Without one, both pointers are the certificate
    // and key freed below, and freeing them here would free them twice.
    if (issuer != nullptr) {
        X509_free(issuerCertificate);
        EVP_PKEY_free(signingKey);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

// Creates missing parent folders and replaces an existing file. The mode is set with chmod because
// the one given at creation would be narrowed by the process's umask.
void WriteSecret(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

namespace {

// Starts a program quietly (its words about each refused client would only crowd the tests'
// output), ended with the test's process even when that one dies, and waits until it listens on
// the loopback port.
pid_t StartListening(std::vector<std::string> arguments, int port) {
    // Built before the fork, so the child allocates nothing between fork and exec, which could
    // hang if another thread held the allocator's lock.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = ::open("/dev/null", O_RDWR);
        for (const int stream : {0, 1, 2}) {
            ::dup2(quiet, stream);
        }
        execvp(argv[0], argv.data());
        // A program that cannot be executed ends here with its streams already silenced; the
        // parent notices it only by the port that never listens.
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    // The caller gets no process id when this throws, so the child is stopped and collected first.
    if (!WaitFor([port] { return ListensOnLoopback(port); }, std::chrono::seconds(10))) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(arguments[0] + " did not listen");
    }
    return pid;
}

void Stop(pid_t pid) {
    // The check matters: kill with -1 would signal every process the user may signal.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace

// Overwrites any earlier pair in the user's configuration folder; the key is readable by its owner
// only.
void UseClientCertificate(const TestCertificate& mine) {
    const std::filesystem::path folder = UserConfigFolder() / "tls";
    WriteSecret(folder / "client.pem", mine.certificate, 0644);
    WriteSecret(folder / "client.key", mine.key, 0600);
}

TlsFront::TlsFront(int targetPort, const TestCertificate& server,
                   const TestCertificate* clientAuthority, Program program) {
    const std::filesystem::path certificate = folder.Path() / "server.pem";
    const std::filesystem::path key = folder.Path() / "server.key";
    const std::filesystem::path authority = folder.Path() / "clients.pem";
    WriteSecret(certificate, server.certificate, 0600);
    WriteSecret(key, server.key, 0600);
    if (clientAuthority != nullptr) {
        WriteSecret(authority, clientAuthority->certificate, 0600);
    }
    port = FreeLoopbackPort();
    const std::string target = "127.0.0.1:" + std::to_string(targetPort);
    // In the foreground stunnel stays the process that was started, so `pid` is the one to stop.
    // With an authority given, a client must present a certificate that chains to it.
    if (program == Program::Stunnel) {
        std::string configuration =
            "foreground = yes\npid =\n[front]\naccept = 127.0.0.1:" + std::to_string(port) +
            "\nconnect = " + target + "\ncert = " + certificate.string() +
            "\nkey = " + key.string() + "\n";
        if (clientAuthority != nullptr) {
            configuration +=
                "CAfile = " + authority.string() + "\nverifyChain = yes\nrequireCert = yes\n";
        }
        const std::filesystem::path file = folder.Path() / "stunnel.conf";
        WriteSecret(file, configuration, 0600);
        pid = StartListening({"stunnel4", file.string()}, port);
        return;
    }
    std::string listen = "OPENSSL-LISTEN:" + std::to_string(port) +
                         ",bind=127.0.0.1,reuseaddr,fork,cert=" + certificate.string() +
                         ",key=" + key.string();
    listen += clientAuthority != nullptr ? ",verify=1,cafile=" + authority.string() : ",verify=0";
    pid = StartListening({"socat", listen, "TCP:" + target}, port);
}

TlsFront::~TlsFront() {
    Stop(pid);
}

OpenSslServer::OpenSslServer(const TestCertificate& server, std::vector<std::string> options,
                             int onPort) {
    const std::filesystem::path certificate = folder.Path() / "server.pem";
    const std::filesystem::path key = folder.Path() / "server.key";
    WriteSecret(certificate, server.certificate, 0600);
    WriteSecret(key, server.key, 0600);
    // A port given by the caller is used as it is, and 0 takes a free one.
    port = onPort != 0 ? onPort : FreeLoopbackPort();
    std::vector<std::string> arguments = {
        "openssl", "s_server",           "-quiet", "-accept",   "127.0.0.1:" + std::to_string(port),
        "-cert",   certificate.string(), "-key",   key.string()};
    // The caller's options come last, after the address, certificate and key.
    arguments.insert(arguments.end(), options.begin(), options.end());
    pid = StartListening(arguments, port);
}

OpenSslServer::~OpenSslServer() {
    Stop(pid);
}

namespace {

// A TLS 1.2 server hello choosing ECDHE-ECDSA-AES128-GCM-SHA256 (which every client offers),
// with the secure renegotiation extension a client requires: valid, so the client goes on to
// read the server's certificate.
const std::vector<std::uint8_t> kServerHello = [] {
    // The lengths are written by hand and must follow any change: 0x31 is 49 bytes after the
    // 5-byte record header, and 0x2D is 45 after the 4-byte handshake header. The 45 are version
    // 2, random 32, session id length 1, suite 2, compression 1 and extensions 7.
    std::vector<std::uint8_t> hello = {0x16, 0x03, 0x03, 0x00, 0x31, 0x02,
                                       0x00, 0x00, 0x2D, 0x03, 0x03};
    hello.insert(hello.end(), 32, 0x42);                // random
    hello.insert(hello.end(), {0x00, 0xC0, 0x2B, 0x00,  // no session id; suite; null
                               0x00, 0x05, 0xFF, 0x01, 0x00, 0x01, 0x00});
    return hello;
}();

// Reads the client's first record whole (its header says how long it is); false when the client
// left or sent no TLS by the end.
bool ReadClientHello(int client, std::chrono::steady_clock::time_point end) {
    std::vector<std::uint8_t> record;
    // The record header is 5 bytes. recv is limited to what is still wanted, so nothing of the
    // body is taken before the header has been looked at.
    std::size_t wanted = 5;
    while (record.size() < wanted) {
        pollfd entry{client, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= end || ::poll(&entry, 1, 50) < 0) {
            return false;
        }
        std::uint8_t in[4096];
        const ssize_t n =
            ::recv(client, in, std::min(sizeof in, wanted - record.size()), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return false;
        }
        if (n > 0) {
            record.insert(record.end(), in, in + n);
        }
        if (record.size() == 5) {
            if (record[0] != 0x16) {
                return false;
            }
            wanted += static_cast<std::size_t>(record[3] << 8 | record[4]);
        }
    }
    return true;
}

// Sends all bytes, or fails once the client has gone or the time is up.
bool SendAll(int client, const std::uint8_t* bytes, std::size_t count,
             std::chrono::steady_clock::time_point end) {
    // A part taken by the socket moves `bytes` on and lowers `count`; a full socket changes
    // neither, and the loop polls again until `end`.
    while (count > 0) {
        pollfd entry{client, POLLOUT, 0};
        if (std::chrono::steady_clock::now() >= end || ::poll(&entry, 1, 50) < 0) {
            return false;
        }
        const ssize_t n = ::send(client, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

void ServeOneHostileTls(int client, TlsHostility hostility) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The hello is read first because the server's answer makes sense only after it, and a client
    // that sends none is just hung up on.
    if (!ReadClientHello(client, end)) {
        return;
    }
    switch (hostility) {
        case TlsHostility::CloseMidRecord:
            // The header announces 49 bytes and only 15 of them follow before the connection
            // closes.
            SendAll(client, kServerHello.data(), 20, end);
            return;
        case TlsHostility::StallMidHandshake:
            SendAll(client, kServerHello.data(), kServerHello.size(), end);
            break;
        case TlsHostility::EndlessCertificateChain: {
            if (!SendAll(client, kServerHello.data(), kServerHello.size(), end)) {
                return;
            }
            // A certificate message of 16 MB, in records of 16 KB, sent for as long as the
            // client takes them.
            std::vector<std::uint8_t> record = {0x16, 0x03, 0x03, 0x40, 0x00};
            record.insert(record.end(), 0x4000, 0x30);
            // Copied before the message header goes in, so the later records are nothing but
            // filler that continues the same message.
            const std::vector<std::uint8_t> more = record;
            const std::uint8_t header[] = {0x0B, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xED};
            // Overwrites the first 7 payload bytes and leaves the record's length as it was.
            // 0xFFFFF0 announces a message of 16,777,200 bytes, and 0xFFFFED, 3 less, is the
            // certificate list behind its own length field.
            std::copy(std::begin(header), std::end(header), record.begin() + 5);
            // The sending happens in the loop's condition. It does not count towards the announced
            // length and ends only when the client has gone or the time is up.
            for (const std::vector<std::uint8_t>* next = &record;
                 SendAll(client, next->data(), next->size(), end); next = &more) {
            }
            return;
        }
    }
    // Holds the connection until the client leaves.
    for (;;) {
        pollfd entry{client, POLLIN, 0};
        std::uint8_t in[256];
        // What the client still sends is read and dropped; a result of 0 or an error after poll
        // reported something means it has left.
        if (std::chrono::steady_clock::now() >= end || ::poll(&entry, 1, 50) < 0 ||
            (entry.revents != 0 && ::recv(client, in, sizeof in, MSG_DONTWAIT) <= 0)) {
            return;
        }
    }
}

}  // namespace

// Serves a single client. The wait in accept has no limit, and the 8 s start only once a client is
// accepted, so a test must connect before it joins the thread.
std::thread ServeHostileTls(const LoopbackListener& listener, TlsHostility hostility) {
    return std::thread([fd = listener.fd, hostility] {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client >= 0) {
            ServeOneHostileTls(client, hostility);
            ::close(client);
        }
    });
}
