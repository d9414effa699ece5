#include "base/sha256.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace {

// The two calls of libcrypto's EVP interface a digest needs; the types are opaque here.
using DigestFunction = int (*)(const void* data, std::size_t count, unsigned char* digest,
                               unsigned int* size, const void* type, void* engine);
using Sha256Type = const void* (*)();

struct Crypto {
    DigestFunction digest = nullptr;
    Sha256Type sha256 = nullptr;
    std::string problem;
};

// Loaded once, on first use, and kept for the program's life: the library is the one the TLS
// ports use (OpenSSL 3), so it is the same code whichever asks first.
const Crypto& LoadedCrypto() {
    static Crypto crypto;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            crypto.problem = why != nullptr ? why : "libcrypto.so.3 could not be loaded";
            return;
        }
        crypto.digest = reinterpret_cast<DigestFunction>(::dlsym(library, "EVP_Digest"));
        crypto.sha256 = reinterpret_cast<Sha256Type>(::dlsym(library, "EVP_sha256"));
        if (crypto.digest == nullptr || crypto.sha256 == nullptr) {
            crypto.problem = "libcrypto.so.3 has no EVP_Digest or EVP_sha256";
        }
    });
    return crypto;
}

}  // namespace

std::optional<std::string> Sha256Hex(std::string_view bytes) {
    const Crypto& crypto = LoadedCrypto();
    if (!crypto.problem.empty()) {
        return std::nullopt;
    }
    unsigned char digest[32];
    unsigned int size = 0;
    if (crypto.digest(bytes.data(), bytes.size(), digest, &size, crypto.sha256(), nullptr) != 1 ||
        size != sizeof digest) {
        return std::nullopt;
    }
    std::string hex;
    char pair[3];
    for (const unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::string Sha256Problem() {
    return LoadedCrypto().problem;
}
