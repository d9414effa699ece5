#include <system_error>

#include "device/port_map.h"
#include "tools/cli/commands.h"

int RunPorts(CliIo& io) {
    int listed = 0;
    for (int number = kFirstPortNumber; number <= kLastListedPortNumber; ++number) {
        if (!PortIsPresent(number)) {
            continue;
        }
        const auto path = ResolvePortPath(number);
        std::error_code error;
        io.out << ComPortName(number) << '\t' << path->string();
        if (std::filesystem::is_symlink(*path, error)) {
            io.out << " -> " << std::filesystem::canonical(*path, error).string();
        }
        io.out << '\n';
        ++listed;
    }
    if (listed == 0) {
        io.err << "no serial port found; plug in the adapter, or link a device as "
               << (PortOverrideFolder() / "COMn").string() << '\n';
    }
    return kExitDone;
}
