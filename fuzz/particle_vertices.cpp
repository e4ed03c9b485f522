// Hostile particle records and system values through both vertex builders:
// exactly the rounded count of vertices is written (the buffers are sized to it,
// so a write past them is caught), and nothing crashes on any float.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "particles/ParticleSystemData.h"
#include "particles/ParticleVertices.h"

namespace {

// Bytes taken from the front; zeros once they run out.
struct Reader {
  const uint8_t* data;
  size_t size;
  template <class T>
  T Take() {
    T v{};
    // With 3 bytes left and a 4-byte float wanted, n is 3: the last byte keeps the zero from v{}
    // and size ends at 0, so the subtraction cannot wrap.
    const size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
  }
};

// Needs a count of at least 1, because the padding reads out[count - 1]; the caller deals with
// zero before it gets here. The padding slots repeat the last real record, so they hold input
// values instead of zeros.
template <class R>
std::vector<R> Records(Reader& in, uint32_t count) {
  std::vector<R> out(RoundParticleCount(count));
  for (uint32_t i = 0; i < count; ++i) out[i] = in.Take<R>();
  for (size_t i = count; i < out.size(); ++i) out[i] = out[count - 1];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const bool registered = (RegisterParticleSystemResource(), true);
  (void)registered;
  static float table[kParticleSignedCount];
  static const bool filled = [] {
    // Index 0 gives -1 and index 16 gives about 0.88, then the pattern starts again at -1.
    for (uint32_t i = 0; i < kParticleSignedCount; ++i) table[i] = float(i % 17) / 8.5f - 1.f;
    return true;
  }();
  (void)filled;
  Reader in{bytes, size};
  ParticleSystemData data;
  data.NearCullRange = {in.Take<float>(), in.Take<float>()};
  data.CameraOffset = in.Take<float>();
  data.RibbonTailLength = in.Take<float>();
  data.TechniqueProperties.RibbonOrientation =
      ShaderVars::ParticleRibbonOrientation(in.Take<uint8_t>() % 3);
  data.Alpha = AttributeCurve::MakeLinear({1.f, 0.f}, {0.5f, 0.f});
  data.ColorR = data.ColorG = data.ColorB = AttributeCurve::MakeLinear({1.f, 0.5f}, {0.f, 0.f});
  const float fade = in.Take<float>();
  mat4 camera;
  // Only the fourth column comes from the input; the other entries are zero.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) camera.m[r][c] = (c == 3) ? in.Take<float>() : 0.f;
  const vec3 origin{in.Take<float>(), in.Take<float>(), in.Take<float>()};
  // The range is 0 to 69; a byte of 70 gives 0 and takes the empty branch.
  const uint32_t count = in.Take<uint8_t>() % 70u;
  if (count == 0) {
    // The lengths start at 1 so that the check for 0 below proves the builder wrote length[0].
    // With null records and output, a touch of either shows up as a crash.
    float length[4] = {1.f, 1.f, 1.f, 1.f};
    if (BuildRibbonVertices(origin, data, nullptr, table, 0, &fade, camera, nullptr, length) != 0)
      abort();
    if (length[0] != 0.f) abort();
    if (BuildBillboardVertices(camera, data, nullptr, table, 0, origin, fade, origin, nullptr) != 0)
      abort();
    return 0;
  }
  if (in.Take<uint8_t>() & 1) {
    std::vector<ParticleRecord48> records = Records<ParticleRecord48>(in, count);
    std::unique_ptr<BillboardVertex[]> out(new BillboardVertex[records.size()]);
    if (BuildBillboardVertices(camera, data, records.data(), table, count, origin, fade, origin,
                               out.get()) != count)
      abort();
  } else {
    std::vector<ParticleRecord64> records = Records<ParticleRecord64>(in, count);
    // Ribbons take two vertices per rounded record, yet the builder returns the unrounded particle
    // count.
    std::unique_ptr<RibbonVertex[]> out(new RibbonVertex[2 * records.size()]);
    float length[4];
    if (BuildRibbonVertices(origin, data, records.data(), table, count, &fade, camera, out.get(),
                            length) != count)
      abort();
  }
  return 0;
}
