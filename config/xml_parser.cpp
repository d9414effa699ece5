#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/program_folder.h"
#include "base/read_file.h"
#include "config/xml_document.h"
#include "config/xml_text.h"
#include "i18n/utf8.h"

namespace {

// Text runs longer than this are converted with the large reserve, so long texts reallocate
// rarely.
constexpr std::size_t kLongRun = 4095;

void AppendRun(XCStringW& accumulator, const char* bytes, std::size_t count) {
    XCStringW run;
    run.SetReserveMode(count > kLongRun ? ReserveMode::Large : ReserveMode::Small);
    Utf8ToUtf16(run, bytes, static_cast<int>(count));
    accumulator += run;
}

}  // namespace

bool XmlDocument::LoadFile() {
    XCStringA path;
    Utf16ToUtf8(path, fileName.Data());
    std::string content;
    // A settings file is a few hundred bytes; anything that is no file or far larger is unusable.
    if (ReadRegularFile(ReadablePath(path.Data()), kMaxConfigFileBytes, content) !=
        FileReadResult::Read) {
        return false;
    }
    // The content is zero-terminated by the string; a zero byte inside ends the data there.
    return Parse(content.c_str());
}

bool XmlDocument::Parse(const char* text) {
    Clear();
    if (text == nullptr) {
        return false;
    }
    const char* cursor = text;
    if (std::strncmp(cursor, "\xEF\xBB\xBF", 3) == 0) {
        cursor += 3;
    }
    // Only a declaration right at the start is skipped, without looking into it.
    if (std::strncmp(cursor, "<?", 2) == 0) {
        const char* question = std::strchr(cursor + 2, '?');
        if (question == nullptr || question[1] != '>') {
            return false;
        }
        cursor = question + 2;
    }
    if (*cursor == '\0') {
        return false;
    }
    cursor = std::strchr(cursor, '<');
    if (cursor == nullptr) {
        return false;
    }
    root = ParseElement(cursor, 1);
    if (!root) {
        Clear();
    }
    return root != nullptr;
}

std::unique_ptr<XmlElement> XmlDocument::ParseElement(const char*& cursor, int depth) {
    if (*cursor != '<' || depth > kMaxDepth) {
        return nullptr;
    }
    const char* tagStart = cursor + 1;
    const char* tagEnd = std::strchr(tagStart, '>');
    if (tagEnd == nullptr) {
        return nullptr;
    }
    cursor = tagEnd + 1;

    const std::string_view tagBytes(tagStart, static_cast<std::size_t>(tagEnd - tagStart));
    XCStringW tag;
    tag.SetReserveMode(ReserveMode::Small);
    Utf8ToUtf16(tag, tagBytes.data(), static_cast<int>(tagBytes.size()));
    // Only a space splits the name from the attributes; tabs and line ends do not.
    const int space = tag.Find(u" ");
    XCStringW name;
    XCStringW attributePart;
    if (space < 0) {
        name = tag;
    } else {
        name.AssignSubstring(tag, 0, space);
        attributePart.AssignSubstring(tag, space + 1, tag.Length());
        if (tag.EndsWith(u"/")) {
            attributePart.AssignSubstring(attributePart, 0, attributePart.Length() - 1);
            name += u"/";
        }
    }
    const bool empty = name.EndsWith(u"/");
    if (empty) {
        name.AssignSubstring(name, 0, name.Length() - 1);
    }
    auto element = std::make_unique<XmlElement>(*this, name.Data());
    if (!attributePart.IsEmpty()) {
        element->ParseAttributes(attributePart);
    }
    if (empty) {
        return element;
    }

    // The end tag must repeat the name's bytes exactly as the start tag had them.
    const std::string_view nameBytes = tagBytes.substr(0, tagBytes.find(' '));
    XCStringW accumulator;
    accumulator.SetReserveMode(ReserveMode::Small);
    for (;;) {
        if (*cursor == '\0') {
            return nullptr;
        }
        if (cursor[0] == '<' && cursor[1] == '/') {
            const char* after = cursor + 2;
            if (std::strncmp(after, nameBytes.data(), nameBytes.size()) != 0 ||
                after[nameBytes.size()] != '>') {
                return nullptr;
            }
            cursor = after + nameBytes.size() + 1;
            XCStringW decoded;
            decoded.SetReserveMode(accumulator.Length() > static_cast<int>(kLongRun)
                                       ? ReserveMode::Large
                                       : ReserveMode::Small);
            UnescapeXml(decoded, accumulator);
            element->SetText(decoded);
            return element;
        }
        if (*cursor == '<') {
            std::unique_ptr<XmlElement> child = ParseElement(cursor, depth + 1);
            if (!child) {
                return nullptr;
            }
            element->AppendChild(std::move(child));
            continue;
        }
        const char* next = std::strchr(cursor, '<');
        if (next == nullptr) {
            return nullptr;
        }
        AppendRun(accumulator, cursor, static_cast<std::size_t>(next - cursor));
        cursor = next;
    }
}
