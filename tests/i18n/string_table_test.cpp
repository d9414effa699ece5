/*
 * Builds small string table files byte by byte and checks what opening them and looking up ids
 * gives. A file is a count, eight bytes for each entry (id, offset, length, high byte first), a
 * two-byte check value and then the texts. The fixture writes the bytes to a temporary file and
 * opens it with a single table object, which a test may reopen; the last test uses the
 * process-wide table instead.
 */
#include "i18n/string_table.h"

#include <gtest/gtest.h>

#include "base/crc16.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One text "Hi" under id 1.
const Bytes kOneEntry{0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x0C, 0x00, 0x02, 0x2C, 0x95, 0x48, 0x69};

// Ids 10, 20 and 30 with the texts "ten", "" and "thirty".
Bytes ThreeEntries() {
    // The index takes 2 + 3 * 8 = 26 bytes and the check value 2, so "ten" starts at 28 (0x1C).
    // Ids 20 and 30 share offset 31 (0x1F) because the text of 20 has no bytes.
    Bytes bytes{0x00, 0x03, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x03, 0x00, 0x14, 0x00,
                0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x06};
    // Taken before the texts are appended: the check covers the count and the entries only.
    Crc16Accumulator crc;
    crc.Update(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(crc.value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc.value));
    for (char c : std::string("tenthirty")) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

class StringTable : public testing::Test {
  protected:
    bool OpenBytes(const Bytes& bytes) {
        WriteBytes(path, bytes);
        return table.Open(path.c_str());
    }

    // Order matters: `path` is built from `folder`, and on destruction the table goes before the
    // folder that holds its file.
    TempFolder folder;
    std::filesystem::path path = folder.Path() / "table.stc";
    XCStringTableFile table;
};

}  // namespace

TEST_F(StringTable, OpensTheOneEntryExample) {
    ASSERT_TRUE(OpenBytes(kOneEntry));
    XCStringW text;
    EXPECT_TRUE(table.Load(text, 1));
    EXPECT_EQ(text.Str(), u"Hi");
}

TEST_F(StringTable, EveryIndexOrCheckByteIsGuarded) {
    for (std::size_t at = 0; at < 12; ++at) {
        Bytes damaged = kOneEntry;
        damaged[at] ^= 0x02;  // (0x01 on byte 1 would make the count 0: an empty table)
        EXPECT_FALSE(OpenBytes(damaged)) << "byte " << at;
        EXPECT_FALSE(table.IsOpen());
    }
    // The check value is stored low byte first.
    Bytes swapped = kOneEntry;
    std::swap(swapped[10], swapped[11]);
    EXPECT_FALSE(OpenBytes(swapped));
    // Text bytes are not covered.
    Bytes textChanged = kOneEntry;
    textChanged[13] = 'o';
    ASSERT_TRUE(OpenBytes(textChanged));
    XCStringW text;
    EXPECT_TRUE(table.Load(text, 1));
    EXPECT_EQ(text.Str(), u"Ho");
}

TEST_F(StringTable, TruncatedIndexFails) {
    // A count of 1 calls for 2 + 8 + 2 = 12 bytes, so 11 cut the check value in half.
    EXPECT_FALSE(OpenBytes(Bytes(kOneEntry.begin(), kOneEntry.begin() + 11)));
    EXPECT_FALSE(OpenBytes({0x00}));
    EXPECT_FALSE(table.Open((folder.Path() / "missing.stc").c_str()));
}

TEST_F(StringTable, EmptyTableOpensButHoldsNothing) {
    ASSERT_TRUE(OpenBytes({0x00, 0x00}));
    EXPECT_FALSE(table.IsOpen());
    XCStringW text(u"kept");
    EXPECT_FALSE(table.Load(text, 0));
    EXPECT_EQ(text.Str(), u"kept");
}

TEST_F(StringTable, LookupsFindOnlyStoredIds) {
    ASSERT_TRUE(OpenBytes(ThreeEntries()));
    XCStringW text(u"kept");
    // 65546 is 65536 + 10 and would match id 10 if the id were cut to 16 bits.
    for (unsigned id : {0u, 9u, 15u, 25u, 31u, 65535u, 65546u}) {
        EXPECT_FALSE(table.Load(text, id)) << id;
        EXPECT_EQ(text.Str(), u"kept");
    }
    EXPECT_TRUE(table.Load(text, 30));
    EXPECT_EQ(text.Str(), u"thirty");
    EXPECT_TRUE(table.Load(text, 10));
    EXPECT_EQ(text.Str(), u"ten");
    // An entry of length 0 is an empty text.
    EXPECT_TRUE(table.Load(text, 20));
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(StringTable, EntriesOutsideTheFileFailTheLookup) {
    Bytes bytes = ThreeEntries();
    // The file shrinks from 37 to 35 bytes while the entry still claims 31 + 6 = 37. The index is
    // intact, so only the lookup fails.
    bytes.resize(bytes.size() - 2);  // "thirty" now runs past the end
    ASSERT_TRUE(OpenBytes(bytes));
    XCStringW text(u"kept");
    EXPECT_FALSE(table.Load(text, 30));
    EXPECT_EQ(text.Str(), u"kept");

    // An offset from 2^31 on is refused without reading.
    Bytes far{0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x02};
    Crc16Accumulator crc;
    crc.Update(far.data(), far.size());
    far.push_back(static_cast<std::uint8_t>(crc.value >> 8));
    far.push_back(static_cast<std::uint8_t>(crc.value));
    ASSERT_TRUE(OpenBytes(far));
    EXPECT_FALSE(table.Load(text, 1));
}

TEST_F(StringTable, ASecondOpenClosesTheFirstEvenWhenItFails) {
    ASSERT_TRUE(OpenBytes(kOneEntry));
    EXPECT_FALSE(table.Open((folder.Path() / "missing.stc").c_str()));
    XCStringW text;
    EXPECT_FALSE(table.Load(text, 1));
}

TEST_F(StringTable, ProcessWideTable) {
    WriteBytes(path, kOneEntry);
    ASSERT_TRUE(OpenStcFile(path.c_str()));
    XCStringW text;
    EXPECT_TRUE(LoadStcString(text, 1));
    EXPECT_EQ(text.Str(), u"Hi");
    // This table outlives the test, so it is closed here rather than by the fixture.
    TheStringTable().Close();
    EXPECT_FALSE(LoadStcString(text, 1));
}
