/*
 * Reads and sets a port's RS-485 mode through a replaceable PortControl, by default one that makes
 * the kernel's ioctl calls. Setting up a port goes read, merge the request into what was read,
 * write, read back, compare; the verdict rests on the second read and not on the write's success.
 * The look at a device by path does the first read alone, on a descriptor of its own. Failures
 * travel as error numbers, with ENOTTY standing for a port without the mode.
 */
#include "device/rs485_mode.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/terminal_device.h"

namespace {

// The flags that have a field of their own in Rs485State. Reading and writing both mask with this
// set, so a flag added to one side must be added here and to the other side too.
constexpr std::uint32_t kShownFlags =
    SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;

class KernelPortControl final : public PortControl {
  public:
    int ReadRs485(int fd, Rs485State& state) override {
        serial_rs485 mode{};
        if (ioctl(fd, TIOCGRS485, &mode) != 0) {
            return errno;
        }
        state.enabled = (mode.flags & SER_RS485_ENABLED) != 0;
        state.rtsOnSend = (mode.flags & SER_RS485_RTS_ON_SEND) != 0;
        state.rtsAfterSend = (mode.flags & SER_RS485_RTS_AFTER_SEND) != 0;
        state.receiveDuringSend = (mode.flags & SER_RS485_RX_DURING_TX) != 0;
        state.delayBeforeMs = static_cast<int>(mode.delay_rts_before_send);
        state.delayAfterMs = static_cast<int>(mode.delay_rts_after_send);
        state.otherFlags = mode.flags & ~kShownFlags;
        return 0;
    }

    int WriteRs485(int fd, const Rs485State& state) override {
        serial_rs485 mode{};
        // Masked again so that a shown flag left in otherFlags cannot switch on what its own field
        // says is off.
        mode.flags = state.otherFlags & ~kShownFlags;
        mode.flags |= state.enabled ? SER_RS485_ENABLED : 0U;
        mode.flags |= state.rtsOnSend ? SER_RS485_RTS_ON_SEND : 0U;
        mode.flags |= state.rtsAfterSend ? SER_RS485_RTS_AFTER_SEND : 0U;
        mode.flags |= state.receiveDuringSend ? SER_RS485_RX_DURING_TX : 0U;
        mode.delay_rts_before_send = static_cast<std::uint32_t>(state.delayBeforeMs);
        mode.delay_rts_after_send = static_cast<std::uint32_t>(state.delayAfterMs);
        return ioctl(fd, TIOCSRS485, &mode) == 0 ? 0 : errno;
    }

    int RaiseModemLines(int fd, int lines) override {
        return ioctl(fd, TIOCMBIS, &lines) == 0 ? 0 : errno;
    }
};

// Returns a reference to the pointer itself, so the same function serves to read and to replace
// the control. The statics are made on first use.
PortControl*& InstalledControl() {
    static KernelPortControl kernel;
    static PortControl* installed = &kernel;
    return installed;
}

}  // namespace

PortControl& CurrentPortControl() {
    return *InstalledControl();
}

// Keeps the control it displaces, so nested scopes restore correctly when they end in reverse
// order. The control is held by address and must outlive the scope.
ScopedPortControl::ScopedPortControl(PortControl& control) : previous(InstalledControl()) {
    InstalledControl() = &control;
}

ScopedPortControl::~ScopedPortControl() {
    InstalledControl() = previous;
}

// Exactly one RTS flag ends up set: High gives on send 1 and after send 0, Low the reverse.
Rs485State StateAsked(const Rs485ModeRequest& request, const Rs485State& now) {
    Rs485State asked = now;
    asked.enabled = true;
    asked.rtsOnSend = request.rts == RtsWhileSending::High;
    asked.rtsAfterSend = request.rts == RtsWhileSending::Low;
    asked.delayBeforeMs = request.delayBeforeMs;
    asked.delayAfterMs = request.delayAfterMs;
    return asked;
}

// Receive-during-send and the other flags are not compared, since a request cannot ask for them. A
// wanted delay of 200 ms kept as 100 yields one entry, {DelayBefore, 200, 100}.
std::vector<Rs485Rewrite> RewritesOf(const Rs485State& asked, const Rs485State& kept) {
    std::vector<Rs485Rewrite> rewrites;
    const auto compare = [&](Rs485Setting setting, int want, int have) {
        if (want != have) {
            rewrites.push_back({setting, want, have});
        }
    };
    compare(Rs485Setting::Enabled, asked.enabled, kept.enabled);
    compare(Rs485Setting::RtsOnSend, asked.rtsOnSend, kept.rtsOnSend);
    compare(Rs485Setting::RtsAfterSend, asked.rtsAfterSend, kept.rtsAfterSend);
    compare(Rs485Setting::DelayBefore, asked.delayBeforeMs, kept.delayBeforeMs);
    compare(Rs485Setting::DelayAfter, asked.delayAfterMs, kept.delayAfterMs);
    return rewrites;
}

// Leaves the descriptor open whatever the verdict; closing it stays with the caller.
Rs485Outcome SetUpRs485(int fd, const std::optional<Rs485ModeRequest>& asked,
                        PortControl& control) {
    Rs485Outcome outcome;
    Rs485State now;
    const int readError = control.ReadRs485(fd, now);
    if (!asked) {
        // Not asked for: a port without the mode, or one that will not say, is as it always was.
        if (readError == 0) {
            outcome.state = now;
        }
        return outcome;
    }
    if (readError != 0) {
        outcome.verdict = readError == ENOTTY ? Rs485Verdict::NoMode : Rs485Verdict::Refused;
        outcome.errnoValue = readError;
        return outcome;
    }
    // Holds the mode as first read, so a refused write still reports what the port had.
    outcome.state = now;
    const Rs485State wanted = StateAsked(*asked, now);
    if (const int writeError = control.WriteRs485(fd, wanted); writeError != 0) {
        outcome.verdict = writeError == ENOTTY ? Rs485Verdict::NoMode : Rs485Verdict::Refused;
        outcome.errnoValue = writeError;
        return outcome;
    }
    // Drivers take a write they cannot follow in full and keep what they can: only reading back
    // tells what the line will do.
    Rs485State kept;
    if (const int backError = control.ReadRs485(fd, kept); backError != 0) {
        outcome.verdict = Rs485Verdict::Refused;
        outcome.errnoValue = backError;
        // The write may have changed the mode, so the state read before it no longer counts as
        // known.
        outcome.state.reset();
        return outcome;
    }
    outcome.state = kept;
    outcome.rewrites = RewritesOf(wanted, kept);
    outcome.verdict = outcome.rewrites.empty() ? Rs485Verdict::Set : Rs485Verdict::Rewritten;
    return outcome;
}

Rs485Look LookAtRs485(const std::filesystem::path& device) {
    Rs485Look look;
    // Only a device the terminal drivers serve is opened at all.
    if (!IsTerminalDevice(device)) {
        look.errnoValue = ENOTTY;
        return look;
    }
    // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
    // becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        look.errnoValue = errno;
        return look;
    }
    Rs485State state;
    look.errnoValue = CurrentPortControl().ReadRs485(fd, state);
    if (look.errnoValue == 0) {
        look.state = state;
    }
    ::close(fd);
    return look;
}
