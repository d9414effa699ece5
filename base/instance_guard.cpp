#include "base/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string LockPathFor(const std::string& name) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/" + name + ".lock";
    }
    // A shared folder: the user id keeps users apart, O_NOFOLLOW keeps out planted links.
    return "/tmp/" + name + "." + std::to_string(getuid()) + ".lock";
}

}  // namespace

InstanceGuard::InstanceGuard(std::string name) : path(LockPathFor(name)) {}

InstanceGuard::~InstanceGuard() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool InstanceGuard::Acquire() {
    if (fd >= 0) {
        return true;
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
