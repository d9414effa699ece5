#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "device/adapter_facts.h"
#include "tests/support/temp_folder.h"

// What the system says of USB adapters, played for a pseudo-terminal: its latency timer in a
// tty class folder and its stable name among udev's by-id links. The device's code reads these
// places while it lives.
class FakeSystem {
  public:
    FakeSystem() {
        std::filesystem::create_directories(TtyClass());
        std::filesystem::create_directories(ById());
        SetSystemPlaces({TtyClass(), ById()});
    }
    ~FakeSystem() { SetSystemPlaces({}); }
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // Gives the device a latency timer of `ms`, as an FTDI adapter's driver shows it.
    void SetLatency(const std::string& device, int ms) {
        const std::filesystem::path folder =
            TtyClass() / std::filesystem::canonical(device).filename() / "device";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "latency_timer") << ms << '\n';
    }
    // Names the device in /dev/serial/by-id, as udev does for a USB adapter; returns the name.
    std::filesystem::path AddStableName(const std::string& device, const std::string& name) {
        const std::filesystem::path link = ById() / name;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(device, link);
        return link;
    }
    std::filesystem::path ById() const { return folder.Path() / "by-id"; }

  private:
    std::filesystem::path TtyClass() const { return folder.Path() / "tty"; }

    TempFolder folder;
};
