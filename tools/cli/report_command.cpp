/*
 * Gathers what can be learned about a port and the device on it into one text. RunReport fills a
 * string stream in order: system, port, link settings, then one read of the device with its
 * exchanges and outcome. Trouble met on the way becomes a line of the report and does not end the
 * command. The text goes to the output in one piece at the end, and that step alone decides the
 * exit status of RunReport.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "base/replace_file.h"
#include "device/adapter_facts.h"
#include "device/exchange_text.h"
#include "device/port_facts.h"
#include "device/server_address.h"
#include "device/tls_session.h"
#include "device/tls_trust.h"
#include "fleet/history.h"
#include "fleet/report_journal.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/exchange_watch.h"
#include "tools/cli/line_options.h"
#include "tools/cli/link_words.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// Returns early where the later lines would have no subject: a port number without a path, a
// network server, or a device file that is missing.
void DescribePort(std::ostream& out, const CliTarget& target) {
    const std::filesystem::path path = target.port.ResolvedPath();
    out << "Port:                 " << target.portName << '\n';
    if (path.empty()) {
        out << "Device path:          none (no such port number)\n";
        return;
    }
    // A network server has no owner, holders or latency timer on this machine, so this branch
    // returns before the checks of a local device.
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        // The path gets a line of its own only where it differs from the server's URL, which the
        // next line prints anyway.
        if (path.native() != server->Url()) {
            out << "Device path:          " << path.string() << " -> " << server->Url() << '\n';
        }
        out << "Serial device server: " << server->Url()
            << (server->protocol == ServerProtocol::Rfc2217
                    ? " (RFC 2217: the line settings are set from here)\n"
                : server->protocol == ServerProtocol::ModbusTcp
                    ? " (Modbus TCP gateway: its own line settings; the station is the unit id)\n"
                    : " (raw TCP: the server's own line settings)\n");
        if (server->tls) {
            // Only the handshake: what the server shows, and whether a read would use it.
            const ShownCertificate shown = CertificateOfServer(*server, true);
            const TlsFiles files = CurrentTlsFiles();
            out << "TLS certificate:      ";
            // A certificate can be shown and still not be accepted, so its details are printed
            // first and the verdict after them. When none was shown, the error is all there is to
            // print.
            if (shown.certificate) {
                out << Shown(shown.certificate->subject) << ", issued by "
                    << Shown(shown.certificate->issuer) << ", valid "
                    << shown.certificate->notBefore << " to " << shown.certificate->notAfter
                    << "\n                      SHA-256 " << shown.certificate->sha256 << '\n';
                out << "Verified here:        "
                    << (shown.error == PortOpenError::None ? std::string("yes")
                                                           : "no, " + OpenErrorText(shown.error))
                    << (shown.error != PortOpenError::None && !shown.detail.empty()
                            ? " (" + Shown(shown.detail) + ")"
                            : std::string())
                    << '\n';
            } else {
                out << "none shown (" << OpenErrorText(shown.error) << ")\n";
            }
            // A problem is tested for first, because a file that exists may still be one that is
            // not read. Otherwise the path is printed, with "(none)" after it if there is no such
            // file.
            const auto state = [](const std::filesystem::path& file) {
                const std::string problem = TrustFileProblem(file);
                return !problem.empty()                ? Shown(problem) + ": not read"
                       : std::filesystem::exists(file) ? Shown(file.string())
                                                       : Shown(file.string()) + " (none)";
            };
            out << "Trusted certificates: " << state(files.UserTrust()) << ", "
                << state(files.siteTrust) << '\n';
            std::string problem;
            // An empty result has two meanings: with `problem` filled in, a certificate could not
            // be used; with it empty, there is none, and the place where one would be kept is
            // printed.
            const std::optional<ClientCertificateFacts> mine = ClientCertificateOf(files, &problem);
            out << "Client certificate:   "
                << (mine ? Shown(mine->subject) + ", SHA-256 " + mine->sha256 +
                               (mine->role.empty() ? std::string() : ", role " + Shown(mine->role))
                    : !problem.empty() ? Shown(problem)
                                       : "none (" + Shown(files.ClientCertificate().string()) + ")")
                << '\n';
        }
        return;
    }
    // The overload with an error code does not throw, so a dangling link leaves only the given
    // path in the report. A link that resolves shows both ends, such as a by-id name followed by
    // "-> /dev/ttyUSB0".
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    out << "Device path:          " << path.string();
    if (!error && device != path) {
        out << " -> " << device.string();
    }
    out << '\n';
    const PortFacts facts = FactsOfPort(path);
    // The remaining lines need an existing device file, so the description ends here with the
    // system's reason, such as "No such file or directory".
    if (!facts.exists) {
        out << "Device:               missing (" << std::strerror(facts.statErrno) << ")\n";
        return;
    }
    char mode[16];
    // Printed as at least four octal digits, the way chmod takes them: a value of 432 gives 0660.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode));
    out << "Owner, group, mode:   " << facts.owner << ", " << facts.group << ", " << mode << '\n'
        << "Serial line:          " << (facts.serialLine ? "yes" : "no, not a serial line") << '\n'
        << "User:                 " << CurrentUserName() << ", "
        << (facts.userInGroup ? "in" : "not in") << " the group " << facts.group << '\n';
    std::string holders;
    for (const PortHolder& holder : HoldersOfPort(path)) {
        // The separator goes before every holder but the first, so two of them read "a (pid 10), b
        // (pid 12)".
        holders += (holders.empty() ? "" : ", ") + Shown(holder.command) + " (pid " +
                   std::to_string(holder.pid) + ")";
    }
    out << "Held by:              " << (holders.empty() ? "no other process seen" : holders)
        << '\n';
    // Listed apart from the holders, because such a program matters even while it does not hold
    // this port: it may take the port when the adapter is plugged in.
    for (const PortThief& thief : ThievesOfPort(path)) {
        out << "Takes serial ports:   " << thief.program
            << (thief.holdsPort ? " holds this port" : " runs and probes new serial ports")
            << "; stop it: " << thief.howToStop << '\n';
    }
    const AdapterFacts adapter = FactsOfAdapter(path);
    out << "Stable name:          "
        << (adapter.stableName.empty() ? std::string("none (not a USB adapter)")
                                       : Shown(adapter.stableName.string()))
        << '\n';
    // Without a latency value the whole line is left out; advice follows the value only when there
    // is some.
    if (adapter.latencyMs) {
        out << "Latency timer:        " << *adapter.latencyMs << " ms";
        if (const std::string advice = LowerLatencyAdvice(adapter); !advice.empty()) {
            out << "; " << advice;
        }
        out << '\n';
    }
    out << "RS-485 mode:          " << Rs485LookText(LookAtRs485(path)) << '\n';
}

// The link's settings: what the command was told, over the port map's entry.
void DescribeLinkSettings(std::ostream& out, const CliTarget& target) {
    LinkSettings entry;
    std::string problem;
    // Only a port given by number is looked up in the map. One given by path leaves `entry` empty,
    // so no line about the map is printed for it.
    if (target.port.path.empty() && !ReadPortSettings(target.port.number, entry, problem)) {
        out << "Port map entry:       unusable: " << Shown(problem) << '\n';
    } else if (entry.Given()) {
        out << "Port map entry:       " << LinkSettingsText(entry) << '\n';
    }
    const LinkSettings settings = target.port.link.Over(entry);
    // AnswerTimeMs() gives the time in effect, default included, while the field of the same name
    // tells whether it was set at all.
    out << "Answer time:          " << settings.AnswerTimeMs() << " ms"
        << (settings.answerTimeMs ? "" : " (the default)") << '\n';
    if (settings.rs485) {
        // Only the RS-485 part is passed on, so that the answer time printed above is not
        // repeated.
        out << "RS-485 mode asked:    " << LinkSettingsText({settings.rs485, {}}) << '\n';
    }
}

// Takes a target that is already resolved, and reads the device after the port has been described,
// so the port section shows the state before this read.
int RunReport(const CliTarget& target, const std::string& outputPath, CliIo& io) {
    std::ostringstream report;
    // The braces zero the structure, so its text fields can be printed even if uname fills in
    // nothing.
    utsname system{};
    uname(&system);
    report << "Quillon RS-485 support report\n\n"
           << "Program:              quillon-cli " << QUILLON_VERSION << '\n'
           << "System:               " << system.sysname << ' ' << system.release << ' '
           << system.machine
           << '\n'
           // The exchanges below carry this machine's local time without its offset.
           << "Time:                 " << LocalTimeText(UtcTimestamp())
           << " (the exchanges below are in this local time)\n";
    DescribePort(report, target);
    DescribeLinkSettings(report, target);
    report << "Line settings tried:  "
           << (LineSettingsKeeper(target.port).empty()
                   ? LineText(target.line)
                   : "those of " + LineSettingsKeeper(target.port) + " (not set from here)")
           << ", station " << target.station << "\n\n";
    DeviceSnapshot snapshot;
    DeviceFailure failure;
    std::string exchanges;
    {
        // The collector lives just as long as this block, so it spans this one read. Its lines
        // must be copied out before the block ends, as the report uses them further down.
        const ExchangeCollector collector;
        snapshot.ReadDevice(target.port, target.line, target.station, &failure);
        exchanges = collector.Lines();
    }
    // `failure` carries the outcome of a good read as well, ReadOk or OutOfRange, so the switch
    // below can rest on it alone.
    const int result = failure.result;
    report << "Read-out:\n" << (exchanges.empty() ? "(no exchange)\n" : exchanges) << '\n';
    switch (result) {
        // Values out of range are printed like good ones, since they are what a reader of the
        // report needs to see.
        case ReadOk:
        case OutOfRange:
            report << "The device answered"
                   << (result == OutOfRange ? ", with values out of range" : "") << ":\n\n";
            PrintDeviceReport(report, snapshot);
            break;
        default:
            report << "Found: " << DescribeFailure(target, failure) << '\n';
    }
    // The report says what it found whatever that was; only a report that could not be written
    // changes the exit status.
    return WriteCommandOutput(outputPath, report.str(), "Support report", io);
}

// Only options that do not give a usable target keep a report from being made; from there on
// RunReport puts what it finds into the text.
class Report final : public Command {
  public:
    const char* Name() const override { return "report"; }
    const char* Summary() const override {
        return "Write a support report on a port and the device on it, whatever works";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 the report was written, whatever it found (a port that does not "
               "open or a silent device is what it reports), 5 the file not written, 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        options.Text("-o,--output", output, "report file; standard output without");
    }
    int Run(CliIo& io) override {
        const std::optional<CliTarget> target = connection.Target(io);
        return target ? RunReport(*target, output, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    std::string output;
};

}  // namespace

std::unique_ptr<Command> ReportCommand() {
    return std::make_unique<Report>();
}
