/*
 * Links a port number's map entry to the stable name of the adapter now behind it. The checks run
 * first and each one that fails returns its own outcome, so the port map is written only once the
 * device, its stable name, the other entries and the present entry have all passed. An entry
 * already linked to that name is left as it is.
 */
#include "device/port_pin.h"

#include <unistd.h>

#include <system_error>

#include "base/user_folder.h"
#include "device/adapter_facts.h"
#include "device/port_map.h"

PinResult PinPort(int portNumber) {
    PinResult result;
    const std::optional<std::filesystem::path> path = ResolvePortPath(portNumber);
    if (!path) {
        return result;
    }
    if (ServerAddressOf(*path)) {
        result.outcome = PinOutcome::NotAnAdapter;
        return result;
    }
    std::error_code error;
    // On error canonical gives an empty path, so the branch below puts the unresolved path back
    // for the caller to show.
    result.device = std::filesystem::canonical(*path, error);
    if (error || !PortIsPresent(portNumber)) {
        result.outcome = PinOutcome::NoDevice;
        result.device = *path;
        return result;
    }
    result.stableName = FactsOfAdapter(result.device).stableName;
    if (result.stableName.empty()) {
        result.outcome = PinOutcome::NotAnAdapter;
        return result;
    }
    const std::filesystem::path folder = PortOverrideFolder();
    const std::filesystem::path entry = folder / ComPortName(portNumber);
    // One adapter, one number: another entry that already names it is not silently doubled.
    for (int other = kFirstPortNumber; other <= kLastListedPortNumber; ++other) {
        const std::filesystem::path otherEntry = folder / ComPortName(other);
        // An entry that is absent or no link reads as an empty path, which cannot match because
        // stableName is not empty here.
        if (other != portNumber &&
            std::filesystem::read_symlink(otherEntry, error) == result.stableName) {
            result.outcome = PinOutcome::OtherEntry;
            result.detail = ComPortName(other);
            return result;
        }
    }
    // Looks at the entry itself, so a dangling link still counts as a link and may be replaced.
    const auto status = std::filesystem::symlink_status(entry, error);
    if (std::filesystem::is_symlink(status) &&
        std::filesystem::read_symlink(entry, error) == result.stableName) {
        result.outcome = PinOutcome::AlreadyPinned;
        return result;
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
        result.outcome = PinOutcome::NotALink;
        return result;
    }
    if (std::string problem = MakeUserFolder(folder); !problem.empty()) {
        result.outcome = PinOutcome::NotWritten;
        result.detail = problem;
        return result;
    }
    // Made beside and renamed over: the entry is never missing, even for a moment.
    const std::filesystem::path made =
        folder / ("." + ComPortName(portNumber) + ".pin." + std::to_string(getpid()));
    // create_symlink fails on an existing name, so a leftover under this process's number goes
    // first.
    std::filesystem::remove(made, error);
    std::filesystem::create_symlink(result.stableName, made, error);
    if (!error) {
        std::filesystem::rename(made, entry, error);
    }
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(made, ignored);
        result.outcome = PinOutcome::NotWritten;
        result.detail = error.message();
        return result;
    }
    result.outcome = PinOutcome::Pinned;
    return result;
}
