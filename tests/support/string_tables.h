#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "i18n/string_table.h"
#include "tests/support/files.h"
#include "tools/stc/stc_file.h"

// Makes `texts` (id to UTF-8) the process's string table, from a file in `folder`.
inline void UseStringTable(const std::filesystem::path& folder,
                           const std::map<std::uint16_t, std::string>& texts) {
    StcSource source;
    source.texts = texts;
    const std::filesystem::path path = folder / "texts.stc";
    WriteBytes(path, BuildStcFile(source));
    OpenStcFile(path.c_str());
}
