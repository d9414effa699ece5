/*
 * Gathers what the system knows about a serial port: its owner, its permissions, whether this
 * user's groups match, and which processes have it open. The facts come from stat and the user and
 * group databases, the holders from a walk through /proc. Nothing here opens the port itself for
 * reading or writing.
 */
#include "device/port_facts.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "device/terminal_device.h"

namespace {

// An id without an entry in the user database is shown as its number.
std::string NameOfUser(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string NameOfGroup(gid_t gid) {
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool UserIsInGroup(gid_t gid) {
    // The effective group is tested by itself because getgroups need not include it.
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
std::vector<PortHolder> HoldersOf(dev_t device) {
    std::vector<PortHolder> holders;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return holders;
    }
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        // Only numeric names are processes. Nine digits at most keep std::stoi below within the
        // range of an int, and this program's own use of the port is left out.
        if (pid.empty() || pid.size() > 9 ||
            pid.find_first_not_of("0123456789") != std::string::npos ||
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
            // stat follows the link to the open file, and comparing device numbers finds the port
            // whatever path it was opened by.
            if (fd->d_name[0] != '.' && ::stat((fdFolder + "/" + fd->d_name).c_str(), &open) == 0 &&
                S_ISCHR(open.st_mode) && open.st_rdev == device) {
                std::ifstream commFile("/proc/" + pid + "/comm");
                PortHolder holder{static_cast<pid_t>(std::stoi(pid)), {}};
                std::getline(commFile, holder.command);
                holders.push_back(holder);
                // One match is enough, so a process that has the port open twice is listed once.
                break;
            }
        }
        closedir(fds);
    }
    closedir(processes);
    return holders;
}

}  // namespace

PortFacts FactsOfPort(const std::filesystem::path& device) {
    PortFacts facts;
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        // errno is saved at once, before another call can change it.
        facts.statErrno = errno;
        return facts;
    }
    facts.exists = true;
    facts.owner = NameOfUser(info.st_uid);
    facts.group = NameOfGroup(info.st_gid);
    facts.groupId = info.st_gid;
    facts.mode = info.st_mode & 07777;
    facts.serialLine = IsTerminalDevice(device);
    // This tells the groups of the running process; a membership granted after login does not show
    // until a new session.
    facts.userInGroup = UserIsInGroup(info.st_gid);
    // The group needs both read and write permission and must not be group 0: mode 0660 with
    // another group gives true, 0640 gives false.
    facts.groupMayUse =
        (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
    return facts;
}

// An empty list can also mean that the path is missing or no character device, or that the holder
// belongs to a user whose processes cannot be looked into.
std::vector<PortHolder> HoldersOfPort(const std::filesystem::path& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return {};
    }
    return HoldersOf(info.st_rdev);
}

std::string CurrentUserName() {
    return NameOfUser(geteuid());
}
