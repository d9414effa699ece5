/*
 * Decides whether a file may be used, judging its folders, owner, mode, kind and size, and reads
 * it on request. CheckFile works from the outside in: the name itself, the folders, a link's
 * target, then the opened file, and the first fault ends the check. The helpers that judge return
 * a CheckedFile whose fault is None when their rule holds, and Fault builds the others with a text
 * for the user. Absence is not a fault and gives an empty result. KeepFromOthersWriting stands
 * apart and changes a file's mode.
 */
#include "device/checked_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/read_file.h"
#include "base/user_folder.h"

namespace {

// A user id without an account entry, as on files from another system, is shown by number, such as
// "user 1234".
std::string NameOfUser(uid_t user) {
    const passwd* entry = getpwuid(user);
    return entry != nullptr ? entry->pw_name : "user " + std::to_string(user);
}

// Root is accepted for both keepers, since root can change the user's files anyway. For
// FileKeeper::User the effective user counts, not the one who started the program.
bool KeeperOwns(const struct stat& info, FileKeeper keeper) {
    return info.st_uid == 0 || (keeper == FileKeeper::User && info.st_uid == ::geteuid());
}

std::string KindOf(mode_t mode) {
    return S_ISDIR(mode)                    ? "a folder"
           : S_ISFIFO(mode)                 ? "a FIFO"
           : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
           : S_ISSOCK(mode)                 ? "a socket"
                                            : "not a regular file";
}

// Both divisions round down: 1536 KiB is shown as "1 MiB", and anything below 1024 bytes as "0
// KiB".
std::string SizeText(std::size_t bytes) {
    return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                : std::to_string(bytes / 1024) + " KiB";
}

// Sets `present`, so that the caller can tell a file that is there but refused from one that is
// absent.
CheckedFile Fault(CheckedFileFault fault, std::string problem) {
    CheckedFile checked;
    checked.present = true;
    checked.fault = fault;
    checked.problem = std::move(problem);
    return checked;
}

// The owner and mode rules for one file or folder, as stat says them; empty when they hold.
CheckedFile JudgeOwnerAndMode(const std::filesystem::path& path, const struct stat& info,
                              const FileRule& rule, const std::string& subject) {
    const std::string name = path.string();
    // The owner comes first, because an owner can change the mode at will: right mode bits say
    // little on a stranger's file.
    if (!KeeperOwns(info, rule.keeper)) {
        return Fault(
            CheckedFileFault::OtherOwner,
            subject + " belongs to " + NameOfUser(info.st_uid) + ", not to " +
                (rule.keeper == FileKeeper::Root ? std::string("root") : NameOfUser(::geteuid())) +
                ", so it is not used: remove it, or have it made again by " +
                (rule.keeper == FileKeeper::Root ? "root" : "you"));
    }
    // Write permission for group or others is enough to refuse: 0664 fails on the group bit, 0644
    // passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Fault(CheckedFileFault::OthersMayWrite,
                     subject +
                         " may be written by other users, so it is not used: make it "
                         "yours alone to change (chmod go-w " +
                         name + ")");
    }
    return {};
}

// The folders the file lies in: the user's, as JudgeFolder judges her folders; the site's
// /etc/quillon-rs485 and its tls folder, as root's.
CheckedFile JudgeFolders(const std::filesystem::path& path, const FileRule& rule) {
    const std::filesystem::path folder = path.parent_path();
    if (rule.keeper == FileKeeper::User) {
        // Only a foreign owner keeps its own fault here; whatever else JudgeFolder objects to is
        // reported as OthersMayWrite, with the details in the text.
        if (const FolderTrust trust = JudgeFolder(folder); !trust.Trusted()) {
            return Fault(trust.problem == FolderTrust::Problem::OtherOwner
                             ? CheckedFileFault::OtherOwner
                             : CheckedFileFault::OthersMayWrite,
                         FolderTrustText(trust) + "; so " + path.string() + " is not used");
        }
        return {};
    }
    // Two levels are judged, which covers a file in the tls folder together with the site's folder
    // above it. For a file directly in the site's folder, the second level is /etc.
    for (const std::filesystem::path& each : {folder, folder.parent_path()}) {
        struct stat info {};
        if (::stat(each.c_str(), &info) == 0) {
            if (CheckedFile fault =
                    JudgeOwnerAndMode(each, info, rule, "the folder " + each.string());
                fault.fault != CheckedFileFault::None) {
                // The text so far speaks of the folder only, so the file that is refused because
                // of it is added.
                fault.problem += " (and so " + path.string() + " is not used)";
                return fault;
            }
        }
    }
    return {};
}

// A link must not lead into a folder another user may change: the folder it leads into is
// judged as the file's own folders are.
CheckedFile JudgeLink(const std::filesystem::path& path, const FileRule& rule) {
    // realpath needs a buffer of at least PATH_MAX bytes when it is given one.
    std::array<char, PATH_MAX> target{};
    if (::realpath(path.c_str(), target.data()) == nullptr) {
        return {};  // a dangling link: the open says so
    }
    const std::filesystem::path resolved(target.data());
    struct stat folder {};
    if (::stat(resolved.parent_path().c_str(), &folder) != 0) {
        return {};
    }
    // The same two rules as in JudgeOwnerAndMode, but with a fault of their own, as the cure
    // differs: a copy in place of the link, not a change to the foreign folder. If both rules are
    // broken, the text names the owner.
    if (!KeeperOwns(folder, rule.keeper) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Fault(CheckedFileFault::LinkElsewhere,
                     path.string() + " is a link into " + resolved.parent_path().string() +
                         ", a folder " +
                         (!KeeperOwns(folder, rule.keeper) ? "of " + NameOfUser(folder.st_uid)
                                                           : std::string("other users may write")) +
                         ", so it is not used: put a copy of the file in its place");
    }
    return {};
}

}  // namespace

CheckedFile CheckFile(const std::filesystem::path& path, const FileRule& rule, bool read) {
    const std::string name = path.string();
    struct stat link {};
    // lstat looks at the name itself, so a dangling link counts as present and gets a message
    // instead of passing for a missing file.
    if (::lstat(path.c_str(), &link) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so no file can be there either.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return Fault(CheckedFileFault::Unreadable,
                     name + " cannot be read: " + std::strerror(errno));
    }
    // The folders come before the file: whoever may write in them can exchange the file, whatever
    // its own owner and mode are.
    if (CheckedFile fault = JudgeFolders(path, rule); fault.fault != CheckedFileFault::None) {
        return fault;
    }
    if (S_ISLNK(link.st_mode)) {
        if (CheckedFile fault = JudgeLink(path, rule); fault.fault != CheckedFileFault::None) {
            return fault;
        }
    }
    // What the path leads to is judged before it is opened (so a FIFO or a device is never
    // opened), then again once opened, on what was opened.
    struct stat info {};
    // stat follows links, so this judges the target. A failure is passed over here because the
    // open below meets it too and reports the reason.
    if (::stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Fault(CheckedFileFault::NotAFile,
                     name + (S_ISLNK(link.st_mode) ? " leads to " : " is ") + KindOf(info.st_mode) +
                         ", not a file, so it is not used: remove it, and put the file there");
    }
    // Should the path have changed since the stat, O_NONBLOCK keeps the open from waiting on a
    // FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // lstat found the name earlier, so a missing file at this point means that the link's
        // target is not there.
        if (errno == ENOENT) {
            return Fault(CheckedFileFault::Unreadable,
                         name + " is a link to nothing, so it is not used: remove it");
        }
        return Fault(CheckedFileFault::Unreadable,
                     name + " cannot be read: " + std::strerror(errno));
    }
    CheckedFile checked;
    checked.present = true;
    // From here on `info` describes the open descriptor, the same one that is read below.
    // Exchanging the path now no longer changes what is judged or read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fault(CheckedFileFault::NotAFile,
                     name + " is " + KindOf(info.st_mode) + ", not a file, so it is not used");
    }
    if (CheckedFile fault = JudgeOwnerAndMode(path, info, rule, name);
        fault.fault != CheckedFileFault::None) {
        ::close(fd);
        return fault;
    }
    // A secret file may give group and others no permission at all, not even to execute: 0640
    // fails, 0600 passes.
    if (rule.secret && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return Fault(CheckedFileFault::OthersMayRead,
                     name +
                         " may be read by other users, so it is not used: make it yours "
                         "alone (chmod 600 " +
                         name + ")");
    }
    // Refuses an oversized file before any of it is read. ReadOpenFile gets the same limit again,
    // since the file may grow after fstat.
    if (static_cast<std::size_t>(info.st_size) > rule.maxBytes) {
        ::close(fd);
        return Fault(CheckedFileFault::TooLarge,
                     name + " is larger than " + SizeText(rule.maxBytes) + ", so it is not used");
    }
    // Without `read` the result says that the file passed each check and could be opened; its text
    // is left unfilled.
    if (!read) {
        ::close(fd);
        return checked;
    }
    // Takes the error number from ReadOpenFile, so the message does not depend on errno, which the
    // close may change.
    int failure = 0;
    const FileReadResult result = ReadOpenFile(fd, rule.maxBytes, checked.text, &failure);
    ::close(fd);
    if (result == FileReadResult::TooLarge) {
        return Fault(CheckedFileFault::TooLarge,
                     name + " is larger than " + SizeText(rule.maxBytes) + ", so it is not used");
    }
    if (result != FileReadResult::Read) {
        return Fault(CheckedFileFault::Unreadable,
                     name + " cannot be read: " + std::strerror(failure));
    }
    return checked;
}

// Clears the write bits of group and others and leaves the rest: 0666 becomes 0644, while 0600
// stays. Anything but a regular file is left alone, and a link is followed to its target.
void KeepFromOthersWriting(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::chmod(path.c_str(), info.st_mode & 07755);
    }
}
