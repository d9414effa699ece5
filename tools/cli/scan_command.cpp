#include <unistd.h>

#include "device/device_scan.h"
#include "tools/cli/commands.h"
#include "tools/cli/port_diagnosis.h"

int RunScan(const std::vector<CliTarget>& targets, const ScanPlan& plan, CliIo& io) {
    const bool progressInPlace = isatty(STDERR_FILENO) != 0;
    const bool severalPorts = targets.size() > 1;
    std::vector<DevicePort> ports;
    for (const CliTarget& target : targets) {
        ports.push_back(target.port);
        if (!progressInPlace) {
            io.err << "scanning " << target.portName << ": " << ScanOrder(plan).size()
                   << " probes\n";
        }
    }
    int found = 0;
    bool portFailed = false;
    bool progressShown = false;
    ScanCallbacks callbacks;
    if (progressInPlace) {
        callbacks.progress = [&](const ScanStep& step) {
            io.err << "\rscanning " << step.port << " " << LineText(step.portConfig) << ": station "
                   << step.station << " (" << step.done + 1 << " of " << step.total << ")   "
                   << std::flush;
            progressShown = true;
        };
    }
    const auto endProgressLine = [&] {
        if (progressShown) {
            io.err << '\n';
            progressShown = false;
        }
    };
    callbacks.found = [&](const FoundDevice& device) {
        ++found;
        endProgressLine();
        io.out << "found";
        if (severalPorts) {
            io.out << " on " << targets[device.portIndex].portName;
        }
        io.out << ": station " << device.station << " at " << LineText(device.portConfig)
               << " (--line " << device.portConfig << ")";
        if (device.exceptionCode == 0) {
            io.out << ", serial number " << Utf8(device.serialNumber);
        } else {
            io.out << ", answered with exception " << device.exceptionCode;
        }
        io.out << std::endl;
    };
    callbacks.portFailed = [&](std::size_t portIndex, const std::string&, PortOpenError) {
        portFailed = true;
        endProgressLine();
        io.err << "quillon-cli: " << DescribeOpenFailure(targets[portIndex]) << '\n';
    };
    DeviceScan scan;
    scan.Run(ports, plan, callbacks);
    endProgressLine();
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
