#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The frames a Modbus TCP gateway sends, taken in as they arrive, in pieces of any size: the
// answer to the request in flight (its transaction id and unit id) is kept as the RTU answer the
// station sent, its CRC added; a frame with another transaction or unit id is dropped, and after
// a malformed header (protocol id not 0, a length no frame has) nothing received is trusted.
// What is kept never exceeds one frame, whatever the gateway sends.
class MbapFrameReader {
  public:
    // MBAP header: transaction id, protocol id (0 for Modbus), length of what follows, unit id.
    static constexpr std::size_t kHeaderBytes = 7;
    // The length field counts the unit id and the PDU, which holds at most 253 bytes.
    static constexpr std::uint16_t kMinLength = 2;
    static constexpr std::uint16_t kMaxLength = 254;

    // Waits for the answer to the request with `transactionId` to `unit`; an answer not read yet
    // is dropped.
    void Await(std::uint16_t transactionId, std::uint8_t unit);
    // Takes in what the gateway sent.
    void Take(const std::uint8_t* bytes, std::size_t count);
    // The RTU answer not read yet; the reader takes bytes from its front.
    std::vector<std::uint8_t>& Answer() { return answer; }
    // Forgets everything: what was received, the answer and what is awaited.
    void Clear();
    // Bytes of a frame not yet whole.
    std::size_t Pending() const { return received.size(); }

  private:
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> answer;
    std::optional<std::uint16_t> awaitedId;
    std::uint8_t awaitedUnit = 0;
};
