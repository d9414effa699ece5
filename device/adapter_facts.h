#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where the system tells about serial adapters: the kernel's tty classes (each USB adapter's
// latency timer) and udev's stable names. Tests point them at folders of their own.
struct SystemPlaces {
    std::filesystem::path ttyClass = "/sys/class/tty";
    std::filesystem::path serialById = "/dev/serial/by-id";
};
const SystemPlaces& CurrentSystemPlaces();
void SetSystemPlaces(SystemPlaces places);

// A program known to take serial ports from others, and how to stop it.
struct PortThief {
    std::string program;
    std::string howToStop;
    bool holdsPort = false;  // it has the port open now, else it runs and probes new ports
};

// What the system says about the adapter behind a serial device, found by looking, never by
// opening it.
struct AdapterFacts {
    // The latency timer of a USB adapter that exposes one (FTDI), in milliseconds, and its file.
    std::optional<int> latencyMs;
    std::filesystem::path latencyFile;
    // The adapter's stable name in /dev/serial/by-id, empty when it has none (only USB adapters
    // do): it names the same adapter whichever ttyUSB number it gets.
    std::filesystem::path stableName;
};

AdapterFacts FactsOfAdapter(const std::filesystem::path& device);

// How the user may lower an adapter's latency timer to 1 ms, now and for good.
std::string LowerLatencyAdvice(const AdapterFacts& facts);

// Programs that hold the device open, or run and probe every new serial port (ModemManager),
// among those known to take ports: each with the command that stops it.
std::vector<PortThief> ThievesOfPort(const std::filesystem::path& device);
