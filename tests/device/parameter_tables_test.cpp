/*
 * Checks the texts shown for device codes and the rule that ties transmit power to frequency. Some
 * texts take words from the shared string table, which a test fills from a temporary folder before
 * it makes a snapshot. Others, such as port settings and frequencies, are looked up by code and
 * need no string table.
 */
#include "device/parameter_tables.h"

#include <gtest/gtest.h>

#include "device/device_snapshot.h"
#include "tests/support/string_tables.h"
#include "tests/support/temp_folder.h"

namespace {

// The string table outlives a test, so it is closed after each one; otherwise its texts would leak
// into the next.
class ChoiceTables : public testing::Test {
  protected:
    void TearDown() override { TheStringTable().Close(); }
    TempFolder folder;
};

}  // namespace

TEST_F(ChoiceTables, DataRateTextsStartWithText43) {
    UseStringTable(folder.Path(), {{43, "DR"}, {40, "None"}});
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.DataRateText(0).Str(), u"DR 0 (292,97 bps)");
    EXPECT_EQ(snapshot.DataRateText(9).Str(), u"DR 9 (21875 bps)");

    // Characters beyond Latin-1 reach the texts unchanged.
    UseStringTable(folder.Path(), {{43, "\xE9\x80\x9F\xF0\x9F\x98\x80"}});
    DeviceSnapshot wide;
    // The table's bytes are UTF-8: the first three give U+901F, the last four a character that
    // needs a surrogate pair in UTF-16.
    EXPECT_EQ(wide.DataRateText(3).Str(), u"\u901F\xD83D\xDE00 3 (1171,88 bps)");

    TheStringTable().Close();
    DeviceSnapshot bare;
    // With the table closed, text 43 is empty but the blank after it stays.
    EXPECT_EQ(bare.DataRateText(0).Str(), u" 0 (292,97 bps)");
}

TEST_F(ChoiceTables, LookupsOutsideTheTablesAreEmpty) {
    DeviceSnapshot snapshot;
    EXPECT_EQ(snapshot.PortConfigText(0).Str(), u"9600, 8, N, 1");
    EXPECT_EQ(snapshot.PortConfigText(8).Str(), u"19200, 8, N, 2");
    EXPECT_EQ(snapshot.FrequencyText(7).Str(), u"869,525 Mhz, g3(125Khz)");
    EXPECT_EQ(snapshot.PowerText(8).Str(), u"20 dBm");
    // Each pair lies just outside its table: port settings and powers end at code 8, data rates
    // and frequencies at 9.
    for (const XCStringW& text :
         {snapshot.PortConfigText(-1), snapshot.PortConfigText(9), snapshot.DataRateText(10),
          snapshot.DataRateText(-1), snapshot.FrequencyText(10), snapshot.FrequencyText(-1),
          snapshot.PowerText(9), snapshot.PowerText(-1)}) {
        EXPECT_TRUE(text.IsEmpty()) << NarrowLowBytes(text);
    }
    // The device may report the US band, which no choice list offers.
    EXPECT_EQ(snapshot.FrequencyText(9).Str(), u"915 Mhz, g(US Band)");
    EXPECT_EQ(snapshot.Tables().frequencyTexts.size(), 9u);
}

TEST_F(ChoiceTables, ModeAndEncryptionTexts) {
    for (int mode : {0, 2, -1}) {
        EXPECT_EQ(DeviceSnapshot::ModeText(mode).Str(), u"Slave") << mode;
    }
    EXPECT_EQ(DeviceSnapshot::ModeText(1).Str(), u"Master");

    UseStringTable(folder.Path(), {{40, "Sin encriptaci\xC3\xB3n"}});
    DeviceSnapshot snapshot;
    snapshot.encryption = 128;
    EXPECT_EQ(snapshot.EncryptionText().Str(), u"AES-128");
    // Only 128 was seen to name a cipher; 0 and 256 both fall back to text 40.
    for (double value : {0.0, 256.0}) {
        snapshot.encryption = value;
        EXPECT_EQ(snapshot.EncryptionText().Str(), u"Sin encriptaci\u00F3n");
    }
}

TEST(PowerRule, FrequencySevenAllowsTwentyDbm) {
    // Code 8 is the 20 dBm entry of the power table.
    EXPECT_EQ(PowerCodeForFrequency(7), 8);
    for (int code : {0, 3, 6, 8, 9}) {
        EXPECT_EQ(PowerCodeForFrequency(code), 2) << code;
    }
}
