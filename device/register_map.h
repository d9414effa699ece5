#pragma once

// The device's block of 108 holding registers. A 32-bit value spans two registers, the lower
// numbered one holding the high 16 bits.
namespace registers {

inline constexpr int kBlockStart = 0;
inline constexpr int kBlockCount = 108;

inline constexpr int kSerialPrefix = 0;     // UTF-16 unit before the serial number, 0 for none
inline constexpr int kSerialNumber = 1;     // 48 bits, registers 1 to 3
inline constexpr int kSoftwareVersion = 5;  // high byte major, low byte minor
inline constexpr int kVersionId = 6;
inline constexpr int kHardwareVersion = 7;
inline constexpr int kChassisNumber = 8;
inline constexpr int kRs485Station = 14;
inline constexpr int kRs485PortConfig = 16;
inline constexpr int kRs485Mode = 18;
inline constexpr int kUplinkMode = 80;
inline constexpr int kDownlinkMode = 82;
inline constexpr int kUplinkFrequency = 84;
inline constexpr int kDownlinkFrequency = 86;
inline constexpr int kGatewayId = 88;
inline constexpr int kEncryption = 90;
inline constexpr int kTxPower = 102;
inline constexpr int kSyncId = 104;
inline constexpr int kSilentTimeAnswer = 107;

}  // namespace registers

// Firmware from which the device has the "answer in silent time" setting.
inline constexpr int kSilentTimeMajor = 2;
inline constexpr int kSilentTimeMinor = 14;
