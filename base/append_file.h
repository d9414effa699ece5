#pragma once

#include <string>

// Opens the file at `path` to add to its end, made when missing (mode 0600 before the umask
// with `privateFile`, else 0644), by the rules ReplaceFile keeps: a regular file, or a new name;
// a symbolic link only when it belongs to the user (or root) and leads to the user's own file;
// never a FIFO or a device (looked at without blocking). With `readToo` the descriptor reads as
// well. The descriptor, or -1 with why in `problem`, naming the path once.
int OpenAppendFile(const std::string& path, bool readToo, bool privateFile, std::string& problem);
