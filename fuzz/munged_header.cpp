// Arbitrary bytes as a munged file of the level-list demo type. The header check
// must never pass a header that names another type, platform or version, and an
// accepted file must describe exactly the bytes it holds.
#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "resources/RsAssetFile.h"
#include "resources/demo/RsDemoTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Rs_Descriptor* type = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    return RegisterRsDemoTypes().record;
  }();
  if (size < RsMungedHeader::kSize) return 0;
  uint8_t bytes[RsMungedHeader::kSize];
  memcpy(bytes, data, sizeof bytes);
  const RsMungedHeader h = RsMungedHeader::Parse(bytes);
  uint8_t again[RsMungedHeader::kSize];
  h.Serialize(again);
  // Only the fields of the format survive a round trip; the zero gaps may differ.
  if (!(RsMungedHeader::Parse(again).mainSize == h.mainSize)) __builtin_trap();
  const bool fits = RsAssetFile::CheckHeader(bytes, type, 0);
  if (fits && (h.magic != RsMungedHeader::kMagic || h.version != 5 || h.platform != 0 ||
               h.typeHash != type->GetTypeHash() || h.schemaHash != type->GetSchemaHash() ||
               (h.compression != 1 && h.compression != 2)))
    __builtin_trap();
  RsAssetFile file("fuzz/level", type);
  RsEntryInfo info;
  const int32_t rest = size - RsMungedHeader::kSize > 0x7FFFFFFF
                           ? 0x7FFFFFFF
                           : int32_t(size - RsMungedHeader::kSize);
  if (file.GetEntryInfo(data, type, 0, &info, rest, int32_t(RsMungedHeader::kSize), 0, nullptr)) {
    if (!fits || info.storedSize != uint32_t(rest) || info.compression != h.compression)
      __builtin_trap();
  }
  return 0;
}
