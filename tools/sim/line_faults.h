#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tools/sim/simulated_bridge.h"

// What the line between the bridge and the program adds around an answer, as real lines do:
// random noise while a driver turns the line around, an earlier answer sent again (a repeater,
// an adapter that replays its buffer), another station's traffic in the same burst. The noise
// comes from a seeded generator, so a run can be repeated byte for byte.
class LineFaults {
  public:
    explicit LineFaults(std::uint32_t seed) : random(seed) {}

    // The bytes put on the line for `answer` under `fault`. Every answer is remembered, so that
    // a replay sends the one before it.
    std::vector<std::uint8_t> Around(Fault fault, const std::vector<std::uint8_t>& answer);

  private:
    // 1 to 11 random bytes.
    std::vector<std::uint8_t> Noise();
    // Another master's request to another station: traffic that answers nothing of ours.
    static std::vector<std::uint8_t> OtherStationFrame(std::uint8_t station);

    std::mt19937 random;
    std::vector<std::uint8_t> previous;
};
