// Whatever a line brings after a request, in whatever pieces: what the frame finder and the
// transaction accept is the answer to this request, proved by its own bytes, never the request
// heard back; nothing is left waiting once the time is up.
//
// Input: byte 0 chooses a read (even) or a write (odd), byte 1 is the station, byte 2 the
// register count, byte 3 the start register, byte 4 the size of the pieces; the rest is the line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/crc16.h"
#include "device/modbus_frame_finder.h"
#include "device/modbus_transaction.h"

namespace {

constexpr std::size_t kHeader = 5;

// The oracle, written apart from the finder: station, function or its exception, CRC, and the
// request's own fields.
bool ProvesAnswer(const std::vector<std::uint8_t>& request, const std::uint8_t* frame, int length) {
    if (length < 5 || frame[0] != request[0]) {
        return false;
    }
    const std::uint16_t crc = ModbusCrc16(frame, static_cast<std::size_t>(length - 2));
    if (frame[length - 2] != (crc >> 8) || frame[length - 1] != (crc & 0xFF)) {
        return false;
    }
    if (frame[1] == (request[1] | 0x80)) {
        return length == 5;
    }
    if (frame[1] != request[1]) {
        return false;
    }
    if (request[1] == 0x03) {
        return frame[2] == static_cast<std::uint8_t>(2 * (request[4] << 8 | request[5])) &&
               length == 5 + 2 * (request[4] << 8 | request[5]);
    }
    return length == 8 && std::equal(frame + 2, frame + 6, request.begin() + 2);
}

// Whether the request's whole echo lies in line[0, end).
bool EchoBefore(const std::vector<std::uint8_t>& request, const std::uint8_t* line, int end) {
    return std::search(line, line + end, request.begin(), request.end()) != line + end;
}

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
        return 0;
    }
    const bool isWrite = (data[0] & 1) != 0;
    const int station = data[1];
    const int start = data[3];
    XCModBusTransaction transaction;
    if (isWrite) {
        const int count = 1 + data[2] % 10;
        std::vector<std::uint8_t> values(static_cast<std::size_t>(2 * count));
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<std::uint8_t>(data[0] + i);
        }
        transaction.PrepareWrite(station, start, count, values.data());
    } else {
        transaction.PrepareRead(station, start, 1 + data[2] % 120);
    }
    const std::vector<std::uint8_t> request(
        transaction.GetBuffer(), transaction.GetBuffer() + transaction.GetRequestLength());
    const std::uint8_t* line = data + kHeader;
    const int length =
        static_cast<int>(std::min(size - kHeader, std::size_t{XCModBusTransaction::kBufferSize}));

    ModbusFrameFinder finder;
    finder.Expect(request.data(), static_cast<int>(request.size()));
    for (const bool timeUp : {false, true}) {
        const ModbusFrameFinder::Search search = finder.Find(line, length, timeUp);
        Check(search.missing >= 0);
        Check(!timeUp || search.outcome != ModbusFrameFinder::Outcome::Waiting);
        if (search.outcome == ModbusFrameFinder::Outcome::Answer ||
            search.outcome == ModbusFrameFinder::Outcome::Exception) {
            Check(search.at >= 0 && search.at + search.length <= length);
            const std::uint8_t* frame = line + search.at;
            Check(ProvesAnswer(request, frame, search.length));
            Check((search.outcome == ModbusFrameFinder::Outcome::Exception) ==
                  (frame[1] == (request[1] | 0x80)));
            // The request's own bytes count only once its whole echo has been heard before.
            const bool ownBytes = std::equal(frame, frame + search.length, request.begin());
            Check(!ownBytes || EchoBefore(request, line, search.at));
        }
    }

    // The same line through the transaction, in pieces as a link reads it.
    const int piece = 1 + data[4] % 32;
    int at = 0;
    while (transaction.GetStatus() == Pending && at < length) {
        const int wanted = std::max(1, std::min(piece, transaction.GetBytesExpected()));
        const int n = std::min(wanted, length - at);
        transaction.FeedRtu(line + at, n);
        at += n;
        Check(transaction.GetBytesExpected() >= 0);
    }
    if (transaction.GetStatus() == Pending) {
        transaction.SetStatus(TimedOut);
    }
    const int status = transaction.GetStatus();
    Check(status >= Failed && status <= Done);
    if (status == Done || status == ExceptionAnswer) {
        Check(ProvesAnswer(request, transaction.GetBuffer(), transaction.GetReceivedLength()));
    }
    return 0;
}
