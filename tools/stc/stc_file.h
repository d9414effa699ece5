#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/stc/stc_source.h"

// The bytes of a string table file holding the source's texts: count, index in id order, check
// value, then the texts in the same order.
std::vector<std::uint8_t> BuildStcFile(const StcSource& source);

struct StcEntryBytes {
    std::uint16_t id;
    std::string text;  // the stored UTF-8 bytes
};

// Opens `path` as the program does and reads every entry's bytes. On failure `problem` says
// what is wrong with the file.
bool ReadStcFile(const std::filesystem::path& path, std::vector<StcEntryBytes>& entries,
                 std::string& problem);

// Writes `bytes` to `path` through a temporary file in the same folder, so that a reader never
// sees half a file and a failure leaves the old file as it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& problem);
