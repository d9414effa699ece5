/*
 * Writes new content to a file, either through a temporary file renamed over the target or in
 * place. Both writers first call ResolveWritableTarget, which checks types, links and owners and
 * yields the path to work on. ReplaceFile then creates the temporary, gives it the old file's
 * mode, writes and syncs it, renames it and syncs the folder, in that order; a failure up to the
 * rename removes the temporary. Syncs and renames go through TheFileCalls.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"
#include "base/file_calls.h"

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/etc/a.txt" gives "/etc".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReplaceResult ResolveWritableTarget(const std::string& target, std::string& path) {
    path = target;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
        // Any lstat() failure counts as a new file, so an unreachable folder shows only when the
        // caller tries to create or open the file.
        return ReplaceResult::Replaced;  // a new file
    }
    if (!S_ISLNK(info.st_mode)) {
        return S_ISREG(info.st_mode) ? ReplaceResult::Replaced : ReplaceResult::NotRegular;
    }
    const uid_t user = ::geteuid();
    if (info.st_uid != user && info.st_uid != 0) {
        return ReplaceResult::UnsafeLink;
    }
    // A link that leads to something other than a file (/dev/stdout to a pipe) is never replaced.
    struct stat led {};
    if (::stat(target.c_str(), &led) == 0 && !S_ISREG(led.st_mode)) {
        return ReplaceResult::NotRegular;
    }
    // Given a null buffer, realpath() allocates the result, which is freed below once copied.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) {
        // A link to a missing file is replaced by the file itself; one whose target cannot be
        // looked up at all is left alone.
        return errno == ENOENT ? ReplaceResult::Replaced : ReplaceResult::NotRegular;
    }
    path = resolved;
    std::free(resolved);
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0) {
        if (!S_ISREG(file.st_mode)) {
            return ReplaceResult::NotRegular;
        }
        // For root the link must be root's own, but the file it leads to may belong to anyone.
        if (file.st_uid != user && user != 0) {
            return ReplaceResult::UnsafeLink;
        }
    }
    return ReplaceResult::Replaced;
}

namespace {

// A new file beside `path`; -1 when the folder refuses.
int CreateTemporary(const std::string& path, std::string& temporary) {
    // The counter runs on across calls and the process id keeps processes apart: process 812 tries
    // ".tmp812-0", then ".tmp812-1". O_EXCL fails with EEXIST on a name already taken, which moves
    // on to the next number; any other error ends the search.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // Mode 0666 before the umask, like any new file of the user.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// A rename changes the folder, so it is sure to outlast a power cut only once the folder is
// synced. A failure here is not reported, as the new file is already in place.
void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        TheFileCalls().fsync(fd);
        ::close(fd);
    }
}

}  // namespace

ReplaceResult ReplaceFile(const std::string& target, std::string_view bytes, int* errnoValue) {
    std::string path;
    if (const ReplaceResult refused = ResolveWritableTarget(target, path);
        refused != ReplaceResult::Replaced) {
        return refused;
    }
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        if (errnoValue != nullptr) {
            *errnoValue = errno;
        }
        return ReplaceResult::NoTemporary;
    }
    struct stat previous {};
    if (::stat(path.c_str(), &previous) == 0) {
        ::fchmod(fd, previous.st_mode & 07777);
        // A run as root must not leave the user's file to root.
        if (::geteuid() == 0) {
            // If the file has to stay with root, the set-user-ID, set-group-ID and sticky bits are
            // dropped (04755 becomes 0755), so that a user's program does not turn into one that
            // runs as root.
            if (::fchown(fd, previous.st_uid, previous.st_gid) != 0) {
                ::fchmod(fd, previous.st_mode & 0777);
            }
        }
    }
    // Synced before the rename; otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    bool written = WriteAllBytes(fd, bytes.data(), bytes.size()) && TheFileCalls().fsync(fd) == 0;
    // Saved at once, because close() and unlink() below may change errno.
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && TheFileCalls().rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        if (errnoValue != nullptr) {
            *errnoValue = failure;
        }
        return ReplaceResult::WriteFailed;
    }
    SyncDirectory(DirectoryOf(path));
    return ReplaceResult::Replaced;
}

ReplaceResult OverwriteFileInPlace(const std::string& target, std::string_view bytes,
                                   int* errnoValue) {
    std::string path;
    if (const ReplaceResult refused = ResolveWritableTarget(target, path);
        refused != ReplaceResult::Replaced) {
        return refused;
    }
    // Without O_CREAT a missing file fails here instead of being made. The type is checked again
    // on the descriptor, since the path may have changed after it was resolved.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int failure = fd < 0 ? errno : EINVAL;
        if (fd >= 0) {
            ::close(fd);
        }
        if (errnoValue != nullptr) {
            *errnoValue = failure;
        }
        return ReplaceResult::WriteFailed;
    }
    // The old content is gone once ftruncate() succeeds, so a failure after it can leave the file
    // empty or partly written.
    const bool written = ::ftruncate(fd, 0) == 0 && WriteAllBytes(fd, bytes.data(), bytes.size()) &&
                         TheFileCalls().fsync(fd) == 0;
    const int failure = written ? 0 : errno;
    ::close(fd);
    if (!written) {
        if (errnoValue != nullptr) {
            *errnoValue = failure;
        }
        return ReplaceResult::WriteFailed;
    }
    return ReplaceResult::Replaced;
}

std::string ReplaceFailureReason(ReplaceResult result, int errnoValue) {
    switch (result) {
        case ReplaceResult::Replaced:
            return "written";
        case ReplaceResult::NotRegular:
            return "a folder, a FIFO or a device, not a file; nothing was written";
        case ReplaceResult::UnsafeLink:
            return "a symbolic link of another user, or to another user's file; nothing was "
                   "written";
        // Both share the ending below, the only text here that uses errnoValue.
        case ReplaceResult::NoTemporary:
        case ReplaceResult::WriteFailed:
            break;
    }
    return std::string("cannot write: ") + std::strerror(errnoValue);
}

std::string DescribeReplaceFailure(const std::string& path, ReplaceResult result, int errnoValue) {
    switch (result) {
        case ReplaceResult::Replaced:
            return path + " was written";
        case ReplaceResult::NotRegular:
            return path + " is a folder, a FIFO or a device, not a file; nothing was written";
        case ReplaceResult::UnsafeLink:
            return path +
                   " is a symbolic link of another user, or leads to another user's file; "
                   "nothing was written";
        case ReplaceResult::NoTemporary:
        case ReplaceResult::WriteFailed:
            break;
    }
    return "cannot write " + path + ": " + std::strerror(errnoValue);
}
