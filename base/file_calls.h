#pragma once

// The system calls that make a file replacement durable, behind one seam so that a test can see
// the order in which they happen. The product always uses the system's own.
struct FileCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The calls in use; a test may swap them and must put the system's back.
FileCalls& TheFileCalls();
FileCalls SystemFileCalls();
