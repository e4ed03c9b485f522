#pragma once
// Layer: one layer of a fur set-up, the shell the fur simulation grows strands
// in. A set-up's list of layers makes new ones with these defaults, and a layer
// read from text starts from them. Plain value; its owner's thread.
#include <cstdint>

#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

struct Layer {
  REFLECT_DECLARE_STRUCT(Layer)

 public:
  RsRef<Texture> densityTexture;
  RsRef<Material> material;
  bool doubleSided = false;
  float density = 10.0f;
  float baseOffset = 0.02f;
  float baseLength = 0.17f;
  float baseWidth = 0.03f;
  vec3 primaryDirection{0.0f, 0.0f, 1.0f};
  vec3 secondaryDirection{0.0f, 1.0f, 0.0f};
  float rotation = 0.6f;
  vec3 forceScale{6.5f, 6.5f, 0.31f};
  vec3 furVelocityScale{6.0f, 6.0f, 0.31f};
  float curvatureScale = 0.85f;
  vec2 curvatureLimits{-1000.0f, 1000.0f};
  float basePuff = 0.0f;
  float randomPuff = 0.0f;
  float depthScale = 2.5f;
  float randomScale = 0.5f;
  uint32_t randomSeed = 1;
  vec2 lodFadeRange{50.0f, 15.0f};
  vec2 lodStrandRate{30.0f, 10.0f};
  // Kept for the fur simulation, which gives them their meaning; not reflected.
  uint32_t furValue = 3;
  uint32_t furWords[4] = {0, 0, 0, 0};
};
