// Curves compiled from arbitrary keyframes: no crash, and never a non-finite
// coefficient, bound or evaluation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "reflect/AttributeCurve.h"

namespace {

void CheckFinite(const AttributeCurve& curve) {
  for (uint32_t k = 0; k < AttributeCurve::kRowCount; ++k)
    for (uint32_t j = 0; j < 4; ++j)
      if (!std::isfinite(curve.Row(k)[j])) abort();
  for (uint32_t s = 0; s < AttributeCurve::kSlotCount; ++s)
    if (!std::isfinite(AttributeCurve::WidenSlot(curve.Slot(s)))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sixteen bytes a key: time, value, tangent, variance; at most 12 keys so each
  // run stays short (pair search grows with the square of the count).
  const size_t count = size / 16 < 12 ? size / 16 : 12;
  Array<CurveKeyframe> keys(kMem_Container);
  for (size_t i = 0; i < count; ++i) {
    CurveKeyframe key;
    std::memcpy(&key, data + 16 * i, 16);
    keys.Add(key);
  }
  AttributeCurve curve;
  curve.SetTimeline(keys);
  CheckFinite(curve);
  for (float t = 0.f; t <= 1.f; t += 0.125f)
    if (!std::isfinite(curve.Evaluate(t))) abort();
  return 0;
}
