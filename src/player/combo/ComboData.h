#pragma once
// The melee combo graph as data: poses ("ComboPose", "CbPos") list the moves that
// may follow them, a move names the animation record to play and the pose it ends
// in, and a record ("ComboAnim", "CbAnm") couples one skeletal animation with what
// the fight needs while it plays: windows for chaining, orienting, parrying and
// not being interrupted, the weapons involved and their damage windows, speed
// changes, root-motion shaping and the hit pause. Resources in the text form of
// reflected data; read once, then only read (apart from a record's damage-window
// cache, filled on first use on the simulation thread).
#include <cstdint>

#include "anim/AnimResource.h"
#include "audio/SoundCue.h"
#include "combat/CombatEnums.h"
#include "combat/WeaponTypes.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "player/Directions.h"
#include "reflect/Attribute.h"
#include "reflect/Message.h"
#include "reflect/ValueCodec.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"

class ComboAnim;
class ComboPose;
class Entity;
class Random;

Rs_Descriptor* ComboAnimDescriptor();
RS_DESCRIPTOR_OF(ComboAnim, ComboAnimDescriptor());

enum TargetModes : int32_t {
  kTARGETMODE_Untargeted = 0,
  kTARGETMODE_ZTargeted = 1,
  kTARGETMODE_All = 2,
};
DECLARE_TYPE_SPELLING(TargetModes, "enum TargetModes");

// The record to play and the pose to end in; either may be unset. A pair listed
// twice is drawn twice as often.
struct WeightedComboTransition {
  RsRef<ComboAnim> anim;
  RsRef<ComboPose> pose;
  bool operator==(const WeightedComboTransition& o) const {
    return anim == o.anim && pose == o.pose;
  }
};
DECLARE_TYPE_SPELLING(WeightedComboTransition,
                      "class Tuple<class RsRef<class ComboAnim>,class RsRef<class ComboPose> >");

// Upgrade names every one of which a carried weapon must grant, and the
// transitions they open.
struct ComboUpgrade {
  Array<Name> names{kMem_Container};
  Array<WeightedComboTransition> transitions{kMem_Container};
};
DECLARE_TYPE_SPELLING(ComboUpgrade,
                      "class Tuple<class Array<class Name>,class Array<class Tuple<class "
                      "RsRef<class ComboAnim>,class RsRef<class ComboPose> > > >");

// Text: "<" anim "," pose ">" and "<" [names] "," [transitions] ">".
template <>
struct ValueCodec<WeightedComboTransition> {
  static void Write(OutputDataStream& stream, const WeightedComboTransition& value);
  static void Read(InputDataStream& stream, WeightedComboTransition& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(WeightedComboTransition& value, const CompiledWord* words,
                           const uint8_t* bytes);
};
template <>
struct ValueCodec<ComboUpgrade> {
  static void Write(OutputDataStream& stream, const ComboUpgrade& value);
  static void Read(InputDataStream& stream, ComboUpgrade& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(ComboUpgrade& value, const CompiledWord* words, const uint8_t* bytes);
};

// One weapon taking part in a move.
struct HotWeapon {
  REFLECT_DECLARE_STRUCT(HotWeapon)

 public:
  // Stored unit length: a written vector is normalised (one shorter than
  // 0.00001 is kept as written).
  vec3 GetImpulseDir() const { return m_impulseDir; }
  void SetImpulseDir(vec3 direction);

  Range<float> m_damageWindow{0.f, 0.f};
  Range<float> m_effectWindow{-1.f, -1.f};
  RsRef<Effect> m_trailEffect;
  RsRef<Effect> m_chargedImpactEffect;
  Name m_effectJoint;
  SoundCue m_swingSound;
  float m_swingSoundStartFraction = 0.f;
  float m_damageMultiplier = 1.f;
  DamageTypes m_damageType = kDAMAGE_Normal;
  vec3 m_impulseDir{0.f, 0.f, 1.f};
  float m_impulseMag = 2.f;
  float m_impulseToMassRatio = -1.f;
  float m_flinchDistance = -1.f;
  float m_flinchTime = -1.f;
  Range<float> m_parryWindow{0.f, 0.f};
  float m_minParryRatio = 0.f;
  float m_cameraBumpStrength = 0.2f;
  InventorySlots m_slot = kSLOT_Melee;
};
DECLARE_CLASS_SPELLING(HotWeapon, "struct HotWeapon");

// A move from a pose: what it plays, where it ends and when it may be chosen.
struct ComboMove {
  REFLECT_DECLARE_STRUCT(ComboMove)

 public:
  Array<WeightedComboTransition> m_transitions{kMem_Container};
  Array<ComboUpgrade> m_transitionUpgrades{kMem_Container};
  RsRef<ComboAnim> m_comboAnimation;
  RsRef<ComboPose> m_endPose;
  Array<Directions> m_directions{kMem_Gameplay};
  float m_maxRange = 3.402823466e38f;
  float m_minRange = 0.f;
  TargetModes m_targetMode = kTARGETMODE_All;
  bool m_charged = false;
  float m_requiredSpeed = 0.f;
  bool m_specialAttack = false;
  bool m_relicAttack = false;
  bool m_forbidOffscreenAvatarAttack = false;
  bool m_finalMove = false;
  bool m_playMeleeComboSuccessVO = false;
};
DECLARE_CLASS_SPELLING(ComboMove, "struct ComboMove");

class ComboPose {
  REFLECT_DECLARE_STRUCT(ComboPose)

 public:
  Array<ComboMove> m_transitions{kMem_Gameplay};
  Array<ComboMove> m_evasionTransitions{kMem_Gameplay};
};

class ComboAnim {
  REFLECT_DECLARE_STRUCT(ComboAnim)

 public:
  // Fills the damage-window cache once: the hull of the hot weapons' damage
  // windows, in seconds when the animation resolves.
  void ComputeDamageWindow();
  bool HasDamageWindow() {
    if (!m_damageWindowComputed) ComputeDamageWindow();
    return m_hasDamageWindow;
  }

  Name m_attackVoiceOverride;
  RsRef<AnimResource> m_animation;
  Array<HotWeapon> m_hotWeapons{kMem_Gameplay};
  Range<float> m_comboWindow{0.f, 0.f};
  float m_chargeTransitionPoint = 1.f;
  Range<float> m_orientWindow{0.f, 1.f};
  Range<float> m_noInterruptWindow{0.f, 0.f};
  float m_attackArmor = -1.f;
  Array<vec2> m_playbackSpeeds{kMem_Gameplay};
  Array<Range<float>> m_noDodgeWindows{kMem_Gameplay};
  float m_transitionPoint = 0.f;
  float m_breakoutPoint = 1.f;
  bool m_stopOnContact = true;
  bool m_deadReckon = false;
  bool m_allowTurnToTarget = false;
  float m_stopOnContactTolerance = -1.f;
  float m_maxAngularVelocity = -1.f;
  vec3 m_translation{0.f, 0.f, 0.f};
  float m_maxOvershoot = -1.f;
  float m_blendInTime = -1.f;
  float m_blendOutTime = -1.f;
  float m_equipFraction = 0.f;
  float m_unequipFraction = 1.f;
  // The cache (not reflected).
  float m_damageWindowStart = -1.f;
  float m_damageWindowEnd = -1.f;
  bool m_damageWindowComputed = false;
  bool m_hasDamageWindow = false;
  bool m_disableHeadTracking = false;
  int32_t m_pauseTicksOnHit = 0;
};
DECLARE_CLASS_SPELLING(ComboAnim, "class ComboAnim");

// Announces a starting melee move to the hostile entities around the attacker.
class DoingMeleeAttackMessage : public Message {
  RTTI_DECLARE_CLASS(DoingMeleeAttackMessage)

 public:
  EntityRef m_attacker;
  RsRef<ComboAnim> m_anim;
  EntityRef m_target;
};

// Limits a read record or pose must keep.
inline constexpr uint32_t kMaxComboEntries = 256;
inline constexpr int32_t kMaxPauseTicksOnHit = 300;

// The pair a chosen move plays: one of its transitions drawn from the generator,
// an unset part filled from the move's own record and end pose. False when no
// record results (the move does not start).
bool DrawComboTransition(const ComboMove& move, Random& random, RsRef<ComboAnim>* anim,
                         RsRef<ComboPose>* pose);

// A world direction against the entity's facing: Forward when the direction is
// (nearly) zero or its dot with the facing reaches the threshold, Backward at
// minus the threshold, else Right or Left by the side it points to.
Directions GetRelativeDirection(const Entity* entity, vec3 direction, float threshold);

// Start-up: the two resource types, the enumeration and the message class.
void RegisterComboTypes();

// For tools, tests and the resource types: a record or pose read from text, null
// when it is malformed or breaks a limit (logged on "Game" naming the source, the
// attribute and the value).
ComboAnim* ReadComboAnimText(const char* text, uint32_t length, const char* source);
ComboPose* ReadComboPoseText(const char* text, uint32_t length, const char* source);
