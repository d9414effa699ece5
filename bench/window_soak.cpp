// Runs the main window offscreen against the simulated bridge on COM200 for M minutes, polling
// every 5 s as a technician's laptop does all day, and prints resident memory, open descriptors
// and CPU time once a minute. With --unplug the bridge is unplugged in the middle of every
// minute and plugged back at its end; with --absent it stays unplugged; with --mbaps COM200
// reaches the bridge through its Modbus TCP gateway behind stunnel's TLS front, a new handshake
// at every poll.
// It first prints how long the window took from the start of the process until it was shown,
// and how much of that were its two set-up reads of the device.
// usage: window_soak [MINUTES] [--unplug | --absent | --mbaps]   (0 minutes: only the start)
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/process_usage.h"
#include "device/device_snapshot.h"
#include "device/port_map.h"
#include "i18n/string_table.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tls_peer.h"
#include "ui/framework/message_box.h"
#include "ui/main_window.h"

namespace {

// Milliseconds since the process started, from /proc (10 ms steps).
double SinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string field;
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream uptime("/proc/uptime");
    double now = 0;
    uptime >> now;
    return (now - started) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const auto mainEntered = std::chrono::steady_clock::now();
    const double beforeMain = SinceProcessStart();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TempFolder home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string mode = argc > 2 ? argv[2] : "";
    std::filesystem::current_path(home.Path());
    OpenStcFile((std::string(QUILLON_BIN_DIR) + "/QuillonRS-485.en.stc").c_str());
    SetMessageHandler([](const XCStringW&, MessageKind) { return 1; });
    std::ofstream("default.xcfg") << "<config><port>200</port><portConfig>0</portConfig>"
                                     "<stNum>1</stNum></config>";
    const bool mbaps = mode == "--mbaps";
    SimProcess bridge(mbaps ? std::vector<std::string>{"--gateway", "0"}
                            : std::vector<std::string>{"--com", "200"});
    if (mode == "--absent") {
        bridge.Command("unplug");
    }
    std::unique_ptr<TlsFront> front;
    if (mbaps) {
        const TestCertificate authority = MakeCertificate("Bench CA", -1, 30, nullptr, true);
        WriteSecret(home.Path() / "Tarvel" / "QuillonRS485" / "tls" / "ca.pem",
                    authority.certificate, 0644);
        const std::string gateway = bridge.GatewayUrl();
        front = std::make_unique<TlsFront>(std::stoi(gateway.substr(gateway.rfind(':') + 1)),
                                           MakeCertificate("127.0.0.1", -1, 30, &authority),
                                           nullptr, TlsFront::Program::Stunnel);
        std::filesystem::create_directories(PortOverrideFolder());
        std::filesystem::permissions(PortOverrideFolder(), std::filesystem::perms::owner_all);
        std::filesystem::create_symlink("mbaps://127.0.0.1:" + std::to_string(front->Port()),
                                        PortOverrideFolder() / "COM200");
    }
    // The window reads the device twice during set-up; two reads made the same way beforehand
    // tell how long those take, so that the rest is the window's own.
    const auto readsStart = std::chrono::steady_clock::now();
    for (int read = 0; read < 2; ++read) {
        DeviceSnapshot snapshot;
        snapshot.ReadDevice(200, 0, 1);
    }
    const auto bridgeReady = std::chrono::steady_clock::now();
    const double setUpReadsMs =
        std::chrono::duration<double, std::milli>(bridgeReady - readsStart).count();
    CQuillonRS485Dlg window;
    window.Initialise();
    window.show();
    QApplication::processEvents();
    const auto shown = std::chrono::steady_clock::now();
    const double ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }(mainEntered, shown);
    const double simulatorStart =
        std::chrono::duration<double, std::milli>(readsStart - mainEntered).count();
    // The two reads made beforehand count once: as the window's set-up reads.
    const double windowMs = beforeMain + ms - simulatorStart - 2 * setUpReadsMs;
    std::printf(
        "shown %.0f ms after the process started, of which %.0f ms before main, %.0f ms "
        "starting the simulated bridge, %.0f ms the two set-up reads: %.0f ms of the "
        "window's own\n",
        beforeMain + ms - setUpReadsMs, beforeMain, simulatorStart, setUpReadsMs, windowMs);
    if (minutes <= 0) {
        return 0;
    }
    const ProcessUsage start = ProcessUsage::Now();
    std::printf("%6s %14s %12s %12s %10s\n", "minute", "resident KiB", "descriptors", "CPU seconds",
                "CPU %");
    std::printf("%6d %14ld %12d %12.2f %10s\n", 0, start.residentKiB, start.descriptors,
                start.cpuSeconds, "-");
    int minute = 0;
    QTimer everyMinute;
    QObject::connect(&everyMinute, &QTimer::timeout, [&] {
        ++minute;
        if (mode == "--unplug") {
            bridge.Command("plug");
        }
        const ProcessUsage now = ProcessUsage::Now();
        std::printf("%6d %14ld %12d %12.2f %10.3f\n", minute, now.residentKiB, now.descriptors,
                    now.cpuSeconds, 100.0 * (now.cpuSeconds - start.cpuSeconds) / (60.0 * minute));
        std::fflush(stdout);
        if (minute >= minutes) {
            window.EndDialog(2);
        } else if (mode == "--unplug") {
            QTimer::singleShot(30000, [&] { bridge.Command("unplug"); });
        }
    });
    everyMinute.start(60000);
    if (mode == "--unplug") {
        QTimer::singleShot(30000, [&] { bridge.Command("unplug"); });
    }
    window.DoModal();
    const ProcessUsage end = ProcessUsage::Now();
    std::printf("growth: %ld KiB resident, %d descriptors; CPU %.3f %% of one core\n",
                end.residentKiB - start.residentKiB, end.descriptors - start.descriptors,
                100.0 * (end.cpuSeconds - start.cpuSeconds) / (60.0 * minutes));
    return 0;
}
