/*
 * Packs generated sample bytes with zlib or LZF, or leaves them stored, then expands them through
 * Rs_Decompressor and compares the result with the plain bytes. Expand drives the runs, apart from
 * one test that makes the calls itself: Begin, AddOutput for the segments, Feed until the input
 * ends or a call fails, then Finish. The tests vary chunk sizes, segment layouts and damaged
 * input, and reuse one decompressor across many entries, so state left over from one entry would
 * show in the next. One test repeats the work with a thread pool attached.
 */
#include "resources/Rs_Decompressor.h"

#include <gtest/gtest.h>
#include <lzf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ThreadPool.h"
#include "support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes: compressible, but not trivially.
Bytes SamplePlain(size_t size, uint32_t seed = 1) {
  // The same size and seed give the same bytes on each run, because the unsigned 32-bit arithmetic
  // wraps. The top four bits are zero for about one step in sixteen, which moves that letter up by
  // one, for example 'e' to 'f', and breaks up the small alphabet.
  Bytes out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = uint8_t("etaoin shrdlu\n"[(x >> 16) % 14] + ((x >> 28) == 0 ? 1 : 0));
  }
  return out;
}

Bytes Zlib(const Bytes& in) {
  // compressBound gives the worst-case size, so compress2 cannot run out of room. The call then
  // overwrites size with the real length, which the resize below depends on.
  uLongf size = compressBound(uLong(in.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

Bytes Lzf(const Bytes& in) {
  // Data that does not compress grows slightly under LZF, hence the sixteenth and the 64 bytes on
  // top. lzf_compress returns 0 when the output does not fit, which the check below catches.
  Bytes out(in.size() + in.size() / 16 + 64);
  const unsigned size =
      lzf_compress(in.data(), unsigned(in.size()), out.data(), unsigned(out.size()));
  EXPECT_GT(size, 0u);
  out.resize(size);
  return out;
}

Bytes StoredAs(int32_t kind, const Bytes& plain) {
  switch (kind) {
    case Rs_Decompressor::kZlib:
      return Zlib(plain);
    case Rs_Decompressor::kLzf:
      return Lzf(plain);
    default:
      // Unknown kinds land here too and keep their plain bytes.
      return plain;
  }
}

// The one-shot library call the chunked expansion must agree with.
Bytes OneShot(int32_t kind, const Bytes& stored, size_t unpacked) {
  Bytes out(unpacked);
  if (kind == Rs_Decompressor::kZlib) {
    uLongf size = uLongf(unpacked);
    EXPECT_EQ(uncompress(out.data(), &size, stored.data(), uLong(stored.size())), Z_OK);
    EXPECT_EQ(size, unpacked);
  } else if (kind == Rs_Decompressor::kLzf) {
    EXPECT_EQ(
        lzf_decompress(stored.data(), unsigned(stored.size()), out.data(), unsigned(unpacked)),
        unpacked);
  } else {
    out = stored;
  }
  return out;
}

// In these tests 0 means success and -1 failure. Both results are kept because an error can
// surface in Feed or not until Finish.
struct Outcome {
  int32_t feedResult = 0;
  int32_t finishResult = 0;
  Bytes output;
};

// Expands `stored` into segments of the given sizes, fed `chunk` bytes at a time.
Outcome Expand(Rs_Decompressor& d, int32_t kind, const Bytes& stored, uint32_t unpacked,
               const std::vector<uint32_t>& segments, size_t chunk, uint32_t storedSize = 0) {
  Outcome run;
  size_t total = 0;
  for (uint32_t s : segments) total += s;
  // The buffer is sized from the segments and not from `unpacked`, so a case can offer too little
  // or too much room. The 0xCD fill makes bytes that were never written stand out in the
  // comparison.
  run.output.assign(total, 0xCD);
  // A storedSize of 0 stands for the real length; another value lets a case declare a size that
  // the bytes do not match.
  d.Begin(storedSize ? storedSize : uint32_t(stored.size()), kind, unpacked);
  size_t at = 0;
  for (uint32_t s : segments) {
    // The segments are adjacent slices of one buffer, so the output can be compared as a whole
    // however it was split.
    d.AddOutput(run.output.data() + at, s);
    at += s;
  }
  // Feeding stops at the first failure. An empty input makes no Feed call at all, which leaves
  // Finish as the only place to report an error.
  for (size_t pos = 0; pos < stored.size() && run.feedResult == 0; pos += chunk) {
    const size_t n = std::min(chunk, stored.size() - pos);
    run.feedResult = d.Feed(stored.data() + pos, uint32_t(n));
  }
  // Finish runs even after a failed Feed. It closes the entry, and the tests expect it to repeat
  // the failure.
  run.finishResult = d.Finish();
  return run;
}

TEST(Rs_DecompressorTest, ChunkedExpansionEqualsOneShot) {
  const Bytes plain = SamplePlain(200000);
  const uint32_t size = uint32_t(plain.size());
  // Each layout adds up to `size`. In the last one the first three segments make 4096 + 61440 +
  // 65536 = 131072 bytes, and the fourth takes the other 68928.
  const std::vector<std::vector<uint32_t>> layouts = {
      {size},                // one segment
      {0, 100, size - 100},  // a header stream in front; size 0 adds nothing
      {4096, 61440, 65536, size - 131072},
  };
  Rs_Decompressor d;
  for (int32_t kind : {Rs_Decompressor::kStored, Rs_Decompressor::kZlib, Rs_Decompressor::kLzf}) {
    const Bytes stored = StoredAs(kind, plain);
    const Bytes reference = OneShot(kind, stored, size);
    // Checks the helpers first, so that a later mismatch points at the chunked expansion.
    ASSERT_EQ(reference, plain);
    for (size_t chunk : {size_t(1), size_t(7), size_t(4093), size_t(65536), stored.size()}) {
      if (chunk == 1 && kind != Rs_Decompressor::kZlib)
        continue;  // slow under ASan, same path as 7
      for (const auto& layout : layouts) {
        const Outcome run = Expand(d, kind, stored, size, layout, chunk);
        SCOPED_TRACE(testing::Message()
                     << "kind " << kind << " chunk " << chunk << " segments " << layout.size());
        EXPECT_EQ(run.feedResult, 0);
        EXPECT_EQ(run.finishResult, 0);
        EXPECT_TRUE(run.output == reference);
      }
    }
  }
}

TEST(Rs_DecompressorTest, StoredChunksContinueIntoTheNextSegment) {
  const Bytes plain = SamplePlain(10);
  Rs_Decompressor d;
  // The feeds of 3, 5 and 2 bytes cross the 4-byte edge: the second one writes a[3] and then b[0]
  // to b[3], and the third fills b[4] and b[5].
  uint8_t a[4], b[6];
  d.Begin(10, Rs_Decompressor::kStored, 10);
  d.AddOutput(a, 4);
  d.AddOutput(b, 6);
  EXPECT_EQ(d.Feed(plain.data(), 3), 0);
  EXPECT_EQ(d.Feed(plain.data() + 3, 5), 0);  // ends in the middle of the second segment
  EXPECT_EQ(d.Feed(plain.data() + 8, 2), 0);
  EXPECT_EQ(d.Finish(), 0);
  EXPECT_TRUE(std::equal(a, a + 4, plain.begin()));
  EXPECT_TRUE(std::equal(b, b + 6, plain.begin() + 4));
}

TEST(Rs_DecompressorTest, ZlibPaddingAfterTheStreamIsAccepted) {
  const Bytes plain = SamplePlain(5000);
  Bytes stored = Zlib(plain);
  // Expand declares stored.size(), so these zeros count as part of the entry and are fed after the
  // zlib stream has already ended.
  stored.insert(stored.end(), 12, 0);
  Rs_Decompressor d;
  const Outcome run = Expand(d, Rs_Decompressor::kZlib, stored, 5000, {5000}, 1000);
  EXPECT_EQ(run.finishResult, 0);
  EXPECT_TRUE(run.output == plain);
}

TEST(Rs_DecompressorTest, BadInputFailsAndReportsOnce) {
  const Bytes plain = SamplePlain(30000);
  const uint32_t size = uint32_t(plain.size());
  const Bytes zlib = Zlib(plain);
  const Bytes lzf = Lzf(plain);
  Bytes corrupt = zlib;
  // XOR with a nonzero value changes each of the 40 bytes for certain, whereas writing a constant
  // could leave some as they were.
  for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 40; ++i) corrupt[i] ^= 0x5A;
  Bytes badCheck = zlib;
  // A zlib stream ends in a four-byte Adler-32 of the plain data. Flipping a bit there leaves the
  // compressed data intact, so only the final check can fail.
  badCheck[badCheck.size() - 1] ^= 1;  // the stream's checksum
  const Bytes zlibHalf(zlib.begin(), zlib.begin() + long(zlib.size() / 2));
  const Bytes none;
  // One checksum byte is left. This case declares the cut length, so the stored size is met while
  // the stream lacks its end; zlibHalf declares the full length and runs short of input instead.
  const Bytes zlibShort(zlib.begin(), zlib.end() - 3);  // inside the checksum
  struct Case {
    const char* name;
    int32_t kind;
    const Bytes* stored;
    uint32_t declaredStored;  // 0: the bytes' own size; never trusted for allocation
    uint32_t unpacked;
    std::vector<uint32_t> segments;
    // 1 << 30 is larger than any stream here, so the whole input goes into one Feed.
    size_t chunk;
    // A part of the expected log line, not the full text.
    const char* message;
  } cases[] = {
      {"corrupt zlib",
       Rs_Decompressor::kZlib,
       &corrupt,
       0,
       size,
       {size},
       4096,
       "zlib data corrupt"},
      {"zlib checksum",
       Rs_Decompressor::kZlib,
       &badCheck,
       0,
       size,
       {size},
       4096,
       "zlib data corrupt"},
      {"zlib ends early",
       Rs_Decompressor::kZlib,
       &zlibHalf,
       uint32_t(zlib.size()),
       size,
       {size},
       4096,
       "ended early"},
      {"zlib unpacked too big",
       Rs_Decompressor::kZlib,
       &zlib,
       0,
       size + 10,
       {size + 10},
       4096,
       "ended after"},
      {"zlib unpacked too small",
       Rs_Decompressor::kZlib,
       &zlib,
       0,
       size - 10,
       {size - 10},
       4096,
       "holds more"},
      {"zlib unpacked too small, room to spare",
       Rs_Decompressor::kZlib,
       &zlib,
       0,
       size - 10,
       {size},
       4096,
       "holds more"},
      {"zlib stream cut",
       Rs_Decompressor::kZlib,
       &zlibShort,
       0,
       size,
       {size},
       4096,
       "missing its end"},
      {"lzf too big",
       Rs_Decompressor::kLzf,
       &lzf,
       0,
       size + 1,
       {size + 1},
       1 << 30,
       "does not expand"},
      {"lzf too small",
       Rs_Decompressor::kLzf,
       &lzf,
       0,
       size - 1,
       {size - 1},
       1 << 30,
       "does not expand"},
      {"lzf in pieces cut",
       Rs_Decompressor::kLzf,
       &lzf,
       uint32_t(lzf.size()) + 5,
       size,
       {size},
       999,
       "ended early"},
      {"lzf claims 4 GB",
       Rs_Decompressor::kLzf,
       &lzf,
       0xFFFFFFF0u,
       size,
       {size},
       999,
       "ended early"},
      {"lzf no room", Rs_Decompressor::kLzf, &lzf, 0, size, {size - 100}, 1 << 30, "does not fit"},
      {"unknown kind", 3, &plain, 0, size, {size}, 4096, "unknown compression kind 3"},
      {"unknown kind, nothing fed", 5, &none, 0, 0, {}, 1 << 30, "unknown compression kind 5"},
      {"kind zero", 0, &plain, 0, size, {size}, 4096, "without an entry"},
      {"more input than stored",
       Rs_Decompressor::kStored,
       &plain,
       size - 1,
       size,
       {size},
       4096,
       "beyond the stored size"},
      {"segments too small",
       Rs_Decompressor::kStored,
       &plain,
       0,
       size,
       {100, 200},
       4096,
       "left over"},
      {"no segments", Rs_Decompressor::kStored, &plain, 0, size, {}, 4096, "no output segments"},
  };
  Rs_Decompressor d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the count of one line per failure exact, even when both
    // Feed and Finish return -1.
    LogCapture log;
    const Outcome run =
        Expand(d, c.kind, *c.stored, c.unpacked, c.segments, c.chunk, c.declaredStored);
    EXPECT_TRUE(run.feedResult == -1 || run.finishResult == -1);
    EXPECT_EQ(run.finishResult, -1);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, kLogCh_Rsrc);
    EXPECT_EQ(lines[0].level, kLogLevel_Error);
    EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << lines[0].text;
    // The same decompressor serves the next entry normally.
    const Outcome good = Expand(d, Rs_Decompressor::kZlib, zlib, size, {size}, 8192);
    EXPECT_EQ(good.finishResult, 0);
    EXPECT_TRUE(good.output == plain);
  }
}

TEST(Rs_DecompressorTest, ChunksExpandOnAPoolWhileTheNextIsRead) {
  const Bytes plain = SamplePlain(100000);
  const uint32_t size = uint32_t(plain.size());
  // Declared before the decompressor, so it is destroyed after it and outlives its user.
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Expand");
  Rs_Decompressor d(&pool, 1);
  for (int round = 0; round < 20; ++round) {
    for (int32_t kind : {Rs_Decompressor::kStored, Rs_Decompressor::kZlib, Rs_Decompressor::kLzf}) {
      const Bytes stored = StoredAs(kind, plain);
      const Outcome run =
          Expand(d, kind, stored, size, {1000, size - 1000}, 3000 + 1000 * size_t(round));
      EXPECT_EQ(run.feedResult, 0);
      EXPECT_EQ(run.finishResult, 0);
      EXPECT_TRUE(run.output == plain);
    }
  }
  // A failure on a worker reaches the owner once, at the next call.
  Bytes corrupt = Zlib(plain);
  // Chunks of 50 bytes leave many Feed calls after the damaged range, so the failure has time to
  // appear in feedResult and not just in Finish.
  for (size_t i = 100; i < 200; ++i) corrupt[i] ^= 0x33;
  LogCapture log;
  const Outcome bad = Expand(d, Rs_Decompressor::kZlib, corrupt, size, {size}, 50);
  EXPECT_EQ(bad.feedResult, -1);
  EXPECT_EQ(bad.finishResult, -1);
  EXPECT_EQ(log.Count(), 1u);
}

TEST(Rs_DecompressorTest, ManySegmentsGrowPastTheInlineRoom) {
  const Bytes plain = SamplePlain(1000);
  const Bytes stored = Zlib(plain);
  Rs_Decompressor d;
  // Parentheses matter here: they make twenty segments of 50 bytes, 1000 in total, while braces
  // would make two segments of 20 and 50.
  const Outcome run =
      Expand(d, Rs_Decompressor::kZlib, stored, 1000, std::vector<uint32_t>(20, 50), 33);
  EXPECT_EQ(run.finishResult, 0);
  EXPECT_TRUE(run.output == plain);
}

}  // namespace
