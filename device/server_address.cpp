/*
 * Translates between the URL text of a serial device server and a ServerAddress. One table of
 * schemes serves both directions: ParseServerAddress finds the row whose text begins the URL, then
 * splits and checks host and port, while Url finds the row by protocol and TLS flag.
 * ServerAddressOf puts a port path through the same parser, first as written and then as the
 * target of a symbolic link. Text that fails a check gives an empty optional, with no reason
 * attached.
 */
#include "device/server_address.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kModbusTcpScheme = "modbus-tcp://";
constexpr std::string_view kRawTlsScheme = "tcp+tls://";
constexpr std::string_view kRfc2217TlsScheme = "rfc2217+tls://";
constexpr std::string_view kModbusSecurityScheme = "mbaps://";
// The ports registered for Modbus TCP and for Modbus/TCP Security.
constexpr std::string_view kModbusTcpPort = "502";
constexpr std::string_view kModbusSecurityPort = "802";

struct Scheme {
    std::string_view text;
    ServerProtocol protocol;
    bool tls;
};

// Each text ends in "://", so none is a prefix of another and the order of the rows does not
// matter to the parser. Each pair of protocol and TLS flag appears once, which lets Url find its
// row again.
constexpr Scheme kSchemes[] = {
    {kRawScheme, ServerProtocol::RawTcp, false},
    {kRfc2217Scheme, ServerProtocol::Rfc2217, false},
    {kModbusTcpScheme, ServerProtocol::ModbusTcp, false},
    {kRawTlsScheme, ServerProtocol::RawTcp, true},
    {kRfc2217TlsScheme, ServerProtocol::Rfc2217, true},
    {kModbusSecurityScheme, ServerProtocol::ModbusTcp, true},
};
constexpr std::size_t kMaxHostLength = 253;  // the longest DNS name

bool ValidPort(std::string_view port) {
    // These checks also keep std::stoi from throwing: five digits give at most 99999, which fits
    // an int and is then refused by the range check.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

// Names and addresses use letters, digits, '-', '.', '_' and, in IPv6, ':' and '%' (a zone);
// nothing that a resolver or a message could take for something else.
bool ValidHost(std::string_view host, bool bracketed) {
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [&](char c) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        return plain || (bracketed && (c == ':' || c == '%'));
    });
}

}  // namespace

std::string ServerAddress::HostAndPort() const {
    // A colon can only come from an IPv6 address, since ValidHost accepts one only inside
    // brackets. The parser drops the brackets, so they are put back here to keep the last colon
    // the port's.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + port;
}

bool SetsLineSettings(ServerProtocol protocol) {
    return protocol == ServerProtocol::Rfc2217;
}

std::string ServerAddress::Url() const {
    for (const Scheme& scheme : kSchemes) {
        if (scheme.protocol == protocol && scheme.tls == tls) {
            return std::string(scheme.text) + HostAndPort();
        }
    }
    return std::string(kRawScheme) + HostAndPort();
}

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
    ServerAddress address;
    const auto scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                     [&](const Scheme& s) { return text.starts_with(s.text); });
    if (scheme == std::end(kSchemes)) {
        return std::nullopt;
    }
    address.protocol = scheme->protocol;
    address.tls = scheme->tls;
    text.remove_prefix(scheme->text.size());
    std::string_view host;
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:4001" the closing bracket is at 4, so the host is the three characters "::1"
        // and the rest is ":4001".
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (host.find(':') == std::string_view::npos) {
            return std::nullopt;  // brackets are for IPv6 addresses only
        }
    } else {
        // Splitting at the last colon leaves any earlier one in the host, where ValidHost refuses
        // it: an IPv6 address without brackets is rejected. With no colon at all, the whole text
        // is the host and the rest is empty.
        const std::size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    const bool bracketed = text.starts_with('[');
    // Only a gateway has a port of its own to fall back on.
    const bool defaultPort = rest.empty() && address.protocol == ServerProtocol::ModbusTcp;
    if (!ValidHost(host, bracketed) ||
        (!defaultPort && (!rest.starts_with(':') || !ValidPort(rest.substr(1))))) {
        return std::nullopt;
    }
    address.host = std::string(host);
    address.port = !defaultPort  ? std::string(rest.substr(1))
                   : address.tls ? std::string(kModbusSecurityPort)
                                 : std::string(kModbusTcpPort);
    return address;
}

std::optional<ServerAddress> ServerAddressOf(const std::filesystem::path& path) {
    if (auto address = ParseServerAddress(path.native())) {
        return address;
    }
    std::error_code error;
    // symlink_status looks at the link itself without following it, which matters because a URL as
    // the target names no existing file.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        return std::nullopt;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) {
        return std::nullopt;
    }
    return ParseServerAddress(target.native());
}
