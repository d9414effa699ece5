/*
 * Decides how a simulated Modbus device answers one request, and damages that answer when a fault
 * is switched on. A request is first matched against the line settings, then passed to the slave,
 * which holds the registers; the reply is then altered according to the current fault. Station and
 * line index are cached copies of register values, so a change to those registers has to be
 * followed by AdoptIdentity. The faults that add stray bytes do not change the answer itself:
 * their bytes come from separate functions that take the fault as an argument.
 */
#include "tools/sim/simulated_bridge.h"

#include "device/register_map.h"
#include "device/serial_line.h"

namespace {

constexpr int kSlowAnswerMs = 1000;
constexpr std::uint8_t kSlaveDeviceFailure = 4;

struct FaultEntry {
    Fault fault;
    const char* name;
};

// Both lookups and the name list read this table, so a new fault needs a row here; without one
// FaultNamed cannot find it and FaultName reports "none".
constexpr FaultEntry kFaults[] = {
    {Fault::None, "none"},
    {Fault::Silent, "silent"},
    {Fault::BadCrc, "bad-crc"},
    {Fault::WrongStation, "wrong-station"},
    {Fault::Exception, "exception"},
    {Fault::Partial, "partial"},
    {Fault::Slow, "slow"},
    {Fault::Echo, "echo"},
    {Fault::JunkBefore, "junk-before"},
    {Fault::JunkAfter, "junk-after"},
    {Fault::Junk, "junk"},
    {Fault::NoiseBefore, "noise-before"},
    {Fault::NoiseAfter, "noise-after"},
    {Fault::Noise, "noise"},
    {Fault::Replay, "replay"},
    {Fault::OtherStation, "other-station"},
};

// Joins two neighbouring registers, high word first: 0x0001 and 0x0002 give 65538, and twice
// 0xFFFF gives -1. `reg` + 1 must still lie inside the block.
std::int32_t Signed32(const RegisterBlock& registers, int reg) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(registers[static_cast<std::size_t>(reg)]) << 16 |
        registers[static_cast<std::size_t>(reg) + 1]);
}

// Tells whether a write of `count` registers from `first` overlaps the pair `reg`, `reg` + 1. With
// `reg` 10, one register written at 11 counts, since it changes half of the value; one written at
// 12 does not.
bool Touches(int first, int count, int reg) {
    return first <= reg + 1 && reg < first + count;
}

}  // namespace

std::optional<Fault> FaultNamed(const std::string& name) {
    for (const FaultEntry& entry : kFaults) {
        if (name == entry.name) {
            return entry.fault;
        }
    }
    return std::nullopt;
}

const char* FaultName(Fault fault) {
    for (const FaultEntry& entry : kFaults) {
        if (entry.fault == fault) {
            return entry.name;
        }
    }
    return "none";
}

std::string FaultNames() {
    std::string names;
    for (const FaultEntry& entry : kFaults) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return names;
}

std::vector<std::uint8_t> JunkBeforeAnswer(Fault fault) {
    // What a driver that turns the line around late leaves: a break read as 0x00, idle as 0xFF.
    if (fault == Fault::JunkBefore || fault == Fault::Junk) {
        return {0x00, 0xFF, 0xFF};
    }
    return {};
}

std::vector<std::uint8_t> JunkAfterAnswer(Fault fault) {
    if (fault == Fault::JunkAfter || fault == Fault::Junk) {
        return {0xFF, 0x00};
    }
    return {};
}

int StationOf(const RegisterBlock& registers) {
    return Signed32(registers, registers::kRs485Station);
}

int LineIndexOf(const RegisterBlock& registers) {
    return Signed32(registers, registers::kRs485PortConfig);
}

SimulatedBridge::SimulatedBridge(const RegisterBlock& registers, int turnaroundMs)
    : slave(registers, StationOf(registers)), turnaroundMs(turnaroundMs) {
    AdoptIdentity();
}

// Takes effect on station and line index at once, as no answer is pending here. `reg` must be a
// valid index of the block.
void SimulatedBridge::SetRegister(int reg, std::uint16_t value) {
    slave.Registers()[static_cast<std::size_t>(reg)] = value;
    AdoptIdentity();
}

void SimulatedBridge::AdoptIdentity() {
    slave.SetStation(StationOf(slave.Registers()));
    lineIndex = LineIndexOf(slave.Registers());
}

BridgeResponse SimulatedBridge::Handle(const std::vector<std::uint8_t>& frame, int baudRate,
                                       int stopBits) {
    BridgeResponse response;
    const std::optional<LineConfig> line = LineConfigOf(lineIndex);
    // A device on other line settings hears only noise.
    if (!line || line->baudRate != baudRate || line->stopBits != stopBits) {
        response.note = "line settings differ";
        return response;
    }
    // Returns before the slave sees the frame, so a write sent under this fault is not stored.
    if (fault == Fault::Silent) {
        response.note = "fault silent";
        return response;
    }
    // The slave stores a write while it handles the frame, so the copy has to be taken first for
    // the exception fault to restore.
    const RegisterBlock before = slave.Registers();
    SlaveReply reply = slave.Handle(frame);
    if (fault == Fault::Exception && reply.countWritten > 0) {
        // A device that fails does not store the write it refuses.
        slave.Registers() = before;
        // A zero count also keeps `registersChanged` false and skips the adoption of a new
        // identity below.
        reply.countWritten = 0;
    }
    response.registersChanged = reply.countWritten > 0;
    response.answer = reply.answer;
    response.delayMs = turnaroundMs;
    if (reply.countWritten > 0 &&
        (Touches(reply.firstWritten, reply.countWritten, registers::kRs485Station) ||
         Touches(reply.firstWritten, reply.countWritten, registers::kRs485PortConfig))) {
        // The answer still goes out on the old station and line settings; the caller sends it
        // before the next request is handled, which is when the new identity counts.
        AdoptIdentity();
    }
    // The cases below index into the answer and cut two bytes off it, so an empty one must leave
    // here.
    if (response.answer.empty()) {
        response.note =
            frame.empty() || frame[0] == kBroadcastStation ? "broadcast" : "not for this station";
        return response;
    }
    switch (fault) {
        case Fault::BadCrc:
            response.answer.back() ^= 0xFF;
            break;
        case Fault::WrongStation:
            response.answer[0] = static_cast<std::uint8_t>(response.answer[0] + 1);
            // Swaps the old CRC for one over the changed station byte, so the frame is well formed
            // and differs in its station alone.
            response.answer.resize(response.answer.size() - 2);
            AppendCrc(response.answer);
            break;
        case Fault::Exception:
            // The function code comes back with its top bit set, so a request with function 3 is
            // answered with 0x83, then code 4 and a fresh CRC.
            response.answer = {response.answer[0], static_cast<std::uint8_t>(frame[1] | 0x80),
                               kSlaveDeviceFailure};
            AppendCrc(response.answer);
            break;
        case Fault::Partial:
            // Rounds down: an answer of 7 bytes is cut to 3. A write stays stored although its
            // answer is cut.
            response.answer.resize(response.answer.size() / 2);
            break;
        case Fault::Slow:
            response.delayMs = kSlowAnswerMs;
            break;
        default:
            break;
    }
    return response;
}
