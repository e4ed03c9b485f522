#pragma once
// Replaced by: effects (impact effects and the water effect tables).
// What physics components store for the effects they will play: the impact
// record of a rigid body, kept as data gives it, and the water effect table, a
// resource type whose resources load as empty objects (logged once). Nothing
// plays them yet.
#include <cstdint>

#include "core/Name.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"

class Rs_Descriptor;

// What a body plays when it hits something.
struct ImpactEffectsData {
  Name effectTable;
  Name sound;
  float minSpeed = 0.f;
  float maxSpeed = 0.f;
  float minInterval = 0.f;
};

class WaterEffectTable {
 public:
  uint32_t placeholder = 0;
};
DECLARE_TYPE_SPELLING(WaterEffectTable, "class WaterEffectTable");
// Registers the type on first use.
Rs_Descriptor* WaterEffectTableDescriptor();
RS_DESCRIPTOR_OF(WaterEffectTable, WaterEffectTableDescriptor());
