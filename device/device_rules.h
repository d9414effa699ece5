#pragma once

#include <cstdint>

#include "base/xc_string.h"

class DeviceSnapshot;

// The device's own rules, in one place for the windows, the commands and the fleet work.

// Stations a device can be given (Modbus addresses 1 to 255), and those a scan tries: 248 to 255
// are reserved by Modbus, and a device answers there only when told to.
inline constexpr int kFirstStation = 1;
inline constexpr int kLastStation = 255;
inline constexpr int kLastScanStation = 247;
inline bool IsStation(int station) {
    return station >= kFirstStation && station <= kLastStation;
}

// Exceptions a Modbus TCP gateway answers for the station behind it: 10, no path to that
// station; 11, the station did not answer. They come from the gateway, never from a device.
inline constexpr int kGatewayNoPath = 10;
inline constexpr int kGatewayNoAnswer = 11;
inline bool IsGatewayException(int code) {
    return code == kGatewayNoPath || code == kGatewayNoAnswer;
}

// The highest codes a read-out accepts, and so every write: a device may hold codes that no
// choice list offers (data rate 10, frequency 9, the US band, and power 9).
inline constexpr int kMaxStationCode = kLastStation;
inline constexpr int kMaxModeCode = 1;
inline constexpr int kMaxSilentTimeCode = 1;
inline constexpr double kMaxDataRateCode = 10;
inline constexpr double kMaxFrequencyCode = 9;
inline constexpr double kMaxPowerCode = 9;
// The gateway id and the synchronisation id are unsigned 32-bit register pairs.
inline constexpr double kMaxRegisterPair = 4294967295.0;

// The operating mode as every front names it: "Slave" (0) and "Master" (1) from the choice
// tables; a code the device should not hold keeps the tables' text and shows its number,
// "Slave (code 2)".
XCStringW ModeValueText(int mode);

// Which of the two frequencies a choice concerns.
enum class FrequencyLink { Uplink, Downlink };

// The frequency the device transmits on in `mode`: the downlink one as a Master (any mode other
// than 0), the uplink one as a Slave. The RS-485 write sets the power from it.
FrequencyLink TransmittingLink(int mode);
double TransmittingFrequency(int mode, double uplinkFrequency, double downlinkFrequency);

// The power code that goes with the frequency a device in `mode` transmits on.
int PowerCodeForMode(int mode, double uplinkFrequency, double downlinkFrequency);

// Whether choosing a new frequency on `link` moves the power of a device in `mode`: the uplink
// one unless the device is a Master, the downlink one unless it is a Slave. For modes 0 and 1
// that is the frequency it transmits on.
bool PowerFollows(FrequencyLink link, int mode);

// The power after the user chose frequency `code` on `link`: the one that goes with it when the
// power follows that link, else `currentPower` unchanged.
double PowerAfterFrequencyChoice(int mode, FrequencyLink link, double code, double currentPower);

// Whether a device's power is the one its transmitting frequency calls for; true when that
// frequency is no code the rule knows.
bool PowerMatchesFrequency(const DeviceSnapshot& device);

// The serial number's text: the UTF-16 unit of the prefix register, a space when it is 0, then
// the 48-bit number of the three registers that follow, in decimal.
XCStringW SerialNumberText(std::uint16_t prefix, std::uint16_t high, std::uint16_t middle,
                           std::uint16_t low);

// Whether firmware of this version (high byte major, low byte minor) has the answer in silent
// time setting.
bool HasSilentTimeSetting(std::uint16_t softwareVersion);
// The first software version with that setting, "2.14".
const char* SilentTimeFirmwareText();

// Whether every code that a read-out tests lies in its range.
bool CodesInRange(const DeviceSnapshot& device);
