/*
 * Fills the lists of texts shown for the device's codes from fixed tables, with the code as the
 * index. Only the data-rate texts have a localized part, which is put in front when the object is
 * built.
 */
#include "device/parameter_tables.h"

#include "i18n/string_table.h"

namespace {

constexpr const char16_t* kPortConfigTexts[] = {
    u"9600, 8, N, 1", u"19200, 8, N, 1", u"38400, 8, N, 1", u"57600, 8, N, 1", u"115200, 8, N, 1",
    u"9600, 8, E, 1", u"19200, 8, E, 1", u"9600, 8, N, 2",  u"19200, 8, N, 2",
};

// Each suffix starts with a space because DataRateText joins it straight to the prefix.
constexpr const char16_t* kDataRateSuffixes[] = {
    u" 0 (292,97 bps)",  u" 1 (585,94 bps)",  u" 2 (976,56 bps)",  u" 3 (1171,88 bps)",
    u" 4 (1953,13 bps)", u" 5 (2148,44 bps)", u" 6 (3515,63 bps)", u" 7 (7031,25 bps)",
    u" 8 (12500 bps)",   u" 9 (21875 bps)",
};

// The order is the device's numbering, so entries must not be sorted: index 7 is the 869,525 MHz
// entry that kHighPowerFrequency refers to.
constexpr const char16_t* kFrequencyTexts[] = {
    u"865,1 Mhz, g(125Khz)",   u"865,2 Mhz, g(250Khz)",    u"865,6 Mhz, g(500Khz)",
    u"868,5 Mhz, g1(125Khz)",  u"868,3 Mhz, g1(250Khz)",   u"868,85 Mhz, g2(125Khz)",
    u"868,95 Mhz, g2(250Khz)", u"869,525 Mhz, g3(125Khz)", u"869,85 Mhz, g4(125Khz)",
};

// Code 0 is 12 dBm and each step adds 1, so kDefaultPowerCode 2 gives 14 dBm and kHighPowerCode 8
// gives 20 dBm.
constexpr const char16_t* kPowerTexts[] = {
    u"12 dBm", u"13 dBm", u"14 dBm", u"15 dBm", u"16 dBm",
    u"17 dBm", u"18 dBm", u"19 dBm", u"20 dBm",
};

constexpr unsigned kDataRatePrefixTextId = 43;

}  // namespace

XCStringW DataRateText(const XCStringW& prefix, int code) {
    if (code < 0 || code >= kDataRateCount) {
        return {};
    }
    XCStringW text = prefix;
    text += kDataRateSuffixes[code];
    return text;
}

ParameterTables::ParameterTables() {
    // The loops run to the size of the target arrays, so the source tables need at least that many
    // entries.
    for (std::size_t i = 0; i < portConfigTexts.size(); ++i) {
        portConfigTexts[i] = XCStringW(kPortConfigTexts[i]);
    }
    XCStringW prefix;
    LoadStcString(prefix, kDataRatePrefixTextId);
    for (std::size_t i = 0; i < dataRateTexts.size(); ++i) {
        dataRateTexts[i] = DataRateText(prefix, static_cast<int>(i));
    }
    for (std::size_t i = 0; i < frequencyTexts.size(); ++i) {
        frequencyTexts[i] = XCStringW(kFrequencyTexts[i]);
    }
    for (std::size_t i = 0; i < powerTexts.size(); ++i) {
        powerTexts[i] = XCStringW(kPowerTexts[i]);
    }
}
