/*
 * Reads a device once and prints the result as a text report or as one JSON object. RunRead serves
 * both forms from the same snapshot and read result, and the exit code follows from that result
 * whichever form was chosen. Read gathers the options and resolves the target.
 */
#include <nlohmann/json.hpp>

#include "device/device_session.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"

namespace {

int RunRead(const CliTarget& target, bool json, CliIo& io) {
    DeviceSnapshot snapshot;
    const DeviceRead read = ReadDeviceAt(snapshot, target, Patience::WhileBusy);
    const int result = read.result;
    if (json) {
        nlohmann::json report = {
            {"format", kReadoutFormat},
            {"version", kReadoutVersion},
            {"port", target.portName},
            // Where the port keeps its own line settings, the tool set none.
            {"line", LineSettingsKeeper(target.port).empty()
                         ? ValueJson(snapshot, DeviceValue::Line, target.line)
                         : nlohmann::json()},
            {"station", target.station},
            {"result", result},
        };
        // Values out of range are still values that were read, so they are included, and `result`
        // tells this case from a clean read.
        if (result == ReadOk || result == OutOfRange) {
            report["device"] = IdentityJson(snapshot);
            report["settings"] = SettingsJson(snapshot);
        } else {
            // In JSON form a failed read is described inside the document and not on io.err, so a
            // script finds it in `error` and in the exit code.
            report["error"] = DescribeFailure(target, read.failure);
        }
        PrintJson(io, report);
    } else if (read.failure.Failed()) {
        io.err << "quillon-cli: " << DescribeFailure(target, read.failure) << '\n';
    } else {
        io.out << "Device on " << target.portName << ", station " << target.station << ", "
               << AtLineText(target.port, target.line) << "\n\n";
        PrintDeviceReport(io.out, snapshot);
        // The values are printed first and the warning goes to io.err, so redirected output holds
        // the report alone.
        if (result == OutOfRange) {
            io.err << "quillon-cli: the device answered values out of range; check its "
                      "configuration\n";
        }
    }
    return ExitOfRead(result);
}

class Read final : public Command {
  public:
    const char* Name() const override { return "read"; }
    const char* Summary() const override { return "Read the device once and print its values"; }
    const char* ExitCodes() const override {
        return "Exit codes: 0 read, 1 port not opened, 2 no valid answer, 3 values out of range, "
               "5 the output not written, 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        options.Flag("--json", json, "print every value as JSON");
    }
    int Run(CliIo& io) override {
        // Without a target no read is tried, and the command ends as a usage error.
        const std::optional<CliTarget> target = connection.Target(io);
        return target ? RunRead(*target, json, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    bool json = false;
};

}  // namespace

std::unique_ptr<Command> ReadCommand() {
    return std::make_unique<Read>();
}
