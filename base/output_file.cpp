#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Whether following the links of `path` passes through /proc or /dev/fd, whose links lead to
// another process's open files rather than to a path.
bool LeadsThroughProcessFiles(std::string path) {
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (StartsWith(path, "/proc/") || StartsWith(path, "/dev/fd/")) {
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
    if (!IsOutputStream(path)) {
        return ReplaceFile(path, bytes, errnoValue);
    }
    const auto fail = [&](int failure) {
        if (errnoValue != nullptr) {
            *errnoValue = failure;
        }
        return ReplaceResult::WriteFailed;
    };
    // Not blocking while opening: a FIFO without a reader is an error, not a wait.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat info {};
    ::fstat(fd, &info);
    int flags = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
    // A file behind the shell's redirection: added to, so that `>>` keeps what it holds.
    if (S_ISREG(info.st_mode)) {
        flags |= O_APPEND;
    }
    ::fcntl(fd, F_SETFL, flags);
    const bool written = WriteAllBytes(fd, bytes.data(), bytes.size());
    const int failure = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        return fail(errno);
    }
    return written ? ReplaceResult::Replaced : fail(failure);
}
