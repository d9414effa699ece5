#pragma once

#include <cstdint>

// The Modbus function codes the bridge speaks, and the flag an exception answer sets on them.
inline constexpr std::uint8_t kReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
inline constexpr std::uint8_t kExceptionFlag = 0x80;
