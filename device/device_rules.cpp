/*
 * Answers questions about a device from codes already read, without any exchange with it: which
 * frequency it transmits on, which power goes with that, whether a setting exists and whether
 * codes are in range. The power functions build on TransmittingLink, and the decoding of a
 * read-out uses the serial number, version and range rules.
 */
#include "device/device_rules.h"

#include <cstdio>
#include <string>

#include "device/device_snapshot.h"
#include "device/parameter_tables.h"
#include "device/register_map.h"

FrequencyLink TransmittingLink(int mode) {
    return mode != 0 ? FrequencyLink::Downlink : FrequencyLink::Uplink;
}

double TransmittingFrequency(int mode, double uplinkFrequency, double downlinkFrequency) {
    return TransmittingLink(mode) == FrequencyLink::Downlink ? downlinkFrequency : uplinkFrequency;
}

int PowerCodeForMode(int mode, double uplinkFrequency, double downlinkFrequency) {
    return PowerCodeForFrequency(
        CodeIndex(TransmittingFrequency(mode, uplinkFrequency, downlinkFrequency)));
}

bool PowerFollows(FrequencyLink link, int mode) {
    // Modes 0 and 1 follow one link each; a mode such as 2 passes both tests, so its power follows
    // either link.
    return link == FrequencyLink::Uplink ? mode != 1 : mode != 0;
}

double PowerAfterFrequencyChoice(int mode, FrequencyLink link, double code, double currentPower) {
    return PowerFollows(link, mode) ? PowerCodeForFrequency(CodeIndex(code)) : currentPower;
}

bool PowerMatchesFrequency(const DeviceSnapshot& device) {
    const double frequency =
        TransmittingFrequency(device.rs485Mode, device.uplinkFrequency, device.downlinkFrequency);
    // Outside 0 to kMaxFrequencyCode there is no power to compare with, so a code such as 12
    // counts as a match and is not looked up.
    if (frequency < 0 || frequency > kMaxFrequencyCode) {
        return true;
    }
    return device.txPower ==
           PowerCodeForMode(device.rs485Mode, device.uplinkFrequency, device.downlinkFrequency);
}

XCStringW SerialNumberText(std::uint16_t prefix, std::uint16_t high, std::uint16_t middle,
                           std::uint16_t low) {
    XCStringW text;
    text.Append(prefix == 0 ? u' ' : static_cast<char16_t>(prefix));
    // Widening comes before the shift, since shifting a 32-bit int by 32 is undefined. Words 1, 0
    // and 5 give 4294967301.
    const long long number = static_cast<long long>(high) << 32 |
                             static_cast<long long>(middle) << 16 | static_cast<long long>(low);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", number);
    text += WidenLatin1(digits);
    return text;
}

bool HasSilentTimeSetting(std::uint16_t softwareVersion) {
    const int major = softwareVersion >> 8;
    const int minor = softwareVersion & 0xFF;
    // The minor number counts only when the major ones are equal: 3.0 passes although 0 is below
    // 14, while 2.13 does not.
    return major > kSilentTimeMajor || (major == kSilentTimeMajor && minor >= kSilentTimeMinor);
}

const char* SilentTimeFirmwareText() {
    // Static, so the returned pointer stays valid after the call.
    static const std::string text =
        std::to_string(kSilentTimeMajor) + "." + std::to_string(kSilentTimeMinor);
    return text.c_str();
}

XCStringW ModeValueText(int mode) {
    XCStringW text = DeviceSnapshot::ModeText(mode);
    if (mode != 0 && mode != 1) {
        char code[32];
        std::snprintf(code, sizeof code, " (code %d)", mode);
        text += WidenLatin1(code);
    }
    return text;
}

bool CodesInRange(const DeviceSnapshot& d) {
    // The gateway and synchronisation ids need no test: as unsigned 32-bit values they cannot
    // exceed their limit.
    return d.rs485Station <= kMaxStationCode && d.rs485Mode <= kMaxModeCode &&
           d.uplinkMode <= kMaxDataRateCode && d.downlinkMode <= kMaxDataRateCode &&
           d.uplinkFrequency <= kMaxFrequencyCode && d.downlinkFrequency <= kMaxFrequencyCode &&
           d.txPower <= kMaxPowerCode;
}
