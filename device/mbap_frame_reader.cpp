/*
 * Cuts a Modbus TCP byte stream into frames and turns the awaited one into an RTU answer. Await
 * names the request, Take gathers bytes and fills the answer, and the caller empties it through
 * Answer.
 */
#include "device/mbap_frame_reader.h"

#include "base/crc16.h"

namespace {

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

void MbapFrameReader::Await(std::uint16_t transactionId, std::uint8_t unit) {
    // Bytes already received stay: dropping the start of a late frame would make its remainder
    // look like a header.
    answer.clear();
    awaitedId = transactionId;
    awaitedUnit = unit;
}

void MbapFrameReader::Clear() {
    received.clear();
    answer.clear();
    awaitedId.reset();
}

void MbapFrameReader::Take(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // Never more than one frame's worth kept.
        const std::size_t room = kHeaderBytes + kMaxLength - received.size();
        const std::size_t piece = count < room ? count : room;
        received.insert(received.end(), bytes, bytes + piece);
        bytes += piece;
        count -= piece;
        while (received.size() >= kHeaderBytes) {
            const std::uint16_t length = Word(received, 4);
            if (Word(received, 2) != 0 || length < kMinLength || length > kMaxLength) {
                // No frame boundary can be trusted after a malformed header: start afresh.
                received.clear();
                break;
            }
            // The length field starts counting after the first 6 bytes: a length of 5 makes a
            // frame of 11.
            const std::size_t frameBytes = 6 + static_cast<std::size_t>(length);
            if (received.size() < frameBytes) {
                break;
            }
            if (awaitedId && Word(received, 0) == *awaitedId && received[6] == awaitedUnit &&
                answer.empty()) {
                answer.assign(received.begin() + 6,
                              received.begin() + static_cast<long>(frameBytes));
                const std::uint16_t crc = ModbusCrc16(answer.data(), answer.size());
                // The CRC's high byte goes first, the order in which ModbusFrameFinder checks it.
                answer.push_back(static_cast<std::uint8_t>(crc >> 8));
                answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
                // With nothing awaited, a repeat of the same answer is dropped.
                awaitedId.reset();
            }
            received.erase(received.begin(), received.begin() + static_cast<long>(frameBytes));
        }
    }
}
