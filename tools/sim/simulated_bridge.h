#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/modbus_slave.h"

// Misbehaviours a technician or a test can switch on: the bridge's own, and those of the line
// and adapter between it and the program (an adapter that echoes each request it sends, stray
// bytes while a driver turns the line around, random noise, an earlier answer sent again,
// another station's traffic).
enum class Fault {
    None,
    Silent,
    BadCrc,
    WrongStation,
    Exception,
    Partial,
    Slow,
    Echo,
    JunkBefore,
    JunkAfter,
    Junk,  // before and after
    NoiseBefore,
    NoiseAfter,
    Noise,  // before and after
    Replay,
    OtherStation,
};

std::optional<Fault> FaultNamed(const std::string& name);
const char* FaultName(Fault fault);
// Every fault's name, as a list for a user: "none, silent, ...".
std::string FaultNames();
// The stray bytes the line adds before and after an answer under `fault`.
std::vector<std::uint8_t> JunkBeforeAnswer(Fault fault);
std::vector<std::uint8_t> JunkAfterAnswer(Fault fault);

// What the bridge does with one request: the bytes to put on the line (possibly none) after a
// delay, and whether its stored registers changed.
struct BridgeResponse {
    std::vector<std::uint8_t> answer;
    int delayMs = 0;
    bool registersChanged = false;
    const char* note = "";  // why nothing is sent, for the log
};

// The simulated bridge's behaviour on the line, without any I/O: it answers on its station and
// line settings, and adopts a new station or line settings only after it answered the write that
// set them, as the real device does.
class SimulatedBridge {
  public:
    SimulatedBridge(const RegisterBlock& registers, int turnaroundMs);

    // Handles one request frame that arrived at `baudRate` with `stopBits` (what the opener of
    // the line set; a pseudo-terminal carries no parity).
    BridgeResponse Handle(const std::vector<std::uint8_t>& frame, int baudRate, int stopBits);

    void SetFault(Fault newFault) { fault = newFault; }
    Fault CurrentFault() const { return fault; }
    void SetRegister(int reg, std::uint16_t value);
    const RegisterBlock& Registers() const { return slave.Registers(); }
    int Station() const { return slave.Station(); }
    int LineIndex() const { return lineIndex; }

  private:
    // Takes station and line settings from the registers (after an answer has left).
    void AdoptIdentity();

    ModbusSlave slave;
    int lineIndex = 0;
    int turnaroundMs;
    Fault fault = Fault::None;
};

// Station and line settings held in the registers.
int StationOf(const RegisterBlock& registers);
int LineIndexOf(const RegisterBlock& registers);
