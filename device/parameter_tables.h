#pragma once

#include <array>

#include "base/xc_string.h"

inline constexpr int kDataRateCount = 10;
// The frequencies a user may choose; the device may still report code 9, the US band.
inline constexpr int kFrequencyChoiceCount = 9;
inline constexpr int kPowerCount = 9;

// Frequency code 7 (869,525 MHz, the g3 sub-band) allows 20 dBm; every other frequency 14 dBm.
inline constexpr int kHighPowerFrequency = 7;
inline constexpr int kHighPowerCode = 8;
inline constexpr int kDefaultPowerCode = 2;

// The transmission power code that goes with a frequency code.
inline int PowerCodeForFrequency(int frequencyCode) {
    return frequencyCode == kHighPowerFrequency ? kHighPowerCode : kDefaultPowerCode;
}

// The texts a user sees for the device's codes; in every choice list the item index is the code.
struct ParameterTables {
    // Builds the tables; the data-rate texts start with the localized text 43.
    ParameterTables();

    std::array<XCStringW, 9> portConfigTexts;
    std::array<XCStringW, kDataRateCount> dataRateTexts;
    std::array<XCStringW, kFrequencyChoiceCount> frequencyTexts;
    std::array<XCStringW, kPowerCount> powerTexts;
};

// The text of frequency code 9, which no choice list offers but a device may report.
inline constexpr const char16_t* kUsBandFrequencyText = u"915 Mhz, g(US Band)";
