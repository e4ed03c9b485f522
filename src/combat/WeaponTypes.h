#pragma once
// The small types the weapon component's attributes are made of: what a shot
// does and how a projectile's launch is found, a trail remap entry, the combo
// pose a weapon starts its combos from, and the owned core stance set.
#include <cstdint>

#include "combat/OwnedRecordCodec.h"
#include "player/CoLocomotionCharacter.h"
#include "reflect/Attribute.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "world/level/LevelPlaceholders.h"

enum RangedWeaponMode : int32_t {
  kRWM_Ray = 0,
  kRWM_Projectile = 1,
  kRWM_Explosion = 2,
  kRWM_Instant = 3,
  kRWM_None = 4,
};
DECLARE_TYPE_SPELLING(RangedWeaponMode, "enum RangedWeaponMode");

enum TrajectoryAffinity : int32_t {
  kTA_None = 0,
  kTA_AdjustAngle = 1,
  kTA_AdjustVelocity = 2,
  kTA_StraightFire = 3,
  kTA_StraightFireDisregardParentTransform = 4,
};
DECLARE_TYPE_SPELLING(TrajectoryAffinity, "enum TrajectoryAffinity");

// One entry of a weapon's trail remap table: the effect a combo move names and
// the one this weapon plays instead. The table is kept sorted by key.
struct EffectRemapPair {
  REFLECT_DECLARE_STRUCT(EffectRemapPair)

 public:
  RsRef<Effect> m_key;
  RsRef<Effect> m_value;
  bool operator==(const EffectRemapPair& other) const {
    return m_key == other.m_key && m_value == other.m_value;
  }
};
DECLARE_CLASS_SPELLING(EffectRemapPair, "struct EffectRemapPair");

// The combo pose a weapon's combos start from: a resource type of the player's
// combo code, which sits above the weapons and defines and registers it. Its
// spelling and descriptor are declared here, once, for both: the descriptor is
// the one registered under the type's name ("ComboPose"), null (every reference
// to a pose none) until the combo code registers it.
class ComboPose;
DECLARE_CLASS_SPELLING(ComboPose, "class ComboPose");
Rs_Descriptor* ComboPoseDescriptor();
RS_DESCRIPTOR_OF(ComboPose, ComboPoseDescriptor());

template <>
struct ValueCodec<CoreStanceSet*> : OwnedRecordCodec<CoreStanceSet> {};
