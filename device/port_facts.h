#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A process that has a device open.
struct PortHolder {
    pid_t pid = 0;
    std::string command;
};

// What the system says about a serial device, for explaining why it would not open: found by
// looking (stat, /proc), never by opening it again.
struct PortFacts {
    bool exists = false;
    int statErrno = 0;  // why it does not exist
    std::string owner;  // user and group names, or their numbers
    std::string group;
    gid_t groupId = 0;
    mode_t mode = 0;           // permission bits
    bool serialLine = false;   // a device the terminal drivers serve
    bool userInGroup = false;  // this process's user is in the device's group
    bool groupMayUse = false;  // the group may read and write it, and is not root's
};

PortFacts FactsOfPort(const std::filesystem::path& device);

// The other processes this user may see holding the device, from /proc: a look through every
// process, so made only where it is shown.
std::vector<PortHolder> HoldersOfPort(const std::filesystem::path& device);

// The user this process runs as, by name.
std::string CurrentUserName();
