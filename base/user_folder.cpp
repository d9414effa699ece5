/*
 * Finds the per-user folders, judges whether others could tamper with them, and makes them when
 * they are missing. Both user folders are a base folder plus kProgramPart, and the checks recover
 * the base by going up two levels. JudgeFolder walks upwards and stops at the first level with a
 * problem, which FolderTrustText puts into words. MakeUserFolder judges before it creates anything
 * and again afterwards.
 */
#include "base/user_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// An empty HOME counts as unset; the password entry of the real user comes next, then the root
// folder, so there is a path to build on in every case.
std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// An XDG base folder: the variable when it holds an absolute path, else the default below home.
std::filesystem::path BaseFolder(const char* variable, const std::filesystem::path& fallback) {
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    return HomeFolder() / fallback;
}

// Exactly two levels: the two parent_path calls that lead back to a base folder depend on it.
const std::filesystem::path kProgramPart = std::filesystem::path("Tarvel") / "QuillonRS485";

// getpwuid may return a pointer to storage that a later call overwrites, so the name is copied
// into a string here. A user id 1234 without an entry gives "user 1234".
std::string NameOfUser(uid_t user) {
    const passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : "user " + std::to_string(user);
}

// How far one folder may be trusted.
FolderTrust JudgeOneFolder(const std::filesystem::path& folder) {
    using Problem = FolderTrust::Problem;
    FolderTrust trust;
    trust.folder = folder;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        // A missing folder keeps Problem::None, so the walk in JudgeFolder goes on to its parent.
        if (errno != ENOENT) {
            trust.problem = Problem::CannotLook;
            trust.errnoValue = errno;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        trust.problem = Problem::NotAFolder;
    } else if (info.st_uid != ::geteuid()) {
        // The tests stop at the first problem, so a folder that has another owner and is also
        // group-writable is reported as OtherOwner. The owner is compared with the effective user,
        // the one the system checks for file access.
        trust.problem = Problem::OtherOwner;
        trust.owner = NameOfUser(info.st_uid);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        trust.problem = Problem::OthersMayWrite;
    }
    return trust;
}

}  // namespace

std::filesystem::path UserConfigFolder() {
    return BaseFolder("XDG_CONFIG_HOME", ".config") / kProgramPart;
}

std::filesystem::path UserStateFolder() {
    return BaseFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state") / kProgramPart;
}

bool WithinUserFolders(const std::filesystem::path& path) {
    for (const std::filesystem::path& base : {UserConfigFolder().parent_path().parent_path(),
                                              UserStateFolder().parent_path().parent_path()}) {
        // The comparison goes by whole path components: /home/a/.config2/x is not within
        // /home/a/.config, while /home/a/.config itself is.
        if (std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end()) {
            return true;
        }
    }
    return false;
}

FolderTrust JudgeFolder(const std::filesystem::path& folder) {
    // From the folder up to the base of the user's files: the program's own two levels and
    // whatever lies between them and the folder.
    const std::filesystem::path configBase = UserConfigFolder().parent_path().parent_path();
    const std::filesystem::path stateBase = UserStateFolder().parent_path().parent_path();
    // A relative folder ends the loop with an empty parent.
    for (std::filesystem::path level = folder; !level.empty(); level = level.parent_path()) {
        if (FolderTrust trust = JudgeOneFolder(level); !trust.Trusted()) {
            return trust;
        }
        // The base is judged before the walk stops: for ~/.config/Tarvel/QuillonRS485 that makes
        // three levels, and the home folder is not looked at. A folder outside both bases is
        // followed up to the root, whose parent is itself, so without the last test the loop would
        // not end.
        if (level == configBase || level == stateBase || level == level.parent_path()) {
            break;
        }
    }
    return {};
}

std::string FolderTrustText(const FolderTrust& trust) {
    const std::string folder = trust.folder.string();
    switch (trust.problem) {
        case FolderTrust::Problem::None:
            return {};
        case FolderTrust::Problem::CannotLook:
            return folder + ": " + std::strerror(trust.errnoValue);
        case FolderTrust::Problem::NotAFolder:
            return folder + " is not a folder; remove or rename it";
        case FolderTrust::Problem::OtherOwner:
            return folder + " belongs to " + trust.owner + ", not to " + NameOfUser(::geteuid()) +
                   ", so it is not used; run the program as its owner, or point XDG_CONFIG_HOME "
                   "and XDG_STATE_HOME to folders of your own";
        case FolderTrust::Problem::OthersMayWrite:
            return folder +
                   " may be written by other users, so it is not used; make it private with "
                   "'chmod go-w " +
                   folder + "'";
    }
    return {};
}

std::string FolderTrustProblem(const std::filesystem::path& folder) {
    return FolderTrustText(JudgeFolder(folder));
}

std::string MakeUserFolder(const std::filesystem::path& folder) {
    // Nothing is made inside a folder of the user's files that is not trusted: the deepest one
    // that exists is judged before anything is made below it.
    std::filesystem::path existing = folder;
    std::error_code error;
    // The error_code form of exists returns false on failure instead of throwing, so a level that
    // cannot be examined is climbed past like a missing one.
    while (existing.has_parent_path() && existing != existing.parent_path() &&
           !std::filesystem::exists(existing, error)) {
        existing = existing.parent_path();
    }
    // If the folder itself exists, the check at the end covers it. An existing level outside the
    // bases, such as the home folder when ~/.config is missing, is not judged here.
    if (existing != folder && WithinUserFolders(existing)) {
        if (std::string problem = FolderTrustProblem(existing); !problem.empty()) {
            return problem;
        }
    }
    std::filesystem::path built;
    // Each level is tried from the top down, and EEXIST lets the loop pass levels that are already
    // there, including one another process has just made.
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            return "cannot make the folder " + built.string() + ": " + std::strerror(errno);
        }
    }
    // mkdir also reports EEXIST when a plain file has the name, so the last level still has to be
    // confirmed as a folder.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return "cannot make the folder " + folder.string() +
               ": something that is not a folder stands in its way";
    }
    return FolderTrustProblem(folder);
}
