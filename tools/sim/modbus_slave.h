#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kSlaveRegisterCount = 108;
using RegisterBlock = std::array<std::uint16_t, kSlaveRegisterCount>;

inline constexpr int kBroadcastStation = 0;

// Length of the RTU request that starts `bytes` (n bytes in so far): 8 for the fixed-length
// functions 1 to 6, 9 + byte count for functions 15 and 16; 0 while more bytes are needed to
// tell; -1 for a function whose request length is not known, which a caller delimits by the
// silence after it.
int RequestFrameLength(const std::uint8_t* bytes, std::size_t n);

struct SlaveReply {
    std::vector<std::uint8_t> answer;  // empty: nothing to send
    int firstWritten = -1;             // registers a write changed, -1 when none
    int countWritten = 0;
};

// The register side of the bridge: answers function 3 and 16 within its 108 holding registers,
// with exception 2 outside them, 3 for a bad count and 1 for any other function. Frames with a
// bad CRC and frames for other stations are ignored; a broadcast write is applied silently.
class ModbusSlave {
  public:
    ModbusSlave(const RegisterBlock& initial, int station)
        : registerBlock(initial), station(station) {}

    SlaveReply Handle(const std::vector<std::uint8_t>& frame);

    int Station() const { return station; }
    void SetStation(int newStation) { station = newStation; }
    RegisterBlock& Registers() { return registerBlock; }
    const RegisterBlock& Registers() const { return registerBlock; }

  private:
    SlaveReply Read(const std::vector<std::uint8_t>& frame);
    SlaveReply Write(const std::vector<std::uint8_t>& frame, bool broadcast);
    std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code) const;

    RegisterBlock registerBlock;
    int station;
};

// Appends the CRC, low-order byte first.
void AppendCrc(std::vector<std::uint8_t>& frame);
