/*
 * Keeps one process-wide table of function pointers, filled with the system's calls on first use.
 */
#include "base/file_calls.h"

#include <stdio.h>
#include <unistd.h>

FileCalls SystemFileCalls() {
    return {::fsync, ::rename};
}

FileCalls& TheFileCalls() {
    static FileCalls calls = SystemFileCalls();
    return calls;
}
