// The simulated bridge against a misbehaving master: any frame is answered or ignored, and an
// answer is always a well-formed frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/crc16.h"
#include "tools/sim/modbus_slave.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ModbusSlave slave(RegisterBlock{}, 1);
    std::vector<std::uint8_t> frame(data, data + size);
    if (size > 2 && (data[0] & 0x80) != 0) {
        // Give most frames a valid CRC so that the request handling is reached.
        frame.resize(size - 2);
        AppendCrc(frame);
        frame[0] = data[1] & 1;
    }
    const SlaveReply reply = slave.Handle(frame);
    if (!reply.answer.empty()) {
        const std::size_t n = reply.answer.size();
        if (n < 5 || ModbusCrc16(reply.answer.data(), n - 2) !=
                         (reply.answer[n - 2] << 8 | reply.answer[n - 1])) {
            std::abort();
        }
    }
    return 0;
}
