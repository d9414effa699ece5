/*
 * Reads regular files whole under a size limit and words the outcome for messages. ReadRegularFile
 * opens through OpenRegularFile, which refuses anything but a regular file, compares the reported
 * size with the limit and hands the descriptor to ReadOpenFile, whose loop counts the bytes that
 * really arrive. The two text functions use the errno value only for Failed.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenRegularFile(const std::string& path) {
    // With O_NONBLOCK a FIFO that has no writer opens at once, so the type check below can refuse
    // it; the flag is taken off again for a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after close(), which may itself change errno; ReadRegularFile turns EINVAL into
        // NotRegular.
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content,
                               int* errnoValue) {
    content.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        if (errnoValue != nullptr) {
            *errnoValue = errno;
        }
        if (errno == ENOENT) {
            return FileReadResult::Missing;
        }
        return errno == EINVAL || errno == EISDIR ? FileReadResult::NotRegular
                                                  : FileReadResult::Failed;
    }
    struct stat info {};
    ::fstat(fd, &info);
    // An early refusal that saves reading the file; ReadOpenFile still keeps the limit if the file
    // grows after this check.
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        ::close(fd);
        return FileReadResult::TooLarge;
    }
    const FileReadResult result = ReadOpenFile(fd, maxBytes, content, errnoValue);
    ::close(fd);
    return result;
}

FileReadResult ReadOpenFile(int fd, std::size_t maxBytes, std::string& content, int* errnoValue) {
    content.clear();
    // The size may change under us; never read more than the bound.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (errnoValue != nullptr) {
                *errnoValue = errno;
            }
            content.clear();
            return FileReadResult::Failed;
        }
        if (n == 0) {
            return FileReadResult::Read;
        }
        content.append(chunk, static_cast<std::size_t>(n));
        // Checked after the append, so content can pass the limit by at most one chunk before it
        // is emptied; a file of exactly maxBytes is accepted.
        if (content.size() > maxBytes) {
            content.clear();
            return FileReadResult::TooLarge;
        }
    }
}

std::string ReadFailureReason(FileReadResult result, int errnoValue, std::size_t maxBytes) {
    switch (result) {
        case FileReadResult::Read:
            return "read";
        case FileReadResult::Missing:
            return "no such file";
        case FileReadResult::NotRegular:
            return "a folder, a FIFO or a device, not a file";
        case FileReadResult::TooLarge:
            // Integer division rounds down: a limit of 1572864 bytes, 1.5 MiB, is shown as 1 MiB.
            return "larger than " + std::to_string(maxBytes / (1024 * 1024)) +
                   " MiB, too large for this file";
        case FileReadResult::Failed:
            break;
    }
    return std::strerror(errnoValue);
}

std::string DescribeReadFailure(const std::string& path, FileReadResult result, int errnoValue,
                                std::size_t maxBytes) {
    switch (result) {
        case FileReadResult::Read:
            return path + " was read";
        case FileReadResult::Missing:
            return "cannot open " + path + ": no such file";
        case FileReadResult::NotRegular:
            return path + " is a folder, a FIFO or a device, not a file";
        case FileReadResult::TooLarge:
            return path + " is larger than " + std::to_string(maxBytes / (1024 * 1024)) +
                   " MiB, too large for this file";
        case FileReadResult::Failed:
            break;
    }
    return "cannot read " + path + ": " + std::strerror(errnoValue);
}
