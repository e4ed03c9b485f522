#pragma once
// One directional light as the environment settings give it (the sun and the sky
// light): colour, intensities and an optional gradient texture. A plain reflected
// value; the scene renderer reads it. Any thread that owns the value.
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

struct RSALight {
  REFLECT_DECLARE_STRUCT(RSALight)

 public:
  const RsRef<Texture>& GetGradient() const { return gradient; }
  // Stores the reference as given; text names are looked up before it is called.
  void SetGradient(const RsRef<Texture>& value) { gradient = value; }

  vec3 color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;
  float specularIntensity = 1.0f;
  float specularShadowFactor = 1.0f;
  RsRef<Texture> gradient;
};

// An embedded light reads from the defaults, whatever the member held.
template <>
struct ValueCodec<RSALight> : DefaultsFirstCodec<RSALight> {};
