/*
 * Reads the settings of one device and writes them as an indented JSON profile. Declare ties the
 * members to the options, then Run makes a target of them for RunExport, which returns at the
 * first step that fails, so output is written only after a complete read and a successful
 * conversion.
 */
#include <nlohmann/json.hpp>

#include "device/device_session.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"

namespace {

int RunExport(const CliTarget& target, const std::string& outputPath, CliIo& io) {
    DeviceSnapshot snapshot;
    const DeviceRead read = ReadDeviceAt(snapshot, target, Patience::WhileBusy);
    const int result = read.result;
    // Values out of range get their own message and code, since the device did answer; other
    // failures are described from read.failure and mapped by ExitOfRead.
    if (result != ReadOk) {
        if (result == OutOfRange) {
            io.err << "quillon-cli: the device answered values out of range; no profile "
                      "written\n";
            return kExitOutOfRange;
        }
        io.err << "quillon-cli: " << DescribeFailure(target, read.failure) << '\n';
        return ExitOfRead(result);
    }
    nlohmann::json document;
    std::string problem;
    // A read that succeeded can still hold values a profile cannot carry; that ends with the same
    // exit code as values out of range.
    if (!ExportProfile(snapshot, DeviceOrigin(target), document, problem)) {
        io.err << "quillon-cli: " << problem << "; no profile written\n";
        return kExitOutOfRange;
    }
    return WriteCommandOutput(outputPath, JsonDocumentText(document, 2) + "\n",
                              "Profile of " + Shown(snapshot.serialNumber), io, true);
}

class Export final : public Command {
  public:
    const char* Name() const override { return "export"; }
    const char* Summary() const override {
        return "Write the device's settings as a profile (JSON)";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 written, 1 port not opened, 2 no valid answer, 3 the device holds "
               "values no profile can carry, 5 the file not written, 64 usage.";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options);
        options.Text("-o,--output", output, "profile file; standard output without");
    }
    int Run(CliIo& io) override {
        const std::optional<CliTarget> target = connection.Target(io);
        // Target has already printed why when it gives none, so only the exit code is left to
        // return.
        return target ? RunExport(*target, output, io) : kExitUsage;
    }

  private:
    ConnectionOptions connection;
    std::string output;
};

}  // namespace

std::unique_ptr<Command> ExportCommand() {
    return std::make_unique<Export>();
}
