#include "device/device_scan.h"

#include <gtest/gtest.h>

#include <memory>

#include "device/device_snapshot.h"
#include "tests/support/device_peer.h"
#include "tests/support/sim_process.h"

namespace {

std::vector<DevicePort> PortsOf(const std::vector<const SimProcess*>& bridges) {
    std::vector<DevicePort> ports;
    for (const SimProcess* bridge : bridges) {
        ports.emplace_back(std::filesystem::path(bridge->Path()));
    }
    return ports;
}

struct ScanOutcome {
    std::vector<FoundDevice> found;
    std::vector<ScanStep> steps;
    std::vector<std::pair<std::size_t, PortOpenError>> failures;
};

ScanOutcome Scan(const std::vector<DevicePort>& ports, const ScanPlan& plan,
                 DeviceScan* scan = nullptr, int cancelAfter = -1) {
    DeviceScan own;
    DeviceScan& running = scan != nullptr ? *scan : own;
    ScanOutcome outcome;
    ScanCallbacks callbacks;
    callbacks.progress = [&](const ScanStep& step) {
        outcome.steps.push_back(step);
        if (static_cast<int>(outcome.steps.size()) == cancelAfter) {
            running.Cancel();
        }
    };
    callbacks.found = [&](const FoundDevice& device) { outcome.found.push_back(device); };
    callbacks.portFailed = [&](std::size_t index, const std::string&, const OpenFailure& failure) {
        outcome.failures.emplace_back(index, failure.error);
    };
    running.Run(ports, plan, callbacks);
    return outcome;
}

ScanPlan Plan(std::vector<int> lines, std::vector<int> stations, int line = -1, int station = 0) {
    ScanPlan plan;
    plan.lines = std::move(lines);
    plan.stations = std::move(stations);
    plan.preferredLine = line;
    plan.preferredStation = station;
    return plan;
}

}  // namespace

TEST(ScanOrder, PreferredStationAndStationOneOnEveryLineFirst) {
    struct Case {
        const char* name;
        ScanPlan plan;
        std::vector<ScanProbe> expected;
    };
    const Case cases[] = {
        {"preferred line and station",
         Plan({0, 1, 2}, {1, 2, 3, 4}, 1, 3),
         {{1, 3},
          {1, 1},
          {0, 3},
          {0, 1},
          {2, 3},
          {2, 1},
          {1, 2},
          {1, 4},
          {0, 2},
          {0, 4},
          {2, 2},
          {2, 4}}},
        {"nothing preferred", Plan({4, 0}, {1, 2}), {{4, 1}, {0, 1}, {4, 2}, {0, 2}}},
        {"a preferred station outside the range is still tried",
         Plan({0}, {1, 2}, -1, 250),
         {{0, 250}, {0, 1}, {0, 2}}},
        {"station 1 only when in the range; unknown line ignored",
         Plan({2, 3}, {5, 6}, 7, 0),
         {{2, 5}, {2, 6}, {3, 5}, {3, 6}}},
        {"an invalid station is not preferred", Plan({0}, {1}, 0, 256), {{0, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanOrder(c.plan), c.expected) << c.name;
    }
    EXPECT_EQ(ScanOrder(ScanPlan{}).size(), 9u * 247u);
}

TEST(DeviceScan, FindsTheDeviceAtEachLineSetting) {
    for (int line = 0; line < 9; ++line) {
        SimProcess bridge({"--no-wire-timing", "--line", std::to_string(line), "--station", "9",
                           "--serial", "B77"});
        const ScanOutcome outcome =
            Scan(PortsOf({&bridge}), Plan({0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10}));
        bool foundOnItsLine = false;
        for (const FoundDevice& device : outcome.found) {
            EXPECT_EQ(device.station, 9) << "line " << line;
            EXPECT_EQ(device.serialNumber, XCStringW(u"B77"));
            EXPECT_EQ(device.exceptionCode, 0);
            foundOnItsLine = foundOnItsLine || device.portConfig == line;
        }
        EXPECT_TRUE(foundOnItsLine) << "line " << line;
        // A pseudo-terminal carries no parity, so 9600 8E1 also answers as 9600 8N1, and so on.
        EXPECT_LE(outcome.found.size(), 2u) << "line " << line;
        EXPECT_TRUE(outcome.failures.empty());
    }
}

TEST(DeviceScan, ReportsEveryProbeAndStopsWithinOneWhenCancelled) {
    SimProcess bridge({"--no-wire-timing", "--fault", "silent"});
    const ScanPlan plan = Plan({0, 1}, {1, 2, 3, 4, 5, 6}, 1, 4);
    DeviceScan scan;
    const ScanOutcome outcome = Scan(PortsOf({&bridge}), plan, &scan, 3);
    ASSERT_EQ(outcome.steps.size(), 3u);
    EXPECT_TRUE(scan.Cancelled());
    const std::vector<ScanProbe> order = ScanOrder(plan);
    for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
        EXPECT_EQ(outcome.steps[i].done, static_cast<int>(i));
        EXPECT_EQ(outcome.steps[i].total, static_cast<int>(order.size()));
        EXPECT_EQ((ScanProbe{outcome.steps[i].portConfig, outcome.steps[i].station}), order[i]);
    }
}

TEST(DeviceScan, ScansSeveralPortsAtOnce) {
    SimProcess first({"--no-wire-timing", "--station", "3", "--serial", "C1"});
    SimProcess second({"--no-wire-timing", "--station", "7", "--line", "1", "--serial", "C2"});
    std::vector<DevicePort> ports = PortsOf({&first, &second});
    ports.emplace_back(std::filesystem::path("/dev/no-such-adapter"));
    const ScanOutcome outcome = Scan(ports, Plan({0, 1}, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(outcome.found.size(), 2u);
    for (const FoundDevice& device : outcome.found) {
        if (device.portIndex == 0) {
            EXPECT_EQ(device.port, first.Path());
            EXPECT_EQ(device.station, 3);
            EXPECT_EQ(device.portConfig, 0);
            EXPECT_EQ(device.serialNumber, XCStringW(u"C1"));
        } else {
            EXPECT_EQ(device.portIndex, 1u);
            EXPECT_EQ(device.station, 7);
            EXPECT_EQ(device.portConfig, 1);
            EXPECT_EQ(device.serialNumber, XCStringW(u"C2"));
        }
    }
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].first, 2u);
    EXPECT_EQ(outcome.failures[0].second, PortOpenError::NoSuchPort);
}

TEST(DeviceScan, NoValidAnswerIsNoDevice) {
    SimProcess bridge({"--no-wire-timing"});
    for (const char* fault : {"wrong-station", "bad-crc", "partial"}) {
        ASSERT_EQ(bridge.Command(std::string("fault ") + fault), "ok");
        EXPECT_TRUE(Scan(PortsOf({&bridge}), Plan({0}, {1, 2})).found.empty()) << fault;
    }
    // An exception answer comes from a device that is there.
    ASSERT_EQ(bridge.Command("fault exception"), "ok");
    const ScanOutcome outcome = Scan(PortsOf({&bridge}), Plan({0}, {1}));
    ASSERT_EQ(outcome.found.size(), 1u);
    EXPECT_EQ(outcome.found[0].exceptionCode, 4);
    EXPECT_TRUE(outcome.found[0].serialNumber.IsEmpty());
}

// A find is confirmed by the same bridge answering again: two bridges answering one station in
// turn are never named as one, nor each on its own.
TEST(DeviceScan, AFindIsConfirmedByTheSameSerialNumber) {
    DevicePeer peer;
    const ScanOutcome alone =
        Scan({DevicePort(std::filesystem::path(peer.Path()))}, Plan({0}, {1}));
    ASSERT_EQ(alone.found.size(), 1u);
    peer.AnswerInTurnAs({100001, 100002});
    const ScanOutcome two = Scan({DevicePort(std::filesystem::path(peer.Path()))}, Plan({0}, {1}));
    EXPECT_TRUE(two.found.empty());
}

// An answer heard again a moment later (an echo on the line, a repeater) is no confirmation: a
// find is confirmed only by an answer to a request sent once the line has been quiet for an
// answer's time.
TEST(DeviceScan, AFindIsConfirmedOnlyOnceTheLineIsQuiet) {
    DevicePeer peer;
    peer.AnswerOnceThenRepeatIt(std::chrono::milliseconds(6));
    EXPECT_TRUE(
        Scan({DevicePort(std::filesystem::path(peer.Path()))}, Plan({0}, {1})).found.empty());
    EXPECT_EQ(peer.Requests().size(), 2u);  // the probe and its confirmation
}

TEST(DeviceScan, TheFirstByteDeadlineHoldsFromBothSides) {
    // At 9600 8N1 the request takes 8.3 ms on the line and a character 1.04 ms, so the first byte
    // is given 35 ms; a device whose turnaround stays inside the margin is found (bridges have
    // been measured at 22 to 24 ms, 11 ms short of the deadline), one well beyond it is not. Both
    // sides keep a margin of their own: a turnaround at the deadline itself would be a race.
    static_assert(DeviceScan::kTurnaroundMarginMs == 25);
    const struct {
        int turnaroundMs;
        bool found;
    } cases[] = {{0, true}, {15, true}, {22, true}, {48, false}, {60, false}};
    for (const auto& c : cases) {
        SimProcess bridge({"--turnaround", std::to_string(c.turnaroundMs)});
        EXPECT_EQ(Scan(PortsOf({&bridge}), Plan({0}, {1})).found.size(), c.found ? 1u : 0u)
            << "turnaround " << c.turnaroundMs << " ms";
    }
}

TEST(DeviceScan, AProbeGivesUpWhenTheAnswerIsOverdue) {
    // A device that takes 150 ms to start answering is read by the window, whose answer time is
    // 750 ms, but a probe has given up long before.
    SimProcess slow({"--turnaround", "150"});
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.ReadDevice(std::filesystem::path(slow.Path()), 0, 1), ReadOk);
    EXPECT_TRUE(Scan(PortsOf({&slow}), Plan({0}, {1})).found.empty());
    // At line speed with a prompt turnaround the probe waits for the whole answer.
    SimProcess prompt({"--turnaround", "5"});
    EXPECT_EQ(Scan(PortsOf({&prompt}), Plan({0}, {1})).found.size(), 1u);
}

// A bridge at 9600 whose answer comes late may be heard while the next line settings are tried;
// the scan lists it at its own line settings or not at all, never at others (9600 8E1, which a
// pseudo-terminal cannot tell from 8N1, is left out).
TEST(DeviceScan, ALateAnswerNeverNamesOtherLineSettings) {
    for (const int turnaround : {5, 20, 30, 60}) {
        SimProcess bridge({"--turnaround", std::to_string(turnaround)});
        for (int run = 0; run < 3; ++run) {
            const ScanOutcome outcome =
                Scan(PortsOf({&bridge}), Plan({0, 1, 2, 3, 4, 6, 7, 8}, {1}));
            for (const FoundDevice& device : outcome.found) {
                EXPECT_EQ(device.portConfig, 0) << "turnaround " << turnaround << " ms";
            }
        }
    }
}
