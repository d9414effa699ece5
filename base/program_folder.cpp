#include "base/program_folder.h"

#include <unistd.h>

#include <mutex>

#include "base/user_folder.h"

namespace {

std::mutex fallbackMutex;
std::filesystem::path fallbackFolder;

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::filesystem::path ProgramFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

bool WorksPerUser(const std::filesystem::path& programFolder) {
    // An installed program never writes into its own folder, not even as root.
    return Exists(programFolder / kInstalledMarker) ||
           ::access(programFolder.c_str(), W_OK | X_OK) != 0;
}

std::filesystem::path EnterWorkingFolder(const std::filesystem::path& programFolder,
                                         std::string* problem) {
    std::error_code error;
    std::filesystem::path folder = programFolder;
    std::filesystem::path fallback;
    if (WorksPerUser(programFolder)) {
        folder = UserConfigFolder();
        fallback = programFolder;
        if (const std::string refused = MakeUserFolder(folder); !refused.empty()) {
            if (problem != nullptr) {
                *problem = refused;
            }
            return {};
        }
    }
    std::filesystem::current_path(folder, error);
    if (error && problem != nullptr) {
        *problem = "cannot work in " + folder.string() + ": " + error.message();
    }
    {
        const std::lock_guard lock(fallbackMutex);
        fallbackFolder = error ? std::filesystem::path() : fallback;
    }
    return error ? std::filesystem::path() : folder;
}

std::string ReadablePath(const std::string& name) {
    std::filesystem::path fallback;
    {
        const std::lock_guard lock(fallbackMutex);
        fallback = fallbackFolder;
    }
    if (fallback.empty() || name.empty() || name.front() == '/' || Exists(name)) {
        return name;
    }
    return (fallback / name).string();
}

std::filesystem::path ProgramFile(const std::filesystem::path& programFolder,
                                  const std::string& name) {
    if (WorksPerUser(programFolder)) {
        const std::filesystem::path own = UserConfigFolder() / name;
        if (Exists(own)) {
            return own;
        }
    }
    return programFolder / name;
}
