#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How a serial device server carries the serial line over the network.
enum class ServerProtocol {
    RawTcp,   // tcp://: the bytes of the server's serial port, at the server's own line settings
    Rfc2217,  // rfc2217://: Telnet with serial port control, the line set from here
};

// A serial port behind a serial device server: "tcp://HOST:PORT" or "rfc2217://HOST:PORT", the
// host a name, an IPv4 address or an IPv6 address in brackets.
struct ServerAddress {
    ServerProtocol protocol = ServerProtocol::RawTcp;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // 1 to 65535, digits only

    // The address as it is written: "rfc2217://10.0.0.5:4001".
    std::string Url() const;
    // "10.0.0.5:4001" or "[::1]:4001", as messages name the server.
    std::string HostAndPort() const;
};

// The address a text names, or none when it is no such URL.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

// The server a port path leads to: the path itself written as a URL, or a symbolic link whose
// target is one (a port map entry "COM210 -> rfc2217://10.0.0.5:4001").
std::optional<ServerAddress> ServerAddressOf(const std::filesystem::path& path);
