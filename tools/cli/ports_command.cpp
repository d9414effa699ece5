#include <nlohmann/json.hpp>
#include <system_error>

#include "device/port_map.h"
#include "fleet/profile_format.h"
#include "tools/cli/commands.h"

namespace {

int RunPorts(bool json, CliIo& io) {
    int listed = 0;
    nlohmann::json entries = nlohmann::json::array();
    for (int number = kFirstPortNumber; number <= kLastListedPortNumber; ++number) {
        const auto path = ResolvePortPath(number);
        if (!path) {
            continue;
        }
        std::error_code error;
        const bool present = PortIsPresent(number);
        // An entry of the port map that leads nowhere, or to no serial line, shows as absent.
        const bool mapped =
            path->parent_path() == PortOverrideFolder() &&
            std::filesystem::is_symlink(std::filesystem::symlink_status(*path, error));
        if (!present && !mapped) {
            continue;
        }
        const std::optional<ServerAddress> server = PortServer(number);
        const std::string target = server ? server->Url()
                                   : mapped
                                       ? (present ? std::filesystem::canonical(*path, error)
                                                  : std::filesystem::read_symlink(*path, error))
                                             .string()
                                       : std::string();
        listed += present ? 1 : 0;
        if (json) {
            nlohmann::json entry = {{"name", ComPortName(number)},
                                    {"path", Shown(path->string())},
                                    {"present", present}};
            if (mapped) {
                entry["linkTo"] = Shown(target);
            }
            entries.push_back(entry);
            continue;
        }
        io.out << ComPortName(number) << '\t' << Shown(path->string());
        if (mapped) {
            io.out << " -> " << Shown(target);
        }
        if (!present) {
            io.out << " (absent)";
        }
        io.out << '\n';
    }
    if (json) {
        io.out << nlohmann::json{{"format", kPortsFormat},
                                 {"version", kFirstVersion},
                                 {"ports", entries}}
                      .dump(2)
               << '\n';
    }
    if (listed == 0) {
        io.err << "no serial port found; plug in the adapter, or link a device as "
               << (PortOverrideFolder() / "COMn").string() << '\n';
    }
    return kExitDone;
}

class Ports final : public Command {
  public:
    const char* Name() const override { return "ports"; }
    const char* Summary() const override { return "List the serial ports COMn that have a device"; }
    const char* ExitCodes() const override {
        return "Exit codes: 0 listed (no port is said on standard error), 5 the output not "
               "written.";
    }
    void Declare(CommandOptions& options) override {
        options.Flag("--json", json, "print the list as JSON");
    }
    int Run(CliIo& io) override { return RunPorts(json, io); }

  private:
    bool json = false;
};

}  // namespace

std::unique_ptr<Command> PortsCommand() {
    return std::make_unique<Ports>();
}
