#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/xc_string.h"
#include "device/device_port.h"
#include "device/serial_connection.h"

// What a scan tries: line settings and stations, and where it starts.
struct ScanPlan {
    std::vector<int> lines = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int> stations = DefaultStations();
    // The line settings and station last used, tried first; -1 and 0 when there are none.
    int preferredLine = -1;
    int preferredStation = 0;

    // 1 to 247, every station a device may answer on alone.
    static std::vector<int> DefaultStations();
};

struct ScanProbe {
    int portConfig;
    int station;
    bool operator==(const ScanProbe&) const = default;
};

// The probes of a plan in the order they are made: first every line setting with the preferred
// station and with station 1 (a device one station away, or with factory settings, is found in
// seconds), then every station on each line setting, the preferred line first; no probe twice.
std::vector<ScanProbe> ScanOrder(const ScanPlan& plan);

// The probes of a plan on one port. A serial device server's raw port and a Modbus TCP gateway
// keep their own line settings, so there only the probes of the first line settings tried (the
// preferred ones) are made: the others would only time the same exchanges differently.
std::vector<ScanProbe> ScanOrderFor(const ScanPlan& plan, const DevicePort& port);

// A device that answered a probe.
struct FoundDevice {
    std::size_t portIndex;  // which of the scanned ports
    std::string port;       // its name, "COMn" or the device path
    int portConfig;
    int station;
    XCStringW
        serialNumber;   // the read-out's text; empty when the device answered with an exception
    int exceptionCode;  // 0 for a normal answer
};

// The probe about to be made on one port.
struct ScanStep {
    std::size_t portIndex;
    std::string port;
    int portConfig;
    int station;
    int done;   // probes made so far on this port
    int total;  // probes this port will take
};

// Called one at a time, from the scanning threads.
struct ScanCallbacks {
    std::function<void(const ScanStep&)> progress;
    std::function<void(const FoundDevice&)> found;
    // A port that did not open, or whose server turned the scan away (busy) before any answer.
    std::function<void(std::size_t portIndex, const std::string& port, const OpenFailure& failure)>
        portFailed;
    // A port that went away in the middle of its probes (an adapter unplugged, a server that
    // ended the connection), after `probesDone` of them; the others were not made.
    std::function<void(std::size_t portIndex, const std::string& port, int probesDone)> portLost;
    // A port whose probes were all made, when they were (after its last find).
    std::function<void(std::size_t portIndex, const std::string& port)> portEnded;
    // The device found first on a port answered a second station with the same serial number:
    // it answers every station (a gateway that ignores unit ids), so it is listed once and the
    // port's other probes are not made; portEnded follows.
    std::function<void(const FoundDevice& first, int alsoStation)> everyStation;
};

// Finds devices by reading their serial number with every line setting and station of a plan.
// Each port is scanned by a thread of its own and held exclusively while it is scanned.
class DeviceScan {
  public:
    // Margin for an answer's first byte beyond the request's time on the line: a device's
    // turnaround and an adapter's own buffering (bridges answer within 22 to 24 ms). An adapter
    // that says its latency timer (an FTDI adapter holds received bytes up to 16 ms by default)
    // adds that and 1 ms for the next USB frame.
    static constexpr int kTurnaroundMarginMs = 25;

    // Scans the ports and returns when every port is done or the scan was cancelled.
    void Run(const std::vector<DevicePort>& ports, const ScanPlan& plan,
             const ScanCallbacks& callbacks);
    // Stops the scan before its next probe; safe from any thread.
    void Cancel() { cancelled = true; }
    bool Cancelled() const { return cancelled; }

  private:
    void ScanPort(std::size_t portIndex, const DevicePort& port, const ScanPlan& plan,
                  const ScanCallbacks& callbacks);

    std::atomic<bool> cancelled{false};
    std::mutex callbackMutex;
};
