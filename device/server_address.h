#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// How a serial device server carries the serial line over the network.
enum class ServerProtocol {
    RawTcp,   // tcp://: the bytes of the server's serial port, at the server's own line settings
    Rfc2217,  // rfc2217://: Telnet with serial port control, the line set from here
    // modbus-tcp://: a Modbus TCP gateway, which takes requests in MBAP frames and passes them to
    // its serial line at its own line settings, to the station named by the unit id
    ModbusTcp,
};

// Whether the line settings of a port behind this server are set from here; elsewhere the
// server's own line settings hold, and the tool's only time the exchanges.
bool SetsLineSettings(ServerProtocol protocol);

// A serial line behind a server on the network: "tcp://HOST:PORT", "rfc2217://HOST:PORT" or
// "modbus-tcp://HOST[:PORT]" (port 502 when none is given), the host a name, an IPv4 address or
// an IPv6 address in brackets. Each has a form inside TLS: "tcp+tls://HOST:PORT",
// "rfc2217+tls://HOST:PORT" and "mbaps://HOST[:PORT]" (Modbus/TCP Security, port 802).
struct ServerAddress {
    ServerProtocol protocol = ServerProtocol::RawTcp;
    bool tls = false;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // 1 to 65535, digits only

    // The address as it is written, port included: "rfc2217://10.0.0.5:4001".
    std::string Url() const;
    // "10.0.0.5:4001" or "[::1]:4001", as messages name the server.
    std::string HostAndPort() const;
};

// The address a text names, or none when it is no such URL.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

// The server a port path leads to: the path itself written as a URL, or a symbolic link whose
// target is one (a port map entry "COM210 -> rfc2217://10.0.0.5:4001").
std::optional<ServerAddress> ServerAddressOf(const std::filesystem::path& path);
