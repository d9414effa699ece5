/*
 * Reads and writes the settings of a serial link, both as single words and as a port's small KEY =
 * VALUE file. The parsers for single values hold the ranges, and the file parser calls them, so a
 * value is judged alike wherever it comes from. Reading a port's entry goes from the port number
 * to a path, then through a check of the folder, a size-limited read and the parser. A failure on
 * that way leaves the settings empty and the problem filled in.
 */
#include "device/link_settings.h"

#include <charconv>
#include <sstream>
#include <system_error>

#include "base/read_file.h"
#include "base/replace_file.h"
#include "base/user_folder.h"
#include "device/port_map.h"

namespace {

// An entry is a few short lines; anything larger is not one.
constexpr std::size_t kMaxEntryBytes = 4096;

// The number must fill the whole text: from_chars stops at the first character that is no digit,
// so "750ms" ends early and is refused, as are a leading space or plus sign. A number too large
// for an int comes back as an error, not as a wrapped value.
std::optional<int> WholeNumber(std::string_view text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

std::string_view Trimmed(std::string_view text) {
    // The carriage return is trimmed as well, so files with Windows line ends read the same.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

// The RS-485 request is taken over whole: when this one has it, its delays win too, even if they
// are 0 and the fallback's are not.
LinkSettings LinkSettings::Over(const LinkSettings& fallback) const {
    LinkSettings merged = fallback;
    if (rs485) {
        merged.rs485 = rs485;
    }
    if (answerTimeMs) {
        merged.answerTimeMs = answerTimeMs;
    }
    return merged;
}

std::optional<RtsWhileSending> ParseRtsWhileSending(std::string_view word) {
    if (word == "rts-high") {
        return RtsWhileSending::High;
    }
    if (word == "rts-low") {
        return RtsWhileSending::Low;
    }
    return std::nullopt;
}

const char* RtsWhileSendingWord(RtsWhileSending rts) {
    return rts == RtsWhileSending::High ? "rts-high" : "rts-low";
}

bool ParseRs485Delays(std::string_view text, int& before, int& after) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    // The split is at the first colon, so "5:10" gives 5 and 10, while "5:10:2" leaves "10:2" as
    // the second part, which is no whole number. The outputs are set once both parts are good.
    const std::optional<int> first = WholeNumber(text.substr(0, colon), 0, kHighestRs485DelayMs);
    const std::optional<int> second = WholeNumber(text.substr(colon + 1), 0, kHighestRs485DelayMs);
    if (!first || !second) {
        return false;
    }
    before = *first;
    after = *second;
    return true;
}

std::optional<int> ParseAnswerTime(std::string_view text) {
    return WholeNumber(text, kShortestAnswerTimeMs, kLongestAnswerTimeMs);
}

std::filesystem::path PortSettingsPath(int portNumber) {
    return PortOverrideFolder() / (ComPortName(portNumber) + ".conf");
}

bool ParsePortSettings(std::string_view text, LinkSettings& settings, std::string& problem) {
    LinkSettings read;
    // Delays are held apart until the end, so that rs485-delay may stand before or after rs485 in
    // the file.
    std::optional<std::pair<int, int>> delays;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // When there is no newline, end is npos and substr takes all that is left; the cut at '#'
        // below relies on the same.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        line = Trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem = where + "not KEY = VALUE";
            return false;
        }
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = Trimmed(line.substr(equals + 1));
        if (key == "rs485") {
            const std::optional<RtsWhileSending> rts = ParseRtsWhileSending(value);
            if (!rts) {
                problem = where + "rs485 must be rts-high or rts-low";
                return false;
            }
            // A repeated key replaces the earlier value. The zero delays stand unless an
            // rs485-delay line is found anywhere in the text.
            read.rs485 = Rs485ModeRequest{*rts, 0, 0};
        } else if (key == "rs485-delay") {
            int before = 0;
            int after = 0;
            if (!ParseRs485Delays(value, before, after)) {
                problem = where + "rs485-delay must be BEFORE:AFTER, each 0 to " +
                          std::to_string(kHighestRs485DelayMs) + " ms";
                return false;
            }
            delays = std::pair(before, after);
        } else if (key == "answer-time") {
            read.answerTimeMs = ParseAnswerTime(value);
            if (!read.answerTimeMs) {
                problem = where + "answer-time must be " + std::to_string(kShortestAnswerTimeMs) +
                          " to " + std::to_string(kLongestAnswerTimeMs) + " ms";
                return false;
            }
        } else {
            problem = where + "no setting is called '" + std::string(key) +
                      "' (rs485, rs485-delay, answer-time)";
            return false;
        }
    }
    if (delays) {
        if (!read.rs485) {
            problem = "rs485-delay needs rs485 = rts-high or rts-low";
            return false;
        }
        read.rs485->delayBeforeMs = delays->first;
        read.rs485->delayAfterMs = delays->second;
    }
    // The caller's settings change here alone, after the whole text has passed; a failed parse
    // leaves them untouched.
    settings = read;
    return true;
}

std::string PortSettingsText(const LinkSettings& settings) {
    std::ostringstream text;
    if (settings.rs485) {
        text << "rs485 = " << RtsWhileSendingWord(settings.rs485->rts) << '\n';
        // The delays are written even when they are 0:0, and always after an rs485 line, since the
        // parser refuses delays without a mode.
        text << "rs485-delay = " << settings.rs485->delayBeforeMs << ':'
             << settings.rs485->delayAfterMs << '\n';
    }
    if (settings.answerTimeMs) {
        text << "answer-time = " << *settings.answerTimeMs << '\n';
    }
    return text.str();
}

bool ReadPortSettings(int portNumber, LinkSettings& settings, std::string& problem) {
    settings = LinkSettings{};
    // A number that can have no COM name can have no entry either, which counts as nothing given
    // and not as a failure.
    if (portNumber < kFirstPortNumber || !PortNumberFitsDeviceName(portNumber)) {
        return true;
    }
    const std::filesystem::path path = PortSettingsPath(portNumber);
    std::error_code error;
    // The link itself is looked at, not its target: a symbolic link that leads nowhere still
    // counts as an entry and goes on to the checks below, instead of passing for a port without
    // settings.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        return true;
    }
    const std::string where = path.string() + ": ";
    // The entry decides how the port's transceiver is driven: one another user could have
    // written is no entry of this user's.
    if (const std::string untrusted = FolderTrustProblem(PortOverrideFolder());
        !untrusted.empty()) {
        problem = untrusted;
        return false;
    }
    std::string text;
    int errnoValue = 0;
    const FileReadResult read = ReadRegularFile(path.string(), kMaxEntryBytes, text, &errnoValue);
    if (read != FileReadResult::Read) {
        problem = DescribeReadFailure(path.string(), read, errnoValue, kMaxEntryBytes);
        return false;
    }
    if (!ParsePortSettings(text, settings, problem)) {
        problem = where + problem;
        settings = LinkSettings{};
        return false;
    }
    return true;
}

std::string WritePortSettings(int portNumber, const LinkSettings& settings) {
    const std::filesystem::path path = PortSettingsPath(portNumber);
    if (!settings.Given()) {
        std::error_code error;
        // Removing a file that does not exist sets no error, so clearing a port that has no entry
        // succeeds.
        std::filesystem::remove(path, error);
        return error ? path.string() + ": " + error.message() : std::string();
    }
    if (std::string problem = MakeUserFolder(PortOverrideFolder()); !problem.empty()) {
        return problem;
    }
    int errnoValue = 0;
    const ReplaceResult result =
        ReplaceFile(path.string(), PortSettingsText(settings), &errnoValue);
    return result == ReplaceResult::Replaced
               ? std::string()
               : DescribeReplaceFailure(path.string(), result, errnoValue);
}
