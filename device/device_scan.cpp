#include "device/device_scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <utility>

#include "device/adapter_facts.h"
#include "device/device_address.h"
#include "device/device_rules.h"
#include "device/exchange_observer.h"
#include "device/modbus_transaction.h"
#include "device/register_map.h"
#include "device/serial_line.h"
#include "device/server_address.h"

namespace {

// A probe reads only the serial number.
constexpr int kProbeRegisters = 4;
constexpr int kProbeRequestBytes = 8;
constexpr int kProbeAnswerBytes = 5 + 2 * kProbeRegisters;

double CharacterMs(const LineConfig& line) {
    const int bits = 1 + 8 + (line.parity == Parity::Even ? 1 : 0) + line.stopBits;
    return 1000.0 * bits / line.baudRate;
}

// A read of the serial number whose time limits follow the line speed: it gives up as soon as
// the first byte of an answer is overdue, and only an answer that has started is waited for.
class ProbeTransaction : public XCModBusTransaction {
  public:
    // `roundTrip`: the network's, for a port behind a server; `answersWhole`: a gateway passes an
    // answer on only after its last byte; `link`: what the user said of the link's answer time.
    ProbeTransaction(const LineConfig& line, std::chrono::milliseconds roundTrip, bool answersWhole,
                     int adapterDelayMs, const LinkSettings& link) {
        const double character = CharacterMs(line);
        // The line's silence of 3.5 characters separates frames; never shorter than 2 ms.
        silenceMs = std::max(2, static_cast<int>(std::ceil(3.5 * character)));
        // On USB adapters the send may end before the request is on the wire, so its own time
        // on the line counts towards the wait.
        const double request = kProbeRequestBytes * character;
        firstByteMs =
            static_cast<int>(std::ceil(request + character + DeviceScan::kTurnaroundMarginMs)) +
            static_cast<int>(roundTrip.count()) + adapterDelayMs;
        wholeAnswerMs = static_cast<int>(std::ceil(request + kProbeAnswerBytes * character +
                                                   2 * DeviceScan::kTurnaroundMarginMs)) +
                        static_cast<int>(roundTrip.count()) + adapterDelayMs;
        if (answersWhole) {
            // A gateway takes one request at a time and answers each, a missing station with an
            // exception after its own time-out: a probe that gave up earlier would leave the
            // next one queued behind it, so a probe there waits as any read does.
            firstByteMs = wholeAnswerMs = std::max(wholeAnswerMs, link.AnswerTimeMs());
        }
        if (link.answerTimeMs) {
            // A link said to be slow (a cellular router, a slow gateway) is given its time for
            // every probe; one said to be fast keeps the line's own deadlines.
            firstByteMs = std::max(firstByteMs, *link.answerTimeMs);
            wholeAnswerMs = std::max(wholeAnswerMs, *link.answerTimeMs);
        }
    }

    int GetPreSendDelay() override { return silenceMs; }
    // How long an answer to this probe may take from the request's start to its end.
    int AnswerTime() const { return wholeAnswerMs; }
    int GetResponseTimeout() override {
        return GetReceivedLength() == 0 ? firstByteMs : wholeAnswerMs;
    }
    // One byte at a time until the answer starts, so that the link looks at the first byte's
    // deadline every few milliseconds.
    int GetBytesExpected() override {
        return GetReceivedLength() == 0 ? 1 : XCModBusTransaction::GetBytesExpected();
    }

  private:
    int silenceMs = 2;
    int firstByteMs = 0;
    int wholeAnswerMs = 0;
};

XCStringW SerialNumberOf(ProbeTransaction& probe) {
    const std::uint8_t* data = probe.GetBuffer() + 3;
    const auto word = [&](int r) {
        return static_cast<std::uint16_t>(data[2 * r] << 8 | data[2 * r + 1]);
    };
    const int n = registers::kSerialNumber;
    return SerialNumberText(word(registers::kSerialPrefix), word(n), word(n + 1), word(n + 2));
}

std::string NameOf(const DevicePort& port) {
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    return connection.PortName();
}

// What a USB adapter adds to an answer's first byte: its latency timer and the next USB frame.
int AdapterDelayMs(const DevicePort& port) {
    const std::filesystem::path path = port.ResolvedPath();
    if (path.empty() || ServerAddressOf(path)) {
        return 0;
    }
    const std::optional<int> latency = FactsOfAdapter(path).latencyMs;
    return latency ? *latency + 1 : 0;
}

}  // namespace

std::vector<int> ScanPlan::DefaultStations() {
    std::vector<int> stations;
    for (int station = kFirstStation; station <= kLastScanStation; ++station) {
        stations.push_back(station);
    }
    return stations;
}

std::vector<ScanProbe> ScanOrder(const ScanPlan& plan) {
    std::vector<int> lines = plan.lines;
    const auto preferred = std::find(lines.begin(), lines.end(), plan.preferredLine);
    if (preferred != lines.end()) {
        std::rotate(lines.begin(), preferred, preferred + 1);
    }
    std::vector<int> first;
    if (plan.preferredStation >= kFirstStation && plan.preferredStation <= kLastStation) {
        first.push_back(plan.preferredStation);
    }
    if (std::find(plan.stations.begin(), plan.stations.end(), 1) != plan.stations.end()) {
        first.push_back(1);
    }
    std::vector<ScanProbe> order;
    std::set<std::pair<int, int>> made;
    const auto add = [&](int line, int station) {
        if (made.emplace(line, station).second) {
            order.push_back({line, station});
        }
    };
    for (const int line : lines) {
        for (const int station : first) {
            add(line, station);
        }
    }
    for (const int line : lines) {
        for (const int station : plan.stations) {
            add(line, station);
        }
    }
    return order;
}

std::vector<ScanProbe> ScanOrderFor(const ScanPlan& plan, const DevicePort& port) {
    std::vector<ScanProbe> order = ScanOrder(plan);
    if (WhoSetsLineSettings(port) != LineSettingsSetBy::ThisTool && !order.empty()) {
        const int line = order.front().portConfig;
        std::erase_if(order, [line](const ScanProbe& probe) { return probe.portConfig != line; });
    }
    return order;
}

void DeviceScan::Run(const std::vector<DevicePort>& ports, const ScanPlan& plan,
                     const ScanCallbacks& callbacks) {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i + 1 < ports.size(); ++i) {
        workers.emplace_back([&, i] { ScanPort(i, ports[i], plan, callbacks); });
    }
    // The last port is scanned on the calling thread.
    if (!ports.empty()) {
        ScanPort(ports.size() - 1, ports.back(), plan, callbacks);
    }
}

void DeviceScan::ScanPort(std::size_t portIndex, const DevicePort& port, const ScanPlan& plan,
                          const ScanCallbacks& callbacks) {
    const std::vector<ScanProbe> order = ScanOrderFor(plan, port);
    const SearchProbes probes;
    const std::string name = NameOf(port);
    const int total = static_cast<int>(order.size());
    XCRSDeviceConnection connection;
    connection.SetPort(port);
    const int adapterDelayMs = AdapterDelayMs(port);
    // Serial numbers found on this port, and the first find of each.
    std::vector<FoundDevice> foundHere;
    int openLine = -1;
    for (int done = 0; done < total && !cancelled; ++done) {
        const ScanProbe& probe = order[static_cast<std::size_t>(done)];
        if (probe.portConfig != openLine) {
            connection.Close();
            openLine = probe.portConfig;
            if (!connection.Open(openLine)) {
                const std::lock_guard lock(callbackMutex);
                if (callbacks.portFailed) {
                    callbacks.portFailed(portIndex, name, connection.Failure());
                }
                return;
            }
        }
        if (callbacks.progress) {
            const std::lock_guard lock(callbackMutex);
            callbacks.progress({portIndex, name, probe.portConfig, probe.station, done, total});
        }
        ProbeTransaction transaction(*LineConfigOf(probe.portConfig), connection.NetworkRoundTrip(),
                                     connection.AnswersWhole(), adapterDelayMs,
                                     connection.Settings());
        transaction.PrepareRead(probe.station, registers::kSerialPrefix, kProbeRegisters);
        connection.Execute(transaction);
        if (!connection.IsOpen()) {
            const std::lock_guard lock(callbackMutex);
            if (callbacks.portFailed) {
                callbacks.portFailed(portIndex, name, connection.Failure());
            }
            return;
        }
        if (connection.LinkLost()) {
            const std::lock_guard lock(callbackMutex);
            if (callbacks.portLost) {
                callbacks.portLost(portIndex, name, done);
            }
            return;
        }
        const int status = transaction.GetStatus();
        // A gateway's own exception says that no device answered.
        if ((status != Done && status != ExceptionAnswer) ||
            (status == ExceptionAnswer && IsGatewayException(transaction.GetExceptionCode()))) {
            continue;
        }
        // An answer may be a late one to the previous probe, at other line settings: a find
        // counts only when, after the line has been quiet for an answer's time, the same probe
        // is answered again the same way.
        std::this_thread::sleep_for(std::chrono::milliseconds(transaction.AnswerTime()));
        ProbeTransaction confirmation(*LineConfigOf(probe.portConfig),
                                      connection.NetworkRoundTrip(), connection.AnswersWhole(),
                                      adapterDelayMs, connection.Settings());
        confirmation.PrepareRead(probe.station, registers::kSerialPrefix, kProbeRegisters);
        connection.Execute(confirmation);
        if (confirmation.GetStatus() != status ||
            (status == Done && SerialNumberOf(confirmation) != SerialNumberOf(transaction))) {
            continue;
        }
        FoundDevice device{portIndex,
                           name,
                           probe.portConfig,
                           probe.station,
                           status == Done ? SerialNumberOf(transaction) : XCStringW(),
                           status == Done ? 0 : transaction.GetExceptionCode()};
        const auto same = std::find_if(foundHere.begin(), foundHere.end(), [&](const auto& f) {
            return status == Done && f.exceptionCode == 0 &&
                   f.serialNumber == device.serialNumber && f.station != device.station;
        });
        const std::lock_guard lock(callbackMutex);
        if (same != foundHere.end()) {
            if (callbacks.everyStation) {
                callbacks.everyStation(*same, device.station);
            }
            break;
        }
        foundHere.push_back(device);
        if (callbacks.found) {
            callbacks.found(device);
        }
    }
    if (!cancelled) {
        const std::lock_guard lock(callbackMutex);
        if (callbacks.portEnded) {
            callbacks.portEnded(portIndex, name);
        }
    }
}
