// Key slots: the CRC16 check value and the hash-tag rules.
#include "slot.h"

#include <gtest/gtest.h>

namespace {

TEST(KeySlot, HashesWithCrc16Xmodem) {
    EXPECT_EQ(xqrc::crc16("123456789", 9), 0x31C3);
    EXPECT_EQ(xqrc::keySlot("123456789"), 0x31C3 % 16384);
}

TEST(KeySlot, HashesOnlyTheFirstNonEmptyTag) {
    using xqrc::keySlot;
    const struct {
        const char *key;
        const char *hashed;
    } kCases[] = {
        {"{user1000}.following", "user1000"},
        {"{user1000}.followers", "user1000"},
        {"foo{bar}{zap}", "bar"},
        {"foo{{bar}}zap", "{bar"},
        {"foo{}{bar}", "foo{}{bar}"},  // an empty first tag: the whole key
        {"foo{bar", "foo{bar"},        // no closing brace: the whole key
        {"}{x}", "x"},
    };
    for (const auto &c : kCases) EXPECT_EQ(keySlot(c.key), keySlot(c.hashed)) << c.key;
    EXPECT_NE(keySlot("foo{}{bar}"), keySlot("bar"));
}

}  // namespace
