// Curves from arbitrary keyframes and from arbitrary text (read, and compiled
// then applied): no crash, and never a non-finite coefficient, bound or evaluation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reflect/AttributeCurve.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/ValueCodec.h"

namespace {

void CheckFinite(const AttributeCurve& curve) {
  for (uint32_t k = 0; k < AttributeCurve::kRowCount; ++k)
    for (uint32_t j = 0; j < 4; ++j)
      if (!std::isfinite(curve.Row(k)[j])) abort();
  for (uint32_t s = 0; s < AttributeCurve::kSlotCount; ++s)
    if (!std::isfinite(AttributeCurve::WidenSlot(curve.Slot(s)))) abort();
}

void CheckEvaluations(const AttributeCurve& curve) {
  CheckFinite(curve);
  for (float t = 0.f; t <= 1.f; t += 0.125f)
    if (!std::isfinite(curve.Evaluate(t))) abort();
}

void FuzzText(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  AttributeCurve curve;
  TextInputDataStream in(text.data(), uint32_t(size));
  ValueCodec<AttributeCurve>::Read(in, curve);
  CheckEvaluations(curve);

  CompiledWords words;
  Array<uint8_t> bytes;
  TextInputDataStream compileIn(text.data(), uint32_t(size));
  if (ValueCodec<AttributeCurve>::Compile(words, bytes, compileIn)) {
    AttributeCurve applied;
    ValueCodec<AttributeCurve>::Apply(applied, words.Data(), bytes.Data());
    CheckEvaluations(applied);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A leading 'A' selects text; anything else is raw keyframes.
  if (size && data[0] == 'A') {
    FuzzText(data, size);
    return 0;
  }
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
  CheckEvaluations(curve);
  return 0;
}
