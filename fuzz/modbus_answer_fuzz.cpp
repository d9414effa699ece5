// Whatever a line delivers, in whatever pieces, fed to a transaction: no crash, no status out of
// range, never a negative number of bytes expected.
#include <cstdint>
#include <cstdlib>

#include "device/modbus_transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    XCModBusTransaction transaction;
    const std::uint8_t pieces[] = {0x01, 0x02, 0x04, 0x10};
    if (data[0] & 1) {
        transaction.PrepareRead(1, 0, 1 + data[0] % 120);
    } else {
        transaction.PrepareWrite(1, 102, 2, pieces);
    }
    std::size_t at = 2;
    const std::size_t chunk = 1 + data[1] % 64;
    while (at < size) {
        const std::size_t n = std::min(chunk, size - at);
        if (data[0] & 2) {
            transaction.FeedTcp(7, data + at, static_cast<int>(n));
        } else {
            transaction.FeedRtu(data + at, static_cast<int>(n));
        }
        at += n;
        if (transaction.GetStatus() < 0 || transaction.GetStatus() > 6 ||
            transaction.GetBytesExpected() < 0) {
            std::abort();
        }
    }
    return 0;
}
