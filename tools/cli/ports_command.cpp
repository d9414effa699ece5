#include <system_error>

#include "device/port_map.h"
#include "tools/cli/commands.h"

int RunPorts(CliIo& io) {
    int listed = 0;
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
        io.out << ComPortName(number) << '\t' << path->string();
        if (mapped) {
            io.out << " -> "
                   << (present ? std::filesystem::canonical(*path, error)
                               : std::filesystem::read_symlink(*path, error))
                          .string();
        }
        if (!present) {
            io.out << " (absent)";
        }
        io.out << '\n';
        listed += present ? 1 : 0;
    }
    if (listed == 0) {
        io.err << "no serial port found; plug in the adapter, or link a device as "
               << (PortOverrideFolder() / "COMn").string() << '\n';
    }
    return kExitDone;
}
