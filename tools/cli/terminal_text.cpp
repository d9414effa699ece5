/*
 * Holds written text back in pending just long enough to escape it correctly: Pass escapes the
 * part that is whole and hands it to the target. A flush or the destructor passes on everything,
 * even a sequence cut short.
 */
#include "tools/cli/terminal_text.h"

#include "base/utf8_escape.h"

namespace {

// How many bytes at the end of `text` begin a UTF-8 sequence it does not yet hold whole.
std::size_t UnfinishedTail(const std::string& text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (byte < 0x80 || byte >= 0xC0) {
            // With E2 82 at the end, back 2 finds the lead byte E2, which needs 3 bytes, so 2 are
            // held back; a complete E2 82 AC gives 0.
            const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
            return needed > back ? back : 0;
        }
    }
    // Reached for empty text or a tail of continuation bytes alone: no lead byte to wait for.
    return 0;
}

}  // namespace

TerminalTextBuffer::~TerminalTextBuffer() {
    Pass(true);
}

bool TerminalTextBuffer::Pass(bool whole) {
    const std::size_t keep = whole ? 0 : UnfinishedTail(pending);
    const std::string shown =
        EscapeForTerminal(std::string_view(pending).substr(0, pending.size() - keep), "\n\t");
    pending.erase(0, pending.size() - keep);
    return target->sputn(shown.data(), static_cast<std::streamsize>(shown.size())) ==
           static_cast<std::streamsize>(shown.size());
}

TerminalTextBuffer::int_type TerminalTextBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    pending.push_back(traits_type::to_char_type(c));
    return Pass(false) ? c : traits_type::eof();
}

std::streamsize TerminalTextBuffer::xsputn(const char* bytes, std::streamsize count) {
    pending.append(bytes, static_cast<std::size_t>(count));
    return Pass(false) ? count : 0;
}

int TerminalTextBuffer::sync() {
    return Pass(true) && target->pubsync() == 0 ? 0 : -1;
}
