#pragma once

#include <cstddef>

// Whole transfers on a file descriptor, retried after signals and partial transfers.

// Writes all `count` bytes; false on an error or when the descriptor takes no more.
bool WriteAllBytes(int fd, const void* bytes, std::size_t count);

// Reads exactly `count` bytes; false on an error or at the end of the file.
bool ReadExactly(int fd, void* bytes, std::size_t count);
