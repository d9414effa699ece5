// The readers of the trust files on arbitrary bytes: the certificates' file and the known
// servers file. Whatever they read holds together: every certificate has its fingerprint and a
// place within the text, every known server written out reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/known_servers.h"
#include "device/trust_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TrustText trust = ParseTrustText(text);
    for (const TrustedCertificate& certificate : trust.certificates) {
        if (certificate.der.empty() || certificate.sha256.size() != 95 || certificate.line < 1) {
            std::abort();
        }
    }
    if (trust.certificates.size() > kMaxTrustedCertificates) {
        std::abort();
    }
    const KnownServersText known = ParseKnownServers(text);
    if (ParseKnownServers(WriteKnownServers(known.servers)).servers != known.servers) {
        std::abort();
    }
    return 0;
}
