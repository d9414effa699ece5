/*
 * Keeps one table of exit codes with their meanings, builds the wrapped help paragraph from it,
 * and reads the codes back out of a command's own help text. The table and the parser share the
 * convention that 128 stands for 128+n, so their results can be compared number by number.
 */
#include "tools/cli/exit_codes.h"

#include <cctype>

#include "tools/cli/cli_context.h"

const std::vector<ExitMeaning>& ExitMeanings() {
    static const std::vector<ExitMeaning> meanings = {
        {kExitDone, "done"},
        {kExitPortNotOpened, "port not opened"},
        {kExitNoAnswer, "no valid answer"},
        {kExitOutOfRange, "values out of range"},
        {kExitRefused, "values refused or confirmation declined"},
        {kExitFileError,
         "a file or the output not written (after a write that was done, the write stands) or a "
         "report that cannot be used"},
        {kExitInputFile,
         "a profile or backup that cannot be read or used (or none kept at that time, or none "
         "can be kept before a write)"},
        {kExitDiffers, "check found a bridge that differs"},
        {kExitUsage, "usage"},
        {128, "stopped by signal n after the write under way"},
    };
    return meanings;
}

std::string ExitCodesHelp() {
    std::string text = "Exit codes:";
    for (const ExitMeaning& exit : ExitMeanings()) {
        text += " " + (exit.code == 128 ? std::string("128+n") : std::to_string(exit.code)) + " " +
                exit.meaning + (&exit == &ExitMeanings().back() ? ";" : ",");
    }
    text += " each command's --help lists its own.";
    // Wrapped as the rest of the description, at 90 columns.
    std::string wrapped;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        // Words are copied with the space after them, so wrapped and text keep equal offsets and
        // lineStart fits both. When a word would end past column 90, the space copied last becomes
        // the line break. A word longer than a line stays whole, as at equals lineStart then.
        if (end - lineStart > 90 && at > lineStart) {
            wrapped.back() = '\n';
            lineStart = wrapped.size();
        }
        wrapped.append(text, at, end - at + 1);
        at = end + 1;
    }
    return wrapped;
}

std::vector<int> ListedExitCodes(const std::string& text) {
    std::vector<int> codes;
    const std::string start = "Exit codes: ";
    std::size_t at = text.find(start);
    if (at == std::string::npos) {
        return codes;
    }
    at += start.size();
    // Each code opens the text or follows ", ": digits, "+n" for a signal, then its words.
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        // Digits count as a code only before a space or a plus: "128+n" gives 128, while "removed"
        // in "changed, removed, reordered" has no digits and is passed over.
        if (end > at && end < text.size() && (text[end] == ' ' || text[end] == '+')) {
            codes.push_back(std::stoi(text.substr(at, end - at)));
        }
        const std::size_t next = text.find(", ", end);
        if (next == std::string::npos) {
            break;
        }
        at = next + 2;
    }
    return codes;
}
