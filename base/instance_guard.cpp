#include "base/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/user_folder.h"

namespace {

// The session's runtime folder, when it is the user's own: a run as root in another user's
// session (su, sudo -E) leaves nothing in hers.
bool HasRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return false;
    }
    struct stat info {};
    return ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string LockPathFor(const std::string& name, const std::filesystem::path& fallback) {
    if (HasRuntimeFolder()) {
        return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name + ".lock";
    }
    // Without a login session (su, sudo, ssh): a folder of the user's own, which no other user
    // can write, so nobody can take the lock first.
    return (fallback / (name + ".lock")).string();
}

}  // namespace

InstanceGuard::InstanceGuard(std::string name, std::filesystem::path fallbackFolder)
    : fallback(fallbackFolder.empty() ? UserConfigFolder() : std::move(fallbackFolder)),
      path(LockPathFor(name, fallback)) {}

InstanceGuard::~InstanceGuard() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool InstanceGuard::Acquire() {
    if (fd >= 0) {
        return true;
    }
    if (!HasRuntimeFolder() && !MakeUserFolder(fallback).empty()) {
        return false;  // no folder of the user's own to hold the lock
    }
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened < 0) {
        return false;
    }
    if (flock(opened, LOCK_EX | LOCK_NB) != 0) {
        ::close(opened);
        return false;
    }
    fd = opened;
    return true;
}
