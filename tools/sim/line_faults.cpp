/*
 * Builds the bytes that reach the program for one answer: junk, noise or foreign traffic as the
 * fault asks, with the answer itself unchanged among them. Around draws on the seeded generator
 * and on the previous answer, so the order of calls affects the result.
 */
#include "tools/sim/line_faults.h"

#include "tools/sim/modbus_slave.h"

namespace {

constexpr int kMostNoiseBytes = 11;

void Append(std::vector<std::uint8_t>& line, const std::vector<std::uint8_t>& bytes) {
    line.insert(line.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> LineFaults::Noise() {
    std::uniform_int_distribution<int> length(1, kMostNoiseBytes);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(length(random)));
    for (std::uint8_t& b : noise) {
        b = static_cast<std::uint8_t>(byte(random));
    }
    return noise;
}

std::vector<std::uint8_t> LineFaults::OtherStationFrame(std::uint8_t station) {
    // A read of one register at 0 from the next ordinary station.
    std::vector<std::uint8_t> frame{
        static_cast<std::uint8_t>(station % 247 + 1), 0x03, 0x00, 0x00, 0x00, 0x01};
    AppendCrc(frame);
    return frame;
}

std::vector<std::uint8_t> LineFaults::Around(Fault fault, const std::vector<std::uint8_t>& answer) {
    std::vector<std::uint8_t> line = JunkBeforeAnswer(fault);
    if (fault == Fault::NoiseBefore || fault == Fault::Noise) {
        Append(line, Noise());
    }
    // Before the first answer previous is empty, so a replay adds nothing.
    if (fault == Fault::Replay) {
        Append(line, previous);
    }
    // An empty answer has no station byte to read.
    if (fault == Fault::OtherStation && !answer.empty()) {
        Append(line, Noise());
        Append(line, OtherStationFrame(answer[0]));
        Append(line, Noise());
    }
    Append(line, answer);
    Append(line, JunkAfterAnswer(fault));
    if (fault == Fault::NoiseAfter || fault == Fault::Noise) {
        Append(line, Noise());
    }
    // Stored last, or a replay would repeat the current answer.
    previous = answer;
    return line;
}
