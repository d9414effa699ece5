// The configuration file parser on arbitrary bytes, and the writer on whatever it accepted.
#include <cstdint>
#include <string>

#include "config/xml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XmlDocument document;
    if (document.Parse(text.c_str())) {
        XCStringA written;
        document.Root()->Write(written);
        document.Root()->Find(u"a?b=c?/d");
        XmlDocument again;
        again.Parse(written.Data());
    }
    return 0;
}
