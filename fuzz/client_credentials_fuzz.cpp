// The reader of the client certificate and key on arbitrary bytes, split in two at the first
// byte's count: it never asks for a pass phrase, and whatever it accepts is a certificate with
// its own key.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/client_credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(text.size(), data[0] * 16U);
    const ClientCredentials credentials =
        ReadClientCredentials(text.substr(0, split), text.substr(split));
    if (credentials.problem.empty() &&
        (credentials.chain.empty() || credentials.key == nullptr ||
         X509_check_private_key(credentials.chain.front(), credentials.key) != 1)) {
        std::abort();
    }
    return 0;
}
