// Arbitrary stored bytes with arbitrary declared sizes, kinds, segments and chunking.
// Whatever the decompressor accepts must match a one-shot expansion by the library.
#include <lzf.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "resources/Rs_Decompressor.h"

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint32_t Take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes && n > 0; ++i, ++p, --n) v = (v << 8) | *p;
    return v;
  }
};

constexpr uint32_t kMaxOutput = 1 << 16;  // big enough for several chunks, small enough to be quick

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);  // errors are expected here by the million
    return true;
  }();
  (void)quiet;
  static Rs_Decompressor decompressor;

  Input in{data, size};
  const uint32_t kindByte = in.Take(1);
  const int32_t kinds[] = {Rs_Decompressor::kStored, Rs_Decompressor::kZlib, Rs_Decompressor::kLzf,
                           int32_t(kindByte)};
  const int32_t kind = kinds[kindByte % 4];
  const uint32_t unpacked = in.Take(3) % (kMaxOutput + 1);
  const uint32_t segmentCount = in.Take(1) % 5;
  std::vector<std::vector<uint8_t>> segments;
  uint32_t assigned = 0;
  for (uint32_t i = 0; i < segmentCount; ++i) {
    // The last segment takes what is left, plus or minus a little.
    uint32_t s = i + 1 < segmentCount
                     ? in.Take(2)
                     : unpacked - std::min(assigned, unpacked) + in.Take(1) % 3 - 1;
    s = std::min(s, kMaxOutput);
    assigned += s;
    segments.emplace_back(s);
  }
  const uint32_t chunk = in.Take(2) % 8192 + 1;
  const uint32_t storedDelta = in.Take(1);
  // Declared stored size: usually the bytes given, sometimes off by a little.
  const uint32_t stored = storedDelta < 240 ? uint32_t(in.n) : uint32_t(in.n) + storedDelta - 248;

  decompressor.Begin(stored, kind, unpacked);
  for (auto& s : segments) decompressor.AddOutput(s.data(), uint32_t(s.size()));
  int32_t result = 0;
  for (size_t at = 0; at < in.n && result == 0; at += chunk)
    result = decompressor.Feed(in.p + at, uint32_t(std::min<size_t>(chunk, in.n - at)));
  const int32_t finish = decompressor.Finish();
  if (result != 0 && finish == 0) __builtin_trap();  // a failed feed must fail the entry
  if (finish != 0) return 0;

  std::vector<uint8_t> ours;
  for (auto& s : segments) ours.insert(ours.end(), s.begin(), s.end());
  ours.resize(unpacked);
  std::vector<uint8_t> theirs(unpacked + 1);
  if (kind == Rs_Decompressor::kZlib) {
    uLongf length = uLongf(theirs.size());
    if (uncompress(theirs.data(), &length, in.p, uLong(in.n)) != Z_OK || length != unpacked)
      __builtin_trap();
  } else if (kind == Rs_Decompressor::kLzf) {
    if (lzf_decompress(in.p, unsigned(in.n), theirs.data(), unpacked) != unpacked) __builtin_trap();
  } else if (kind == Rs_Decompressor::kStored) {
    if (in.n < unpacked) __builtin_trap();
    memcpy(theirs.data(), in.p, unpacked);
  } else {
    __builtin_trap();  // unknown kinds never succeed
  }
  theirs.resize(unpacked);
  if (ours != theirs) __builtin_trap();
  return 0;
}
