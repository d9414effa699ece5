/*
 * Appends through one descriptor, where an fd of -1 means closed and `size` tracks the file's
 * bytes without a system call per line. Open seeds that count from the existing file, and Add
 * advances it and calls Rotate before a line that does not fit.
 */
#include "base/rotating_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/append_file.h"
#include "base/fd_io.h"

RotatingLog::~RotatingLog() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool RotatingLog::Open(const std::string& file, std::size_t limit, std::string& problem) {
    path = file;
    maxBytes = limit;
    fd = OpenAppendFile(path, false, true, problem);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    ::fstat(fd, &info);
    size = static_cast<std::size_t>(info.st_size);
    return true;
}

bool RotatingLog::Rotate() {
    ::close(fd);
    fd = -1;
    // The older half goes; a failed rename leaves the full file to be started afresh.
    if (std::rename(path.c_str(), (path + ".1").c_str()) != 0) {
        ::unlink(path.c_str());
    }
    std::string problem;
    fd = OpenAppendFile(path, false, true, problem);
    size = 0;
    return fd >= 0;
}

bool RotatingLog::Add(const std::string& line) {
    if (fd < 0) {
        return false;
    }
    const std::string bytes = line + "\n";
    // An empty file is not rotated, so a line longer than the limit is still written. With
    // maxBytes 100 and size 90, ten characters plus the newline make 101, so Rotate runs first.
    if (size > 0 && size + bytes.size() > maxBytes && !Rotate()) {
        return false;
    }
    if (!WriteAllBytes(fd, bytes.data(), bytes.size())) {
        ::close(fd);
        fd = -1;
        return false;
    }
    size += bytes.size();
    return true;
}
