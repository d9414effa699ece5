/*
 * Searches one or more ports for devices by trying line settings and stations, and reports each
 * find as text or as a JSON line. Scan::Run turns the options into targets and a ScanPlan,
 * refusing bad input before the scan starts, and hands them to a ScanRun. That object starts the
 * core's scan and receives its callbacks, which print results and keep the counts and flags that
 * Summary later turns into the exit code. The targets, the ports given to the scan and the probe
 * counts share one order, so a port index from a callback fits them all.
 */
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "device/device_rules.h"
#include "device/device_scan.h"
#include "device/serial_line.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"
#include "tools/cli/station_lists.h"

namespace {

// One scan as the command line shows it: what it is about to try, its progress redrawn in
// place on a terminal, each device found as a line (or a JSON line), each port that failed, and
// the summary with the exit code. The core's scan calls back into these parts.
class ScanRun {
  public:
    // The targets are held by reference and must outlive this object. The probe counts start at
    // zero, with one pair for each target, so a port that fails before its first probe still has
    // an entry.
    ScanRun(const std::vector<CliTarget>& targets, bool first, bool json, CliIo& io)
        : targets(targets),
          first(first),
          json(json),
          io(io),
          progressInPlace(!io.quiet && isatty(STDERR_FILENO) != 0),  // --quiet: no progress
          probes(targets.size(), {0, 0}) {}

    int Run(const ScanPlan& plan) {
        std::vector<DevicePort> ports;
        for (const CliTarget& target : targets) {
            // Pushed in the order of the targets, which is what lets the callbacks use a port
            // index on targets and probes.
            ports.push_back(target.port);
            Announce(target, ScanOrderFor(plan, target.port).size());
        }
        ScanCallbacks callbacks;
        // The callbacks capture this object, and it stays valid because the scan has finished by
        // the time Run returns.
        callbacks.progress = [this](const ScanStep& step) { Progress(step); };
        callbacks.found = [this](const FoundDevice& device) { Found(device); };
        callbacks.everyStation = [this](const FoundDevice& device, int alsoStation) {
            EveryStation(device, alsoStation);
        };
        callbacks.portFailed = [this](std::size_t portIndex, const std::string&,
                                      const OpenFailure& failure) {
            PortFailed(portIndex, failure);
        };
        callbacks.portLost = [this](std::size_t portIndex, const std::string&, int done) {
            PortLost(portIndex, done);
        };
        scan.Run(ports, plan, callbacks);
        EndProgressLine();
        return Summary();
    }

  private:
    void Announce(const CliTarget& target, std::size_t probeCount) {
        if (io.quiet) {
            return;
        }
        if (const std::string keeper = LineSettingsKeeper(target.port); !keeper.empty()) {
            io.err << target.portName << ": " << keeper
                   << " keeps its own line settings, so only stations are tried there\n";
        }
        // On a terminal the line redrawn by Progress shows the total, so this line is for output
        // sent to a file or pipe.
        if (!progressInPlace) {
            io.err << "scanning " << target.portName << ": " << probeCount << " probes\n";
        }
    }

    // A reader that has gone (`| head -1`) ends the scan at once: nobody would see what it finds.
    void StopWhenOutputGone() {
        // The flag makes the cancel happen once and tells Summary why the scan ended. Progress
        // asks too, so a scan that finds nothing also notices that its reader has left.
        if (!outputGone && io.OutputGone()) {
            outputGone = true;
            scan.Cancel();
        }
    }

    void Progress(const ScanStep& step) {
        StopWhenOutputGone();
        // Stored before the early return, because PortFailed and PortLost need the counts even
        // when no progress is drawn.
        probes[step.portIndex] = {step.done, step.total};
        if (!progressInPlace) {
            return;
        }
        // The return to the line's start overwrites the previous text, and the trailing blanks
        // cover what a longer one leaves: station 1 after station 247 is two characters shorter.
        // The count done excludes the current probe, so 0 of 247 is shown as 1 of 247.
        io.Progress() << "\rscanning " << Shown(step.port) << " "
                      << AtLineText(targets[step.portIndex].port, step.portConfig) << ": station "
                      << step.station << " (" << step.done + 1 << " of " << step.total << ")   "
                      << std::flush;
        progressShown = true;
    }

    // Called before other output so that it starts on a fresh line; the flag keeps a second call
    // from adding a blank one.
    void EndProgressLine() {
        if (progressShown) {
            io.err << '\n';
            progressShown = false;
        }
    }

    void Found(const FoundDevice& device) {
        ++found;
        EndProgressLine();
        // The cancel does not leave this function, so the device that ended the scan is still
        // printed below.
        if (first) {
            scan.Cancel();
        }
        const CliTarget& target = targets[device.portIndex];
        // Where the port keeps its own line settings the scan does not know them.
        const bool lineKnown = LineSettingsKeeper(target.port).empty();
        if (json) {
            nlohmann::json line = {
                {"format", kScanFormat},
                {"version", kScanVersion},
                {"port", target.portName},
                {"line", lineKnown ? ValueJson(texts, DeviceValue::Line, device.portConfig)
                                   : nlohmann::json()},
                {"station", device.station},
            };
            // An exception reply still proves that a device is there, so it counts as found; it
            // just has no serial number to show.
            if (device.exceptionCode == 0) {
                line["serialNumber"] = JsonText(device.serialNumber);
            } else {
                line["exception"] = device.exceptionCode;
            }
            PrintJson(io, line, -1);
            StopWhenOutputGone();
            return;
        }
        io.out << "found on " << target.portName << ": station " << device.station << " "
               << AtLineText(target.port, device.portConfig);
        if (lineKnown) {
            io.out << " (--line " << device.portConfig << ")";
        }
        if (device.exceptionCode == 0) {
            io.out << ", serial number " << Shown(device.serialNumber);
        } else {
            io.out << ", answered with exception " << device.exceptionCode;
        }
        // Flushing sends each device out as it is found, which matters on a pipe, where it could
        // otherwise sit in the buffer until the scan ends.
        io.out << std::endl;
        StopWhenOutputGone();
        // Said once, after the first find, and on the error stream so that standard output holds
        // only results.
        if (!first && found == 1 && !io.quiet) {
            io.err << "(the scan goes on through every probe, for any other device; --first "
                      "stops at the first)\n";
        }
    }

    // Leaves the count of finds alone, since this is a second station of a device that Found has
    // already counted.
    void EveryStation(const FoundDevice& device, int alsoStation) {
        EndProgressLine();
        const std::string& port = targets[device.portIndex].portName;
        if (json) {
            PrintJson(io,
                      {{"format", kScanFormat},
                       {"version", kScanVersion},
                       {"port", port},
                       {"station", device.station},
                       {"everyStation", true},
                       {"alsoStation", alsoStation}},
                      -1);
        } else {
            io.out << "  station " << alsoStation << " on " << port
                   << " answers with the same serial number: the device answers every station (a "
                      "gateway that ignores unit ids), so it is listed once and the other "
                      "stations were not tried"
                   << std::endl;
        }
        StopWhenOutputGone();
    }

    void PortFailed(std::size_t portIndex, const OpenFailure& failure) {
        failedPorts.push_back(targets[portIndex].portName);
        EndProgressLine();
        io.err << "quillon-cli: " << DescribeOpenFailure(targets[portIndex], failure);
        // A port that never opened has done at 0 and gets no count. One that failed after 40 of
        // 247 probes is reported with 207 not made.
        if (const auto [done, total] = probes[portIndex]; done > 0) {
            io.err << "; " << total - done << " of " << total << " probes on it were not made";
        }
        io.err << '\n';
    }

    void PortLost(std::size_t portIndex, int done) {
        failedPorts.push_back(targets[portIndex].portName);
        EndProgressLine();
        // The total comes from the last Progress call for this port, while the number done is
        // handed in: 120 of 247 leaves 127 not made.
        const int total = probes[portIndex].second;
        io.err << "quillon-cli: " << targets[portIndex].portName << " went away after " << done
               << " of " << total
               << " probes (an adapter unplugged, or the server ended the connection); the other "
               << total - done << " were not made\n";
    }

    // The JSON summary, what nobody answered, and the exit code.
    int Summary() {
        // Checked first, because a summary would have no reader and the cut-off scan says nothing
        // about whether a device exists.
        if (outputGone) {
            io.err << "quillon-cli: the output's reader has gone, so the scan stopped\n";
            return kExitFileError;
        }
        std::string names;
        nlohmann::json scanned = nlohmann::json::array();  // a list of names, as everywhere
        for (const CliTarget& target : targets) {
            names += (names.empty() ? "" : ", ") + target.portName;
            scanned.push_back(target.portName);
        }
        if (json) {
            PrintJson(io,
                      {{"format", kScanFormat},
                       {"version", kScanVersion},
                       {"summary",
                        {{"ports", scanned}, {"found", found}, {"portsNotOpened", failedPorts}}}},
                      -1);
        }
        // A failed port outranks a find: with a device on one port and another that did not open,
        // the exit code still reports the port, as part of the search was not done.
        if (!failedPorts.empty()) {
            return kExitPortNotOpened;
        }
        if (found == 0) {
            io.err << "quillon-cli: no device answered on " << names
                   << "; check the wiring (A/B) and that the device is powered\n";
            return kExitNoAnswer;
        }
        return kExitDone;
    }

    const std::vector<CliTarget>& targets;
    const bool first;
    const bool json;
    CliIo& io;
    const bool progressInPlace;
    // Never filled by the scan; it is only the snapshot that ValueJson takes when it words the
    // line settings.
    const DeviceSnapshot texts;
    DeviceScan scan;
    int found = 0;
    bool progressShown = false;
    bool outputGone = false;
    // Holds ports that did not open and ports lost midway alike, and both lead to the same exit
    // code.
    std::vector<std::string> failedPorts;
    // Probes made and to make on each port, for a port that ends early.
    std::vector<std::pair<int, int>> probes;
};

class Scan final : public Command {
  public:
    const char* Name() const override { return "scan"; }
    const char* Summary() const override {
        return "Find devices by trying line settings and stations";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 a device found, 1 a port did not open, 2 nothing answered, 5 the "
               "output not written (nobody reads it: the scan stops), 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        options.Arguments("PORT", ports,
                          std::string(kPortHelp) + "; several ports are scanned at once");
        options.Text("--lines", lines, "line settings to try: all, or a list such as 0,1,5");
        options.Text("-a,--stations", stations,
                     "stations to try, such as 1-247 or 1-10,20 (or as mbpoll's -a, 1:10,20)");
        options.Number("--line", preferredLine, 0, kPortConfigCount - 1,
                       "line settings last used, tried first");
        options.Flag("--first", first, "stop at the first device found");
        options.Number("--station", preferredStation, kFirstStation, kLastStation,
                       "station last used, tried first on every line settings");
        options.Flag("--json", json, "print each device found, then a summary, as JSON lines");
        link.Declare(options);
    }
    int Run(CliIo& io) override {
        const std::optional<LinkSettings> settings = link.Resolve(io);
        if (!settings) {
            return kExitUsage;
        }
        std::vector<CliTarget> targets;
        for (const std::string& text : ports) {
            CliTarget target{{DevicePort(0), 0, 1}, ""};
            if (!ParsePortArgument(text, target.port, target.portName)) {
                io.err << "quillon-cli: " << NoPortMessage(text) << '\n';
                return kExitUsage;
            }
            // Set after the parse, which writes target.port, so that the link settings given once
            // apply to every port.
            target.port.link = *settings;
            targets.push_back(target);
        }
        ScanPlan plan;
        if (!ParseLines(lines, plan.lines)) {
            io.err << "quillon-cli: --lines takes 'all' or indexes 0 to 8 such as 0,1,5\n";
            return kExitUsage;
        }
        if (!ParseStations(stations, plan.stations)) {
            io.err << "quillon-cli: --stations takes 1 to 255, as 5, 1-247 or 1-10,20 (1:10,20)\n";
            return kExitUsage;
        }
        // No preference needs a value outside the valid range. Index 0 is a real line setting, so
        // -1 is used there, while stations start at 1 and leave 0 free.
        plan.preferredLine = preferredLine.value_or(-1);
        plan.preferredStation = preferredStation.value_or(0);
        return ScanRun(targets, first, json, io).Run(plan);
    }

  private:
    std::vector<std::string> ports;
    // The defaults are text in the form a user would type, so they pass through the same parsers
    // as given values.
    std::string lines = "all";
    std::string stations = "1-247";
    std::optional<int> preferredLine;
    std::optional<int> preferredStation;
    bool first = false;
    bool json = false;
    LinkOptions link;
};

}  // namespace

std::unique_ptr<Command> ScanCommand() {
    return std::make_unique<Scan>();
}
