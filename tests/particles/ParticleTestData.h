#pragma once
// Particle systems from a few lines of text, for the particle tests.
#include <cstdio>
#include <memory>
#include <string>

#include "particles/ParticleSystemData.h"

namespace particle_test {

// One simulation frame, and the origin where systems and viewers stand.
inline constexpr float kStep = 1.f / 30.f;
inline const vec3 kOrigin{0.f, 0.f, 0.f};

// Zero per-particle factors: every curve reads its base value.
inline constexpr float kNoFactors[136] = {};

// A curve holding `value` with `variance` everywhere.
inline std::string Constant(float value, float variance = 0.f) {
  char text[200];
  std::snprintf(text, sizeof text,
                "AttributeCurve { Timeline = [ CurveKeyframe { Time = 0; Value = %g; Tangent = 0; "
                "Variance = %g; } ]; }",
                double(value), double(variance));
  return text;
}

// The system of `body` (attribute lines), read as "test.Prtcl"; null when refused.
inline std::unique_ptr<ParticleSystemData> Read(const std::string& body) {
  RegisterParticleSystemResource();
  const std::string text = "ParticleSystemData { " + body + " }";
  return std::unique_ptr<ParticleSystemData>(
      ReadParticleSystemText(text.data(), uint32_t(text.size()), "test.Prtcl"));
}

}  // namespace particle_test
