// The Telnet / RFC 2217 decoder on whatever a server may send, cut into pieces anywhere: the
// first byte chooses the piece size. Cut or whole, the data and the option's state must agree,
// and the decoder may only answer with whole negotiations.
#include <cstdint>
#include <vector>

#include "device/com_port_telnet.h"

namespace {

struct Client {
    std::vector<std::uint8_t> sent;
    ComPortTelnet telnet{[this](const std::uint8_t* bytes, std::size_t count) {
        sent.insert(sent.end(), bytes, bytes + count);
    }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 16 + 1;
    ++data;
    --size;
    Client whole;
    Client cut;
    whole.telnet.Start();
    cut.telnet.Start();
    const std::size_t started = whole.sent.size();
    std::vector<std::uint8_t> wholeData;
    std::vector<std::uint8_t> cutData;
    whole.telnet.Receive(data, size, wholeData);
    for (std::size_t at = 0; at < size; at += piece) {
        cut.telnet.Receive(data + at, std::min(piece, size - at), cutData);
    }
    if (wholeData != cutData || whole.sent != cut.sent ||
        whole.telnet.Option() != cut.telnet.Option() ||
        whole.telnet.LineSettingsConfirmed() != cut.telnet.LineSettingsConfirmed() ||
        wholeData.size() > size || (whole.sent.size() - started) % 3 != 0) {
        __builtin_trap();
    }
    return 0;
}
