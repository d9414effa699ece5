#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>
#include <vector>

// The client certificate (with the chain that comes with it) and its key, read from their texts
// without asking for anything: a key protected by a pass phrase is refused at once, as a read
// has no one to ask. Owns what it holds.
struct ClientCredentials {
    std::vector<X509*> chain;  // the client's own certificate first
    EVP_PKEY* key = nullptr;
    std::string problem;  // empty when both may be used; else what is wrong and what to do

    ClientCredentials() = default;
    ~ClientCredentials();
    ClientCredentials(const ClientCredentials&) = delete;
    ClientCredentials& operator=(const ClientCredentials&) = delete;
    ClientCredentials(ClientCredentials&& other) noexcept;
    ClientCredentials& operator=(ClientCredentials&&) = delete;
};
ClientCredentials ReadClientCredentials(std::string_view certificateText, std::string_view keyText);

// The role a Modbus/TCP Security certificate gives its holder (its RoleOID extension), or empty.
std::string RoleOf(X509* certificate);
