/*
 * Turns a port that did not open, or a device that gave no valid answer, into text that names the
 * cause and the next step. DescribeFailure picks the path by the failure's result. An open failure
 * is split by whether its path leads to a server address: servers go to DescribeServerFailure,
 * which hands TLS errors on to DescribeTlsFailure, and local ports are explained in
 * DescribeOpenFailure itself. A missing answer is classified by DiagnoseNoAnswer, and
 * DescribeNoAnswer builds the text from that cause and the last exchange.
 */
#include "tools/cli/port_diagnosis.h"

#include <cstdio>
#include <cstring>

#include "device/adapter_facts.h"
#include "device/device_address.h"
#include "device/device_rules.h"
#include "device/exchange_text.h"
#include "device/no_answer_cause.h"
#include "device/port_facts.h"
#include "device/rs485_text.h"
#include "device/server_address.h"
#include "device/tls_session.h"
#include "device/tls_trust.h"

namespace {

// What the user can do about a port that refuses her, from the port's owner, group and mode: a
// group to join only where that group may read and write the port (and is not root's), else who
// owns it and what an administrator can do.
std::string PermissionAdvice(const std::filesystem::path& path, const PortFacts& facts) {
    // Without the port there are no owner, group and mode to speak of, so the text stops at the
    // refusal.
    if (!facts.exists) {
        return "no permission to open " + Shown(path.string());
    }
    if (facts.groupMayUse) {
        return "no permission to open " + Shown(path.string()) + ": add your user to the group '" +
               facts.group + "' (sudo usermod -aG " + facts.group + " $USER), then log in again";
    }
    // Four octal digits, as chmod takes them: rw-rw---- gives 0660. Permission bits together with
    // setuid, setgid and sticky reach at most 7777, so the digits and the closing null fit the
    // eight bytes; snprintf would cut a longer number short.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode));
    return "no permission to open " + Shown(path.string()) + ": it belongs to " + facts.owner +
           ":" + facts.group + " with mode " + mode +
           ", so no group of yours may use it; an "
           "administrator can give the group dialout access with a udev rule such as "
           "SUBSYSTEM==\"tty\", KERNEL==\"" +
           Shown(path.filename().string()) +
           "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/";
}

// The plain form of a TLS address, for a server that speaks no TLS there.
std::string PlainUrl(ServerAddress server) {
    // The address came by value, so clearing tls here leaves the caller's own untouched.
    server.tls = false;
    return server.Url();
}

// The trust files (and blocks of them) that are there but not used, one line each.
std::string TrustFileProblems(const TlsFiles& files) {
    // Each line starts with its own line break, so the result can be put straight after a message,
    // and it adds nothing when there are no problems.
    std::string lines;
    for (const std::string& problem : TrustProblems(files)) {
        lines += "\nnote: " + Shown(problem);
    }
    return lines;
}

// A pinned server whose certificate changed, said as loudly as ssh says it.
std::string ChangedServerText(const std::string& where, const ServerAddress& server,
                              const OpenFailure& failure) {
    // The pin is looked up here for its fingerprint and for when it was made. Should it not be
    // found, the latter is left out and the failure's detail takes the fingerprint's place, so the
    // warning is given either way.
    const std::optional<KnownServer> pin = PinOf(server);
    return where + "WARNING: the certificate of " + server.Url() + " is not the one pinned for it" +
           (pin ? " on " + pin->pinned : std::string()) +
           "; nothing was sent to it. Someone may be between you and the server, or the server "
           "was given a new certificate.\n  pinned:   SHA-256 " +
           (pin ? pin->sha256 : Shown(failure.detail)) +
           "\n  now:" + CertificateText(failure.certificate) +
           "\nonly if the site's administrator confirms the new fingerprint, replace the pin with: "
           "quillon-cli trust " +
           server.Url();
}

// Why a TLS server was refused, and what a technician can do about it; nothing was sent to it.
std::string DescribeTlsFailure(const std::string& where, const ServerAddress& server,
                               const OpenFailure& failure) {
    const TlsFiles files = CurrentTlsFiles();
    // Empty when the failure carries no certificate; otherwise it begins with a line break, which
    // is why the messages below add it without a separator of their own.
    const std::string certificate = CertificateText(failure.certificate);
    switch (failure.error) {
        // The problems of the trust files are added in this case alone: a trust file that is there
        // but not used can be the reason why the certificate was not accepted.
        case PortOpenError::TlsUntrusted:
            return where + "the server's certificate is not trusted here (" + failure.detail +
                   "); nothing was sent to it:" + certificate +
                   "\nif the site's administrator confirms this fingerprint, trust this server "
                   "with: quillon-cli trust " +
                   server.Url() +
                   " (or, for a site's certificate authority: quillon-cli trust --ca FILE)" +
                   TrustFileProblems(files);
        case PortOpenError::TlsOtherName:
            return where + "the server's certificate is made for another name than " + server.host +
                   " (" + Shown(failure.detail) + "); nothing was sent to it:" + certificate +
                   "\nuse a name the certificate holds, ask the site's administrator for a "
                   "certificate with " +
                   server.host +
                   " in its subject alternative names, or, if the administrator confirms this "
                   "fingerprint, trust this server as it is with: quillon-cli trust " +
                   server.Url();
        case PortOpenError::TlsServerChanged:
            return ChangedServerText(where, server, failure);
        case PortOpenError::TlsWeakKey:
            return where + "the server's certificate cannot be trusted: " + Shown(failure.detail) +
                   "; nothing was sent to it" + certificate;
        case PortOpenError::TlsOldProtocol:
            return where +
                   "the server offers only TLS below 1.2 (1.0 or 1.1), which is not safe, so "
                   "nothing was sent to it: ask its administrator to enable TLS 1.2 or 1.3";
        case PortOpenError::TlsClientFileUnusable:
            return where + "the client certificate cannot be used: " + Shown(failure.detail) +
                   "; nothing was sent to it";
        // The failure may come without a certificate, so the date is read only when there is one,
        // and a question mark stands in otherwise. The next case does the same with the start
        // date.
        case PortOpenError::TlsExpired:
            return where + "the server's certificate expired on " +
                   (failure.certificate ? failure.certificate->notAfter : std::string("?")) +
                   "; nothing was sent to it: the server's administrator must renew it" +
                   certificate;
        case PortOpenError::TlsNotYetValid:
            return where + "the server's certificate is valid only from " +
                   (failure.certificate ? failure.certificate->notBefore : std::string("?")) +
                   "; check this computer's clock and the server's" + certificate;
        // Both paths come from the TlsFiles read above rather than from fixed text, so the message
        // follows when the files are kept elsewhere.
        case PortOpenError::TlsCertificateWanted:
            return where +
                   "the server wants a client certificate, and there is none: put yours in " +
                   files.ClientCertificate().string() + " and its key in " +
                   files.ClientKey().string() + " (mode 600); nothing was sent to it";
        case PortOpenError::TlsCertificateRefused:
            return where + "the server refused the client certificate " +
                   files.ClientCertificate().string() +
                   "; ask the server's administrator to accept it";
        // Offers the same host and port again with tls switched off, as an address the user can
        // copy.
        case PortOpenError::TlsNotTls:
            return where + "the server does not speak TLS on port " + server.port +
                   "; if it is a plain port, use " + PlainUrl(server);
        case PortOpenError::TlsUnsafeKey:
            return where + "the client certificate is not used: " + Shown(failure.detail) +
                   "; nothing was sent to it";
        // TlsFailed ends here, as does any other error passed in without a case above; the
        // failure's detail is then the whole explanation.
        default:
            return where + "the TLS handshake failed: " + failure.detail;
    }
}

// Why a serial device server could not be used, and what to check. The port's name shows the
// server's address.
std::string DescribeServerFailure(const CliTarget& target, const ServerAddress& server,
                                  const OpenFailure& failure) {
    const std::string where = target.portName + ": ";
    switch (failure.error) {
        case PortOpenError::UnknownHost:
            return where + "the server name '" + server.host + "' is not known (" + failure.detail +
                   "); check the name, or use the server's address";
        // The hint about the port number follows the protocol: Modbus over TLS is told 802, plain
        // Modbus TCP 502, and other servers get no number. The test that includes tls must come
        // first, as the second one would match a TLS gateway too and name 502.
        case PortOpenError::ConnectionRefused:
            return where + "the server refused the connection: nothing listens on port " +
                   server.port + " of " + server.host +
                   (server.protocol == ServerProtocol::ModbusTcp && server.tls
                        ? "; check the port number (Modbus/TCP Security uses 802 unless the "
                          "gateway says otherwise) and that the gateway runs"
                    : server.protocol == ServerProtocol::ModbusTcp
                        ? "; check the port number (Modbus TCP uses 502 unless the gateway says "
                          "otherwise) and that the gateway runs"
                        : "; check the port number and that the serial device server runs");
        // The 1.5 s here and in the next case is written into the text, not taken from a constant,
        // so a change of those time limits has to be repeated here.
        case PortOpenError::ConnectTimedOut:
            return where +
                   "no connection to the server within 1.5 s; check the address, the network "
                   "and any firewall";
        case PortOpenError::NoComPortAnswer:
            return where +
                   "the server took the connection but gave no RFC 2217 answer within 1.5 s; "
                   "if it is a raw port, use tcp://" +
                   server.HostAndPort();
        case PortOpenError::NoComPortControl:
            return where +
                   "the server does not offer serial port control (RFC 2217); configure the "
                   "port for RFC 2217 on the server, or use tcp://" +
                   server.HostAndPort() + " if its line settings are already right";
        case PortOpenError::ClosedByServer:
            return where +
                   "the server closed the connection at once; its serial port may be in use by "
                   "another client, or may not open on the server";
        case PortOpenError::TelnetOnRawPort:
            return where +
                   "the server greets with Telnet negotiation: this looks like an RFC 2217 "
                   "port; use rfc2217://" +
                   server.HostAndPort();
        // The counterpart of TlsNotTls: a copy with tls switched on gives the address to use,
        // while server stays as it was. The braces keep the copy inside this case, because C++
        // does not let a switch jump past its initialization into a later case.
        case PortOpenError::PlainOnTlsPort: {
            ServerAddress secure = server;
            secure.tls = true;
            return where + "the server speaks TLS on port " + server.port + ": use " +
                   secure.Url() + " ('quillon-cli trust " + secure.Url() +
                   "' shows its certificate)";
        }
        case PortOpenError::ServerBusy:
            return where + "the server's serial port is busy (it said \"" + failure.detail +
                   "\"): another client or program holds it; try again when it is free";
        // The index comes from the target and not from the server, so the text leaves out the
        // port's name.
        case PortOpenError::InvalidLineSettings:
            return "line settings " + std::to_string(target.line) + " do not exist; use 0 to 8";
        // These errors are listed one by one, so a TLS error added to PortOpenError needs a line
        // here as well as a case in DescribeTlsFailure. Without the line here it falls to the
        // default below and is worded from errnoValue.
        case PortOpenError::TlsUntrusted:
        case PortOpenError::TlsOtherName:
        case PortOpenError::TlsExpired:
        case PortOpenError::TlsNotYetValid:
        case PortOpenError::TlsCertificateWanted:
        case PortOpenError::TlsCertificateRefused:
        case PortOpenError::TlsNotTls:
        case PortOpenError::TlsUnsafeKey:
        case PortOpenError::TlsServerChanged:
        case PortOpenError::TlsWeakKey:
        case PortOpenError::TlsOldProtocol:
        case PortOpenError::TlsClientFileUnusable:
        case PortOpenError::TlsFailed:
            return DescribeTlsFailure(where, server, failure);
        default:
            return where + "cannot connect to the server: " + std::strerror(failure.errnoValue);
    }
}

}  // namespace

namespace {

// Puts the comma between names only: "a" and "b" give "a, b", a single name stands alone, and an
// empty list gives an empty text.
std::string NamesText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::string CertificateText(const std::optional<CertificateFacts>& certificate) {
    if (!certificate) {
        return {};
    }
    // The row of names is left out when the certificate holds none, so its label does not stand
    // there without a value.
    return "\n  subject:  " + Shown(certificate->subject) +
           "\n  issuer:   " + Shown(certificate->issuer) +
           "\n  valid:    " + certificate->notBefore + " to " + certificate->notAfter +
           "\n  SHA-256:  " + certificate->sha256 +
           (certificate->names.empty() ? std::string()
                                       : "\n  names:    " + Shown(NamesText(certificate->names)));
}

std::string DescribeOpenFailure(const CliTarget& target, const OpenFailure& failure,
                                const std::optional<PortFacts>& facts) {
    const std::filesystem::path& path = failure.path;
    // These causes come before the question of server or local port: two of them read the same for
    // either, and NoRs485Mode asks for itself. Were the server test first, a server's failure of
    // these kinds would end in the default of DescribeServerFailure, which has no case for them
    // and would give only the text of errnoValue.
    switch (failure.error) {
        case PortOpenError::NoRs485Mode:
            // On a server the mode belongs to the server's own setup, so the advice points there;
            // for a local port the reason is taken from failure.rs485.
            if (ServerAddressOf(path)) {
                return target.portName +
                       ": an RS-485 mode is set on the serial device server, not through the "
                       "network (ser2net: the rs485 option of its connection); leave out --rs485";
            }
            return target.portName + ": " + Rs485FailureText(failure.rs485) +
                   "; leave out --rs485 (and the port map's rs485 entry) on this port";
        case PortOpenError::Rs485NotSet:
            return target.portName +
                   ": the RS-485 mode was not set as asked: " + Rs485FailureText(failure.rs485) +
                   "; nothing was sent";
        case PortOpenError::PortEntryUnusable:
            return target.portName + ": " + failure.detail + "; nothing was sent";
        default:
            break;
    }
    // From here on the path decides: one that leads to a server address is explained as a network
    // matter, and the cases below see local ports only.
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        return DescribeServerFailure(target, *server, failure);
    }
    switch (failure.error) {
        case PortOpenError::NoSuchPort:
            // With an empty path only the port's name can be reported; otherwise there is a path
            // worth showing, with no device behind it.
            if (path.empty()) {
                return target.portName + " does not exist; 'quillon-cli ports' lists the ports";
            }
            return target.portName + ": there is no device at " + Shown(path.string()) +
                   "; check that the adapter is plugged in ('quillon-cli ports' lists the ports)";
        case PortOpenError::PermissionDenied:
            // Facts the caller brought along win over a new look, since owner and mode may have
            // changed after the failure. FactsOfPort runs only when none were given.
            return PermissionAdvice(path, facts ? *facts : FactsOfPort(path));
        case PortOpenError::InUse:
            // A program in this list may be running without holding the port, and then it is not
            // the one to blame. The first that does hold it is named; with none, the general text
            // after the loop is used.
            for (const PortThief& thief : ThievesOfPort(path)) {
                if (thief.holdsPort) {
                    return Shown(path.string()) + " is held by " + thief.program +
                           ", which takes serial ports; stop it: " + thief.howToStop;
                }
            }
            return Shown(path.string()) + " is in use by another program; close it and try again";
        case PortOpenError::NotASerialPort:
            return Shown(path.string()) + " is not a serial port";
        case PortOpenError::InvalidLineSettings:
            return "line settings " + std::to_string(target.line) + " do not exist; use 0 to 8";
        // None records no cause, so the text gives the bare fact instead of quoting errnoValue.
        case PortOpenError::None:
            return "the port " + target.portName + " did not open";
        default:
            return "cannot open " + Shown(path.string()) + ": " + std::strerror(failure.errnoValue);
    }
}

// The result tells which parts of the failure count: PortNotOpened uses open and facts, and any
// other result is read as a missing answer and told from the last exchange. There is no text for
// success, so call it only after a failure.
std::string DescribeFailure(const CliTarget& target, const DeviceFailure& failure) {
    return failure.result == PortNotOpened
               ? DescribeOpenFailure(target, failure.open, failure.facts)
               : DescribeNoAnswer(target, failure);
}

namespace {

// A TLS server that does not accept the client certificate may hang up without saying why
// (ser2net does): said as one of the causes where there is a certificate it may have refused.
std::string UnsaidCertificateRefusal(const CliTarget& target) {
    const std::optional<ServerAddress> server = ServerAddressOf(target.port.ResolvedPath());
    const TlsFiles files = CurrentTlsFiles();
    std::error_code error;
    // Three things must hold: the port is a server, it uses TLS, and a client certificate file
    // exists. The server test comes first because the next one reads through the optional. With
    // the error code, exists counts a folder that cannot be searched as having no certificate
    // instead of throwing.
    if (!server || !server->tls || !std::filesystem::exists(files.ClientCertificate(), error)) {
        return {};
    }
    // Starts with a semicolon because it continues a sentence the caller has begun.
    return "; or it does not accept the client certificate " +
           Shown(files.ClientCertificate().string()) +
           " (ser2net, for one, hangs up on a certificate it does not know without saying why: "
           "ask its administrator to allow it)";
}

}  // namespace

std::string DescribeNoAnswer(const CliTarget& target, const DeviceFailure& failure) {
    // Begins with a blank, as the sentences below put it directly after a word or the station
    // number.
    const std::string where = " on " + target.portName + " " + AtLineText(target.port, target.line);
    const std::string station = std::to_string(target.station);
    // Names whatever keeps the line settings in place of this computer, and is empty when nothing
    // does; it chooses between the two lists of checks below.
    const std::string keeper = LineSettingsKeeper(target.port);
    // A scan behind a server or gateway tries stations only: the line settings are its own.
    const std::string checks =
        keeper.empty()
            ? "check the station number, the line settings (--line, --station; 'quillon-cli "
              "scan' finds them) and the RS-485 wiring (A/B swapped, termination)"
            : "check the station number (--station; 'quillon-cli scan' tries them), that " +
                  keeper +
                  "'s serial line settings are the bridge's, and the RS-485 wiring (A/B "
                  "swapped, termination)";
    const NoAnswerDiagnosis diagnosis = DiagnoseNoAnswer(failure);
    // The failure may hold no exchange. An empty record then stands in, so the cases below can
    // read last without testing for it.
    const ExchangeRecord last = failure.lastExchange.value_or(ExchangeRecord{});
    switch (diagnosis.cause) {
        // Modbus keeps exceptions 10 and 11 for gateways: 10 means the gateway has no path to the
        // station, 11 that the station behind it did not respond. Both come from the gateway, so
        // they are kept apart from Refused, whose text blames the device.
        case NoAnswerCause::GatewayNoPath:
            return "the gateway " + target.portName + " has no path to station " + station +
                   " (exception 10): check that it passes this unit id to its serial port";
        case NoAnswerCause::GatewayNoAnswer:
            return "station " + station + " behind the gateway " + target.portName +
                   " did not answer it (exception 11): check the station number, that the "
                   "gateway's serial line settings are the bridge's, and the RS-485 wiring (A/B "
                   "swapped, termination)";
        // RefusedRole gives the certificate's role when the refusal is down to it, and the advice
        // is then about the certificate. An empty role means an ordinary exception, which is
        // reported with its code and name as the device's answer.
        case NoAnswerCause::Refused:
            if (const std::string role =
                    RefusedRole(target.port.ResolvedPath(), last.exceptionCode);
                !role.empty()) {
                return "the server " + target.portName +
                       " refused this request for the role in your certificate (" + Shown(role) +
                       ") (exception 1): ask the server's administrator for a certificate whose "
                       "role may make it";
            }
            return "the device on station " + station + where + " answered with exception " +
                   std::to_string(last.exceptionCode) + " (" + ExceptionName(last.exceptionCode) +
                   "): it refuses the request; check its firmware and that this is the bridge";
        case NoAnswerCause::OtherStation:
            return "an answer came from station " + std::to_string(AnsweringStation(last)) +
                   ", not from station " + station + where +
                   ": two devices share the bus, or the station number is wrong";
        case NoAnswerCause::ConnectionClosed:
            // A gateway is told apart by its setting the line settings itself. Its closing is put
            // down to too many clients or a refused address, while the text further down speaks of
            // a serial device server, whose port another client may have taken over.
            if (WhoSetsLineSettings(target.port) == LineSettingsSetBy::Gateway) {
                return "the gateway " + target.portName +
                       " closed the connection before answering; it may serve no more clients "
                       "(close another program that uses it) or refuse this address" +
                       UnsaidCertificateRefusal(target);
            }
            // The bytes already received split this case. With none, a refused client certificate
            // is a possible cause and is added. With, say, 3 bytes the text gives that count and
            // leaves the certificate out, because a server that passes on part of an answer has
            // already let the client in.
            return "the serial device server of " + target.portName + " closed the connection " +
                   (last.answer.empty()
                        ? std::string("before any answer")
                        : "in the middle of an answer (" + std::to_string(last.answer.size()) +
                              " bytes received)") +
                   "; check the server, and that no other client took the port over" +
                   (last.answer.empty() ? UnsaidCertificateRefusal(target) : std::string());
        case NoAnswerCause::Damaged:
            return "answers from station " + station + where +
                   " arrive damaged (wrong CRC): most often the bridge's parity or stop bits "
                   "differ from these line settings (--line; 'quillon-cli scan' finds them); "
                   "else check the termination and the wiring";
        // The program is read without a test, so DiagnoseNoAnswer has to fill it whenever it
        // reports this cause.
        case NoAnswerCause::ProgramOnLine:
            return "no valid answer from station " + station + where + ": " +
                   diagnosis.program->program +
                   " has the port open too and talks on the line; stop it: " +
                   diagnosis.program->howToStop;
        // The general checks are added here and for noise, because neither cause settles whether
        // the station number, the line settings or the wiring is wrong.
        case NoAnswerCause::EchoOnly:
            return "only the echo of the request came back" + where +
                   ": the adapter hears what it sends, as 2-wire RS-485 adapters do, but no "
                   "device answered after it; " +
                   checks;
        case NoAnswerCause::NoiseOnly:
            return std::to_string(last.noise.strayBefore) + " stray bytes and no answer came" +
                   where +
                   ": the bridge may use another baud rate, or the line picks up noise (check "
                   "its termination and bias resistors); " +
                   checks;
        // Both causes leave nothing more exact to say and share the general text after the switch.
        // There is no default: a cause added to NoAnswerCause without a case here ends in that
        // text too.
        case NoAnswerCause::Silence:
        case NoAnswerCause::CutShort:
            break;
    }
    return "no valid answer from station " + station + where + ": " + checks;
}
