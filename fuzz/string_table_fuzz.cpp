// A string table file of arbitrary bytes: opening it and looking up every id must never crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "i18n/string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("table", 0);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    XCStringTableFile table;
    if (table.Open(path.c_str())) {
        XCStringW text;
        for (const StcIndexEntry& entry : table.Index()) {
            table.Load(text, entry.id);
        }
        table.Load(text, 65535);
    }
    close(fd);
    return 0;
}
