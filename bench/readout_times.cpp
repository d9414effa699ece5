// Read-out time at each of the nine line settings against the simulated bridge answering at
// line speed, beside mbpoll reading the same 108 registers from the same simulator in the same
// run: runs alternate, medians are shown. For each: the floor the line sets, the tool's exchange
// time measured in-process (by the exchange observer), the tool's and mbpoll's whole-process
// times, and each one's overhead above its own floor.
// With --instant the simulator answers at once, without line speed or turnaround: what is left
// above the floor is then the readers' own cost alone.
// usage: readout_times [RUNS] [--instant]   (default 15 runs of each, per line settings)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/device_snapshot.h"
#include "device/exchange_observer.h"
#include "device/exchange_text.h"
#include "device/serial_line.h"
#include "tests/support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequestBytes = 8;
constexpr int kAnswerBytes = 221;
constexpr double kTurnaroundMs = 5;    // the simulator's default
constexpr double kPreSendWaitMs = 40;  // the device protocol's wait before each request

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Runs a program to its end with its output thrown away; the wall time in ms, -1 on failure.
double TimeProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = Milliseconds(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const bool instant = argc > 2 && std::string(argv[2]) == "--instant";
    const std::string cli = std::string(QUILLON_BIN_DIR) + "/quillon-cli";
    double exchangeMs = 0;
    SetExchangeObserver(
        [&](const ExchangeRecord& record) { exchangeMs = Milliseconds(record.duration); });
    std::printf("%-15s %8s %8s | %9s %6s | %9s %6s | %9s %6s\n", "line settings", "wire", "floor",
                "exchange", "over", "quillon", "over", "mbpoll", "over");
    std::printf("%-15s %8s %8s | %9s %6s | %9s %6s | %9s %6s\n", "", "ms", "tool ms", "ms", "ms",
                "-cli ms", "ms", "ms", "ms");
    bool failed = false;
    for (int line = 0; line < kPortConfigCount; ++line) {
        const LineConfig config = *LineConfigOf(line);
        const int bits = config.parity == Parity::Even || config.stopBits == 2 ? 11 : 10;
        const double characterMs = 1000.0 * bits / config.baudRate;
        // The simulator gets the request at once (a pseudo-terminal has no line speed), then
        // answers after its turnaround at line speed.
        const double simulatedWire = instant ? 0 : kTurnaroundMs + kAnswerBytes * characterMs;
        const double toolFloor = kPreSendWaitMs + simulatedWire;
        std::vector<std::string> options{"--line", std::to_string(line)};
        if (instant) {
            options.push_back("--no-wire-timing");
        }
        SimProcess bridge(options);
        std::vector<double> exchange;
        std::vector<double> tool;
        std::vector<double> mbpoll;
        for (int run = 0; run < runs; ++run) {
            DeviceSnapshot snapshot;
            exchangeMs = -1;
            if (snapshot.ReadDevice(std::filesystem::path(bridge.Path()), line, 1) == ReadOk) {
                exchange.push_back(exchangeMs);
            }
            const double toolMs =
                TimeProgram({cli, "read", bridge.Path(), "--line", std::to_string(line)});
            const double mbpollMs = TimeProgram({"mbpoll",
                                                 "-m",
                                                 "rtu",
                                                 "-a",
                                                 "1",
                                                 "-b",
                                                 std::to_string(config.baudRate),
                                                 "-d",
                                                 "8",
                                                 "-s",
                                                 std::to_string(config.stopBits),
                                                 "-P",
                                                 config.parity == Parity::Even ? "even" : "none",
                                                 "-t",
                                                 "4",
                                                 "-0",
                                                 "-1",
                                                 "-r",
                                                 "0",
                                                 "-c",
                                                 "108",
                                                 bridge.Path()});
            if (toolMs > 0) {
                tool.push_back(toolMs);
            }
            if (mbpollMs > 0) {
                mbpoll.push_back(mbpollMs);
            }
        }
        if (exchange.empty() || tool.empty() || mbpoll.empty()) {
            std::printf("%-15s a reader failed on every run\n", ShortLineText(line).c_str());
            failed = true;
            continue;
        }
        const double e = Median(exchange);
        const double t = Median(tool);
        const double m = Median(mbpoll);
        std::printf("%-15s %8.1f %8.1f | %9.1f %6.1f | %9.1f %6.1f | %9.1f %6.1f\n",
                    ShortLineText(line).c_str(), simulatedWire, toolFloor, e, e - toolFloor, t,
                    t - toolFloor, m, m - simulatedWire);
    }
    std::printf(
        "\nwire: the simulator's turnaround (%.0f ms) and the 221-byte answer at line speed;"
        "\non a real line the 8-byte request adds its own time to every column alike.\n",
        kTurnaroundMs);
    SetExchangeObserver({});
    return failed ? 1 : 0;
}
