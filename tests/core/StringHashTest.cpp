/*
 * Pins hash functions to fixed values, since a changed result would no longer match hashes
 * computed earlier. NameHash and StringHash agree on plain ASCII and part ways at bytes from 0x80
 * up.
 */
#include "core/StringHash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StringHashTest, KnownValues) {
  struct Case {
    const char* text;
    uint32_t nameHash, stringHash;
  } cases[] = {
      {"", 0x5902879Eu, 0x5902879Eu},
      {"abc", 0x02062503u, 0x02062503u},
      {"\xE9", 0xF0A9D8ECu, 0xBE1402CFu},  // sign extension differs from here up
  };
  for (const Case& c : cases) {
    const size_t n = strlen(c.text);
    EXPECT_EQ(NameHash(c.text, n), c.nameHash) << c.text;
    EXPECT_EQ(StringHash(kFnvOffsetBasis, c.text), c.stringHash) << c.text;
    // The counted form must equal the form that stops at the terminator.
    EXPECT_EQ(StringHash(kFnvOffsetBasis, c.text, n), c.stringHash) << c.text;
  }
  // The first argument is the starting state, so another one gives another hash.
  EXPECT_NE(StringHash(0x1234u, "abc"), StringHash(kFnvOffsetBasis, "abc"));
  // Also proves that the function can run at compile time.
  static_assert(StringHash(kFnvOffsetBasis, "abc") == 0x02062503u);
}

TEST(StringHashTest, MurmurHash2PublishedValues) {
  // Reference values of the published algorithm, tails of every length.
  struct Case {
    const char* data;
    uint32_t seed, hash;
  } cases[] = {
      {"", 0, 0x00000000u},
      {"", 1, 0x5BD15E36u},
      {"a", 0, 0x92685F5Eu},
      {"ab", 0, 0x1AA14063u},
      {"abc", 0, 0x13577C9Bu},
      {"abcd", 0, 0x26873021u},
      {"Hello, world!", 1234, 0xEEAA5E2Eu},
  };
  // The hash takes four bytes at a time: "abcd" leaves no tail, and the 13 bytes of "Hello,
  // world!" leave one.
  for (const Case& c : cases)
    EXPECT_EQ(MurmurHash2(strlen(c.data), c.data, c.seed), c.hash) << '"' << c.data << '"';
}

}  // namespace
