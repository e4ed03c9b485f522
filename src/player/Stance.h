#pragma once
// Stance: the animations of one way of standing and moving (breathing, movement
// by speed and direction, turns, stops, idles, the reactions the fighting code
// plays, an overlay, jump data, an effect, a simulation override and per-direction
// ground speeds). A resource in the text form of reflected data, shared through
// RsRef<Stance>; built by reading, then only read.
#include <cstdint>

#include "anim/AnimResource.h"
#include "clothsim/SimulationData.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "player/Directions.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

// A value and an animation: a stop's cycle fraction, a ranged attack's distance.
struct StanceFloatAnim {
  float value = 0.f;
  RsRef<AnimResource> anim;
};
DECLARE_TYPE_SPELLING(StanceFloatAnim, "class Tuple<float,class RsRef<class AnimResource> >");

// An idle: its draw weight, the animation, whether head tracking stays on.
struct StanceIdleAnim {
  float weight = 0.f;
  RsRef<AnimResource> anim;
  bool headTracking = false;
};
DECLARE_TYPE_SPELLING(StanceIdleAnim, "class Tuple<float,class RsRef<class AnimResource>,bool>");

// Text: "<" value anim ">" and "<" weight anim flag ">".
template <>
struct ValueCodec<StanceFloatAnim> {
  static void Write(OutputDataStream& stream, const StanceFloatAnim& value);
  static void Read(InputDataStream& stream, StanceFloatAnim& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(StanceFloatAnim& value, const CompiledWord* words, const uint8_t* bytes);
};
template <>
struct ValueCodec<StanceIdleAnim> {
  static void Write(OutputDataStream& stream, const StanceIdleAnim& value);
  static void Read(InputDataStream& stream, StanceIdleAnim& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(StanceIdleAnim& value, const CompiledWord* words, const uint8_t* bytes);
};

using AnimRef = RsRef<AnimResource>;
using AnimRefList = Array<AnimRef>;

struct Stance {
  REFLECT_DECLARE_STRUCT(Stance)

 public:
  // Longer lists are refused when read: no stance needs them.
  static constexpr uint32_t kMaxListEntries = 1024;
  // The attribute names in their order of registration.
  static const char* const kAttributeOrder[];
  static const uint32_t kAttributeCount;

  // True when a forward, backward, left or right override is not -1.
  bool HasGroundSpeedOverrides() const;
  // The death animation at random % count, or none without deaths.
  AnimRef GetRandomDeathAnim(uint32_t random) const;

  // "AttackAnim" and "DeathAnim": the first entries of their lists.
  AnimRef GetAttackAnim() const;
  void SetAttackAnim(AnimRef anim);
  AnimRef GetDeathAnim() const;
  void SetDeathAnim(AnimRef anim);

  AnimRef m_startAnim;
  AnimRef m_endAnim;
  AnimRef m_breatheAnim;
  AnimRefList m_forwardAnims{kMem_Container};
  AnimRefList m_backwardAnims{kMem_Container};
  AnimRefList m_strafeLeftAnims{kMem_Container};
  AnimRefList m_strafeRightAnims{kMem_Container};
  AnimRefList m_turnRightAnims{kMem_Container};
  AnimRefList m_turnLeftAnims{kMem_Container};
  AnimRefList m_movingTurnRightAnims{kMem_Container};
  AnimRefList m_movingTurnLeftAnims{kMem_Container};
  AnimRef m_loopingTurnAnim;
  Array<StanceFloatAnim> m_stopAnims{kMem_Container};
  Array<StanceIdleAnim> m_idleAnims{kMem_Container};
  AnimRef m_parryAnim;
  Array<StanceFloatAnim> m_rangedAttackAnims{kMem_Container};
  AnimRefList m_deathAnims{kMem_Container};
  AnimRefList m_facemeltAnims{kMem_Container};
  AnimRef m_getUpFromBackAnim;
  AnimRef m_getUpFromBellyAnim;
  AnimRef m_staggerAnims[kDIRECTION_Num];
  AnimRef m_flinchAnims[kDIRECTION_Num];
  AnimRef m_assistBuddyAnim;
  AnimRef m_flailForwardAnim;
  AnimRef m_flailForwardTransitionAnim;
  AnimRef m_flailBackwardAnim;
  AnimRef m_flailBackwardTransitionAnim;
  AnimRef m_braceAgainstAirAnim;
  AnimRef m_landAnim;
  AnimRef m_takeoffAnim;
  AnimRef m_birthAnim;
  AnimRef m_stunnedAnim;
  AnimRef m_electrocutedAnim;
  AnimRef m_fearAnim;
  AnimRef m_swarmedByVerminAnim;
  AnimRef m_impaledAnim;
  AnimRef m_drinkAnim;
  AnimRef m_exhaustedAnim;
  AnimRef m_noMorePotionsAnim;
  AnimRef m_chainsOfHellAnimStart;
  AnimRef m_chainsOfHellAnimLoop;
  AnimRef m_chainsOfHellAnimEnd;
  AnimRef m_directionalImpaledAnims[kDIRECTION_Num];
  AnimRef m_orderAnims[kORDER_Num];
  AnimRef m_friendlyBlockAnim;
  AnimRef m_overlayAnim;
  Name m_overlayJoint;
  AnimationPriority m_overlayAnimPriority = kAP_Overlay;
  AnimRef m_jumpAnim;
  Range<float> m_jumpWindow{0.f, 1.f};
  vec3 m_jumpFinalVelocity{0.f, 0.f, 0.f};
  vec3 m_jumpFinalAngularVelocity{0.f, 0.f, 0.f};
  RsRef<Effect> m_effect;
  RsRef<SimulationData> m_simOverride;
  bool m_enableHeadTracking = true;
  bool m_enableLegIK = true;
  float m_groundSpeedOverrides[kDIRECTION_Num] = {-1.f, -1.f, -1.f, -1.f, -1.f};
  float m_breatheOffset = 1.0f;
  float m_breatheScale = 0.15f;
};
DECLARE_CLASS_SPELLING(Stance, "class Stance");

// Start-up: the "Stance" and "SimulationData" resource types.
Rs_Descriptor* RegisterStanceResourceType();
Rs_Descriptor* StanceDescriptor();
RS_DESCRIPTOR_OF(Stance, StanceDescriptor());

// Reads a stance text into a new stance: null when the read fails (each problem
// named with `source` on the log; nothing half-read is handed out). For tools
// and tests; loads go through the resource type.
Stance* ReadStanceText(const char* text, uint32_t length, const char* source);
