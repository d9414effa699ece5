/*
 * Turns the record of a failed exchange into one cause by asking in a fixed order, where the first
 * match wins. A clear reply from the other side comes first, then a program found on a local port,
 * and the kind of bytes received comes last.
 */
#include "device/no_answer_cause.h"

#include "device/device_address.h"
#include "device/device_rules.h"
#include "device/server_address.h"

namespace {

// A program that opens every serial port (a modem manager, a braille driver) holds a local
// port beside us; a server's or gateway's port is out of its reach.
std::optional<PortThief> ProgramHolding(const DevicePort& port) {
    // An empty path gives nothing to look up, and a server address has no local port that a
    // program here could hold.
    const std::filesystem::path device = port.ResolvedPath();
    if (WhoSetsLineSettings(port) != LineSettingsSetBy::ThisTool || device.empty() ||
        ServerAddressOf(device)) {
        return std::nullopt;
    }
    for (const PortThief& thief : ThievesOfPort(device)) {
        // A listed program counts only if it holds the port now; the first such one is reported.
        if (thief.holdsPort) {
            return thief;
        }
    }
    return std::nullopt;
}

}  // namespace

NoAnswerDiagnosis DiagnoseNoAnswer(const DeviceFailure& failure) {
    const std::optional<ExchangeRecord>& last = failure.lastExchange;
    if (last) {
        switch (last->result) {
            case ExchangeResult::Exception:
                return {last->exceptionCode == kGatewayNoPath     ? NoAnswerCause::GatewayNoPath
                        : last->exceptionCode == kGatewayNoAnswer ? NoAnswerCause::GatewayNoAnswer
                                                                  : NoAnswerCause::Refused,
                        std::nullopt};
            case ExchangeResult::WrongStation:
                return {NoAnswerCause::OtherStation, std::nullopt};
            case ExchangeResult::ConnectionClosed:
                return {NoAnswerCause::ConnectionClosed, std::nullopt};
            case ExchangeResult::WrongCrc:
                return {NoAnswerCause::Damaged, std::nullopt};
            // Other results, such as a plain time-out, prove no cause by themselves and go on to
            // the checks below.
            default:
                break;
        }
    }
    // This comes before the test for a missing record, so a program can be named even when no
    // exchange took place.
    if (std::optional<PortThief> program = ProgramHolding(failure.port)) {
        return {NoAnswerCause::ProgramOnLine, std::move(program)};
    }
    if (!last) {
        return {NoAnswerCause::Silence, std::nullopt};
    }
    switch (FindingOf(*last)) {
        case LineFinding::EchoOnly:
            return {NoAnswerCause::EchoOnly, std::nullopt};
        case LineFinding::NoiseOnly:
            return {NoAnswerCause::NoiseOnly, std::nullopt};
        case LineFinding::Silence:
            return {NoAnswerCause::Silence, std::nullopt};
        default:
            return {NoAnswerCause::CutShort, std::nullopt};
    }
}
