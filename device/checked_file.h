#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Who must own a file of TLS and its folders: the user (her own folder; root may too), or root
// alone (the site's, under /etc).
enum class FileKeeper { User, Root };

// What is wrong with a file of TLS, as a value each front words.
enum class CheckedFileFault {
    None,
    NotAFile,        // a folder, a FIFO, a device or a socket (`kind` says which)
    TooLarge,        // larger than the bound
    Unreadable,      // the system would not let it be read
    OtherOwner,      // it, or a folder it lies in, belongs to another user
    OthersMayWrite,  // it, or a folder it lies in, may be written by the group or others
    OthersMayRead,   // a secret (the client key) the group or others may read
    LinkElsewhere,   // a link into a folder another user may change
};

// A file of TLS judged and read as ssh judges known_hosts and keys, before a byte is sent: a
// regular file of at most the bound, owned by its keeper and writable by no one else, in folders
// the same holds of, reached by no link into a folder someone else may change. A secret may
// also be read by no one else. It is opened without blocking, so a FIFO or a device in its place
// is refused at once.
struct CheckedFile {
    bool present = false;  // something is there
    CheckedFileFault fault = CheckedFileFault::None;
    std::string problem;  // names the file, what is wrong and the fix; empty when it may be used
    std::string text;     // the file's text when it may be used (and was asked for)

    bool Usable() const { return present && fault == CheckedFileFault::None; }
};

struct FileRule {
    FileKeeper keeper = FileKeeper::User;
    bool secret = false;
    std::size_t maxBytes = 1024 * 1024;
};

// Judges the file (and its folders) and, when it may be used and `read`, reads it.
CheckedFile CheckFile(const std::filesystem::path& path, const FileRule& rule, bool read = true);

// Takes write access from the group and others of a file this program wrote (a umask of 002
// would leave it group-writable, and so refused by CheckFile at its next read).
void KeepFromOthersWriting(const std::filesystem::path& path);
