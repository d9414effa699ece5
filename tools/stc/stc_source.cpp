#include "tools/stc/stc_source.h"

#include <cctype>

#include "base/utf8_escape.h"

namespace {

bool Unescape(std::string_view escaped, std::string& text, std::string& problem) {
    text.clear();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c != '\\') {
            text.push_back(c);
            continue;
        }
        if (i + 1 == escaped.size()) {
            problem = "a backslash ends the line; write \\\\ for a backslash";
            return false;
        }
        switch (escaped[++i]) {
            case 'n':
                text.push_back('\n');
                break;
            case 't':
                text.push_back('\t');
                break;
            case '\\':
                text.push_back('\\');
                break;
            default:
                problem = std::string("unknown escape \\") + escaped[i] +
                          "; only \\n, \\t and \\\\ are known";
                return false;
        }
    }
    return true;
}

bool ParseLine(std::string_view line, StcSource& source, std::string& problem) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        problem = "expected an id, a TAB and the text";
        return false;
    }
    const std::string_view digits = line.substr(0, tab);
    if (digits.empty() || digits.size() > 10) {
        problem = "the id must be a decimal number from 0 to 65535";
        return false;
    }
    unsigned long id = 0;
    for (const char c : digits) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            problem = "the id must be a decimal number from 0 to 65535";
            return false;
        }
        id = id * 10 + static_cast<unsigned long>(c - '0');
    }
    if (id > kMaxStcId) {
        problem = "id " + std::string(digits) + " is above 65535";
        return false;
    }
    std::string text;
    if (!Unescape(line.substr(tab + 1), text, problem)) {
        return false;
    }
    // A zero byte would end the text when the program reads it, and a carriage return inside a
    // text could not be told from a Windows line end: neither can be written back as it was.
    if (text.find('\0') != std::string::npos) {
        problem = "the text of id " + std::to_string(id) + " holds a zero byte";
        return false;
    }
    if (text.find('\r') != std::string::npos) {
        problem = "the text of id " + std::to_string(id) + " holds a carriage return";
        return false;
    }
    if (text.size() > kMaxStcTextBytes) {
        problem = "the text of id " + std::to_string(id) + " has " + std::to_string(text.size()) +
                  " bytes; at most 65535 fit";
        return false;
    }
    if (!source.texts.emplace(static_cast<std::uint16_t>(id), std::move(text)).second) {
        problem = "id " + std::to_string(id) + " appears twice";
        return false;
    }
    return true;
}

// Offset of the first byte that is not part of well-formed UTF-8; npos when all of it is.
std::size_t InvalidUtf8At(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

}  // namespace

bool ParseStcSource(std::string_view text, StcSource& source, StcSourceError& error) {
    source.texts.clear();
    // Editors on Windows start UTF-8 files with a byte order mark; it is no text of the table.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        const std::size_t lineStart = at;
        at = end + 1;
        ++lineNumber;
        // Letters in another encoding would vanish when the program reads them.
        if (const std::size_t bad = InvalidUtf8At(line); bad != std::string_view::npos) {
            error = {lineNumber, "not UTF-8 at byte offset " + std::to_string(lineStart + bad) +
                                     " (column " + std::to_string(bad + 1) +
                                     "); save the file as UTF-8"};
            source.texts.clear();
            return false;
        }
        // Files saved with Windows line ends read the same.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string problem;
        if (!ParseLine(line, source, problem)) {
            error = {lineNumber, problem};
            source.texts.clear();
            return false;
        }
    }
    // The table's count field has 16 bits: 65536 entries would read as none.
    if (source.texts.size() > kMaxStcEntries) {
        error = {0, std::to_string(source.texts.size()) + " entries; a table holds at most " +
                        std::to_string(kMaxStcEntries)};
        source.texts.clear();
        return false;
    }
    return true;
}

std::string FormatStcLine(std::uint16_t id, std::string_view text) {
    std::string line = std::to_string(id) + '\t';
    for (const char c : text) {
        switch (c) {
            case '\n':
                line += "\\n";
                break;
            case '\t':
                line += "\\t";
                break;
            case '\\':
                line += "\\\\";
                break;
            default:
                line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}
