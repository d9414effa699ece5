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

// A code held as a double, as a list index: truncated; -1 when it is no index at all (negative,
// or too large for an int), which every lookup shows as an empty text and every list as no
// selection.
inline int CodeIndex(double code) {
    return code >= 0 && code < 2147483648.0 ? static_cast<int>(code) : -1;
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

// A data rate's text after `prefix` (the localized text 43 in the lists, "DR" in the documents
// the tools write, which read the same whatever string table sits beside the program): "DR 5
// (2148,44 bps)"; empty for a code no list names.
XCStringW DataRateText(const XCStringW& prefix, int code);

// The text of frequency code 9, which no choice list offers but a device may report.
inline constexpr const char16_t* kUsBandFrequencyText = u"915 Mhz, g(US Band)";
