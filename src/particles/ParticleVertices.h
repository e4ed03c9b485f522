#pragma once
// The vertices a particle system is drawn from, built on the render thread out
// of the records its snapshot copied: one instance vertex a billboard, two
// vertices a ribbon particle (the strip's two sides). Records come four at a
// time, the copy padded to a multiple of four with repeats of the last live
// record, and exactly that many records' vertices are written; the draw uses
// the first count. Only frame memory and the read-only tables are read.
#include <cstdint>

#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "particles/ParticleRecords.h"

class ParticleSystemData;

// kVERTTYPE_Particle: four rows of four floats.
struct alignas(16) BillboardVertex {
  vec4 position;  // relative to the system, w: normalised age
  vec4 size;      // size, y scale (both 0 when invisible), incandescence, user value
  vec4 velocity;  // w: rotation
  vec4 colour;    // w: alpha
};
static_assert(sizeof(BillboardVertex) == 64, "a billboard vertex is four rows");

// kVERTTYPE_Ribbon: five rows of four floats.
struct alignas(16) RibbonVertex {
  vec4 position;   // relative to the system, w: normalised age
  vec4 direction;  // w: the ribbon coordinate u
  vec4 width;      // signed width, incandescence, user value, 0
  vec4 up;         // w: rotation
  vec4 colour;     // w: alpha
};
static_assert(sizeof(RibbonVertex) == 80, "a ribbon vertex is five rows");

// Below this alpha (one in 25500) a particle is collapsed to no area.
inline constexpr float kParticleInvisibleAlpha = 3.92156871e-05f;

inline uint32_t RoundParticleCount(uint32_t n) { return (n + 3u) & ~3u; }

// The projected half-diagonal s of an extent at clip depth w, in [0, 1]; a
// non-number is 1, a point behind the camera 0.
float ParticleProjectedSize(float extent, float w);
// 1 up to near.x, falling to 0 at near.y; equal (or crossed) ends make a step.
float ParticleNearFade(float s, vec2 nearRange);

// One vertex per record for RoundParticleCount(n) records; returns n. `toCamera`
// is the system's position minus the camera's.
uint32_t BuildBillboardVertices(const mat4& camera, const ParticleSystemData& data,
                                const ParticleRecord48* records, const float* randomTable,
                                uint32_t n, vec3 origin, float fade, vec3 toCamera,
                                BillboardVertex* vertices);

// Two vertices per record for RoundParticleCount(count) records; returns count.
// `lengthOut`, when given, receives the ribbon coordinate reached at the end in
// all four floats.
uint32_t BuildRibbonVertices(vec3 origin, const ParticleSystemData& data,
                             const ParticleRecord64* records, const float* randomTable,
                             uint32_t count, const float* fade, const mat4& camera,
                             RibbonVertex* vertices, float* lengthOut);
