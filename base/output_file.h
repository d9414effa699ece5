#pragma once

#include <string>
#include <string_view>

#include "base/replace_file.h"

// Whether an output a user named is a stream to write into rather than a file to replace: a
// character device, a FIFO or a socket (/dev/null, a pipe), or whatever a path through /proc or
// /dev/fd leads to (/dev/stdout, /proc/self/fd/1: the shell's own redirection, which replacing
// would cut off).
bool IsOutputStream(const std::string& path);

// Writes a program's output to the path a user named: a stream is opened and written as it is
// (never created, never replaced; a FIFO nobody reads fails at once instead of hanging), anything
// else is replaced whole by ReplaceFile's rules. "-" is not a path: the caller writes standard
// output itself. On failure `errnoValue` (when given) tells why.
ReplaceResult WriteOutputFile(const std::string& path, std::string_view bytes,
                              int* errnoValue = nullptr);
