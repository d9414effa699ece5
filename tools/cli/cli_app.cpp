#include "tools/cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/user_folder.h"
#include "device/device_rules.h"
#include "device/port_map.h"
#include "device/serial_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/exchange_watch.h"
#include "tools/cli/line_options.h"

namespace {

// What PORT may be, in every command's help.
const char* const kPortHelp =
    "COMn, a port number n, a device path, tcp://HOST:PORT, rfc2217://HOST:PORT or "
    "modbus-tcp://HOST[:PORT]";

// A whole number from `lowest` to `highest`, decimal and nothing else, checked before CLI11
// converts it, so that every option says it the same way: "--new-station: must be a whole number
// from 1 to 255".
CLI::Validator Within(double lowest, double highest) {
    const std::string range = WholeNumber(lowest) + " to " + WholeNumber(highest);
    return CLI::Validator(
        [=](const std::string& text) -> std::string {
            unsigned long long number = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), number);
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                static_cast<double>(number) < lowest || static_cast<double>(number) > highest) {
                return "must be a whole number from " + range;
            }
            return "";
        },
        range);
}

// "all" or a comma-separated list of line settings indexes.
bool ParseLines(const std::string& text, std::vector<int>& lines) {
    lines.clear();
    if (text == "all") {
        for (int line = 0; line < kPortConfigCount; ++line) {
            lines.push_back(line);
        }
        return true;
    }
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.size() != 1 || item[0] < '0' || item[0] > '8') {
            return false;
        }
        lines.push_back(item[0] - '0');
    }
    return !lines.empty();
}

// Stations as "5", "1-247" or "1-10,20".
bool ParseStations(const std::string& text, std::vector<int>& stations) {
    stations.clear();
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        int first = 0;
        int last = 0;
        char dash = 0;
        std::istringstream range(item);
        range >> first;
        if (!range) {
            return false;
        }
        last = first;
        if (range >> dash) {
            if (dash != '-' || !(range >> last)) {
                return false;
            }
        }
        if (!range.eof() || first < kFirstStation || last > kLastStation || first > last) {
            return false;
        }
        for (int station = first; station <= last; ++station) {
            stations.push_back(station);
        }
    }
    return !stations.empty();
}

std::optional<int> ParseMode(const std::string& text) {
    if (text == "slave") {
        return 0;
    }
    if (text == "master") {
        return 1;
    }
    return std::nullopt;
}

// Adds PORT, the line settings (as an index or as baud rate, parity and stop bits) and the
// station; returns the --line option, to tell whether it was given.
CLI::Option* AddConnectionOptions(CLI::App* command, std::string& port, CliTarget& target,
                                  LineOptions& lineOptions) {
    command->add_option("PORT", port, kPortHelp)->required();
    CLI::Option* line =
        command->add_option("--line", target.line, "line settings the device answers on, 0 to 8")
            ->check(Within(0, kPortConfigCount - 1));
    AddLineOptions(command, lineOptions);
    command->add_option("-a,--station", target.station, "station the device answers on, 1 to 255")
        ->check(Within(kFirstStation, kLastStation));
    return line;
}

// -y/--yes and --no-backup, on every command that writes.
void AddWriteConsent(CLI::App* command, WriteConsent& consent, const char* yesHelp) {
    command->add_flag("-y,--yes", consent.yes, yesHelp);
    command->add_flag("--no-backup", consent.withoutBackup,
                      "write even when no backup of the device can be kept (such a write cannot "
                      "be undone)");
}

// An empty value names nothing, so it is refused rather than dropped (CLI11 would drop it and
// the command would go on as if the option had not been given): "--new-station ''", "-o=".
bool RefuseEmptyValues(const CLI::App& command, int argc, const char* const* argv, CliIo& io) {
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool joined = argument.size() > 2 && argument.rfind("--", 0) == 0 &&
                            argument.back() == '=' && argument.find('=') == argument.size() - 1;
        if (!argument.empty() && !joined) {
            continue;
        }
        const std::string name = joined ? argument.substr(0, argument.size() - 1) : argv[i - 1];
        const CLI::Option* option =
            name.rfind("-", 0) == 0 ? command.get_option_no_throw(name) : nullptr;
        if (option != nullptr && (joined || option->get_type_size() > 0)) {
            io.err << "quillon-cli: " << Shown(name) << " needs a value, not an empty one\n";
        } else {
            io.err << "quillon-cli: an empty argument names nothing (argument " << i - 1 << " of "
                   << Shown(argv[1]) << ")\n";
        }
        return false;
    }
    return true;
}

bool ParsePorts(const std::vector<std::string>& texts, std::vector<CliTarget>& targets, CliIo& io) {
    for (const std::string& text : texts) {
        CliTarget target{{DevicePort(0), 0, 1}, ""};
        if (!ParsePortArgument(text, target.port, target.portName)) {
            io.err << "quillon-cli: " << NoPortMessage(text) << '\n';
            return false;
        }
        targets.push_back(target);
    }
    return true;
}

int Scan(const std::vector<std::string>& portTexts, const std::string& lines,
         const std::string& stations, ScanPlan plan, bool first, bool json, CliIo& io) {
    std::vector<CliTarget> targets;
    if (!ParsePorts(portTexts, targets, io)) {
        return kExitUsage;
    }
    if (!ParseLines(lines, plan.lines)) {
        io.err << "quillon-cli: --lines takes 'all' or indexes 0 to 8 such as 0,1,5\n";
        return kExitUsage;
    }
    if (!ParseStations(stations, plan.stations)) {
        io.err << "quillon-cli: --stations takes 1 to 255, as 5, 1-247 or 1-10,20\n";
        return kExitUsage;
    }
    return RunScan(targets, plan, first, json, io);
}

const char* kDescription =
    "quillon-cli: reads, configures and finds Quillon RS-485 to LoRa bridges.\n\n"
    "PORT is COMn, a number n, a device path such as /dev/ttyUSB0, or a serial device\n"
    "server's port: tcp://HOST:PORT (raw) or rfc2217://HOST:PORT, or a Modbus TCP gateway:\n"
    "modbus-tcp://HOST[:PORT]. Line settings, as\n"
    "--line N or as --baud/--parity/--stop-bits (-b 19200 -P even -s 1):\n"
    "  0 9600,8,N,1  1 19200,8,N,1  2 38400,8,N,1  3 57600,8,N,1  4 115200,8,N,1\n"
    "  5 9600,8,E,1  6 19200,8,E,1  7 9600,8,N,2   8 19200,8,N,2\n"
    "--trace on any command prints every exchange, decoded, on standard error; --quiet\n"
    "prints results and errors only. Questions go to standard error.\n"
    "Exit codes: 0 done, 1 port not opened, 2 no valid answer, 3 values out of range,\n"
    "4 values refused or confirmation declined, 5 a file or the output not written (after\n"
    "a write that was done, the write stands) or a report that cannot be used, 6 a profile\n"
    "or backup that cannot be read or used (or none kept at that time, or none can be kept\n"
    "before a write), 64 usage, 128+n stopped by signal n after the write under way; each\n"
    "command's --help lists its own.";

// What each command's exit status means, for its --help. Every command exits 5 when its output
// cannot be written.
const std::pair<const char*, const char*> kExitCodes[] = {
    {"read",
     "Exit codes: 0 read, 1 port not opened, 2 no valid answer, 3 values out of range, 5 the "
     "output not written, 64 usage."},
    {"write-rs485",
     "Exit codes: 0 written and read back (or nothing to change), 1 port not "
     "opened, 2 no valid answer or not where it should be after the write, 4 "
     "values refused or not confirmed, 5 the output not written (the write stands), 6 no "
     "backup can be kept (--no-backup), 64 usage, 128+n stopped by signal n after the write."},
    {"write-lora",
     "Exit codes: 0 written and read back (or nothing to change), 1 port not "
     "opened, 2 no valid answer or other values after the write, 4 values refused "
     "or not confirmed, 5 the output not written (the write stands), 6 no backup can be kept "
     "(--no-backup), 64 usage, 128+n stopped by signal n after the write."},
    {"scan",
     "Exit codes: 0 a device found, 1 a port did not open, 2 nothing answered, 5 the output "
     "not written (nobody reads it: the scan stops), 64 usage."},
    {"ports",
     "Exit codes: 0 listed (no port is said on standard error), 5 the output not written."},
    {"export",
     "Exit codes: 0 written, 1 port not opened, 2 no valid answer, 3 the device holds "
     "values no profile can carry, 5 the file not written, 64 usage."},
    {"apply",
     "Exit codes: 0 applied and checked (or nothing to change, or a dry run), 1 port not "
     "opened, 2 no valid answer or other values after the write, 4 refused for this "
     "device or not confirmed, 5 the output not written (the write stands), 6 the profile "
     "cannot be read or used, or no backup can be kept (--no-backup), 64 usage, 128+n "
     "stopped by signal n after the write."},
    {"provision",
     "Exit codes: 0 every bridge done, 2 a bridge failed, a report line was not "
     "written, or (--once) a port saw no bridge, 4 not confirmed, 5 the report "
     "cannot be used (nothing written) or the output not written, 6 the profile cannot be "
     "read or used, or no backup can be kept (--no-backup), 64 "
     "usage, 128+n stopped by signal n after the bridges under way."},
    {"report",
     "Exit codes: 0 the report was written, whatever it found (a port that does not "
     "open or a silent device is what it reports), 5 the file not written, 64 usage."},
    {"history",
     "Exit codes: 0 listed (or nothing kept yet), 1 port not opened, 2 no valid answer, "
     "5 the output not written, 6 the history is not shown (its folder is not trusted), 64 "
     "usage (a name that is neither a port nor a serial number, or digits naming both)."},
    {"restore",
     "Exit codes: 0 restored and checked (or nothing to change, or a dry run), 1 port not "
     "opened, 2 no valid answer or other values after the write, 4 refused for this device, "
     "another bridge than --serial names, or not confirmed, 5 the output not written (the "
     "write stands), 6 no backup kept at that time (the nearest listed), the history not used, "
     "or no backup can be kept (--no-backup), 64 usage (such as an --at that is no time or "
     "names several backups), 128+n stopped by signal n after the write."},
};

// "FROM-TO" within 1 to 255.
bool ParseStationRange(const std::string& text, std::pair<int, int>& range) {
    std::vector<int> stations;
    if (text.find('-') == std::string::npos || text.find(',') != std::string::npos ||
        !ParseStations(text, stations)) {
        return false;
    }
    range = {stations.front(), stations.back()};
    return true;
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliIo& io) {
    CLI::App app{kDescription, "quillon-cli"};
    app.require_subcommand(1);
    std::string port;
    CliTarget target{{DevicePort(0), 0, 1}, ""};
    LineOptions lineOptions;
    std::vector<CLI::Option*> lineGiven;

    CLI::App* read = app.add_subcommand("read", "Read the device once and print its values");
    lineGiven.push_back(AddConnectionOptions(read, port, target, lineOptions));
    bool json = false;
    read->add_flag("--json", json, "print every value as JSON");

    CLI::App* rs485 = app.add_subcommand("write-rs485", "Write new RS-485 parameters");
    lineGiven.push_back(AddConnectionOptions(rs485, port, target, lineOptions));
    Rs485Change rs485Change;
    std::string mode;
    std::string silentTime;
    rs485->add_option("--new-station", rs485Change.newStation, "new station, 1 to 255")
        ->check(Within(kFirstStation, kLastStation));
    rs485->add_option("--new-line", rs485Change.newLine, "new line settings, 0 to 8")
        ->check(Within(0, kPortConfigCount - 1));
    rs485->add_option("--mode", mode, "operating mode")->check(CLI::IsMember({"slave", "master"}));
    rs485
        ->add_option(
            "--silent-time", silentTime,
            std::string("answer in silent time (software ") + SilentTimeFirmwareText() + " on)")
        ->check(CLI::IsMember({"no", "yes"}));
    AddWriteConsent(rs485, rs485Change.consent, "write without asking");

    CLI::App* lora = app.add_subcommand("write-lora", "Write new LoRa parameters");
    lineGiven.push_back(AddConnectionOptions(lora, port, target, lineOptions));
    LoRaChange loraChange;
    const std::string rates = ", 0 to " + std::to_string(static_cast<int>(kMaxDataRateCode));
    const std::string frequencies = ", 0 to " + std::to_string(static_cast<int>(kMaxFrequencyCode));
    const CLI::Validator rateRange = Within(0, kMaxDataRateCode);
    const CLI::Validator frequencyRange = Within(0, kMaxFrequencyCode);
    lora->add_option("--uplink-mode", loraChange.uplinkMode, "uplink data rate code" + rates)
        ->check(rateRange);
    lora->add_option("--downlink-mode", loraChange.downlinkMode, "downlink data rate code" + rates)
        ->check(rateRange);
    lora->add_option("--uplink-freq", loraChange.uplinkFrequency,
                     "uplink frequency code" + frequencies)
        ->check(frequencyRange);
    lora->add_option("--downlink-freq", loraChange.downlinkFrequency,
                     "downlink frequency code" + frequencies)
        ->check(frequencyRange);
    lora->add_option("--gateway-id", loraChange.gatewayId, "gateway id, 0 to 4294967295")
        ->check(Within(0, kMaxRegisterPair));
    AddWriteConsent(lora, loraChange.consent, "write without asking");

    CLI::App* scan =
        app.add_subcommand("scan", "Find devices by trying line settings and stations");
    std::vector<std::string> scanPorts;
    scan->add_option("PORT", scanPorts,
                     std::string(kPortHelp) + "; several ports are scanned at once")
        ->required();
    std::string lines = "all";
    std::string stations = "1-247";
    ScanPlan plan;
    scan->add_option("--lines", lines, "line settings to try: all, or a list such as 0,1,5");
    scan->add_option("--stations", stations, "stations to try, such as 1-247 or 1-10,20");
    scan->add_option("--line", plan.preferredLine, "line settings last used, tried first")
        ->check(Within(0, kPortConfigCount - 1));
    bool first = false;
    scan->add_flag("--first", first, "stop at the first device found");
    scan->add_option("--station", plan.preferredStation,
                     "station last used, tried first on every line settings")
        ->check(Within(kFirstStation, kLastStation));

    CLI::App* ports = app.add_subcommand("ports", "List the serial ports COMn that have a device");
    ports->add_flag("--json", json, "print the list as JSON");
    scan->add_flag("--json", json, "print each device found, then a summary, as JSON lines");

    CLI::App* exportCommand =
        app.add_subcommand("export", "Write the device's settings as a profile (JSON)");
    lineGiven.push_back(AddConnectionOptions(exportCommand, port, target, lineOptions));
    std::string output;
    exportCommand->add_option("-o,--output", output, "profile file; standard output without");

    CLI::App* apply =
        app.add_subcommand("apply", "Give the device the settings of a profile, then check them");
    lineGiven.push_back(AddConnectionOptions(apply, port, target, lineOptions));
    ApplyOptions applyOptions;
    apply->add_option("PROFILE", applyOptions.profilePath, "profile file")->required();
    apply->add_option("--new-station", applyOptions.newStation, "new station, 1 to 255")
        ->check(Within(kFirstStation, kLastStation));
    apply->add_option("--new-line", applyOptions.newLine, "new line settings, 0 to 8")
        ->check(Within(0, kPortConfigCount - 1));
    apply->add_flag("--dry-run", applyOptions.dryRun, "show what would change, write nothing");
    apply->add_flag("--json", applyOptions.json, "with --dry-run: print the plan as JSON");
    AddWriteConsent(apply, applyOptions.consent, "write without asking");

    CLI::App* provision = app.add_subcommand(
        "provision", "Apply a profile to one bridge after another, on several ports at once");
    ProvisionOptions provisionOptions;
    std::string assign;
    provision->add_option("PROFILE", provisionOptions.profilePath, "profile file")->required();
    provision->add_option("--port", provisionOptions.ports, "a port to work on; repeat for more")
        ->required();
    lineGiven.push_back(
        provision
            ->add_option("--line", provisionOptions.line, "line settings the bridges answer on")
            ->check(Within(0, kPortConfigCount - 1)));
    AddLineOptions(provision, lineOptions);
    provision->add_option("-a,--station", provisionOptions.station, "station the bridges answer on")
        ->check(Within(kFirstStation, kLastStation));
    provision->add_option("--assign-stations", assign,
                          "give each bridge the next free station of FROM-TO");
    provision->add_option("--report", provisionOptions.reportPath,
                          "append one JSON line per bridge to this file");
    provision->add_flag("--once", provisionOptions.once, "one bridge per port, then end");
    provision->add_flag("--again", provisionOptions.again,
                        "provision bridges the report already lists");
    AddWriteConsent(provision, provisionOptions.consent, "start without asking");

    CLI::App* report = app.add_subcommand(
        "report", "Write a support report on a port and the device on it, whatever works");
    lineGiven.push_back(AddConnectionOptions(report, port, target, lineOptions));
    report->add_option("-o,--output", output, "report file; standard output without");

    CLI::App* history = app.add_subcommand(
        "history", "List the configurations a device held before each write, newest first");
    lineGiven.push_back(AddConnectionOptions(history, port, target, lineOptions));
    history->get_option("PORT")->description(
        std::string(kPortHelp) +
        " (the device on it), or a serial number (digits alone for one without a letter)");
    history->add_flag("--json", json, "print the list as JSON");

    CLI::App* restore = app.add_subcommand(
        "restore", "Give the device back a configuration it held before a write");
    lineGiven.push_back(AddConnectionOptions(restore, port, target, lineOptions));
    RestoreOptions restoreOptions;
    bool previous = false;
    CLI::Option* previousOption = restore->add_flag("--previous", previous,
                                                    "the configuration before the last write "
                                                    "(the default)");
    std::string at;
    CLI::Option* atOption =
        restore
            ->add_option("--at", at,
                         "the configuration kept at this time, as 'history' or a provisioning "
                         "report shows it (its start is enough, as 2026-12-15T08:00, when it "
                         "names one backup)")
            ->excludes(previousOption);
    restore->get_option("PORT")->description(
        std::string(kPortHelp) +
        ", or the serial number of a bridge with a history: sought where its newest write left "
        "it");
    restore->add_option("--serial", restoreOptions.serial,
                        "write only if the device on PORT is this bridge (digits alone name a "
                        "serial number without a letter)");
    restore->add_flag("--dry-run", restoreOptions.dryRun, "show what would change, write nothing");
    restore->add_flag("--json", restoreOptions.json, "with --dry-run: print the plan as JSON");
    AddWriteConsent(restore, restoreOptions.consent, "write without asking");

    for (const auto& [name, codes] : kExitCodes) {
        app.get_subcommand(name)->footer(codes);
    }
    bool trace = false;
    for (CLI::App* command : app.get_subcommands({})) {
        command->add_flag("--trace", trace, "print every exchange, decoded, on standard error");
        command->add_flag("-q,--quiet", io.quiet, "print results and errors only");
    }

    const ExchangeWatch watch;
    app.set_version_flag("--version", std::string("quillon-cli ") + QUILLON_VERSION);
    const auto commands = app.get_subcommands({});
    std::string commandNames;  // for a usage message
    for (const CLI::App* command : commands) {
        commandNames += (commandNames.empty() ? "" : ", ") + command->get_name();
    }
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(commands.begin(), commands.end(),
                     [&](const CLI::App* command) { return command->check_name(argv[1]); })) {
        io.err << "quillon-cli: no command '" << Shown(argv[1]) << "'; the commands are "
               << commandNames << " (--help for more)\n";
        return kExitUsage;
    }
    if (argc > 1 && argv[1][0] != '-' &&
        !RefuseEmptyValues(*app.get_subcommand(argv[1]), argc, argv, io)) {
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& version) {
        io.out << version.what() << '\n';
        return 0;
    } catch (const CLI::CallForHelp&) {
        io.out << app.help();
        return kExitDone;
    } catch (const CLI::ValidationError& error) {
        // A value outside its option's range: the option and the values it takes say it all.
        io.err << "quillon-cli: " << error.what() << '\n';
        return kExitUsage;
    } catch (const CLI::ParseError& error) {
        io.err << "quillon-cli: " << error.what() << "\n"
               << "usage: quillon-cli COMMAND ...; the commands are " << commandNames
               << " (--help for more)\n";
        return kExitUsage;
    }
    if (trace) {
        TraceExchangesTo(&io.err, io.streamLock);
    }
    if (const std::string problem = FolderTrustProblem(PortOverrideFolder()); !problem.empty()) {
        io.err << "quillon-cli: " << problem << "; its port map entries are not used\n";
    }
    bool lineWasGiven = false;
    for (const CLI::Option* option : lineGiven) {
        lineWasGiven = lineWasGiven || option->count() > 0;
    }
    if (std::string problem;
        !ResolveLineOptions(lineOptions, lineWasGiven, target.line, problem) ||
        !ResolveLineOptions(lineOptions, lineWasGiven, provisionOptions.line, problem)) {
        io.err << "quillon-cli: " << problem << '\n';
        return kExitUsage;
    }
    if (ports->parsed()) {
        return RunPorts(json, io);
    }
    if (provision->parsed()) {
        if (!assign.empty()) {
            std::pair<int, int> range;
            if (!ParseStationRange(assign, range)) {
                io.err << "quillon-cli: --assign-stations takes FROM-TO within 1 to 255, as 2-40\n";
                return kExitUsage;
            }
            provisionOptions.assignStations = range;
        }
        return RunProvision(provisionOptions, io);
    }
    if (scan->parsed()) {
        return Scan(scanPorts, lines, stations, plan, first, json, io);
    }
    if (history->parsed()) {
        return RunHistory(port, target, json, io);
    }
    if (restore->parsed()) {
        if (atOption->count() > 0) {
            restoreOptions.at = at;
        }
        return RunRestore(port, target, restoreOptions, io);
    }
    if (!ParsePortArgument(port, target.port, target.portName)) {
        io.err << "quillon-cli: " << NoPortMessage(port) << '\n';
        return kExitUsage;
    }
    if (read->parsed()) {
        return RunRead(target, json, io);
    }
    if (exportCommand->parsed()) {
        return RunExport(target, output, io);
    }
    if (apply->parsed()) {
        return RunApply(target, applyOptions, io);
    }
    if (report->parsed()) {
        return RunReport(target, output, io);
    }
    if (rs485->parsed()) {
        if (!mode.empty()) {
            rs485Change.mode = ParseMode(mode);
        }
        if (!silentTime.empty()) {
            rs485Change.silentTime = silentTime == "yes" ? 1 : 0;
        }
        return RunWriteRs485(target, rs485Change, io);
    }
    return RunWriteLoRa(target, loraChange, io);
}
