#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fd_io.h"

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// This process's own descriptor N that a path through /proc/self/fd/N, /proc/<pid>/fd/N or
// /dev/fd/N names (as /dev/stdout does).
std::optional<int> OwnDescriptorNamed(const std::string& path) {
    for (const std::string& prefix :
         {std::string("/proc/self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/",
          std::string("/dev/fd/")}) {
        if (StartsWith(path, prefix.c_str())) {
            const std::string number = path.substr(prefix.size());
            if (!number.empty() && number.size() < 8 &&
                number.find_first_not_of("0123456789") == std::string::npos) {
                return std::stoi(number);
            }
        }
    }
    return std::nullopt;
}

// Follows the links of `path` one at a time: whether the way passes through /proc or /dev/fd,
// whose links lead to open files rather than to paths, and which of this process's descriptors
// it names, if any.
bool LeadsThroughProcessFiles(std::string path, std::optional<int>* descriptor = nullptr) {
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (StartsWith(path, "/proc/") || StartsWith(path, "/dev/fd/")) {
            if (descriptor != nullptr) {
                *descriptor = OwnDescriptorNamed(path);
            }
            return true;
        }
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) {
            return false;
        }
        target[length] = '\0';
        std::string next(target);
        if (!StartsWith(next, "/")) {
            const std::size_t slash = path.rfind('/');
            next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
        }
        path = next;
    }
    return false;
}

}  // namespace

bool IsOutputStream(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 &&
        (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return true;
    }
    return LeadsThroughProcessFiles(path);
}

ReplaceResult WriteOutputFile(const std::string& path, std::string_view bytes, int* errnoValue) {
    const auto fail = [&](int failure) {
        if (errnoValue != nullptr) {
            *errnoValue = failure;
        }
        return ReplaceResult::WriteFailed;
    };
    if (!IsOutputStream(path)) {
        // A file its owner made read-only is refused, as the shell's `>` would refuse it (for
        // this user: root may write it, as in the shell).
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
            return fail(EACCES);
        }
        return ReplaceFile(path, bytes, errnoValue);
    }
    // The program's own standard output (/dev/stdout): written where it already leads, which
    // needs no permission to open the pipe or file again.
    std::optional<int> own;
    LeadsThroughProcessFiles(path, &own);
    // Not blocking while opening: a FIFO without a reader is an error, not a wait.
    const int fd = own ? ::fcntl(*own, F_DUPFD_CLOEXEC, 0)
                       : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat info {};
    ::fstat(fd, &info);
    if (!own) {
        int flags = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
        // A file behind the shell's redirection: added to, so that `>>` keeps what it holds.
        if (S_ISREG(info.st_mode)) {
            flags |= O_APPEND;
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    const bool written = WriteAllBytes(fd, bytes.data(), bytes.size());
    const int failure = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        return fail(errno);
    }
    return written ? ReplaceResult::Replaced : fail(failure);
}
