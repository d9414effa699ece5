#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/device_profile.h"
#include "device/device_scan.h"
#include "device/device_snapshot.h"
#include "tools/cli/cli_context.h"

int RunRead(const CliTarget& target, bool json, CliIo& io);

struct Rs485Change {
    std::optional<int> newStation;
    std::optional<int> newLine;
    std::optional<int> mode;        // 0 Slave, 1 Master
    std::optional<int> silentTime;  // 0 no, 1 yes
    bool yes = false;
};
int RunWriteRs485(const CliTarget& target, const Rs485Change& change, CliIo& io);

struct LoRaChange {
    std::optional<int> uplinkMode;
    std::optional<int> downlinkMode;
    std::optional<int> uplinkFrequency;
    std::optional<int> downlinkFrequency;
    std::optional<std::string> gatewayId;
    bool yes = false;
};
int RunWriteLoRa(const CliTarget& target, const LoRaChange& change, CliIo& io);

// Scans every port at once; one line on standard output per device found.
int RunScan(const std::vector<CliTarget>& targets, const ScanPlan& plan, CliIo& io);

int RunPorts(CliIo& io);

// Profiles: the settings many bridges share (docs/profile.md).
int RunExport(const CliTarget& target, const std::string& outputPath, CliIo& io);

struct ApplyOptions {
    std::string profilePath;
    std::optional<int> newStation;
    std::optional<int> newLine;
    bool dryRun = false;
    bool yes = false;
};
int RunApply(const CliTarget& target, const ApplyOptions& options, CliIo& io);

struct ProvisionOptions {
    std::string profilePath;
    std::vector<std::string> ports;
    int line = 0;
    int station = 1;
    std::optional<std::pair<int, int>> assignStations;  // first and last
    std::string reportPath;
    bool once = false;
    bool yes = false;
    bool again = false;
};
int RunProvision(const ProvisionOptions& options, CliIo& io);

// A support report on one port: what was found, also when nothing answers.
int RunReport(const CliTarget& target, const std::string& outputPath, CliIo& io);

// Shared by the profile commands.
std::string DeviceOrigin(const CliTarget& target);
// Reads and checks a profile file; kExitDone, or kExitOutOfRange after a message.
int LoadProfile(const std::string& path, DeviceProfile& profile, CliIo& io);
// Why a profile cannot go to this device; empty when it can.
std::string ProfileProblem(const DeviceSnapshot& device, const DeviceProfile& profile);
// Old and new values, with their texts.
void ShowProfileChanges(std::ostream& out, const DeviceSnapshot& device,
                        const ProfileChanges& changes);
// Writes the changes and reads the device back where it should answer; an exit code, with a
// message on failure.
int WriteProfile(const CliTarget& target, const ProfileChanges& changes, DeviceSnapshot& after,
                 std::string& message);

// Shared by the commands: reads the device and reports a failure; returns the exit code to end
// with, or none when the snapshot holds a read-out (possibly with values out of range).
std::optional<int> ReadDeviceFor(const CliTarget& target, DeviceSnapshot& snapshot, CliIo& io);

// Runs a device action again while the port is held by another program, for up to 2 s: the
// window holds a port for one exchange only. Returns the action's last result.
int RetryWhileInUse(const std::function<int()>& action);

// After a write that failed part way: reads the device back at each address in turn (line
// settings, station) and shows what it now holds, and says when its transmission power does not
// match the frequency it transmits on, with the command that fixes it.
void ReportAfterFailedWrite(const CliTarget& target,
                            const std::vector<std::pair<int, int>>& addresses, CliIo& io);

// Asks before a write: `--yes` answers it; without a terminal and without `--yes`, refuses.
bool ConfirmWrite(CliIo& io, bool yes);

// After a write: reads the device on `line` and `station`; true when it answers there.
bool DeviceAnswersAt(const CliTarget& target, int line, int station, DeviceSnapshot& snapshot);
