/*
 * Decides whether the program works in its own folder or in the user's, and finds files
 * accordingly. EnterWorkingFolder changes the working directory and records the fallback folders
 * under a mutex; ReadablePath copies that list and searches it, so until EnterWorkingFolder has
 * run it returns names unchanged. ProgramFile does not use the list and works out the folders on
 * each call.
 */
#include "base/program_folder.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/user_folder.h"

namespace {

std::mutex fallbackMutex;
std::vector<std::filesystem::path> fallbackFolders;  // in the order they are read

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::filesystem::path ProgramFolder() {
    std::error_code error;
    // On an error read_symlink gives an empty path, so the result is empty too.
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

std::filesystem::path SiteFolder() {
    return QUILLON_SITE_FOLDER;
}

bool WorksPerUser(const std::filesystem::path& programFolder) {
    // An installed program never writes into its own folder, not even as root.
    return Exists(programFolder / kInstalledMarker) ||
           ::access(programFolder.c_str(), W_OK | X_OK) != 0;
}

std::filesystem::path EnterWorkingFolder(const std::filesystem::path& programFolder,
                                         std::string* problem,
                                         const std::filesystem::path& siteFolder) {
    std::error_code error;
    std::filesystem::path folder = programFolder;
    std::vector<std::filesystem::path> fallbacks;
    if (WorksPerUser(programFolder)) {
        folder = UserConfigFolder();
        fallbacks = {siteFolder, programFolder};
        // A refusal returns before anything is changed: the working directory and the fallbacks of
        // an earlier call both stay.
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
        // The list is also emptied when the program folder itself is the working directory, as no
        // fallback was set above.
        fallbackFolders = error ? std::vector<std::filesystem::path>() : fallbacks;
    }
    return error ? std::filesystem::path() : folder;
}

std::string ReadablePath(const std::string& name) {
    std::vector<std::filesystem::path> fallbacks;
    {
        const std::lock_guard lock(fallbackMutex);
        // Copied so that the lookups on disk below run without holding the mutex.
        fallbacks = fallbackFolders;
    }
    if (fallbacks.empty() || name.empty() || name.front() == '/' || Exists(name)) {
        return name;
    }
    for (const std::filesystem::path& folder : fallbacks) {
        if (Exists(folder / name)) {
            return (folder / name).string();
        }
    }
    // Found nowhere, the name is placed in the last fallback, the program folder, so the path
    // returned need not exist.
    return (fallbacks.back() / name).string();
}

std::filesystem::path ProgramFile(const std::filesystem::path& programFolder,
                                  const std::string& name,
                                  const std::filesystem::path& siteFolder) {
    if (WorksPerUser(programFolder)) {
        for (const std::filesystem::path& folder : {UserConfigFolder(), siteFolder}) {
            if (Exists(folder / name)) {
                return folder / name;
            }
        }
    }
    return programFolder / name;
}
