#pragma once

#include <string>
#include <string_view>

enum class ReplaceResult {
    Replaced,
    NoTemporary,  // no file could be created beside the target (missing or closed folder)
    WriteFailed,  // writing, syncing or renaming failed; the old file is as it was
};

// Replaces the file at `path` whole with `bytes`: they go into a new file beside it, reach the
// disk, and only then take the old file's place, so an interruption (a full disk, a crash, a
// pulled cable) leaves either the old or the new content. A symbolic link is followed and kept;
// the file keeps its permissions. On failure `errnoValue` (when given) tells why.
ReplaceResult ReplaceFile(const std::string& path, std::string_view bytes,
                          int* errnoValue = nullptr);
