#pragma once

#include <string>
#include <string_view>

enum class ReplaceResult {
    Replaced,
    NoTemporary,  // no file could be created beside the target (missing or closed folder)
    WriteFailed,  // writing, syncing or renaming failed; the old file is as it was
    NotRegular,   // the target is a folder, a FIFO or a device: left untouched
    UnsafeLink,   // a link of another user, or to another user's file: left untouched
};

// Replaces the file at `path` whole with `bytes`: they go into a new file beside it, reach the
// disk, and only then take the old file's place, so an interruption (a full disk, a crash, a
// pulled cable) leaves either the old or the new content. Only regular files are replaced. A
// symbolic link is followed and kept only when it belongs to the user (or to root) and leads to
// the user's own file, as the kernel's protected-symlink rule would have it. The file keeps its
// permissions and, when root replaces it, its owner and group. On failure `errnoValue` (when
// given) tells why.
ReplaceResult ReplaceFile(const std::string& path, std::string_view bytes,
                          int* errnoValue = nullptr);

// The file a writer of `target` may write: the target itself, or where a link that may be
// followed leads (the rule of ReplaceFile). Replaced when it may be written, else why not.
ReplaceResult ResolveWritableTarget(const std::string& target, std::string& path);

// Writes `bytes` over an existing regular file in place, for a file the user may write in a
// folder where no new file can be made; not crash-safe, so only the fallback of ReplaceFile.
ReplaceResult OverwriteFileInPlace(const std::string& path, std::string_view bytes,
                                   int* errnoValue = nullptr);

// Why a replacement failed, without the path: "a folder, a FIFO or a device, not a file;
// nothing was written", and the like.
std::string ReplaceFailureReason(ReplaceResult result, int errnoValue);

// Why a replacement failed, for a message: "PATH is not a regular file; nothing was written".
std::string DescribeReplaceFailure(const std::string& path, ReplaceResult result, int errnoValue);
