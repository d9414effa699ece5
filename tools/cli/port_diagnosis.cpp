#include "tools/cli/port_diagnosis.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "device/exchange_text.h"
#include "device/port_map.h"
#include "device/serial_connection.h"
#include "tools/cli/last_exchange.h"

namespace {

std::filesystem::path DevicePathOf(const DevicePort& port) {
    if (!port.path.empty()) {
        return port.path;
    }
    return ResolvePortPath(port.number).value_or(std::filesystem::path());
}

// What the user can do about a port that refuses her, from the port's owner, group and mode: a
// group to join only where that group may read and write the port (and is not root's), else who
// owns it and what an administrator can do.
std::string PermissionAdvice(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "no permission to open " + path.string();
    }
    const group* groupEntry = getgrgid(info.st_gid);
    const passwd* owner = getpwuid(info.st_uid);
    const std::string groupName =
        groupEntry != nullptr ? groupEntry->gr_name : std::to_string(info.st_gid);
    const std::string ownerName = owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
    const bool groupMayUse = (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
    if (groupMayUse && info.st_gid != 0) {
        return "no permission to open " + path.string() + ": add your user to the group '" +
               groupName + "' (sudo usermod -aG " + groupName + " $USER), then log in again";
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "no permission to open " + path.string() + ": it belongs to " + ownerName + ":" +
           groupName + " with mode " + mode +
           ", so no group of yours may use it; an "
           "administrator can give the group dialout access with a udev rule such as "
           "SUBSYSTEM==\"tty\", KERNEL==\"" +
           path.filename().string() + "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/";
}

}  // namespace

std::string DescribeOpenFailure(const CliTarget& target) {
    XCRSDeviceConnection connection;
    target.port.ApplyTo(connection);
    if (connection.Open(target.line)) {
        return "the port " + target.portName + " did not open at first; it opens now, try again";
    }
    const std::filesystem::path path = DevicePathOf(target.port);
    switch (connection.LastOpenError()) {
        case PortOpenError::NoSuchPort:
            if (path.empty()) {
                return target.portName + " does not exist; 'quillon-cli ports' lists the ports";
            }
            return target.portName + ": there is no device at " + path.string() +
                   "; check that the adapter is plugged in ('quillon-cli ports' lists the ports)";
        case PortOpenError::PermissionDenied:
            return PermissionAdvice(path);
        case PortOpenError::InUse:
            return path.string() + " is in use by another program; close it and try again";
        case PortOpenError::NotASerialPort:
            return path.string() + " is not a serial port";
        case PortOpenError::InvalidLineSettings:
            return "line settings " + std::to_string(target.line) + " do not exist; use 0 to 8";
        default:
            return "cannot open " + path.string() + ": " + std::strerror(connection.OpenErrno());
    }
}

std::string DescribeNoAnswer(const CliTarget& target) {
    const std::string where = " on " + target.portName + " at " + LineText(target.line);
    const std::string station = std::to_string(target.station);
    if (const std::optional<ExchangeRecord> last = LastExchange()) {
        switch (last->result) {
            case ExchangeResult::Exception:
                return "the device on station " + station + where + " answered with exception " +
                       std::to_string(last->exceptionCode) + " (" +
                       ExceptionName(last->exceptionCode) +
                       "): it refuses the request; check its firmware and that this is the "
                       "bridge";
            case ExchangeResult::WrongStation:
                return "an answer came from station " +
                       std::to_string(last->answer.empty() ? 0 : last->answer[0]) +
                       ", not from station " + station + where +
                       ": two devices share the bus, or the station number is wrong";
            case ExchangeResult::WrongCrc:
                return "answers from station " + station + where +
                       " arrive damaged (wrong CRC): check the line settings, the termination "
                       "and the wiring";
            default:
                break;
        }
    }
    return "no valid answer from station " + station + where +
           ": check the station number, the line settings (--line, --station; 'quillon-cli scan' "
           "finds them) and the RS-485 wiring (A/B swapped, termination)";
}
