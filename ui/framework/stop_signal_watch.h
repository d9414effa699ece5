#pragma once

#include <signal.h>

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <memory>

// Ends the program as Cancel would when SIGTERM, SIGHUP (a closed session), SIGINT or SIGQUIT
// comes: the open menu, every question and dialog, then the main window close from the top, each
// through its own cancel path, so that settings, the port and the single-instance lock are given
// back as on a normal exit. The signal is taken by the event loop: a write to a device, which
// runs without returning to it, is never cut; the windows close after it. One watch at a time.
class StopSignalWatch {
  public:
    StopSignalWatch();
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    // The first stop signal that came; 0 while none did.
    int Arrived() const { return arrived; }

  private:
    void Take();
    static void CloseTopWindow();

    static constexpr std::array<int, 4> kSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    int readEnd = -1;
    std::array<struct sigaction, kSignals.size()> previous{};
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer closing;
    int arrived = 0;
};
