/*
 * Takes a snapshot of the calling process from /proc and getrusage, as plain values that can be
 * compared with a later one.
 */
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

// What this process uses now: resident memory, open descriptors, CPU time.
struct ProcessUsage {
    long residentKiB = 0;
    int descriptors = 0;
    double cpuSeconds = 0;

    static ProcessUsage Now() {
        ProcessUsage usage;
        std::ifstream statm("/proc/self/statm");
        long size = 0;
        long resident = 0;
        statm >> size >> resident;
        // statm counts in pages and its second field is the resident part; with 4096-byte pages,
        // 1000 pages give 4000 KiB.
        usage.residentKiB = resident * (sysconf(_SC_PAGESIZE) / 1024);
        if (DIR* fds = opendir("/proc/self/fd")) {
            while (readdir(fds) != nullptr) {
                ++usage.descriptors;
            }
            closedir(fds);
            usage.descriptors -= 3;  // ".", ".." and the listing's own descriptor
        }
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        // User and system time are added, the microseconds as a fraction: 1 s and 500000 µs make
        // 1.5.
        usage.cpuSeconds = static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                           static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
        return usage;
    }
};
