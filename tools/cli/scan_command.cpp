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

int RunScan(const std::vector<CliTarget>& targets, const ScanPlan& plan, bool first, bool json,
            CliIo& io) {
    // --quiet: the devices found and the errors, no progress.
    const bool progressInPlace = !io.quiet && isatty(STDERR_FILENO) != 0;
    std::vector<DevicePort> ports;
    for (const CliTarget& target : targets) {
        ports.push_back(target.port);
        const std::vector<ScanProbe> order = ScanOrderFor(plan, target.port);
        if (const std::string keeper = LineSettingsKeeper(target.port);
            !io.quiet && !keeper.empty()) {
            io.err << target.portName << ": " << keeper
                   << " keeps its own line settings, so only stations are tried there\n";
        }
        if (!progressInPlace && !io.quiet) {
            io.err << "scanning " << target.portName << ": " << order.size() << " probes\n";
        }
    }
    DeviceScan scan;
    int found = 0;
    bool portFailed = false;
    bool progressShown = false;
    ScanCallbacks callbacks;
    // Probes made and to make on each port, for a port that ends early.
    std::vector<std::pair<int, int>> probes(targets.size(), {0, 0});
    // A reader that has gone (`| head -1`) ends the scan at once: nobody would see what it finds.
    bool outputGone = false;
    const auto stopWhenOutputGone = [&] {
        if (!outputGone && io.OutputGone()) {
            outputGone = true;
            scan.Cancel();
        }
    };
    callbacks.progress = [&](const ScanStep& step) {
        stopWhenOutputGone();
        probes[step.portIndex] = {step.done, step.total};
        if (!progressInPlace) {
            return;
        }
        io.Progress() << "\rscanning " << Shown(step.port) << " "
                      << AtLineText(targets[step.portIndex].port, step.portConfig) << ": station "
                      << step.station << " (" << step.done + 1 << " of " << step.total << ")   "
                      << std::flush;
        progressShown = true;
    };
    const auto endProgressLine = [&] {
        if (progressShown) {
            io.err << '\n';
            progressShown = false;
        }
    };
    const DeviceSnapshot texts;
    callbacks.found = [&](const FoundDevice& device) {
        ++found;
        endProgressLine();
        if (first) {
            scan.Cancel();
        }
        const CliTarget& target = targets[device.portIndex];
        const std::string& port = target.portName;
        // Where the port keeps its own line settings the scan does not know them.
        const bool lineKnown = LineSettingsKeeper(target.port).empty();
        if (json) {
            nlohmann::json line = {
                {"format", kScanFormat},
                {"version", kScanVersion},
                {"port", port},
                {"line", lineKnown ? ValueJson(texts, DeviceValue::Line, device.portConfig)
                                   : nlohmann::json()},
                {"station", device.station},
            };
            if (device.exceptionCode == 0) {
                line["serialNumber"] = JsonText(device.serialNumber);
            } else {
                line["exception"] = device.exceptionCode;
            }
            PrintJson(io, line, -1);
            stopWhenOutputGone();
            return;
        }
        io.out << "found on " << port << ": station " << device.station << " "
               << AtLineText(target.port, device.portConfig);
        if (lineKnown) {
            io.out << " (--line " << device.portConfig << ")";
        }
        if (device.exceptionCode == 0) {
            io.out << ", serial number " << Shown(device.serialNumber);
        } else {
            io.out << ", answered with exception " << device.exceptionCode;
        }
        io.out << std::endl;
        stopWhenOutputGone();
        if (!first && found == 1 && !io.quiet) {
            io.err << "(the scan goes on through every probe, for any other device; --first "
                      "stops at the first)\n";
        }
    };
    callbacks.everyStation = [&](const FoundDevice& device, int alsoStation) {
        endProgressLine();
        const std::string& port = targets[device.portIndex].portName;
        if (json) {
            PrintJson(io,
                      nlohmann::json{{"format", kScanFormat},
                                     {"version", kScanVersion},
                                     {"port", port},
                                     {"station", device.station},
                                     {"everyStation", true},
                                     {"alsoStation", alsoStation}},
                      -1);
            stopWhenOutputGone();
            return;
        }
        io.out << "  station " << alsoStation << " on " << port
               << " answers with the same serial number: the device answers every station (a "
                  "gateway that ignores unit ids), so it is listed once and the other stations "
                  "were not tried"
               << std::endl;
        stopWhenOutputGone();
    };
    std::vector<std::string> failedPorts;
    callbacks.portFailed = [&](std::size_t portIndex, const std::string&,
                               const OpenFailure& failure) {
        portFailed = true;
        failedPorts.push_back(targets[portIndex].portName);
        endProgressLine();
        io.err << "quillon-cli: " << DescribeOpenFailure(targets[portIndex], failure);
        if (const auto [done, total] = probes[portIndex]; done > 0) {
            io.err << "; " << total - done << " of " << total << " probes on it were not made";
        }
        io.err << '\n';
    };
    callbacks.portLost = [&](std::size_t portIndex, const std::string&, int done) {
        portFailed = true;
        failedPorts.push_back(targets[portIndex].portName);
        endProgressLine();
        const int total = probes[portIndex].second;
        io.err << "quillon-cli: " << targets[portIndex].portName << " went away after " << done
               << " of " << total
               << " probes (an adapter unplugged, or the server ended the connection); the other "
               << total - done << " were not made\n";
    };
    scan.Run(ports, plan, callbacks);
    endProgressLine();
    if (outputGone) {
        io.err << "quillon-cli: the output's reader has gone, so the scan stopped\n";
        return kExitFileError;
    }
    if (json) {
        // "ports" is a list of port names here as in every other document.
        nlohmann::json scanned = nlohmann::json::array();
        for (const CliTarget& target : targets) {
            scanned.push_back(target.portName);
        }
        const nlohmann::json summary = {
            {"format", kScanFormat},
            {"version", kScanVersion},
            {"summary", {{"ports", scanned}, {"found", found}, {"portsNotOpened", failedPorts}}},
        };
        PrintJson(io, summary, -1);
    }
    if (portFailed) {
        return kExitPortNotOpened;
    }
    if (found == 0) {
        std::string names;
        for (const CliTarget& target : targets) {
            names += (names.empty() ? "" : ", ") + target.portName;
        }
        io.err << "quillon-cli: no device answered on " << names
               << "; check the wiring (A/B) and that the device is powered\n";
        return kExitNoAnswer;
    }
    return kExitDone;
}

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
    }
    int Run(CliIo& io) override {
        std::vector<CliTarget> targets;
        for (const std::string& text : ports) {
            CliTarget target{{DevicePort(0), 0, 1}, ""};
            if (!ParsePortArgument(text, target.port, target.portName)) {
                io.err << "quillon-cli: " << NoPortMessage(text) << '\n';
                return kExitUsage;
            }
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
        plan.preferredLine = preferredLine.value_or(-1);
        plan.preferredStation = preferredStation.value_or(0);
        return RunScan(targets, plan, first, json, io);
    }

  private:
    std::vector<std::string> ports;
    std::string lines = "all";
    std::string stations = "1-247";
    std::optional<int> preferredLine;
    std::optional<int> preferredStation;
    bool first = false;
    bool json = false;
};

}  // namespace

std::unique_ptr<Command> ScanCommand() {
    return std::make_unique<Scan>();
}
