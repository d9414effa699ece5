/*
 * Turns the text of a trust file into certificates with their DER bytes, fingerprints and line
 * numbers, and formats fingerprints and times for display. ParseTrustText walks the text once,
 * line by line, and is either outside a block or inside one, as blockStart tells. A finished block
 * goes through OpenSSL and comes out as DER and SHA-256; a broken one becomes a message, and
 * reading goes on.
 */
#include "device/trust_text.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kCertificateBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";

// Takes spaces, tabs and a Windows line's '\r' off the ends, so that markers can be compared
// exactly.
std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

}  // namespace

// SHA-256 has 32 bytes, so the text is 64 hex digits and 31 colons, 95 characters. It is empty if
// the digest fails.
std::string Sha256Of(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            // Room for the longest piece, ":FF", and its terminating zero.
            char cell[4];
            std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : ":%02X", digest[i]);
            text += cell;
        }
    }
    return text;
}

namespace {

// The certificate of one PEM block, or none.
X509* ReadBlock(std::string_view block) {
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    return certificate;
}

std::string DerOf(X509* certificate) {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // after the copy.
    const int length = i2d_X509(certificate, &der);
    std::string bytes;
    if (length > 0) {
        bytes.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    }
    OPENSSL_free(der);
    return bytes;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

TrustText ParseTrustText(std::string_view text) {
    TrustText result;
    int lineNumber = 0;
    std::string_view lastComment;  // the line just above a block, when it is a comment
    int blockLine = 0;
    std::size_t blockStart = std::string_view::npos;
    std::size_t position = 0;
    while (position < text.size() && result.certificates.size() < kMaxTrustedCertificates) {
        const std::size_t end = std::min(text.find('\n', position), text.size());
        const std::string_view line = Trimmed(text.substr(position, end - position));
        ++lineNumber;
        if (blockStart == std::string_view::npos) {
            if (line == kCertificateBegin) {
                blockStart = position;
                blockLine = lineNumber;
            } else if (line.starts_with(kBegin)) {
                // Another kind of PEM block, such as a key, is reported by its first line; its
                // remaining lines then pass as ordinary text.
                result.damaged.push_back("line " + std::to_string(lineNumber) + ": " +
                                         std::string(line) + " is not a certificate");
                lastComment = {};
            } else if (line.starts_with("#")) {
                // A blank line after the comment leaves it in force; any other text clears it.
                lastComment = line;
            } else if (!line.empty()) {
                lastComment = {};
            }
        } else if (line == kCertificateEnd || line.starts_with(kBegin)) {
            // A block ends at its END line or at any new BEGIN line. In the second case it is
            // unfinished and is not given to OpenSSL.
            const bool whole = line == kCertificateEnd;
            X509* certificate =
                whole ? ReadBlock(text.substr(blockStart, end - blockStart)) : nullptr;
            if (certificate == nullptr) {
                result.damaged.push_back("line " + std::to_string(blockLine) +
                                         ": a certificate that cannot be read");
            } else {
                TrustedCertificate trusted;
                trusted.line = blockLine;
                trusted.der = DerOf(certificate);
                trusted.sha256 = Sha256Of(certificate);
                // Both ends of the comment must fit, and the fingerprint must be this
                // certificate's own: a comment copied above another certificate does not count.
                trusted.singleServer = lastComment.starts_with("# ") &&
                                       EndsWith(lastComment, ", SHA-256 " + trusted.sha256);
                result.certificates.push_back(std::move(trusted));
                X509_free(certificate);
            }
            lastComment = {};
            blockStart = std::string_view::npos;
            if (!whole) {
                // A block that begins inside an unfinished one is read from its own line.
                --lineNumber;
                continue;
            }
        }
        position = end + 1;
    }
    // The text ran out inside a block. Stopping at the certificate limit cannot lead here, as the
    // last block has just been closed.
    if (blockStart != std::string_view::npos) {
        result.damaged.push_back("line " + std::to_string(blockLine) +
                                 ": a certificate without its end");
    }
    return result;
}

std::string CertificateTimeText(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return "?";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

bool IsNumericAddress(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, and so an IPv4 one too; only whether the parse succeeds
    // matters.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}
