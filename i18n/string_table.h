#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/xc_string.h"

// One index entry of a string table file.
struct StcIndexEntry {
    std::uint16_t id;
    std::uint16_t length;
    std::uint32_t offset;
};

// An open string table file (".stc"): a big-endian index of (id, offset, length) sorted by id,
// guarded by a CRC-16/MODBUS check value, and UTF-8 texts anywhere in the file. Only the index is
// held in memory; each lookup reads its text from the file.
class XCStringTableFile {
  public:
    XCStringTableFile() = default;
    XCStringTableFile(const XCStringTableFile&) = delete;
    XCStringTableFile& operator=(const XCStringTableFile&) = delete;
    virtual ~XCStringTableFile();

    // Closes any open table, then opens and checks `fileName`. True when its texts are available,
    // or when the file holds no entries (the table is then closed and every lookup fails).
    bool Open(const char* fileName);
    // Fetches the text of `id` into `out`; on false `out` is left exactly as it was.
    bool Load(XCStringW& out, unsigned id) const;
    void Close();

    bool IsOpen() const { return fileDescriptor >= 0; }
    const std::vector<StcIndexEntry>& Index() const { return index; }

  private:
    std::vector<StcIndexEntry> index;
    int fileDescriptor = -1;
    int count = 0;
};

// The one string table of the process, open from start-up to the end.
XCStringTableFile& TheStringTable();
bool OpenStcFile(const char* fileName);
bool LoadStcString(XCStringW& out, unsigned id);

// Size of the file header: the entry count.
inline constexpr int kStcCountSize = 2;
inline constexpr int kStcEntrySize = 8;
inline constexpr int kStcCheckSize = 2;
// A text must start below this offset.
inline constexpr std::uint32_t kStcMaxTextOffset = 0x80000000u;
// A table larger than this is refused: it can only be a mistake or an attack.
inline constexpr std::size_t kStcMaxFileBytes = 16 * 1024 * 1024;
// The count field has 16 bits.
inline constexpr std::size_t kStcMaxEntries = 65535;
