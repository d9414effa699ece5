/*
 * Builds, reads and writes binary string tables made of a count, an index, a check value and the
 * texts. Building computes each text's offset before any text is appended, so the index and the
 * text block must follow the same order. Reading takes the index from the table class and cuts the
 * texts out of its own copy of the file, after checking that ids ascend and ranges fit. Failures
 * are reported as a reason in `problem`.
 */
#include "tools/stc/stc_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/crc16.h"
#include "base/read_file.h"
#include "base/replace_file.h"
#include "i18n/string_table.h"

namespace {

// Keeps the low 16 bits: 0x1234 is stored as 0x12, 0x34.
void PutBigEndian16(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void PutBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    PutBigEndian16(bytes, value >> 16);
    PutBigEndian16(bytes, value & 0xFFFF);
}

}  // namespace

std::vector<std::uint8_t> BuildStcFile(const StcSource& source) {
    const auto count = static_cast<std::uint32_t>(source.texts.size());
    std::vector<std::uint8_t> bytes;
    PutBigEndian16(bytes, count);
    // Offsets count from the start of the file, so the first text follows count, index and check
    // value. Two entries take 2 + 2 * 8 + 2 bytes, which puts the first text at 20; if it has 5
    // bytes, the second starts at 25.
    std::uint32_t offset = kStcCountSize + kStcEntrySize * count + kStcCheckSize;
    for (const auto& [id, text] : source.texts) {
        PutBigEndian16(bytes, id);
        PutBigEndian32(bytes, offset);
        PutBigEndian16(bytes, static_cast<std::uint32_t>(text.size()));
        offset += static_cast<std::uint32_t>(text.size());
    }
    // The check value goes into the file low byte first, as a frame carries its CRC.
    const std::uint16_t check = ModbusCrc16(bytes.data(), bytes.size());
    // The check value covers count and index, because no text has been appended yet.
    PutBigEndian16(bytes, check);
    for (const auto& entry : source.texts) {
        bytes.insert(bytes.end(), entry.second.begin(), entry.second.end());
    }
    return bytes;
}

// After a failure `entries` may still hold the entries that came before the bad one.
bool ReadStcFile(const std::filesystem::path& path, std::vector<StcEntryBytes>& entries,
                 std::string& problem) {
    entries.clear();
    std::string content;
    int failure = 0;
    if (const FileReadResult read =
            ReadRegularFile(path.string(), kStcMaxFileBytes, content, &failure);
        read != FileReadResult::Read) {
        problem = ReadFailureReason(read, failure, kStcMaxFileBytes);
        return false;
    }
    XCStringTableFile table;
    if (!table.Open(path.c_str())) {
        problem = content.size() < kStcCountSize
                      ? "the file is shorter than its entry count"
                      : "the index is damaged or truncated: its check value does not match";
        return false;
    }
    // Starts below the lowest id so that id 0 is accepted; a repeated id fails the comparison just
    // as a smaller one does.
    int previousId = -1;
    for (const StcIndexEntry& entry : table.Index()) {
        const std::string where = "entry with id " + std::to_string(entry.id);
        if (static_cast<int>(entry.id) <= previousId) {
            problem = where + " is out of order: ids must be unique and ascending";
            return false;
        }
        previousId = entry.id;
        // The sum is taken in 64 bits so that it cannot wrap. A text may end exactly at the end of
        // the file: offset 20 with length 5 fits in 25 bytes, length 6 does not.
        if (entry.offset >= kStcMaxTextOffset ||
            std::uint64_t{entry.offset} + entry.length > content.size()) {
            problem = where + " lies outside the file (offset " + std::to_string(entry.offset) +
                      ", length " + std::to_string(entry.length) + ", file size " +
                      std::to_string(content.size()) + ")";
            return false;
        }
        entries.push_back({entry.id, content.substr(entry.offset, entry.length)});
    }
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         std::string& problem) {
    int failure = 0;
    // A view of the caller's bytes, not a copy; `bytes` must stay unchanged until the replacement
    // is done.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const ReplaceResult result = ReplaceFile(path.string(), content, &failure);
        result != ReplaceResult::Replaced) {
        problem = ReplaceFailureReason(result, failure);
        return false;
    }
    return true;
}
