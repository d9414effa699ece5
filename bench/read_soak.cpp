// Reads the simulated bridge N times (default 20000) with about 1 % of the reads under a fault
// chosen at random, and counts what matters: a read without a fault that failed (must be 0) and
// a read under a fault reported as a success (must be 0).
// usage: read_soak [READS] [SEED]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "device/device_snapshot.h"
#include "tests/support/sim_process.h"

int main(int argc, char** argv) {
    const long reads = argc > 1 ? std::atol(argv[1]) : 20000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1;
    const char* faults[] = {"silent", "bad-crc", "wrong-station", "exception", "partial"};
    SimProcess bridge({"--no-wire-timing"});
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> pick(0, 4);
    std::map<std::string, long> faulted;
    long cleanFailures = 0;
    long faultSuccesses = 0;
    long clean = 0;
    for (long i = 0; i < reads; ++i) {
        const bool fault = percent(random) == 0;
        const char* kind = fault ? faults[pick(random)] : "none";
        if (fault) {
            bridge.Command(std::string("fault ") + kind);
        }
        DeviceSnapshot snapshot;
        const int result = snapshot.ReadDevice(std::filesystem::path(bridge.Path()), 0, 1);
        if (fault) {
            ++faulted[kind];
            faultSuccesses += result == ReadOk ? 1 : 0;
            bridge.Command("fault none");
        } else {
            ++clean;
            cleanFailures += result == ReadOk ? 0 : 1;
        }
        if ((i + 1) % 1000 == 0) {
            std::fprintf(stderr, "%ld reads\n", i + 1);
        }
    }
    std::printf("%-28s %10s\n", "reads", "count");
    std::printf("%-28s %10ld\n", "without a fault", clean);
    for (const auto& [kind, count] : faulted) {
        std::printf("%-28s %10ld\n", ("under fault " + kind).c_str(), count);
    }
    std::printf("%-28s %10ld   (must be 0)\n", "failed without a fault", cleanFailures);
    std::printf("%-28s %10ld   (must be 0)\n", "succeeded under a fault", faultSuccesses);
    return cleanFailures == 0 && faultSuccesses == 0 ? 0 : 1;
}
