#include "device/tls_trust.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/replace_file.h"
#include "base/user_folder.h"
#include "device/tcp_connection.h"
#include "device/tls_session.h"

namespace {

std::string HexDigits(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        } else if (c != ':' && c != ' ') {
            return {};
        }
    }
    return digits;
}

}  // namespace

ShownCertificate CertificateOfServer(const ServerAddress& address, bool verify) {
    ShownCertificate shown;
    TcpConnection connection;
    shown.error =
        connection.Connect(address, TcpConnection::Clock::now() + kServerOpenTime, verify);
    shown.errnoValue = connection.Errno();
    shown.detail = connection.Detail();
    shown.certificate = connection.Certificate();
    return shown;
}

bool IsTrusted(const CertificateFacts& certificate) {
    const TlsFiles files = CurrentTlsFiles();
    for (const std::filesystem::path& path : {files.UserTrust(), files.siteTrust}) {
        if (ReadTrustFile(path).find(certificate.pem) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string TrustCertificate(const CertificateFacts& certificate, TrustFileFault* fault) {
    const TlsFiles files = CurrentTlsFiles();
    if (std::string problem = MakeUserFolder(files.userFolder); !problem.empty()) {
        return problem;
    }
    if (const std::string problem = TrustFileProblem(files.UserTrust()); !problem.empty()) {
        if (fault != nullptr) {
            *fault = FaultOfTrustFile(files.UserTrust());
        }
        return problem + ": nothing was added to it";
    }
    std::string trusted = ReadTrustFile(files.UserTrust());
    if (trusted.find(certificate.pem) != std::string::npos) {
        return {};
    }
    if (!trusted.empty() && trusted.back() != '\n') {
        trusted.push_back('\n');
    }
    trusted +=
        "# " + certificate.subject + ", SHA-256 " + certificate.sha256 + "\n" + certificate.pem;
    int errnoValue = 0;
    if (ReplaceFile(files.UserTrust().string(), trusted, &errnoValue) != ReplaceResult::Replaced) {
        return files.UserTrust().string() + " could not be written: " + std::strerror(errnoValue);
    }
    return {};
}

bool FingerprintMatches(const CertificateFacts& certificate, const std::string& typed) {
    const std::string digits = HexDigits(typed);
    return !digits.empty() && digits == HexDigits(certificate.sha256);
}
