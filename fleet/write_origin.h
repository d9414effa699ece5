#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "device/device_port.h"
#include "device/tls_link_facts.h"

// Who made a write and from where, as a write's backup and the provisioning report record it.
struct WriteOrigin {
    std::string user;  // the system's name of the user the program runs as ("uid 1000" without one)
    std::string host;  // this machine's name
    std::string port;  // the port as the user gave it: "COM3", "/dev/ttyUSB0", "mbaps://plc:802"
    // What the port stood for then: the device path it led to, or the server's URL; empty when
    // it led nowhere.
    std::string portResolved;
    // For a port behind TLS: the server's certificate and the client certificate presented on
    // the last link to it.
    std::optional<TlsLinkFacts> tls;
};

// The origin of a write through `port`, given as `portName`, made now by this program.
WriteOrigin OriginOf(const std::string& portName, const DevicePort& port);

// Adds the origin's members to a history part or a report line: "user", "host", "port",
// "portResolved" and, behind TLS, "tls" ({"serverSha256", "clientSubject", "clientSha256"}, the
// client's two null when none was presented).
void AddOrigin(nlohmann::json& object, const WriteOrigin& origin);

// The "tls" member for the server `portResolved` names, from its last link in this program; null
// for a port without TLS or before any link.
nlohmann::json TlsJsonOf(const std::string& portResolved);
