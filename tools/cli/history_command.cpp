#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/user_folder.h"
#include "fleet/history.h"
#include "fleet/json_input.h"
#include "fleet/profile_format.h"
#include "fleet/write_words.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_argument.h"
#include "tools/cli/device_report.h"
#include "tools/cli/line_options.h"
#include "tools/cli/port_diagnosis.h"

namespace {

// The serial number a history command is about: the one the argument names, or that of the
// device on the port it names.
std::optional<std::string> SerialNumberFor(const std::string& argument, CliTarget& target,
                                           int& failure, CliIo& io) {
    const std::optional<DeviceArgument> named = ReadDeviceArgument(argument, target, io);
    if (!named) {
        failure = kExitUsage;
        return std::nullopt;
    }
    if (named->kind == DeviceArgument::Kind::SerialNumber) {
        return named->serialNumber;
    }
    DeviceSnapshot device;
    if (const std::optional<int> failed = ReadDeviceFor(target, device, io)) {
        failure = *failed;
        // A bridge a write moved no longer answers here, but its backups are kept under its
        // serial number.
        if (failure == kExitNoAnswer) {
            io.err << "quillon-cli: a bridge's history is also shown by its serial number, "
                      "without reading it: quillon-cli history SERIAL\n";
        }
        return std::nullopt;
    }
    return Utf8(device.serialNumber);
}

std::string ChangedText(const HistoryEntry& entry) {
    std::string text;
    for (const std::string& name : entry.Changed()) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text.empty() ? "-" : text;
}

int RunHistory(const std::string& argument, CliTarget target, bool json, CliIo& io) {
    int failure = kExitNoAnswer;
    const std::optional<std::string> serial = SerialNumberFor(argument, target, failure, io);
    if (!serial) {
        return failure;
    }
    std::vector<std::filesystem::path> damaged;
    const std::vector<HistoryEntry> entries = DeviceHistory::List(*serial, &damaged);
    for (const std::filesystem::path& file : damaged) {
        io.err << "quillon-cli: " << Shown(file.string()) << ": damaged, left out\n";
    }
    // A folder that is not trusted hides what it holds: never "nothing kept".
    if (const std::string problem = FolderTrustText(DeviceHistory::JudgeFolderOf(*serial));
        !problem.empty()) {
        io.err << "quillon-cli: the history of " << Shown(*serial) << " is not shown: " << problem
               << '\n';
        return kExitInputFile;
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const HistoryEntry& entry : entries) {
            nlohmann::json item = entry.Json();
            item["file"] = Shown(entry.file.string());
            list.push_back(item);
        }
        PrintJson(io, nlohmann::json{{"format", kHistoryFormat},
                                     {"version", kHistoryVersion},
                                     {"serialNumber", *serial},
                                     {"entries", list}});
        return kExitDone;
    }
    if (entries.empty()) {
        io.Info() << "No configuration of " << Shown(*serial) << " is kept yet.\n";
        return kExitDone;
    }
    io.out << "Configurations " << Shown(*serial)
           << " held before each write, newest first (local times, with their offset from UTC):\n";
    for (const HistoryEntry& entry : entries) {
        const std::string outcome = WriteOutcomeName(entry.Outcome());
        io.out << "  " << Shown(LocalTimeText(entry.Time(), true)) << "  "
               << Shown(WrittenByText(entry)) << "  station " << entry.Station() << " at "
               << LineText(entry.Line()) << "  changed: " << Shown(ChangedText(entry)) << "  ("
               << (outcome.empty() ? "not recorded" : outcome) << ")\n";
    }
    return kExitDone;
}

class History final : public Command {
  public:
    const char* Name() const override { return "history"; }
    const char* Summary() const override {
        return "List the configurations a device held before each write, newest first";
    }
    const char* ExitCodes() const override {
        return "Exit codes: 0 listed (or nothing kept yet), 1 port not opened, 2 no valid answer, "
               "5 the output not written, 6 the history is not shown (its folder is not trusted), "
               "64 usage (a name that is neither a port nor a serial number, or digits naming "
               "both).";
    }
    void Declare(CommandOptions& options) override {
        connection.Declare(options,
                           std::string(kPortHelp) +
                               " (the device on it), or a serial number (digits alone for one "
                               "without a letter)");
        options.Flag("--json", json, "print the list as JSON");
    }
    int Run(CliIo& io) override {
        const std::optional<int> line = connection.line.Resolve(io);
        if (!line) {
            return kExitUsage;
        }
        return RunHistory(connection.port, {{DevicePort(0), *line, connection.station}, ""}, json,
                          io);
    }

  private:
    ConnectionOptions connection;
    bool json = false;
};

}  // namespace

std::unique_ptr<Command> HistoryCommand() {
    return std::make_unique<History>();
}
