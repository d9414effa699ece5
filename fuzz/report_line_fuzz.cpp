// The provisioning report's line reader on arbitrary bytes.
#include <cstdint>
#include <string>

#include "fleet/report_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (const std::optional<ReportLine> line = ParseReportLine(text, why)) {
        if (line->station && (*line->station < 1 || *line->station > 255)) {
            __builtin_trap();  // every station read is checked
        }
    }
    return 0;
}
