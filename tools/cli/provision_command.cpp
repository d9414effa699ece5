#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/fd_io.h"
#include "tools/cli/commands.h"
#include "tools/cli/profile_json.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a worker looks for a device to arrive or to leave.
constexpr auto kLookEvery = std::chrono::milliseconds(300);

// Set by Ctrl-C and SIGTERM; workers stop between exchanges, never inside a write sequence.
std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

// Installs the stop request for SIGINT and SIGTERM while provisioning runs.
class StopOnSignals {
  public:
    StopOnSignals() {
        stopRequested = false;
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
    }
    ~StopOnSignals() {
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
    }

  private:
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// What every worker shares: the profile, the report, the stations of the range, the output.
class Provisioning {
  public:
    Provisioning(const ProvisionOptions& options, const DeviceProfile& profile, CliIo& io)
        : options(options), profile(profile), io(io) {}

    // Reads the report so far: devices provisioned before, stations given before.
    void LoadReport() {
        std::ifstream in(options.reportPath);
        std::string line;
        while (std::getline(in, line)) {
            const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
            if (!entry.is_object() || entry.value("result", "") != "done") {
                continue;
            }
            provisioned.insert(entry.value("serialNumber", ""));
            if (entry.contains("after") && entry["after"].contains("station")) {
                givenStations.insert(entry["after"]["station"].get<int>());
            }
        }
    }

    void Work(const std::string& portText) {
        CliTarget target{DevicePort(0), "", options.line, options.station};
        ParsePortArgument(portText, target.port, target.portName);
        while (!stopRequested) {
            DeviceSnapshot before;
            if (!WaitForDevice(target, before)) {
                return;
            }
            const int station = HandleDevice(target, before);
            if (options.once || stopRequested) {
                return;
            }
            WaitForDisconnect(target, station);
        }
    }

    bool failed = false;

  private:
    bool WaitForDevice(const CliTarget& target, DeviceSnapshot& snapshot) {
        while (!stopRequested) {
            const int result = snapshot.ReadDevice(target.port, target.line, target.station);
            if (result == ReadOk || result == OutOfRange) {
                return true;
            }
            std::this_thread::sleep_for(kLookEvery);
        }
        return false;
    }

    void WaitForDisconnect(const CliTarget& target, int station) {
        DeviceSnapshot snapshot;
        while (!stopRequested) {
            const int result = snapshot.ReadDevice(target.port, target.line, station);
            if (result == PortNotOpened || result == ExchangeFailed) {
                return;
            }
            std::this_thread::sleep_for(kLookEvery);
        }
    }

    // The next station of the range that no device got yet; none when the range is used up.
    std::optional<int> NextStation() {
        const std::lock_guard lock(mutex);
        for (int station = options.assignStations->first; station <= options.assignStations->second;
             ++station) {
            if (givenStations.insert(station).second) {
                return station;
            }
        }
        return std::nullopt;
    }

    // Provisions the device that answered; returns the station it answers on afterwards.
    int HandleDevice(const CliTarget& target, const DeviceSnapshot& before) {
        const Clock::time_point start = Clock::now();
        const std::string serial = Utf8(before.serialNumber);
        {
            const std::lock_guard lock(mutex);
            if (provisioned.count(serial) != 0 && !options.again) {
                io.out << target.portName << ": " << serial
                       << " was provisioned before (in the report); left alone" << std::endl;
                return target.station;
            }
        }
        std::string problem = ProfileProblem(before, profile);
        std::optional<int> station = target.station;
        if (problem.empty() && options.assignStations) {
            station = NextStation();
            if (!station) {
                problem = "no station of the range is left";
            }
        }
        ProfileChanges changes;
        DeviceSnapshot after;
        std::string result = "done";
        if (problem.empty()) {
            changes = PlanProfile(before, profile, target.line, *station);
            std::string message;
            if (WriteProfile(target, changes, after, message) != kExitDone) {
                problem = message;
            }
        }
        if (!problem.empty()) {
            result = "failed: " + problem;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Record(target, serial, before, after, result, seconds);
        return problem.empty() ? changes.station : target.station;
    }

    static nlohmann::json Settings(const DeviceSnapshot& s) {
        const nlohmann::json profile = ProfileJson(s, "");
        nlohmann::json settings = profile["rs485"];
        settings.update(profile["lora"]);
        settings["station"] = s.rs485Station;
        settings["line"] = s.rs485PortConfig;
        return settings;
    }

    void Record(const CliTarget& target, const std::string& serial, const DeviceSnapshot& before,
                const DeviceSnapshot& after, const std::string& result, double seconds) {
        const bool done = result == "done";
        nlohmann::json entry = {
            {"time", Timestamp()},
            {"port", target.portName},
            {"serialNumber", serial},
            {"before", Settings(before)},
            {"after", done ? Settings(after) : nlohmann::json(nullptr)},
            {"result", result},
            {"durationMs", static_cast<long>(seconds * 1000)},
        };
        const std::lock_guard lock(mutex);
        if (done) {
            provisioned.insert(serial);
        } else {
            failed = true;
        }
        if (!options.reportPath.empty()) {
            const std::string line = entry.dump() + "\n";
            const int fd =
                ::open(options.reportPath.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
            if (fd < 0 || !WriteAllBytes(fd, line.data(), line.size())) {
                io.err << "quillon-cli: cannot append to " << options.reportPath << '\n';
                failed = true;
            }
            if (fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
        }
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1f s", seconds);
        io.out << target.portName << ": " << serial;
        if (done) {
            io.out << " station " << before.rs485Station << " -> " << after.rs485Station
                   << ", done in " << duration;
        } else {
            io.out << " " << result;
        }
        io.out << std::endl;
    }

    const ProvisionOptions& options;
    const DeviceProfile& profile;
    CliIo& io;
    std::mutex mutex;
    std::set<std::string> provisioned;
    std::set<int> givenStations;
};

}  // namespace

int RunProvision(const ProvisionOptions& options, CliIo& io) {
    DeviceProfile profile;
    if (const int loaded = LoadProfile(options.profilePath, profile, io); loaded != kExitDone) {
        return loaded;
    }
    if (options.assignStations &&
        (options.assignStations->first < 1 || options.assignStations->second > 255 ||
         options.assignStations->first > options.assignStations->second)) {
        io.err << "quillon-cli: --assign-stations takes FROM-TO within 1 to 255\n";
        return kExitUsage;
    }
    for (const std::string& port : options.ports) {
        CliTarget target{DevicePort(0), "", 0, 1};
        if (!ParsePortArgument(port, target.port, target.portName)) {
            io.err << "quillon-cli: '" << port << "' is no port; use COMn, n or a device path\n";
            return kExitUsage;
        }
    }
    io.out << "Provisioning with " << options.profilePath << " on " << options.ports.size()
           << " port(s); connect one bridge after another"
           << (options.once ? "" : ", Ctrl-C to end") << ".\n";
    if (!ConfirmWrite(io, options.yes)) {
        return kExitRefused;
    }
    Provisioning provisioning(options, profile, io);
    if (!options.reportPath.empty()) {
        provisioning.LoadReport();
    }
    const StopOnSignals stopOnSignals;
    std::vector<std::jthread> workers;
    for (const std::string& port : options.ports) {
        workers.emplace_back([&provisioning, port] { provisioning.Work(port); });
    }
    workers.clear();
    return provisioning.failed ? kExitNoAnswer : kExitDone;
}
