/*
 * Gathers the user, host, port and TLS facts of a write and turns them into JSON members. OriginOf
 * resolves the port once and looks up the TLS facts under that resolved text, so they are those of
 * the last link at the time of the call. Text from the system or the user goes through
 * EscapeInvalidUtf8, because dumping a JSON string that is not valid UTF-8 throws by default.
 */
#include "fleet/write_origin.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "base/utf8_escape.h"
#include "device/server_address.h"

namespace {

std::string UserName() {
    const uid_t uid = ::geteuid();
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both
    // are tested. The name points into `buffer` and must be copied before returning.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return EscapeInvalidUtf8(found->pw_name);
    }
    return "uid " + std::to_string(uid);
}

std::string HostName() {
    // The zeroed extra byte keeps the name terminated even if gethostname cuts it off.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return EscapeInvalidUtf8(name);
}

std::string Resolved(const DevicePort& port) {
    const std::filesystem::path path = port.ResolvedPath();
    if (path.empty()) {
        return {};
    }
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        return server->Url();
    }
    // A port map entry or a link the user gave: the device it leads to now.
    std::error_code error;
    // With an error code this does not throw; on failure the path is recorded as it stands.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return EscapeInvalidUtf8((error || target.empty() ? path : target).string());
}

nlohmann::json TlsJson(const TlsLinkFacts& facts) {
    return {
        {"serverSha256", facts.serverSha256},
        {"clientSubject", facts.client ? nlohmann::json(EscapeInvalidUtf8(facts.client->subject))
                                       : nlohmann::json()},
        {"clientSha256", facts.client ? nlohmann::json(facts.client->sha256) : nlohmann::json()},
    };
}

}  // namespace

WriteOrigin OriginOf(const std::string& portName, const DevicePort& port) {
    WriteOrigin origin{UserName(), HostName(), EscapeInvalidUtf8(portName), Resolved(port), {}};
    if (const std::optional<ServerAddress> server = ParseServerAddress(origin.portResolved);
        server && server->tls) {
        origin.tls = LastTlsLink(origin.portResolved);
    }
    return origin;
}

void AddOrigin(nlohmann::json& object, const WriteOrigin& origin) {
    object["user"] = origin.user;
    object["host"] = origin.host;
    object["port"] = origin.port;
    object["portResolved"] = origin.portResolved;
    if (origin.tls) {
        object["tls"] = TlsJson(*origin.tls);
    }
}

nlohmann::json TlsJsonOf(const std::string& portResolved) {
    const std::optional<ServerAddress> server = ParseServerAddress(portResolved);
    if (!server || !server->tls) {
        return nullptr;
    }
    const std::optional<TlsLinkFacts> facts = LastTlsLink(portResolved);
    // Null here, whereas AddOrigin leaves "tls" out when there are no facts.
    return facts ? TlsJson(*facts) : nlohmann::json();
}
