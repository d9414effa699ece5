// The string table compiler's source parser, then building and reading back what it accepted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/stc/stc_file.h"
#include "tools/stc/stc_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StcSource source;
    StcSourceError error;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (ParseStcSource(text, source, error)) {
        std::string formatted;
        for (const auto& [id, entry] : source.texts) {
            formatted += FormatStcLine(id, entry);
        }
        StcSource again;
        // What dump prints, compile must take back unchanged.
        if (!ParseStcSource(formatted, again, error) || again.texts != source.texts) {
            std::abort();
        }
        BuildStcFile(source);
    }
    return 0;
}
