#pragma once

#include <string>

// Keeps a second copy of the program from running for the same user: the first copy holds an
// exclusive lock on a file in the user's runtime folder (or, without one, in the user's own
// folder of the program). The kernel drops the lock when the
// process ends, killed or not, so a new start after a crash is never refused.
class InstanceGuard {
  public:
    explicit InstanceGuard(std::string name);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the guard; false when another process holds it. Checking and taking are one step.
    bool Acquire();
    const std::string& LockPath() const { return path; }

  private:
    std::string path;
    int fd = -1;
};
