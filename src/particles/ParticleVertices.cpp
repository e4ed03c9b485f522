#include "particles/ParticleVertices.h"

#include <bit>
#include <cmath>

#include "particles/ParticleSystemData.h"

namespace {

// Signed-table slots of the drawn curves, per particle.
constexpr uint32_t kAlphaSlot = 0, kUserSlot = 1, kColourSlot = 2, kGlowSlot = 3;

float ClipW(const mat4& m, vec3 p) {
  return p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
}

float Length(vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// fade × near fade, a non-number counting as 0.
float Faded(float fade, float nearFade) {
  const float f = fade * nearFade;
  return f == f ? f : 0.f;
}

struct CurveValues {
  float red, green, blue, alpha, glow, user;
};

CurveValues SampleCurves(const ParticleSystemData& d, float t, const float* random) {
  CurveValues c;
  c.red = d.ColorR.Evaluate(t, random[kColourSlot]);
  c.green = d.ColorG.Evaluate(t, random[kColourSlot]);
  c.blue = d.ColorB.Evaluate(t, random[kColourSlot]);
  c.alpha = d.Alpha.Evaluate(t, random[kAlphaSlot]);
  c.glow = d.Incandescence.Evaluate(t, random[kGlowSlot]);
  c.user = d.User.Evaluate(t, random[kUserSlot]);
  return c;
}

const float* RandomOf(const float* table, uint32_t key) { return table + (key & 127u); }

}  // namespace

float ParticleProjectedSize(float extent, float w) {
  const float q = 0.707106f * extent / w;
  const float s = q < 1.f ? q : 1.f;  // a non-number gives 1
  return s > 0.f ? s : 0.f;
}

float ParticleNearFade(float s, vec2 nearRange) {
  if (s <= nearRange.x) return 1.f;
  // Equal ends would divide by zero: the fade is a step there.
  if (!(nearRange.y > nearRange.x)) return 0.f;
  const float k = 1.f / (nearRange.y - nearRange.x);
  const float f = (nearRange.y - s) * k;
  const float upper = f < 1.f ? f : 1.f;
  return upper > 0.f ? upper : 0.f;
}

uint32_t BuildBillboardVertices(const mat4& camera, const ParticleSystemData& data,
                                const ParticleRecord48* records, const float* randomTable,
                                uint32_t n, vec3 origin, float fade, vec3 toCamera,
                                BillboardVertex* vertices) {
  const uint32_t rounded = RoundParticleCount(n);
  const float w0 = ClipW(camera, origin);
  const float offset = data.CameraOffset;
  for (uint32_t i = 0; i < rounded; ++i) {
    const ParticleRecord48& r = records[i];
    if ((i & 3u) == 0 && i + 4 < rounded) __builtin_prefetch(&records[i + 4]);
    const float* random = RandomOf(randomTable, r.key);
    const float t = r.age * r.inverseLifetime;
    // Along the line of sight; a particle at the eye has none and stays put.
    const vec3 v = toCamera + r.position;
    const float distance = Length(v);
    const vec3 p = distance > 0.f ? r.position + v * (offset / distance) : r.position;
    const float w = w0 + p.x * camera.m[0][3] + p.y * camera.m[1][3] + p.z * camera.m[2][3];
    const float tall = r.scaleX * r.scaleY;
    const float extent = r.scaleX > tall ? r.scaleX : tall;
    const float f =
        Faded(fade, ParticleNearFade(ParticleProjectedSize(extent, w), data.NearCullRange));
    const CurveValues c = SampleCurves(data, t, random);
    const float alpha = f * c.alpha;
    const bool shown = !(alpha < kParticleInvisibleAlpha);
    BillboardVertex& out = vertices[i];
    out.position = {p.x, p.y, p.z, t};
    out.size = {shown ? r.scaleX : 0.f, shown ? r.scaleY : 0.f, c.glow, c.user};
    out.velocity = {r.velocity.x, r.velocity.y, r.velocity.z, r.rotation};
    out.colour = {c.red, c.green, c.blue, alpha};
  }
  return n;
}

uint32_t BuildRibbonVertices(vec3 origin, const ParticleSystemData& data,
                             const ParticleRecord64* records, const float* randomTable,
                             uint32_t count, const float* fade, const mat4& camera,
                             RibbonVertex* vertices, float* lengthOut) {
  if (count == 0) {
    if (lengthOut) lengthOut[0] = lengthOut[1] = lengthOut[2] = lengthOut[3] = 0.f;
    return 0;
  }
  const uint32_t rounded = RoundParticleCount(count);
  float tail = data.RibbonTailLength;
  if (!(tail <= float(count))) tail = float(count);  // a non-number acts as the count
  if (!(tail >= 0.01f)) tail = 0.01f;
  const float inv = 1.f / tail;
  float T = float(count) * inv;
  const bool view =
      data.TechniqueProperties.RibbonOrientation == ShaderVars::RIBBONORIENTATION_View;
  const float fadeValue = fade ? *fade : 1.f;
  float U = 0.f;
  vec3 previousEnd = origin + records[0].position;
  for (uint32_t g = 0; g < rounded; g += 4) {
    vec3 P[4];
    for (uint32_t k = 0; k < 4; ++k) P[k] = origin + records[g + k].position;
    if (g + 4 < rounded) __builtin_prefetch(&records[g + 4]);
    vec3 sums{0.f, 0.f, 0.f};
    float u[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t i = g + k;
      const ParticleRecord64& r = records[i];
      const float* random = RandomOf(randomTable, r.key);
      const float t = r.age * r.inverseLifetime;
      const vec3 previous = k == 0 ? previousEnd : P[k - 1];
      vec3 direction = previous - P[k];
      if (view) {
        vec3 next;
        if (k < 3) {
          next = P[k + 1];
        } else {
          const uint32_t j = i + 1 < count ? i + 1 : count - 1;
          const vec3 step = P[2] - P[3];
          next = origin + records[j].position +
                 vec3{std::fabs(step.x), std::fabs(step.y), std::fabs(step.z)} *
                     kParticleInvisibleAlpha;
        }
        direction = previous - next;
      }
      const vec3 d = previous - P[k];
      sums = sums + vec3{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
      const float square = sums.x * sums.x + sums.y * sums.y + sums.z * sums.z;
      const float D = square > 0.f ? std::sqrt(square) : 0.f;
      const float shape = 1.15f - 1.15f * t * t * t;
      u[k] = U + (shape < 1.f ? shape : 1.f) * D;
      const float Ti = T - float(k + 1) * inv;
      const float tailFade = Ti < 1.f ? Ti : 1.f;
      const CurveValues c = SampleCurves(data, t, random);
      const float w = ClipW(camera, P[k]);
      const float f = Faded(
          fadeValue, ParticleNearFade(ParticleProjectedSize(r.scaleX, w), data.NearCullRange));
      const float alpha = tailFade * f * c.alpha;
      const float widen = Ti + 0.6f < 1.f ? Ti + 0.6f : 1.f;
      const float width = alpha < kParticleInvisibleAlpha ? 0.f : r.scaleX * widen;
      RibbonVertex& a = vertices[2 * i];
      a.position = {r.position.x, r.position.y, r.position.z, t};
      a.direction = {direction.x, direction.y, direction.z, u[k]};
      a.width = {width, c.glow, c.user, 0.f};
      a.up = {r.axis.x, r.axis.y, r.axis.z, r.rotation};
      a.colour = {c.red, c.green, c.blue, alpha};
      RibbonVertex& b = vertices[2 * i + 1];
      b = a;
      b.width.x = std::bit_cast<float>(std::bit_cast<uint32_t>(width) ^ 0x80000000u);
    }
    U = u[3];
    previousEnd = P[3];
    T -= 4.f * inv;
  }
  if (lengthOut) lengthOut[0] = lengthOut[1] = lengthOut[2] = lengthOut[3] = U;
  return count;
}
