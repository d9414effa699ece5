/*
 * Opens a file for appending in steps that depend on their order: ResolveWritableTarget applies
 * the link and owner rules and yields the path, open() opens or creates it, and fstat() confirms
 * what was really opened.
 */
#include "base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/replace_file.h"
#include "base/utf8_escape.h"

int OpenAppendFile(const std::string& path, bool readToo, bool privateFile, std::string& problem) {
    const std::string shown = EscapeInvalidUtf8(path);
    std::string resolved;
    if (const ReplaceResult refused = ResolveWritableTarget(path, resolved);
        refused != ReplaceResult::Replaced) {
        problem = DescribeReplaceFailure(shown, refused, 0);
        return -1;
    }
    // Not blocking, so that a FIFO in the file's place cannot hang the program; a link left to
    // here is one the rules refuse.
    const int fd = ::open(
        resolved.c_str(),
        (readToo ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        privateFile ? 0600 : 0644);
    if (fd < 0) {
        // ResolveWritableTarget accepts a link whose target is missing and leaves the path at the
        // link itself, so O_NOFOLLOW makes open() fail with ELOOP.
        problem = errno == ELOOP ? shown + " is a symbolic link that leads nowhere; nothing written"
                                 : "cannot open " + shown + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    // The path may have changed since it was resolved, so the type is checked again on the
    // descriptor.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = DescribeReplaceFailure(shown, ReplaceResult::NotRegular, 0);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
