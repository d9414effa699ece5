/*
 * Reads a string table file: a big-endian entry count, the index entries, a CRC-16 over both, and
 * the texts at the offsets the entries give. Open keeps the checked index in memory and the
 * descriptor open; Load searches the index and reads one text from the file at each call. The free
 * functions work on one table shared by the whole process, so opening another file replaces the
 * table for all callers.
 */
#include "i18n/string_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/crc16.h"
#include "base/fd_io.h"
#include "base/program_folder.h"
#include "base/read_file.h"
#include "i18n/utf8.h"

namespace {

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    // Widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit an int.
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

XCStringTableFile::~XCStringTableFile() {
    Close();
}

void XCStringTableFile::Close() {
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
        // Load takes a negative descriptor as no table, whatever count a failed Open has left.
        fileDescriptor = -1;
    }
    index.clear();
    index.shrink_to_fit();
}

bool XCStringTableFile::Open(const char* fileName) {
    Close();
    count = 0;
    // Only a regular file of sane size: a FIFO or a device in its place must not hang or flood.
    const int fd = OpenRegularFile(ReadablePath(fileName));
    if (fd < 0) {
        return false;
    }
    fileDescriptor = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) > kStcMaxFileBytes) {
        Close();
        return false;
    }
    // Writers that cooperate (the table compiler replaces files whole) keep out while it is open.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        Close();
        return false;
    }
    Crc16Accumulator crc;
    std::uint8_t header[kStcCountSize];
    if (!ReadExactly(fd, header, sizeof header)) {
        Close();
        return false;
    }
    crc.Update(header, sizeof header);
    count = BigEndian16(header);
    // An empty table counts as opened though its file is closed at once; Load then finds nothing,
    // and no check is read.
    if (count == 0) {
        Close();
        return true;
    }
    // The index and its check in one read, not one read an entry (a start reads every text id).
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * kStcEntrySize +
                                      kStcCheckSize);
    if (!ReadExactly(fd, entries.data(), entries.size())) {
        Close();
        return false;
    }
    const std::size_t indexBytes = entries.size() - kStcCheckSize;
    crc.Update(entries.data(), indexBytes);
    if (BigEndian16(entries.data() + indexBytes) != crc.value) {
        Close();
        return false;
    }
    index.reserve(static_cast<std::size_t>(count));
    for (std::size_t at = 0; at < indexBytes; at += kStcEntrySize) {
        const std::uint8_t* entry = entries.data() + at;
        // In the file the 32-bit offset lies between the two 16-bit fields: id at 0, offset at 2,
        // length at 6.
        index.push_back({BigEndian16(entry), BigEndian16(entry + 6), BigEndian32(entry + 2)});
    }
    return true;
}

bool XCStringTableFile::Load(XCStringW& out, unsigned id) const {
    if (fileDescriptor < 0 || count == 0) {
        return false;
    }
    // Binary search: the entries must stand in ascending id order in the file, since Open keeps
    // their order and a misplaced id can be missed.
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const StcIndexEntry& entry = index[static_cast<std::size_t>(mid)];
        if (entry.id > id) {
            hi = mid - 1;
        } else if (entry.id < id) {
            lo = mid + 1;
        } else {
            if (entry.offset >= kStcMaxTextOffset) {
                return false;
            }
            std::string bytes(entry.length, '\0');
            std::size_t done = 0;
            while (done < bytes.size()) {
                // pread leaves the file position alone and may return fewer bytes than asked,
                // hence the loop.
                const ssize_t n = ::pread(fileDescriptor, bytes.data() + done, bytes.size() - done,
                                          static_cast<off_t>(entry.offset + done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return false;  // the text runs past the end of the file
                }
                done += static_cast<std::size_t>(n);
            }
            // out changes only here, so a failed Load leaves it as it was; the conversion gets a C
            // string, so a zero byte ends the text.
            Utf8ToUtf16(out, bytes.c_str());
            return true;
        }
    }
    return false;
}

XCStringTableFile& TheStringTable() {
    static XCStringTableFile table;
    return table;
}

bool OpenStcFile(const char* fileName) {
    return TheStringTable().Open(fileName);
}

bool LoadStcString(XCStringW& out, unsigned id) {
    return TheStringTable().Load(out, id);
}
