#pragma once

#include <filesystem>
#include <string>

// Keeps a second copy of the program (or of a run on one port) from running for the same user:
// the first holds an exclusive lock on a file in the user's runtime folder or, without one (su,
// ssh without a session), in `fallbackFolder`, a folder of the user's own (made when missing).
// The kernel drops the lock when the process ends, killed or not, so a new start after a crash is
// never refused.
class InstanceGuard {
  public:
    // The window's lock falls back to its settings folder; others name a folder of their own.
    explicit InstanceGuard(std::string name, std::filesystem::path fallbackFolder = {});
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the guard; false when another process holds it. Checking and taking are one step.
    bool Acquire();
    const std::string& LockPath() const { return path; }

  private:
    std::filesystem::path fallback;
    std::string path;
    int fd = -1;
};
