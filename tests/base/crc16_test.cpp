#include "base/crc16.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc16, CheckValueOfTheStandardText) {
    const char* text = "123456789";
    // CRC-16/MODBUS of the check text is 0x4B37; the first byte on the wire is 0x37.
    EXPECT_EQ(ModbusCrc16(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 0x374B);
}

TEST(Crc16, ReadRequestFrame) {
    const std::uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x6C};
    EXPECT_EQ(ModbusCrc16(frame, sizeof frame), 0x45E7);
}

TEST(Crc16, AccumulatesAcrossRuns) {
    // An index is folded in pieces while it is read; the result must not depend on the split.
    const std::uint8_t bytes[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x02};
    Crc16Accumulator pieces;
    pieces.Update(bytes, 2);
    pieces.Update(bytes + 2, 8);
    EXPECT_EQ(pieces.value, ModbusCrc16(bytes, sizeof bytes));
    // The check value 0x952C goes into a file low byte first: 2C 95.
    EXPECT_EQ(pieces.value, 0x2C95);
}
