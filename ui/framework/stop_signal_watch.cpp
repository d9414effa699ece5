#include "ui/framework/stop_signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <cerrno>

namespace {

// The pipe's write end, for the handler: writing one byte is all a handler may safely do.
volatile sig_atomic_t writeEnd = -1;

void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal to take; this one is not the first.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

}  // namespace

StopSignalWatch::StopSignalWatch() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // without the pipe the signals keep their default: the kernel frees the port
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Take(); });
    closing.setInterval(20);
    QObject::connect(&closing, &QTimer::timeout, [] { CloseTopWindow(); });

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &action, &previous[i]);
    }
}

StopSignalWatch::~StopSignalWatch() {
    if (readEnd < 0) {
        return;
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &previous[i], nullptr);
    }
    notifier.reset();
    ::close(writeEnd);
    writeEnd = -1;
    ::close(readEnd);
}

void StopSignalWatch::Take() {
    unsigned char number = 0;
    while (::read(readEnd, &number, 1) == 1) {
        if (arrived == 0) {
            arrived = number;
        }
    }
    if (arrived != 0 && !closing.isActive()) {
        CloseTopWindow();
        closing.start();
    }
}

// One window a turn: closing a dialog may open another question, which the next turn closes.
void StopSignalWatch::CloseTopWindow() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    QWidget* top = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QDialog*>(top)) {
        dialog->reject();
    } else if (top != nullptr) {
        top->close();
    }
}
