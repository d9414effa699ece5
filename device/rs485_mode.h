#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The kernel's RS-485 mode of a serial port: the driver switches the transceiver's direction with
// RTS around each send, instead of RTS staying where the tool put it. A UART on a board whose RTS
// pin drives the transceiver (a Raspberry Pi hat, an industrial box) needs it; a USB adapter with
// automatic direction and a pseudo-terminal have no such mode.
struct Rs485State {
    bool enabled = false;
    bool rtsOnSend = false;     // RTS high while sending
    bool rtsAfterSend = false;  // RTS high after sending (low while sending)
    bool receiveDuringSend = false;
    int delayBeforeMs = 0;  // RTS switched this long before the first bit
    int delayAfterMs = 0;   // and back this long after the last
    // Flags of the kernel's that this tool neither sets nor shows, kept as the driver has them.
    std::uint32_t otherFlags = 0;

    bool operator==(const Rs485State&) const = default;
};

// Which level of RTS enables the transceiver's driver while a request is sent.
enum class RtsWhileSending { High, Low };

// The RS-485 mode a user asks for: `--rs485[=rts-high|rts-low]`, `--rs485-delay BEFORE:AFTER`, or
// the same in a port's entry of the port map.
struct Rs485ModeRequest {
    RtsWhileSending rts = RtsWhileSending::High;
    int delayBeforeMs = 0;
    int delayAfterMs = 0;

    bool operator==(const Rs485ModeRequest&) const = default;
};

// The longest delay around a send that may be asked for; drivers keep less (100 ms in Linux's
// serial core) and say so when read back.
inline constexpr int kHighestRs485DelayMs = 1000;

// The kernel's calls on an open serial port that drive its transceiver, behind one seam so that
// tests can play a driver that accepts everything, keeps only some of it, or refuses. Each
// returns 0 or the system's error number (ENOTTY: the port has no RS-485 mode, or no modem lines).
class PortControl {
  public:
    virtual ~PortControl() = default;
    // TIOCGRS485: the mode the driver holds now.
    virtual int ReadRs485(int fd, Rs485State& state) = 0;
    // TIOCSRS485: asks the driver to take `state`; what it kept is known only by reading back.
    virtual int WriteRs485(int fd, const Rs485State& state) = 0;
    // TIOCMBIS: raises the modem lines `lines` (TIOCM_DTR, TIOCM_RTS).
    virtual int RaiseModemLines(int fd, int lines) = 0;
};

// The port control in use: the kernel's, or the one a test installed.
PortControl& CurrentPortControl();

// Installs a test's port control while it lives.
class ScopedPortControl {
  public:
    explicit ScopedPortControl(PortControl& control);
    ~ScopedPortControl();
    ScopedPortControl(const ScopedPortControl&) = delete;
    ScopedPortControl& operator=(const ScopedPortControl&) = delete;

  private:
    PortControl* previous;
};

// One setting of the mode, as a user asked for it and as the driver has it after the write.
enum class Rs485Setting { Enabled, RtsOnSend, RtsAfterSend, DelayBefore, DelayAfter };
struct Rs485Rewrite {
    Rs485Setting setting;
    int asked;  // 0 or 1 for a flag, milliseconds for a delay
    int kept;
    bool operator==(const Rs485Rewrite&) const = default;
};

enum class Rs485Verdict {
    NotAsked,   // the mode was left as the driver has it (state, when the port has one)
    Set,        // written and read back as asked
    NoMode,     // asked for on a port that has no RS-485 mode (ENOTTY, a network port)
    Refused,    // the driver refused the write, or the mode could not be read (errnoValue)
    Rewritten,  // the driver took the write but keeps other settings (rewrites)
};

// What opening a port did with its RS-485 mode.
struct Rs485Outcome {
    Rs485Verdict verdict = Rs485Verdict::NotAsked;
    std::optional<Rs485State> state;  // as read (back); none where the port has no mode
    int errnoValue = 0;
    std::vector<Rs485Rewrite> rewrites;

    // Whether the mode asked for is not the port's: the port must not be used as if it were.
    bool Failed() const {
        return verdict == Rs485Verdict::NoMode || verdict == Rs485Verdict::Refused ||
               verdict == Rs485Verdict::Rewritten;
    }
    // Whether the kernel switches RTS on this port, so that the tool must leave RTS alone.
    bool KernelDrivesRts() const { return state && state->enabled; }
};

// The state a request asks for, on top of what the driver holds now (its other flags and
// receive-during-send kept).
Rs485State StateAsked(const Rs485ModeRequest& request, const Rs485State& now);

// The settings of `asked` that the driver keeps otherwise in `kept`, in the order of Rs485Setting.
std::vector<Rs485Rewrite> RewritesOf(const Rs485State& asked, const Rs485State& kept);

// Reads the port's RS-485 mode and, when one is asked for, writes it and reads it back.
Rs485Outcome SetUpRs485(int fd, const std::optional<Rs485ModeRequest>& asked,
                        PortControl& control = CurrentPortControl());

// The RS-485 mode of a serial device as it is now, looked at without setting anything: opened
// without blocking and without taking it from anyone, read, closed.
struct Rs485Look {
    std::optional<Rs485State> state;  // none: no RS-485 mode, or it could not be looked at
    int errnoValue = 0;               // ENOTTY: no mode; EBUSY: another program holds the port
};
Rs485Look LookAtRs485(const std::filesystem::path& device);
