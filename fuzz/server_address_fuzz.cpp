// The server address parser on arbitrary bytes: whatever it accepts prints again as a URL that
// parses to the same address.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<ServerAddress> address = ParseServerAddress(text);
    if (address) {
        const std::optional<ServerAddress> again = ParseServerAddress(address->Url());
        if (!again || again->Url() != address->Url()) {
            std::abort();
        }
    }
    return 0;
}
