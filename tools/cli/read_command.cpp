#include "device/port_retry.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/port_diagnosis.h"

int RunRead(const CliTarget& target, bool json, CliIo& io) {
    DeviceSnapshot snapshot;
    const int result = RetryWhileInUse(
        [&] { return snapshot.ReadDevice(target.port, target.line, target.station); });
    if (json) {
        nlohmann::json report = {
            {"format", kReadoutFormat},
            {"version", kReadoutVersion},
            {"port", target.portName},
            {"line", ValueJson(snapshot, DeviceValue::Line, target.line)},
            {"station", target.station},
            {"result", result},
        };
        if (result == ReadOk || result == OutOfRange) {
            report["device"] = IdentityJson(snapshot);
            report["settings"] = SettingsJson(snapshot);
        } else {
            report["error"] =
                result == PortNotOpened ? DescribeOpenFailure(target) : DescribeNoAnswer(target);
        }
        io.out << report.dump(2) << '\n';
    } else if (result == PortNotOpened) {
        io.err << "quillon-cli: " << DescribeOpenFailure(target) << '\n';
    } else if (result == ExchangeFailed) {
        io.err << "quillon-cli: " << DescribeNoAnswer(target) << '\n';
    } else {
        io.out << "Device on " << target.portName << ", station " << target.station << ", "
               << AtLineText(target.port, target.line) << "\n\n";
        PrintDeviceReport(io.out, snapshot);
        if (result == OutOfRange) {
            io.err << "quillon-cli: the device answered values out of range; check its "
                      "configuration\n";
        }
    }
    switch (result) {
        case PortNotOpened:
            return kExitPortNotOpened;
        case ExchangeFailed:
            return kExitNoAnswer;
        case OutOfRange:
            return kExitOutOfRange;
        default:
            return kExitDone;
    }
}
