/*
 * Finds out what the system knows about a serial adapter and which programs may get in its way.
 * FactsOfAdapter resolves the device's links and looks it up in the folders of the shared
 * SystemPlaces; LowerLatencyAdvice turns those facts into a hint for the user. ThievesOfPort works
 * apart from them, joining the port's holders with a scan of /proc. What cannot be read counts as
 * absent, and no error is reported.
 */
#include "device/adapter_facts.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>

#include "device/port_facts.h"

namespace {

std::mutex placesMutex;
SystemPlaces places;

// The kernel cuts comm to 15 characters, so ProgramRuns could never match a longer program name.
struct KnownThief {
    const char* program;  // as /proc/PID/comm names it
    const char* howToStop;
    bool probesNewPorts;  // running is enough: it opens every new port it sees
};

constexpr KnownThief kKnownThieves[] = {
    {"ModemManager",
     "sudo systemctl stop ModemManager (to keep it, tell it to leave the adapter alone with a "
     "udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\")",
     true},
    {"brltty",
     "sudo systemctl stop brltty-udev.service brltty.service, or sudo apt remove brltty where "
     "no braille display is used",
     false},
    {"gpsd", "sudo systemctl stop gpsd.socket gpsd.service", false},
};

// The kernel's name of a device ("ttyUSB0"), links followed.
std::string KernelName(const std::filesystem::path& device) {
    // A stable by-id link and the plain device path thus give the same name. A device that does
    // not exist gives an empty one.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(device, error);
    return error ? std::string() : real.filename().string();
}

// A small number in a sysfs file; none when it is absent or not a number of a few digits.
std::optional<int> ReadSmallNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    // At most seven characters are read, so the last one stays zero and ends the loop, and the
    // value cannot overflow. "16" with a line end gives 16, "1000" has four digits and gives none,
    // and a missing file leaves only zeros, so none as well.
    char text[8] = {};
    in.read(text, sizeof text - 1);
    int value = 0;
    int digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        ++digits;
    }
    return digits > 0 && digits <= 3 ? std::optional<int>(value) : std::nullopt;
}

// Whether a process with this name runs (among those this user may see).
bool ProgramRuns(const std::string& program) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    bool runs = false;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        // Only the all-digit entries of /proc are processes. After a match the remaining entries
        // are just passed over.
        if (runs || pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end between the listing and this open; the command then stays empty and
        // matches nothing.
        std::ifstream commFile("/proc/" + pid + "/comm");
        std::string command;
        std::getline(commFile, command);
        runs = command == program;
    }
    closedir(processes);
    return runs;
}

}  // namespace

const SystemPlaces& CurrentSystemPlaces() {
    const std::lock_guard lock(placesMutex);
    return places;
}

void SetSystemPlaces(SystemPlaces newPlaces) {
    const std::lock_guard lock(placesMutex);
    places = std::move(newPlaces);
}

AdapterFacts FactsOfAdapter(const std::filesystem::path& device) {
    AdapterFacts facts;
    const std::string name = KernelName(device);
    if (name.empty()) {
        return facts;
    }
    const SystemPlaces where = CurrentSystemPlaces();
    // With the default places, ttyUSB0 leads to /sys/class/tty/ttyUSB0/device/latency_timer. The
    // value and the file are set together, so LowerLatencyAdvice can name the file whenever there
    // is a value.
    const std::filesystem::path latencyFile = where.ttyClass / name / "device" / "latency_timer";
    if (const std::optional<int> latency = ReadSmallNumber(latencyFile)) {
        facts.latencyMs = latency;
        facts.latencyFile = latencyFile;
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(device, error);
    std::vector<std::filesystem::path> names;
    for (std::filesystem::directory_iterator entry(where.serialById, error), end;
         !error && entry != end; entry.increment(error)) {
        std::error_code linkError;
        // The entries are links, so their targets are compared. A dangling link resolves to an
        // empty path, which would equal `real` if the device had just vanished; linkError rules
        // that out.
        if (std::filesystem::canonical(entry->path(), linkError) == real && !linkError) {
            names.push_back(entry->path());
        }
    }
    if (!names.empty()) {
        // An adapter may have several links. Taking the smallest keeps the answer independent of
        // the order in which the folder is listed.
        facts.stableName = *std::min_element(names.begin(), names.end());
    }
    return facts;
}

std::string LowerLatencyAdvice(const AdapterFacts& facts) {
    // Without a known timer, or with one already at 1 ms or below, there is nothing to advise.
    if (!facts.latencyMs || *facts.latencyMs <= 1) {
        return {};
    }
    return "the adapter holds received bytes up to " + std::to_string(*facts.latencyMs) +
           " ms; lower its latency timer to 1 ms with: echo 1 | sudo tee " +
           facts.latencyFile.string() +
           " (for good, a udev rule in /etc/udev/rules.d/: ACTION==\"add\", "
           "SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\")";
}

// Results follow the order of the table, with at most one entry for each program however many of
// its processes hold the port.
std::vector<PortThief> ThievesOfPort(const std::filesystem::path& device) {
    std::vector<PortThief> thieves;
    const std::vector<PortHolder> holders = HoldersOfPort(device);
    for (const KnownThief& known : kKnownThieves) {
        const bool holds =
            std::any_of(holders.begin(), holders.end(),
                        [&](const PortHolder& holder) { return holder.command == known.program; });
        // A program that does not probe is reported only while it holds the port: a running gpsd
        // that uses another device is left out. /proc is scanned only for a probing program that
        // is not already a holder.
        if (holds || (known.probesNewPorts && ProgramRuns(known.program))) {
            thieves.push_back({known.program, known.howToStop, holds});
        }
    }
    return thieves;
}
