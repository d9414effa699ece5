#pragma once

#include <cstddef>
#include <string>

enum class FileReadResult {
    Read,
    Missing,     // nothing at that path
    NotRegular,  // a folder, a FIFO, a device: never read, never waited on
    TooLarge,    // larger than the caller accepts
    Failed,      // any other error; see the errno value
};

// Reads a whole regular file of at most `maxBytes`. Opening does not block, so a FIFO put in
// the file's place cannot hang the program.
FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content,
                               int* errnoValue = nullptr);

// Reads what is left of an open file, at most `maxBytes` whatever its size says or becomes; the
// descriptor stays open. Read, TooLarge or Failed.
FileReadResult ReadOpenFile(int fd, std::size_t maxBytes, std::string& content,
                            int* errnoValue = nullptr);

// Opens a regular file for reading, without blocking; -1 with errno set (EINVAL when the path is
// something other than a regular file).
int OpenRegularFile(const std::string& path);

// Why a read failed, without the path, for a message that names the path once: "a folder, a
// FIFO or a device, not a file", "no such file", and the like.
std::string ReadFailureReason(FileReadResult result, int errnoValue, std::size_t maxBytes);

// "PATH is a folder, a FIFO or a device, not a file", and the like, for a message.
std::string DescribeReadFailure(const std::string& path, FileReadResult result, int errnoValue,
                                std::size_t maxBytes);
