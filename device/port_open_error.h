#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "device/certificate_facts.h"
#include "device/rs485_mode.h"

// Why the last Open failed, so that a caller can tell the user what to do about it.
enum class PortOpenError {
    None,
    NoSuchPort,           // no device behind the port number or path
    PermissionDenied,     // the device exists but the user may not open it
    InUse,                // another program holds the port
    NotASerialPort,       // the path names something that is not a terminal device
    InvalidLineSettings,  // the port configuration index is not 0 to 8
    UnknownHost,          // a serial device server's name could not be resolved
    ConnectionRefused,    // nothing listens on the server's port
    ConnectTimedOut,      // no connection within the time
    NoComPortAnswer,      // connected, but no answer to the RFC 2217 negotiation within the time
    NoComPortControl,     // the server refuses serial port control (RFC 2217)
    ClosedByServer,       // the server ended the connection while it was being set up
    ServerBusy,           // the server refused: its serial port is in use or would not open
    TelnetOnRawPort,      // a port given as raw TCP greets with Telnet negotiation (RFC 2217)
    PlainOnTlsPort,       // a port given in clear speaks TLS: its TLS form is needed
    OtherError,           // any other system error; see OpenErrno()
    // A server reached over TLS (mbaps://, tcp+tls://, rfc2217+tls://), refused before any
    // request: OpenFailure::certificate has the server's certificate where it sent one.
    TlsUntrusted,           // a certificate nobody here trusted
    TlsOtherName,           // the certificate names another server
    TlsExpired,             // past its validity
    TlsNotYetValid,         // before its validity
    TlsCertificateWanted,   // the server wants a client certificate there is none of
    TlsCertificateRefused,  // the server refused the client certificate presented
    TlsNotTls,              // the server does not speak TLS on that port
    TlsUnsafeKey,           // the client key may be read by others
    TlsServerChanged,       // a pinned server shows another certificate than the one pinned
    TlsWeakKey,             // the certificate's key (or its chain's) is too weak to be trusted
    TlsOldProtocol,         // the server offers only TLS below 1.2
    TlsClientFileUnusable,  // the client certificate or key is no file to read (detail)
    TlsFailed,              // the handshake failed otherwise, or did not end in time (detail)
    // The RS-485 mode asked for (OpenFailure::rs485 says more):
    NoRs485Mode,        // the port has none: a USB adapter, a pseudo-terminal, a network port
    Rs485NotSet,        // the driver refused it, or keeps other settings than those asked
    PortEntryUnusable,  // the port's entry of settings in the port map cannot be used (detail)
};

// A failed Open in full, so that a message can explain it without trying again (which, on a
// server that does not answer, takes as long again).
struct OpenFailure {
    std::string port;            // "COMn" or the device path, as the exchange log names it
    std::filesystem::path path;  // what it resolved to; empty when the number names no port
    PortOpenError error = PortOpenError::None;
    int errnoValue = 0;
    std::string detail;  // the resolver's words for an unknown host, or a refusing server's
    // The certificate of a TLS server that was refused, to show and to trust.
    std::optional<CertificateFacts> certificate;
    // What became of the RS-485 mode asked for, when that failed the Open.
    Rs485Outcome rs485;
};
