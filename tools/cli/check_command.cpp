/*
 * Compares bridges with a reference, which is either one profile for the stations on the given
 * ports or a provisioning report that lists each bridge. Check::Run picks the way and validates
 * the arguments, and CheckWithProfile or CheckWithReport builds the port list and starts the
 * audit. The audit reports through callbacks to a CheckPrinter, which prints each finding as it
 * comes and counts it. Finish must be called after the audit, because the summary and the exit
 * code are worked out from those counts.
 */
#include <map>
#include <nlohmann/json.hpp>

#include "device/device_rules.h"
#include "fleet/profile_format.h"
#include "fleet/report_journal.h"
#include "fleet/site_audit.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"
#include "tools/cli/station_lists.h"

namespace {

// These words go into the JSON output as the verdict, so renaming one changes what readers of that
// output see. The switch has no default, which lets a compiler warn when a new kind is not
// handled; the last return covers a value outside the enumeration.
const char* VerdictName(AuditFinding::Kind kind) {
    switch (kind) {
        case AuditFinding::Kind::Same:
            return "same";
        case AuditFinding::Kind::Differs:
            return "differs";
        case AuditFinding::Kind::Unread:
            return "unread";
        case AuditFinding::Kind::Missing:
            return "missing";
    }
    return "unread";
}

// A value as the text output shows it: a number as it is, a code's text quoted (it may hold
// commas).
std::string Quoted(const DeviceSnapshot& texts, DeviceValue value, double code) {
    const std::string text = ValueText(texts, value, code);
    return FactsOf(value).kind == ValueKind::Number ? text : "\"" + text + "\"";
}

std::string Where(const std::string& port, const DevicePort& devicePort, const DeviceAddress& at) {
    return Shown(port) + ", station " + std::to_string(at.station) + " " +
           AtLineText(devicePort, at.line);
}

// What the audit compares with, and how its messages and documents name it.
struct Reference {
    // Also used as the key for the path in the JSON summary and as the noun before the expected
    // value in text rows.
    std::string word;  // "profile" or "report"
    std::string path;
};

// Prints audit events and keeps the tallies for the summary. It holds references to the port list
// and the streams, so both must outlive it, and the list must keep its order because findings
// refer to ports by index.
class CheckPrinter {
  public:
    CheckPrinter(const std::vector<AuditPort>& ports, const Reference& reference, bool json,
                 CliIo& io)
        : ports(ports), reference(reference), json(json), io(io), perPort(ports.size()) {}

    void Finding(const AuditFinding& finding) {
        // Held for the whole finding, because ports are read at once: it keeps the lines of two
        // bridges from mixing and also guards the counts and flags changed below.
        const std::lock_guard streams(*io.streamLock);
        ++perPort[finding.portIndex][finding.kind];
        const CliTarget target{finding.at, finding.port};
        if (finding.kind == AuditFinding::Kind::Unread ||
            finding.kind == AuditFinding::Kind::Missing) {
            // A single bridge's failure can also mean that its port did not open. That has to
            // decide the exit code just as PortFailed does, though the port is not added to
            // notOpened here.
            if (finding.failure.result == PortNotOpened) {
                portNotOpened = true;
            }
        }
        if (json) {
            PrintFindingJson(finding, target);
        } else {
            PrintText(finding, target);
        }
        // Goes to the error stream in both output forms, apart from the results. A bridge whose
        // verdict is "same" gets this note too, since the reference can hold the same mismatch.
        if (finding.comparison.powerMismatch && finding.kind != AuditFinding::Kind::Unread &&
            finding.kind != AuditFinding::Kind::Missing) {
            io.err << "quillon-cli: " << Shown(finding.serialNumber)
                   << " holds a transmission power that does not match the frequency it "
                      "transmits on; fix it with write-lora\n";
        }
    }

    void PortFailed(const AuditPortFailure& failed) {
        const std::lock_guard streams(*io.streamLock);
        portNotOpened = true;
        const AuditPort& port = ports[failed.portIndex];
        const CliTarget target{port.at, port.name};
        // Finish looks this name up so that a port that failed is not also listed as one without
        // bridges.
        notOpened.push_back(port.name);
        if (failed.lost) {
            io.err << "quillon-cli: " << Shown(port.name)
                   << " went away part way (an adapter unplugged, or the server ended the "
                      "connection); its other stations were not looked at\n";
        } else {
            io.err << "quillon-cli: " << DescribeOpenFailure(target, failed.failure.open) << '\n';
        }
    }

    // The summary, and the exit code: a port not opened, then a bridge not read, then a
    // difference decide it.
    int Finish(const std::string& stationsText) {
        // Adds up the counts of the single ports. They are kept per port because a port where
        // nothing answered has to be told from one with findings.
        std::map<AuditFinding::Kind, int> total;
        std::vector<std::string> withoutBridges;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            int bridges = 0;
            for (const auto& [kind, count] : perPort[i]) {
                total[kind] += count;
                bridges += count;
            }
            const bool failed = std::ranges::find(notOpened, ports[i].name) != notOpened.end();
            // An empty stationsText marks an audit from a report, where no range of stations was
            // searched and this test does not apply. An unread bridge still counts as a bridge, so
            // its port is not listed here.
            if (bridges == 0 && !failed && !stationsText.empty()) {
                withoutBridges.push_back(ports[i].name);
            }
        }
        // Indexing the map yields 0 for a kind that did not occur, so the four totals have a value
        // even when nothing was found.
        const int same = total[AuditFinding::Kind::Same];
        const int differs = total[AuditFinding::Kind::Differs];
        const int unread = total[AuditFinding::Kind::Unread];
        const int missing = total[AuditFinding::Kind::Missing];
        if (json) {
            nlohmann::json names = nlohmann::json::array();
            for (const AuditPort& port : ports) {
                names.push_back(port.name);
            }
            PrintJson(io,
                      nlohmann::json{{"format", kCheckFormat},
                                     {"version", kFirstVersion},
                                     {reference.word, Shown(reference.path)},
                                     {"summary",
                                      {{"ports", names},
                                       {"same", same},
                                       {"differs", differs},
                                       {"unread", unread},
                                       {"missing", missing},
                                       {"portsNotOpened", notOpened},
                                       {"portsWithoutBridges", withoutBridges}}}},
                      -1);
        } else {
            for (const std::string& port : withoutBridges) {
                io.out << Shown(port) << ": no bridge answers on stations " << stationsText << '\n';
            }
            // Three same, one differing and one unread give "5 bridge(s): 3 same, 1 differ, 1
            // could not be read". The last two kinds are mentioned when there are any.
            io.out << same + differs + unread + missing << " bridge(s): " << same << " same, "
                   << differs << " differ";
            if (unread > 0) {
                io.out << ", " << unread << " could not be read";
            }
            if (missing > 0) {
                io.out << ", " << missing << " missing";
            }
            io.out << '\n';
        }
        // The order matters when several things went wrong: with one port not opened and two
        // bridges differing, the result is kExitPortNotOpened.
        if (portNotOpened) {
            return kExitPortNotOpened;
        }
        // A port without bridges weighs as much as an unread bridge, so it hides a difference
        // found on another port.
        if (unread + missing > 0 || !withoutBridges.empty()) {
            return kExitNoAnswer;
        }
        return differs > 0 ? kExitDiffers : kExitDone;
    }

  private:
    void PrintText(const AuditFinding& finding, const CliTarget& target) {
        const std::string where = Where(finding.port, finding.at.port, finding.at);
        const std::string serial = Shown(finding.serialNumber);
        // The first three kinds are finished inside the switch. Differs alone goes on to the code
        // below, which lists the moves and the rows.
        switch (finding.kind) {
            case AuditFinding::Kind::Unread:
                // The serial number can be empty when the reading failed, and the line then starts
                // with the place. A non-zero exception code means the bridge did answer, so that
                // code is shown in place of the description of the failure.
                io.out << (serial.empty() ? "" : serial + " on ") << where
                       << ": could not be read: "
                       << (finding.exceptionCode != 0 ? "it answered with exception " +
                                                            std::to_string(finding.exceptionCode)
                                                      : DescribeFailure(target, finding.failure))
                       << '\n';
                return;
            case AuditFinding::Kind::Missing:
                // Tells two cases apart: nothing answers at the expected place, or another bridge
                // does, whose serial number is then in foundInstead.
                io.out << serial << " on " << where << ": missing: "
                       << (finding.foundInstead.empty()
                               ? "it answers neither there nor on any station of its port"
                               : Shown(finding.foundInstead) + " answers there instead, and " +
                                     serial + " on no station of its port")
                       << '\n';
                return;
            case AuditFinding::Kind::Same:
                io.out << serial << " on " << where << ": same\n";
                return;
            case AuditFinding::Kind::Differs:
                break;
        }
        io.out << serial << " on " << where << ": differs:";
        // The first item follows the colon after a space, and each later one after "; ". Every
        // branch that prints an item therefore has to set it.
        const char* separator = " ";
        // A bridge moved on its own port and line: the station row would only say it again.
        const bool movedStation = finding.expectedAt && finding.expectedPort == finding.port &&
                                  finding.expectedAt->line == finding.at.line;
        if (movedStation) {
            // A bridge expected on station 5 and found on station 8 of the same port and line
            // reads "moved from station 5", and its station row is skipped below.
            io.out << " moved from station " << finding.expectedAt->station;
            separator = "; ";
        } else if (finding.expectedAt) {
            // With another port or line the station alone would not say where the bridge was
            // expected, so the full place is printed and a station row, if there is one, stays.
            io.out << " moved from "
                   << Where(finding.expectedPort, finding.expectedAt->port, *finding.expectedAt);
            separator = "; ";
        }
        // In these rows "before" is the value of the reference and "after" the one the bridge
        // holds.
        for (const ValueChange& row : finding.comparison.differences) {
            if (movedStation && row.value == DeviceValue::Station) {
                continue;
            }
            io.out << separator << ProfileFieldName(row.value) << " " << reference.word << " "
                   << Quoted(finding.device, row.value, row.before) << ", bridge "
                   << Quoted(finding.device, row.value, row.after);
            separator = "; ";
        }
        io.out << '\n';
    }

    void PrintFindingJson(const AuditFinding& finding, const CliTarget& target) {
        // When LineSettingsKeeper names something for this port, "line" is written as null instead
        // of the index used here.
        const bool lineKnown = LineSettingsKeeper(finding.at.port).empty();
        const DeviceSnapshot& texts = finding.device;
        // These keys are present for each verdict, with null for an unknown line or serial number.
        // The keys added further down appear just when they apply, so a reader has to test for
        // them.
        nlohmann::json line = {
            {"format", kCheckFormat},
            {"version", kFirstVersion},
            {"port", finding.port},
            {"line",
             lineKnown ? ValueJson(texts, DeviceValue::Line, finding.at.line) : nlohmann::json()},
            {"station", finding.at.station},
            {"serialNumber", finding.serialNumber.empty() ? nlohmann::json()
                                                          : nlohmann::json(finding.serialNumber)},
            {"verdict", VerdictName(finding.kind)},
        };
        if (finding.kind == AuditFinding::Kind::Same ||
            finding.kind == AuditFinding::Kind::Differs) {
            // "same" gets the array as well, even when it is empty; "unread" and "missing" have no
            // such key, so that a missing comparison is not taken for one without differences.
            nlohmann::json differences = nlohmann::json::array();
            for (const ValueChange& row : finding.comparison.differences) {
                differences.push_back({{"name", ValueName(row.value)},
                                       {"expected", ValueJson(texts, row.value, row.before)},
                                       {"held", ValueJson(texts, row.value, row.after)}});
            }
            line["differences"] = differences;
        }
        // Present when the audit gives an expected place; it holds the port and station but not
        // the line.
        if (finding.expectedAt) {
            line["expected"] = {{"port", finding.expectedPort},
                                {"station", finding.expectedAt->station}};
        }
        if (!finding.foundInstead.empty()) {
            line["foundInstead"] = finding.foundInstead;
        }
        // At most one of "exception" and "error" is written: a bridge that answered with an
        // exception has its code here, and another failure is described in words.
        if (finding.exceptionCode != 0) {
            line["exception"] = finding.exceptionCode;
        } else if (finding.kind == AuditFinding::Kind::Unread ||
                   finding.kind == AuditFinding::Kind::Missing) {
            line["error"] = DescribeFailure(target, finding.failure);
        }
        PrintJson(io, line, -1);
    }

    const std::vector<AuditPort>& ports;
    Reference reference;
    bool json;
    CliIo& io;
    // One map for each entry of ports, at the same index.
    std::vector<std::map<AuditFinding::Kind, int>> perPort;
    std::vector<std::string> notOpened;
    bool portNotOpened = false;
};

// The callbacks keep a reference to the printer, so it has to live until the audit has returned.
// Both callers hold it as a local variable and call Finish on it afterwards.
AuditEvents EventsFor(CheckPrinter& printer) {
    AuditEvents events;
    events.finding = [&printer](const AuditFinding& finding) { printer.Finding(finding); };
    events.portFailed = [&printer](const AuditPortFailure& failed) { printer.PortFailed(failed); };
    return events;
}

int CheckWithProfile(const std::string& profilePath, const std::vector<AuditPort>& ports,
                     const std::vector<int>& stations, const std::string& stationsText, bool json,
                     CliIo& io) {
    DeviceProfile profile;
    // An unusable profile ends the check here, before the audit is started on the ports.
    if (const int loaded = LoadProfile(profilePath, profile, io); loaded != kExitDone) {
        return loaded;
    }
    CheckPrinter printer(ports, {"profile", profilePath}, json, io);
    AuditWithProfile(ports, stations, profile, EventsFor(printer));
    return printer.Finish(stationsText);
}

int CheckWithReport(const std::string& reportPath, const LinkSettings& link, bool json, CliIo& io) {
    ProvisionedSite site;
    if (std::string problem; !ReadProvisionedSite(reportPath, site, problem)) {
        io.err << "quillon-cli: " << problem << '\n';
        return kExitFileError;
    }
    // Notes are passed on but do not stop the check; a report that yields no bridge does.
    for (const std::string& note : site.notes) {
        io.err << "quillon-cli: " << Shown(reportPath) << ": " << note << '\n';
    }
    if (site.bridges.empty()) {
        io.err << "quillon-cli: " << Shown(reportPath) << " lists no bridge as done\n";
        return kExitFileError;
    }
    // The ports as the report names them, each once.
    std::vector<AuditPort> ports;
    std::vector<ExpectedBridge> bridges;
    for (const ProvisionedBridge& bridge : site.bridges) {
        // A start value that ParsePortArgument replaces, together with the name.
        DevicePort port(0);
        std::string name;
        if (!ParsePortArgument(bridge.port, port, name)) {
            // Here bridge.line is the place in the report file, while settingsAfter.line further
            // down is the bridge's line setting.
            io.err << "quillon-cli: " << Shown(reportPath) << ": line " << bridge.line << ": "
                   << NoPortMessage(bridge.port) << '\n';
            return kExitFileError;
        }
        // Compares the names given back by ParsePortArgument. Bridges on ports A, B and A give the
        // list A, B and the indexes 0, 1 and 0.
        auto known = std::ranges::find(ports, name, &AuditPort::name);
        if (known == ports.end()) {
            // The link settings must be in place before the port is copied into the list. The 0
            // and 1 beside it are just start values, as each bridge brings its own line and
            // station.
            port.link = link;
            ports.push_back({{port, 0, 1}, name});
            // push_back can move the list's storage and leave the old iterator invalid, so it is
            // taken anew. Bridges store an index for the same reason.
            known = ports.end() - 1;
        }
        const auto index = static_cast<std::size_t>(known - ports.begin());
        bridges.push_back({index, bridge.serialNumber, bridge.settingsAfter.line,
                           bridge.settingsAfter.station, bridge.settingsAfter});
    }
    CheckPrinter printer(ports, {"report", reportPath}, json, io);
    AuditExpected(ports, bridges, EventsFor(printer));
    // The empty text tells Finish that no stations were searched, which leaves out the list of
    // ports without bridges.
    return printer.Finish("");
}

class Check final : public Command {
  public:
    const char* Name() const override { return "check"; }
    const char* Summary() const override {
        return "Compare every bridge on the ports with a profile, or a site with its "
               "provisioning report; writes nothing";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 every bridge holds what it should, 1 a port not opened, 2 a bridge "
               "not read, missing, or no bridge on a port, 5 the report cannot be read, 6 the "
               "profile cannot be read, 7 a bridge holds other values (or answers elsewhere), "
               "64 usage.";
    }
    void Declare(CommandOptions& options) override {
        options.OptionalArguments("PROFILE PORT", arguments,
                                  "a profile file, then the ports (" + std::string(kPortHelp) +
                                      "), all read at once; none with --report");
        options.Text("--report", reportPath,
                     "a provisioning report: compare every bridge it lists as done with what it "
                     "was given, where it was left");
        options.Text("-a,--stations", stations,
                     "stations to look at on each port, such as 1-247 or 1-10,20 (or as mbpoll's "
                     "-a, 1:10,20)");
        line.Declare(options, "line settings the bridges answer on, 0 to 8");
        link.Declare(options);
        options.Flag("--json", json, "print each bridge, then a summary, as JSON lines");
    }
    int Run(CliIo& io) override {
        // Resolved first because both ways of checking use the link settings; these options may
        // therefore be combined with --report.
        const std::optional<LinkSettings> settings = link.Resolve(io);
        if (!settings) {
            return kExitUsage;
        }
        if (reportPath) {
            // The report already fixes these choices, so giving one as well is refused rather than
            // silently ignored.
            if (!arguments.empty() || stations || line.line || line.named.Given()) {
                io.err << "quillon-cli: --report takes the bridges, their ports and stations "
                          "from the report; give either PROFILE PORT... or --report alone\n";
                return kExitUsage;
            }
            return CheckWithReport(*reportPath, *settings, json, io);
        }
        // The first argument is the profile and the rest are ports, so two is the least that makes
        // sense.
        if (arguments.size() < 2) {
            io.err << "quillon-cli: check needs a profile and at least one port (or --report "
                      "REPORT)\n";
            return kExitUsage;
        }
        const std::optional<int> index = line.Resolve(io);
        if (!index) {
            return kExitUsage;
        }
        std::vector<int> stationList;
        // The text is kept beside the parsed list because the summary repeats it. The default
        // stops at 247, though numbers up to 255 are accepted when given.
        const std::string stationsText = stations.value_or("1-247");
        if (!ParseStations(stationsText, stationList)) {
            io.err << "quillon-cli: --stations takes 1 to 255, as 5, 1-247 or 1-10,20\n";
            return kExitUsage;
        }
        std::vector<AuditPort> ports;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            // The line index applies to each port; the 1 is a start value, since the stations to
            // look at are passed as a separate list.
            AuditPort port{{DevicePort(0), *index, 1}, ""};
            if (!ParsePortArgument(arguments[i], port.at.port, port.name)) {
                io.err << "quillon-cli: " << NoPortMessage(arguments[i]) << '\n';
                return kExitUsage;
            }
            port.at.port.link = *settings;
            // Finish finds failed ports by name, so names must be unique. A repeated port is
            // refused here, whereas the report way merges it.
            if (std::ranges::find(ports, port.name, &AuditPort::name) != ports.end()) {
                io.err << "quillon-cli: " << port.name << " is given twice\n";
                return kExitUsage;
            }
            ports.push_back(port);
        }
        // The stations text is never empty here, so Finish can name the ports where nothing
        // answered. Its line part is worded from the first port and used for the others too.
        return CheckWithProfile(arguments.front(), ports, stationList,
                                stationsText + " " + AtLineText(ports.front().at.port, *index),
                                json, io);
    }

  private:
    // The profile path first, then the ports; empty when --report is used.
    std::vector<std::string> arguments;
    std::optional<std::string> reportPath;
    std::optional<std::string> stations;
    LineChoice line;
    LinkOptions link;
    bool json = false;
};

}  // namespace

std::unique_ptr<Command> CheckCommand() {
    return std::make_unique<Check>();
}
