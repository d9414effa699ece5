// The reader of a Modbus TCP gateway's frames on whatever a gateway may send, cut into pieces
// anywhere. The first byte chooses the piece size, the next three the transaction and unit id
// awaited. Whatever comes, an answer is a whole RTU answer of the awaited unit with its CRC, and
// what is kept never exceeds one frame; a stream of well-formed frames gives the same answer cut
// or whole (after a malformed header the reader starts afresh wherever the piece ended, so there
// the pieces may differ).
#include <cstdint>
#include <vector>

#include "base/crc16.h"
#include "device/mbap_frame_reader.h"

namespace {

// Whether the bytes are whole frames, each with a header a gateway may send.
bool WellFormed(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (size - at >= MbapFrameReader::kHeaderBytes) {
        const int protocol = data[at + 2] << 8 | data[at + 3];
        const int length = data[at + 4] << 8 | data[at + 5];
        if (protocol != 0 || length < MbapFrameReader::kMinLength ||
            length > MbapFrameReader::kMaxLength) {
            return false;
        }
        at += 6 + static_cast<std::size_t>(length);
        if (at > size) {
            return true;  // the last frame not whole yet
        }
    }
    return true;
}

// An answer is the awaited unit's, with the CRC of what precedes it.
bool WholeAnswer(const std::vector<std::uint8_t>& answer, std::uint8_t unit) {
    if (answer.empty()) {
        return true;
    }
    if (answer.size() < 4 || answer.size() > MbapFrameReader::kMaxLength + 2 || answer[0] != unit) {
        return false;
    }
    const std::size_t body = answer.size() - 2;
    const std::uint16_t crc = ModbusCrc16(answer.data(), body);
    return answer[body] == (crc >> 8) && answer[body + 1] == (crc & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::size_t piece = data[0] % 32 + 1;
    const auto id = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    const std::uint8_t unit = data[3];
    data += 4;
    size -= 4;
    MbapFrameReader whole;
    MbapFrameReader cut;
    whole.Await(id, unit);
    cut.Await(id, unit);
    whole.Take(data, size);
    for (std::size_t at = 0; at < size; at += piece) {
        cut.Take(data + at, std::min(piece, size - at));
        if (cut.Pending() >= MbapFrameReader::kHeaderBytes + MbapFrameReader::kMaxLength) {
            __builtin_trap();
        }
    }
    if (!WholeAnswer(whole.Answer(), unit) || !WholeAnswer(cut.Answer(), unit) ||
        whole.Pending() >= MbapFrameReader::kHeaderBytes + MbapFrameReader::kMaxLength) {
        __builtin_trap();
    }
    if (WellFormed(data, size) &&
        (whole.Answer() != cut.Answer() || whole.Pending() != cut.Pending())) {
        __builtin_trap();
    }
    return 0;
}
