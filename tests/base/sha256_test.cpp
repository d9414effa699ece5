/*
 * Checks Sha256Hex against fixed lowercase hex digests, then that Sha256Problem returns empty.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

// Known answers from FIPS 180-2's examples, and the empty message.
TEST(Sha256, GivesTheStandardsKnownAnswers) {
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes plus at least 9 of padding exceed one 64-byte block, so chaining into a
    // second is exercised.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_TRUE(Sha256Problem().empty());
}
