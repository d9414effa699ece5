#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/rs485_mode.h"

// How long a device may take to answer, from the end of the request: bridges answer in a few
// tens of milliseconds, a slow gateway or a cellular router needs seconds.
inline constexpr int kDefaultAnswerTimeMs = 750;
inline constexpr int kShortestAnswerTimeMs = 100;
inline constexpr int kLongestAnswerTimeMs = 30000;

// What a user says about one link beyond its line settings: the RS-485 mode to set on a serial
// port and the answer time of every exchange on it. Nothing given leaves the port as the driver
// has it and keeps the default answer time.
struct LinkSettings {
    std::optional<Rs485ModeRequest> rs485;
    std::optional<int> answerTimeMs;

    bool operator==(const LinkSettings&) const = default;

    // These settings, each one not given here taken from `fallback` (a port's entry in the port
    // map under what a command was told).
    LinkSettings Over(const LinkSettings& fallback) const;
    int AnswerTimeMs() const { return answerTimeMs.value_or(kDefaultAnswerTimeMs); }
    bool Given() const { return rs485 || answerTimeMs; }
};

// "rts-high" or "rts-low".
std::optional<RtsWhileSending> ParseRtsWhileSending(std::string_view word);
const char* RtsWhileSendingWord(RtsWhileSending rts);
// "BEFORE:AFTER" in milliseconds, each 0 to kHighestRs485DelayMs.
bool ParseRs485Delays(std::string_view text, int& before, int& after);
// An answer time in milliseconds, kShortestAnswerTimeMs to kLongestAnswerTimeMs.
std::optional<int> ParseAnswerTime(std::string_view text);

// A port's entry of settings in the port map: the file COMn.conf beside the link COMn, of lines
// "rs485 = rts-high" (or rts-low), "rs485-delay = BEFORE:AFTER" and
// "answer-time = MS"; '#' begins a comment.
std::filesystem::path PortSettingsPath(int portNumber);

// The text of an entry: its settings, or false with the problem (the line and what is wrong).
bool ParsePortSettings(std::string_view text, LinkSettings& settings, std::string& problem);
std::string PortSettingsText(const LinkSettings& settings);

// The entry of COMn: none given when there is no entry; false with the problem when it cannot
// be used (unreadable, too large, in a folder others may write, or a line that says nothing
// this tool knows), which no exchange on the port passes over.
bool ReadPortSettings(int portNumber, LinkSettings& settings, std::string& problem);
// Replaces the entry of COMn with `settings` (removes it when nothing is given); empty on success,
// else why not.
std::string WritePortSettings(int portNumber, const LinkSettings& settings);
