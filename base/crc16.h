#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR), computed
// bytewise with the two lookup tables of the Modbus serial line specification. The register holds
// the byte sent first in its high half, so the CRC value 0x4B37 of "123456789" reads 0x374B here.
struct Crc16Accumulator {
    std::uint16_t value = 0xFFFF;

    // Folds n bytes into the register.
    void Update(const std::uint8_t* bytes, std::size_t n);
};

// CRC of a whole frame; the high byte of the result is the byte that goes on the wire first.
std::uint16_t ModbusCrc16(const std::uint8_t* bytes, std::size_t n);
