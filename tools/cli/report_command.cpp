#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/replace_file.h"
#include "device/exchange_text.h"
#include "device/server_address.h"
#include "device/terminal_device.h"
#include "tools/cli/commands.h"
#include "tools/cli/device_report.h"
#include "tools/cli/last_exchange.h"
#include "tools/cli/port_diagnosis.h"

namespace {

std::string NameOfUser(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool UserIsInGroup(gid_t gid) {
    if (getegid() == gid) {
        return true;
    }
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] == gid) {
            return true;
        }
    }
    return false;
}

// The processes that have the device open, from /proc (only those this user may look into).
std::string HoldersOf(const std::filesystem::path& device) {
    struct stat wanted {};
    if (::stat(device.c_str(), &wanted) != 0) {
        return {};
    }
    std::string holders;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return {};
    }
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid())) {
            continue;
        }
        const std::string fdFolder = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (const dirent* fd = readdir(fds)) {
            struct stat open {};
            if (fd->d_name[0] != '.' && ::stat((fdFolder + "/" + fd->d_name).c_str(), &open) == 0 &&
                S_ISCHR(open.st_mode) && open.st_rdev == wanted.st_rdev) {
                std::ifstream commFile("/proc/" + pid + "/comm");
                std::string command;
                std::getline(commFile, command);
                holders += (holders.empty() ? "" : ", ") + command + " (pid " + pid + ")";
                break;
            }
        }
        closedir(fds);
    }
    closedir(processes);
    return holders;
}

void DescribePort(std::ostream& out, const CliTarget& target) {
    const std::filesystem::path path = target.port.ResolvedPath();
    out << "Port:                 " << target.portName << '\n';
    if (path.empty()) {
        out << "Device path:          none (no such port number)\n";
        return;
    }
    if (const std::optional<ServerAddress> server = ServerAddressOf(path)) {
        if (path.native() != server->Url()) {
            out << "Device path:          " << path.string() << " -> " << server->Url() << '\n';
        }
        out << "Serial device server: " << server->Url()
            << (server->protocol == ServerProtocol::Rfc2217
                    ? " (RFC 2217: the line settings are set from here)\n"
                    : " (raw TCP: the server's own line settings)\n");
        return;
    }
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    out << "Device path:          " << path.string();
    if (!error && device != path) {
        out << " -> " << device.string();
    }
    out << '\n';
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        out << "Device:               missing (" << std::strerror(errno) << ")\n";
        return;
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    out << "Owner, group, mode:   " << NameOfUser(info.st_uid) << ", " << NameOfGroup(info.st_gid)
        << ", " << mode << '\n'
        << "Serial line:          " << (IsTerminalDevice(path) ? "yes" : "no, not a serial line")
        << '\n'
        << "User:                 " << NameOfUser(geteuid()) << ", "
        << (UserIsInGroup(info.st_gid) ? "in" : "not in") << " the group "
        << NameOfGroup(info.st_gid) << '\n';
    const std::string holders = HoldersOf(path);
    out << "Held by:              " << (holders.empty() ? "no other process seen" : holders)
        << '\n';
}

}  // namespace

int RunReport(const CliTarget& target, const std::string& outputPath, CliIo& io) {
    std::ostringstream report;
    utsname system{};
    uname(&system);
    report << "Quillon RS-485 support report\n\n"
           << "Program:              quillon-cli " << QUILLON_VERSION << '\n'
           << "System:               " << system.sysname << ' ' << system.release << ' '
           << system.machine << '\n';
    DescribePort(report, target);
    report << "Line settings tried:  " << LineText(target.line) << ", station " << target.station
           << "\n\n";
    DeviceSnapshot snapshot;
    int result = 0;
    std::string exchanges;
    {
        const ExchangeCollector collector;
        result = snapshot.ReadDevice(target.port, target.line, target.station);
        exchanges = collector.Lines();
    }
    report << "Read-out:\n" << (exchanges.empty() ? "(no exchange)\n" : exchanges) << '\n';
    switch (result) {
        case ReadOk:
        case OutOfRange:
            report << "The device answered"
                   << (result == OutOfRange ? ", with values out of range" : "") << ":\n\n";
            PrintDeviceReport(report, snapshot);
            break;
        case PortNotOpened:
            report << "Found: " << DescribeOpenFailure(target) << '\n';
            break;
        default:
            report << "Found: " << DescribeNoAnswer(target) << '\n';
    }
    // The report says what it found whatever that was; only a report that could not be written
    // changes the exit status.
    return WriteCommandOutput(outputPath, report.str(), "Support report", io);
}
