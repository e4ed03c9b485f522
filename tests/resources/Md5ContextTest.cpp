/*
 * Checks the MD5 context against known digests and against itself when one message is cut up
 * differently. Digest takes a fresh context through Init, an Update for each piece and Final, in
 * that order, and Hex turns the 16 bytes into the lowercase text that the tests compare.
 */
#include "resources/Md5Context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const uint8_t (&digest)[16]) {
  char text[33];
  // Each pass writes two digits and a terminator, and the next pass overwrites that terminator.
  // The last one lands in text[32], hence the 33 bytes.
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::string Digest(const std::string& message, size_t piece) {
  Md5Context context;
  context.Init();
  // An empty message makes no Update call. The piece must be at least 1 or the loop would not
  // advance; 80 bytes in pieces of 63 go in as 63 and 17.
  for (size_t at = 0; at < message.size(); at += piece)
    context.Update(message.data() + at, std::min(piece, message.size() - at));
  uint8_t digest[16];
  context.Final(digest);
  return Hex(digest);
}

TEST(Md5ContextTest, RfcVectorsInAnyPieces) {
  const struct {
    const char* message;
    const char* digest;
  } vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors) {
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(1000)})
      EXPECT_EQ(Digest(v.message, piece), v.digest)
          << '"' << v.message << "\" in pieces of " << piece;
  }
}

TEST(Md5ContextTest, PaddingBoundaries) {
  // Lengths around the 56-byte padding limit and the block size, fed whole and
  // byte by byte, must agree.
  for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string message(length, 'q');
    EXPECT_EQ(Digest(message, 1), Digest(message, length)) << length;
  }
  EXPECT_EQ(Digest(std::string(64, 'a'), 64), "014842d480b571495a4a0363793f7367");
}

}  // namespace
