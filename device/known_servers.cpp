/*
 * Keeps the list of pinned server certificates in a text file and finds a pin by its address.
 * Reading checks the file, parses it line by line and gathers complaints beside the good entries.
 * A change reads the file again, edits the list in memory and replaces the file as a whole. Pins
 * are matched by the exact text of their URL, so callers need to look up and store under what
 * PinnedUrl gives.
 */
#include "device/known_servers.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <sstream>

#include "base/replace_file.h"
#include "base/user_folder.h"
#include "device/checked_file.h"
#include "device/fingerprint.h"
#include "device/server_address.h"

namespace {

// More servers than this are not read.
constexpr std::size_t kMaxKnownServers = 10000;

}  // namespace

KnownServersText ParseKnownServers(std::string_view text) {
    KnownServersText result;
    int lineNumber = 0;
    std::size_t position = 0;
    while (position < text.size() && result.servers.size() < kMaxKnownServers) {
        // With no further newline, find gives npos and the minimum is the text's end; position
        // then lands past the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', position), text.size());
        std::string line(text.substr(position, end - position));
        position = end + 1;
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream words(line);
        std::string url;
        std::string fingerprint;
        std::string date;
        std::string time;
        std::string zone;
        std::string more;
        if (!(words >> url)) {
            continue;
        }
        // Words that are missing leave their strings empty, so a short line fails the check for
        // "UTC" below. The date and time are taken as they stand.
        words >> fingerprint >> date >> time >> zone;
        const std::optional<ServerAddress> address = ParseServerAddress(url);
        const std::optional<std::string> sha256 = ParseFingerprint(fingerprint);
        if (!address || !address->tls || !sha256 || zone != "UTC" || (words >> more)) {
            result.damaged.push_back("line " + std::to_string(lineNumber) +
                                     ": not a server, its fingerprint and the date it was "
                                     "pinned");
            continue;
        }
        // The URL is written anew from its parsed form, so an entry typed with capitals in the
        // host still matches a lookup.
        result.servers.push_back({PinnedUrl(*address), *sha256, date + " " + time + " UTC"});
    }
    return result;
}

std::string WriteKnownServers(const std::vector<KnownServer>& servers) {
    std::string text =
        "# Servers whose own certificate was accepted, each for its address alone.\n"
        "# Written by quillon-cli trust and the window; a line taken out forgets the server.\n";
    for (const KnownServer& server : servers) {
        text += server.url + " " + server.sha256 + " " + server.pinned + "\n";
    }
    return text;
}

std::string PinnedUrl(const ServerAddress& address) {
    ServerAddress lower = address;
    for (char& c : lower.host) {
        // Through unsigned char, because tolower is undefined for negative values, which a plain
        // char above 127 may have.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.Url();
}

std::filesystem::path KnownServersFile() {
    return UserConfigFolder() / "tls" / "known_servers";
}

KnownServersText ReadKnownServers() {
    const CheckedFile file = CheckFile(KnownServersFile(), FileRule{});
    if (!file.present) {
        return {};
    }
    if (!file.Usable()) {
        return {{}, {file.problem}};
    }
    KnownServersText known = ParseKnownServers(file.text);
    for (std::string& damaged : known.damaged) {
        damaged = KnownServersFile().string() + ", " + damaged + " (the rest is used)";
    }
    return known;
}

std::optional<KnownServer> KnownServerOf(const std::vector<KnownServer>& servers,
                                         const std::string& url) {
    for (const KnownServer& server : servers) {
        if (server.url == url) {
            return server;
        }
    }
    return std::nullopt;
}

std::string SetKnownServer(const std::string& url, const std::optional<KnownServer>& server) {
    const std::filesystem::path file = KnownServersFile();
    if (std::string problem = MakeUserFolder(file.parent_path()); !problem.empty()) {
        return problem;
    }
    const CheckedFile existing = CheckFile(file, FileRule{});
    // A file that is there but cannot be used is left as it is: writing now would replace its pins
    // with this one alone.
    if (existing.present && !existing.Usable()) {
        return existing.problem;
    }
    std::vector<KnownServer> servers = ParseKnownServers(existing.text).servers;
    // Removing before adding keeps one pin for the address, and clears repeated lines for it too.
    // With no server given, this removal is the whole change.
    std::erase_if(servers, [&url](const KnownServer& each) { return each.url == url; });
    if (server) {
        servers.push_back(*server);
    }
    int errnoValue = 0;
    if (ReplaceFile(file.string(), WriteKnownServers(servers), &errnoValue) !=
        ReplaceResult::Replaced) {
        return file.string() + " could not be written: " + std::strerror(errnoValue);
    }
    KeepFromOthersWriting(file);
    return {};
}

std::string PinDateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    // The text takes 23 characters and its ending null, as in "2026-12-18 12:30:00 UTC". Its three
    // words are the last three that ParseKnownServers expects on a line.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}
