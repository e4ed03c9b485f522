/*
 * Turns combo text into ComboAnim and ComboPose records, and holds the rules that draw a
 * transition and classify a direction. RegisterComboTypes hands the resource system an attribute
 * list, a writer and a reader for both record types. A loaded file passes through LoadComboFile
 * and ReadSlot to ReadRecord, which fills a fresh object attribute by attribute and then runs that
 * type's Broken check. Only a record that passes reaches the slot, so a bad reload leaves the old
 * one in place. The tuple codecs at the top serve the nested values, in text and in compiled form.
 */
#include "player/combo/ComboData.h"
#include "player/combo/ComboAnimAction.h"

#include <cmath>

#include "core/Log.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

// ---- Tuples ----

void ValueCodec<WeightedComboTransition>::Write(OutputDataStream& stream,
                                                const WeightedComboTransition& value) {
  // The order, animation and then pose, is the format itself. Read, Compile and Apply take the
  // fields in the same order, so a change to one must be made in all four.
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<RsRef<ComboAnim>>::Write(stream, value.anim);
  ValueCodec<RsRef<ComboPose>>::Write(stream, value.pose);
  stream.WriteToken(kToken_CloseAngle);
}

void ValueCodec<WeightedComboTransition>::Read(InputDataStream& stream,
                                               WeightedComboTransition& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    // Skipping the whole value puts the stream at whatever follows it. The caller's value is left
    // unchanged.
    stream.SkipValue();
    return;
  }
  ValueCodec<RsRef<ComboAnim>>::Read(stream, value.anim);
  ValueCodec<RsRef<ComboPose>>::Read(stream, value.pose);
  stream.ExpectToken(kToken_CloseAngle);
}

bool ValueCodec<WeightedComboTransition>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                                  InputDataStream& stream) {
  // On false, the first field's output may already be in words and bytes, so a caller cannot treat
  // them as untouched.
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<RsRef<ComboAnim>>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<RsRef<ComboPose>>::Compile(words, bytes, stream)) return false;
  // The closing bracket alone is not enough: an error a nested codec recorded in the stream also
  // fails the tuple.
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

CompiledUse ValueCodec<WeightedComboTransition>::Apply(WeightedComboTransition& value,
                                                       const CompiledWord* words,
                                                       const uint8_t* bytes) {
  CompiledUse use = ValueCodec<RsRef<ComboAnim>>::Apply(value.anim, words, bytes);
  // The first field's use tells where the second begins. If the animation took 1 word and 4 bytes,
  // the pose is read from words + 1 and bytes + 4. The returned sum lets an enclosing codec step
  // over the tuple in the same way.
  use += ValueCodec<RsRef<ComboPose>>::Apply(value.pose, words + use.words, bytes + use.bytes);
  return use;
}

void ValueCodec<ComboUpgrade>::Write(OutputDataStream& stream, const ComboUpgrade& value) {
  stream.WriteToken(kToken_OpenAngle);
  // Names come before transitions in all four functions of this codec, as the compiled form
  // carries nothing here to tell the two arrays apart.
  ValueCodec<Array<Name>>::Write(stream, value.names);
  ValueCodec<Array<WeightedComboTransition>>::Write(stream, value.transitions);
  stream.WriteToken(kToken_CloseAngle);
}

void ValueCodec<ComboUpgrade>::Read(InputDataStream& stream, ComboUpgrade& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    // As with the transition tuple, a value that does not open with the bracket is passed over and
    // the upgrade keeps what it had.
    stream.SkipValue();
    return;
  }
  ValueCodec<Array<Name>>::Read(stream, value.names);
  ValueCodec<Array<WeightedComboTransition>>::Read(stream, value.transitions);
  stream.ExpectToken(kToken_CloseAngle);
}

bool ValueCodec<ComboUpgrade>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                       InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<Array<Name>>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<Array<WeightedComboTransition>>::Compile(words, bytes, stream)) return false;
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

CompiledUse ValueCodec<ComboUpgrade>::Apply(ComboUpgrade& value, const CompiledWord* words,
                                            const uint8_t* bytes) {
  CompiledUse use = ValueCodec<Array<Name>>::Apply(value.names, words, bytes);
  // Both arrays vary in length, so the place of the transitions is known only from what applying
  // the names consumed.
  use += ValueCodec<Array<WeightedComboTransition>>::Apply(value.transitions, words + use.words,
                                                           bytes + use.bytes);
  return use;
}

// ---- Records ----

namespace {
// Returns its argument so that a registration can be wrapped in place.
Attribute* Helped(Attribute* attribute, const char* help) {
  attribute->SetDescription(help);
  return attribute;
}
}  // namespace

void HotWeapon::SetImpulseDir(vec3 d) {
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A vector too short to normalise is stored as it is, so zero stays zero and there is no
  // division by zero. {0, 3, 4} becomes {0, 0.6, 0.8}.
  if (length >= 0.00001f) d = {d.x / length, d.y / length, d.z / length};
  m_impulseDir = d;
}

// The quoted attribute names in these lists are the keys that ReadRecord looks up in the text.
// After a rename, text with the old key still loads, but that entry is logged as unknown and
// skipped.
REFLECT_DEFINE_STRUCT(HotWeapon, "struct HotWeapon")

void HotWeapon::DeclareAttributes(AttributeList& list) {
  using H = HotWeapon;
  // clang-format off
  Helped(REFLECT_MEMBER(list, H, m_damageWindow, "DamageWindow"), "The percentage range during which the move will deal damage.");
  Helped(REFLECT_MEMBER(list, H, m_effectWindow, "EffectWindow"), "Effect goes active during the effect window");
  REFLECT_MEMBER(list, H, m_trailEffect, "TrailEffect");
  REFLECT_MEMBER(list, H, m_chargedImpactEffect, "ChargedImpactEffect");
  REFLECT_MEMBER(list, H, m_effectJoint, "EffectJoint");
  Helped(REFLECT_MEMBER(list, H, m_swingSound, "SwingSound"), "A sound to play during this combo anim.");
  Helped(REFLECT_MEMBER(list, H, m_swingSoundStartFraction, "SwingSoundStartFraction"), "When to start playing the swing sound.");
  Helped(REFLECT_MEMBER(list, H, m_damageMultiplier, "DamageMultiplier"), "Scales the base damage of the weapon during this move.");
  Helped(REFLECT_MEMBER(list, H, m_damageType, "DamageType"), "The category of this attack. Determines how other characters will respond to it when hit.");
  // Goes through the accessor and not the member, so a direction read from text is normalised by
  // SetImpulseDir on its way in.
  Helped(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, H>("ImpulseDir", &H::GetImpulseDir, &H::SetImpulseDir)),
         "The direction (relative to the character) to throw the damaged character. Does not need to be normalized.");
  Helped(REFLECT_MEMBER(list, H, m_impulseMag, "ImpulseMag"), "The amount of force with which to throw the affected character.");
  Helped(REFLECT_MEMBER(list, H, m_impulseToMassRatio, "ImpulseToMassRatio"), "If defined, uses an impulse this fraction of the targets mass, but never exceeds ImpulseMag");
  Helped(REFLECT_MEMBER(list, H, m_flinchDistance, "FlinchDistance"), "The distance to translate the character backwards during a flinch or stagger.");
  Helped(REFLECT_MEMBER(list, H, m_flinchTime, "FlinchTime"), "The amount of time the character stays flinched or staggered when hit.");
  // A window of no length means no parry: ComboAnimAction::OnDamaged tests the length before the
  // time.
  Helped(REFLECT_MEMBER(list, H, m_parryWindow, "ParryWindow"), "Percentage range during which the player is parrying. Doesn't imply invulnerability");
  Helped(REFLECT_MEMBER(list, H, m_minParryRatio, "MinParryRatio"), "The minimum facing ratio at wich the user parries during ParryWindow.");
  Helped(REFLECT_MEMBER(list, H, m_cameraBumpStrength, "CameraBumpStrength"), "Strength of the camera bump caused on impact (if the holder has an associated camera).");
  Helped(REFLECT_MEMBER(list, H, m_slot, "Slot"), "The slot of the weapon to activate during this combo anim.");
  // clang-format on
}

REFLECT_DEFINE_STRUCT(ComboMove, "struct ComboMove")

void ComboMove::DeclareAttributes(AttributeList& list) {
  using M = ComboMove;
  // clang-format off
  REFLECT_MEMBER(list, M, m_transitions, "Transitions");
  Helped(REFLECT_MEMBER(list, M, m_transitionUpgrades, "TransitionUpgrades"), "Array of tuples, each containing an array of upgrade names and an array of WeightedComboTransition");
  REFLECT_MEMBER(list, M, m_comboAnimation, "ComboAnimation");
  REFLECT_MEMBER(list, M, m_endPose, "EndPose");
  REFLECT_MEMBER(list, M, m_directions, "Directions");
  REFLECT_MEMBER(list, M, m_maxRange, "MaxRange");
  Helped(REFLECT_MEMBER(list, M, m_minRange, "MinRange"), "Don't use this attack if you're closer than this distance.");
  Helped(REFLECT_MEMBER(list, M, m_targetMode, "TargetMode"), "The targeting modes during this move may be performed.");
  REFLECT_MEMBER(list, M, m_charged, "Charged");
  Helped(REFLECT_MEMBER(list, M, m_requiredSpeed, "RequiredSpeed"), "You must be going this fast to ride the ride.");
  Helped(REFLECT_MEMBER(list, M, m_specialAttack, "SpecialAttack"), "If true maps to the special attack button instead of the regular attack button.");
  Helped(REFLECT_MEMBER(list, M, m_relicAttack, "RelicAttack"), "Requires that the player be in air during this move.");
  Helped(REFLECT_MEMBER(list, M, m_forbidOffscreenAvatarAttack, "ForbidOffscreenAvatarAttack"), "If true, never use this attack against an avatar if you're not in his frustum.");
  Helped(REFLECT_MEMBER(list, M, m_finalMove, "FinalMove"), "If true this move is a final move that may trigger specific final move gameplay");
  Helped(REFLECT_MEMBER(list, M, m_playMeleeComboSuccessVO, "PlayMeleeComboSuccessVO"), "If true when we do this move we play VO saying this was a melee combo success");
  // clang-format on
}

REFLECT_DEFINE_STRUCT(ComboPose, "class ComboPose")

void ComboPose::DeclareAttributes(AttributeList& list) {
  // clang-format off
  Helped(REFLECT_MEMBER(list, ComboPose, m_transitions, "Transitions"), "The list of transitions from this pose to other poses through attacks");
  Helped(REFLECT_MEMBER(list, ComboPose, m_evasionTransitions, "EvasionTransitions"), "The list of transitions from this pose to other poses through evasions");
  // clang-format on
}

REFLECT_DEFINE_STRUCT(ComboAnim, "class ComboAnim")

void ComboAnim::DeclareAttributes(AttributeList& list) {
  using A = ComboAnim;
  // clang-format off
  REFLECT_MEMBER(list, A, m_attackVoiceOverride, "AttackVoiceOverride");
  Helped(REFLECT_MEMBER(list, A, m_animation, "Animation"), "Specifies which animation to play at this point in the combo tree");
  Helped(REFLECT_MEMBER(list, A, m_hotWeapons, "HotWeapons"), "Array of HotWeapon structures describing all weapons involved in the attack");
  Helped(REFLECT_MEMBER(list, A, m_comboWindow, "ComboWindow"), "The percentage range during which the player can start the next move in the combo.");
  Helped(REFLECT_MEMBER(list, A, m_chargeTransitionPoint, "ChargeTransitionPoint"), "The percentage before which the player can start a charge move if it exists.");
  Helped(REFLECT_MEMBER(list, A, m_orientWindow, "OrientWindow"), "The percentage range during which the player will auto orient.");
  Helped(REFLECT_MEMBER(list, A, m_noInterruptWindow, "NoInterruptWindow"), "The percentage range during which the character shouldn't be interrupted by regular attacks.");
  Helped(REFLECT_MEMBER(list, A, m_attackArmor, "AttackArmor"), "(Diraded Only) The amount of damage that needs to be dealt to the Diraded to flinch out of this move");
  // Entries belong in ascending order of start, because ComboAnimAction::OnTick stops at the first
  // start later than the current time. BrokenAnim refuses a speed of 0 or less.
  Helped(REFLECT_MEMBER(list, A, m_playbackSpeeds, "PlaybackSpeeds"), "An array of modifiers to the playback speed. The first parameter is the start time, the second is the playback speed.");
  Helped(REFLECT_MEMBER(list, A, m_noDodgeWindows, "NoDodgeWindows"), "Array of ranges during which the attack may not be aborted in favor of a dodge.");
  Helped(REFLECT_MEMBER(list, A, m_transitionPoint, "TransitionPoint"), "The percentage at which we can make an optimal transiton.");
  Helped(REFLECT_MEMBER(list, A, m_breakoutPoint, "BreakoutPoint"), "The percentage at which we can allow input again.");
  Helped(REFLECT_MEMBER(list, A, m_stopOnContact, "StopOnContact"), "If true, stop the root motion when we collide with something.");
  Helped(REFLECT_MEMBER(list, A, m_deadReckon, "DeadReckon"), "If true the attack does some dumb dead reckoning to try to hit the target (only applies if the attack targets an entity)");
  Helped(REFLECT_MEMBER(list, A, m_allowTurnToTarget, "AllowTurnToTarget"), "Attack is allowed to TurnToTarget if there is one (default False) - doesn't mean char will turn to target, but allows other logic to be run");
  Helped(REFLECT_MEMBER(list, A, m_stopOnContactTolerance, "StopOnContactTolerance"), "Stop if the dotproduct of the collision is greater than this.");
  // A negative value leaves the owner's turn rate as it is, while 0 is taken as a real limit.
  Helped(REFLECT_MEMBER(list, A, m_maxAngularVelocity, "MaxAngularVelocity"), "The maximum rate at which the player can turn within the orient window.");
  // Works per axis through a scale on the clip's own travel. An axis at 0 keeps the clip's
  // movement.
  Helped(REFLECT_MEMBER(list, A, m_translation, "Translation"), "Forces the ComboAnim to move this distance during playback.");
  Helped(REFLECT_MEMBER(list, A, m_maxOvershoot, "MaxOvershoot"), "Maximum distance we pass our target with. Ignored if < 0.");
  // A negative time here or in BlendOutTime keeps the blend of the underlying animation action.
  Helped(REFLECT_MEMBER(list, A, m_blendInTime, "BlendInTime"), "Blend in time if the anim is interrupted.");
  Helped(REFLECT_MEMBER(list, A, m_blendOutTime, "BlendOutTime"), "Blend out time if the anim is interrupted.");
  Helped(REFLECT_MEMBER(list, A, m_equipFraction, "EquipFraction"), "Fraction at which to equip the weapon. Really only makes sense for alt/relic attacks.");
  Helped(REFLECT_MEMBER(list, A, m_unequipFraction, "UnequipFraction"), "Fraction at which to equip the weapon. Really only makes sense for alt/relic attacks.");
  Helped(REFLECT_MEMBER(list, A, m_disableHeadTracking, "DisableHeadTracking"), " Turn off head tracking for target (typically for head attacks.)");
  Helped(REFLECT_MEMBER(list, A, m_pauseTicksOnHit, "PauseTicksOnHit"), "HitPause ticks.");
  // clang-format on
}

void ComboAnim::ComputeDamageWindow() {
  // While the flag is set, later changes to the hot weapons or the animation are not picked up.
  if (m_damageWindowComputed) return;
  if (m_hotWeapons.Count()) {
    m_damageWindowStart = m_hotWeapons[0].m_damageWindow.min;
    m_damageWindowEnd = m_hotWeapons[0].m_damageWindow.max;
    for (const HotWeapon& w : m_hotWeapons) {
      if (w.m_damageWindow.min < m_damageWindowStart) m_damageWindowStart = w.m_damageWindow.min;
      if (w.m_damageWindow.max > m_damageWindowEnd) m_damageWindowEnd = w.m_damageWindow.max;
    }
  }
  // Without an animation there is no duration to scale by, so the values stay fractions.
  if (const AnimResource* anim = m_animation.IsNull() ? nullptr : m_animation.Get()) {
    m_damageWindowStart *= anim->m_duration;
    m_damageWindowEnd *= anim->m_duration;
  }
  // The span must have length: {0.3, 0.3} does not count as a damage window.
  m_hasDamageWindow = m_damageWindowEnd - m_damageWindowStart > 0.f;
  m_damageWindowComputed = true;
}

RTTI_DEFINE_CLASS(DoingMeleeAttackMessage, Message, kMem_Object)
RTTI_NO_ATTRIBUTES(DoingMeleeAttackMessage)

// ---- Rules of play ----

bool DrawComboTransition(const ComboMove& move, Random& random, RsRef<ComboAnim>* anim,
                         RsRef<ComboPose>* pose) {
  RsRef<ComboAnim> a;
  RsRef<ComboPose> p;
  // An empty list is skipped, which avoids a modulo by zero and takes no number from the
  // generator. Entries have equal chances, so listing one twice doubles its share: with A, A, B, A
  // is drawn about two times in three.
  if (const uint32_t n = move.m_transitions.Count()) {
    const WeightedComboTransition& drawn = move.m_transitions[random.NextUInt32() % n];
    a = drawn.anim;
    p = drawn.pose;
  }
  // The two parts fall back separately, so a drawn entry with only an animation still takes the
  // move's own end pose.
  if (a.IsNull()) a = move.m_comboAnimation;
  if (p.IsNull()) p = move.m_endPose;
  // Only a missing animation makes the draw fail, and the outputs are then untouched. A null pose
  // is passed on with a true result, so the caller has to allow for it.
  if (a.IsNull()) return false;
  *anim = a;
  *pose = p;
  return true;
}

Directions GetRelativeDirection(const Entity* entity, vec3 d, float threshold) {
  // A direction of practically no length has no side, so it counts as forward.
  if (std::fabs(d.x) < 0.00001f && std::fabs(d.y) < 0.00001f && std::fabs(d.z) < 0.00001f)
    return kDIRECTION_Forward;
  auto* t = entity ? entity->GetComponent<CoTransform>() : nullptr;
  // Without a transform the direction is judged against the world axes.
  const quat rotation = t ? t->GetWorldRotation() : quat::kIdentity;
  vec3 f, r;
  quat::Rotate(f, {0.f, 0.f, 1.f}, rotation);
  // With +Z as forward, the character's right is local -X here. Flipping this sign would swap the
  // Left and Right results.
  quat::Rotate(r, {-1.f, 0.f, 0.f}, rotation);
  // d is not normalised, so the threshold is a cosine only when d has unit length. With a
  // threshold of 0.7, a unit direction 30 degrees off forward gives 0.87 and is Forward, while 60
  // degrees gives 0.5 and goes on to the side test.
  const float p = f.x * d.x + f.y * d.y + f.z * d.z;
  if (p >= threshold) return kDIRECTION_Forward;
  if (p <= -threshold) return kDIRECTION_Backward;
  // Exactly 0 on the side axis, as for a direction straight up, comes out as Left.
  return r.x * d.x + r.y * d.y + r.z * d.z > 0.f ? kDIRECTION_Right : kDIRECTION_Left;
}

// ---- Reading ----

namespace {

// Carries the file path to ReadSlot, whose fixed signature has no room for it. It is per thread,
// so loads on different threads do not mix up their names. The pointer is borrowed and is set only
// while LoadComboFile runs.
thread_local const char* t_comboSource = nullptr;

// Returns true in every case, so a check can log and report the record as broken in one return
// statement.
bool Refuse(const char* source, const char* attribute, const char* value) {
  LOG_WARN(kLogCh_Game, "%s: attribute '%s' refused: %s", source, attribute, value);
  return true;
}

bool BadWindow(const char* source, const char* attribute, const Range<float>& w) {
  // Must come before the order test: a comparison with NaN is false, so a NaN window would pass
  // it.
  if (!std::isfinite(w.min) || !std::isfinite(w.max))
    return Refuse(source, attribute,
                  String::Formatted("(%g, %g) is not finite", double(w.min), double(w.max)).CStr());
  // Equal ends are accepted, and this is how an empty window is written. Values outside 0 to 1 are
  // not refused here.
  if (w.min > w.max)
    return Refuse(source, attribute,
                  String::Formatted("(%g, %g) has its minimum above its maximum", double(w.min),
                                    double(w.max))
                      .CStr());
  return false;
}

bool TooMany(const char* source, const char* attribute, uint32_t count) {
  // The limit itself is allowed; one entry more is refused.
  if (count <= kMaxComboEntries) return false;
  return Refuse(source, attribute,
                String::Formatted("%u entries (at most %u)", count, kMaxComboEntries).CStr());
}

// The first rule a record breaks, logged; false when it keeps them all.
bool BrokenAnim(const ComboAnim& a, const char* source) {
  // The || chain stops at the first broken rule, so a record logs one reason even when it breaks
  // several.
  if (BadWindow(source, "ComboWindow", a.m_comboWindow) ||
      BadWindow(source, "OrientWindow", a.m_orientWindow) ||
      BadWindow(source, "NoInterruptWindow", a.m_noInterruptWindow))
    return true;
  // The counts are tested before the loops below walk the same lists.
  if (TooMany(source, "HotWeapons", a.m_hotWeapons.Count()) ||
      TooMany(source, "PlaybackSpeeds", a.m_playbackSpeeds.Count()) ||
      TooMany(source, "NoDodgeWindows", a.m_noDodgeWindows.Count()))
    return true;
  for (const Range<float>& w : a.m_noDodgeWindows)
    if (BadWindow(source, "NoDodgeWindows", w)) return true;
  for (const HotWeapon& w : a.m_hotWeapons)
    if (BadWindow(source, "DamageWindow", w.m_damageWindow) ||
        BadWindow(source, "EffectWindow", w.m_effectWindow) ||
        BadWindow(source, "ParryWindow", w.m_parryWindow))
      return true;
  // The speed must be above 0 because ComputePursuitSpeed divides by it and a rate of 0 would hold
  // the move still. The negated comparison keeps NaN out as well.
  for (const vec2& s : a.m_playbackSpeeds)
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !(s.y > 0.f))
      return Refuse(source, "PlaybackSpeeds",
                    String::Formatted("(%g, %g): a start must be finite and a speed above 0",
                                      double(s.x), double(s.y))
                        .CStr());
  // 0 is valid and means no pause. The upper limit bounds how long a single hit can freeze the
  // move.
  if (a.m_pauseTicksOnHit < 0 || a.m_pauseTicksOnHit > kMaxPauseTicksOnHit)
    return Refuse(
        source, "PauseTicksOnHit",
        String::Formatted("%d is not 0 to %d", int(a.m_pauseTicksOnHit), int(kMaxPauseTicksOnHit))
            .CStr());
  return false;
}

// The list argument names the pose's list in the log when that list itself is too long. Problems
// inside a move are logged under the move's own attribute names.
bool BrokenMoves(const Array<ComboMove>& moves, const char* list, const char* source) {
  if (TooMany(source, list, moves.Count())) return true;
  for (const ComboMove& m : moves) {
    if (TooMany(source, "Transitions", m.m_transitions.Count()) ||
        TooMany(source, "TransitionUpgrades", m.m_transitionUpgrades.Count()) ||
        TooMany(source, "Directions", m.m_directions.Count()))
      return true;
    for (const ComboUpgrade& u : m.m_transitionUpgrades)
      if (TooMany(source, "TransitionUpgrades", u.transitions.Count()) ||
          TooMany(source, "TransitionUpgrades", u.names.Count()))
        return true;
    // Compared as an int because text can put a number into the enum that matches no enumerator.
    // kDIRECTION_Num itself is already out of range.
    for (Directions d : m.m_directions)
      if (int(d) < 0 || int(d) >= kDIRECTION_Num)
        return Refuse(source, "Directions",
                      String::Formatted("%d is not a direction", int(d)).CStr());
  }
  return false;
}

bool BrokenPose(const ComboPose& p, const char* source) {
  return BrokenMoves(p.m_transitions, "Transitions", source) ||
         BrokenMoves(p.m_evasionTransitions, "EvasionTransitions", source);
}

// The class name and the braced attributes into a fresh object; null (logged,
// naming the attribute and the text it could not take) on any problem, nothing
// half-read kept. Unknown attributes are named and skipped.
template <class T, bool (*Broken)(const T&, const char*)>
T* ReadRecord(InputDataStream& stream, const char* source) {
  // Empty text and an explicit null both count as a failed read, so neither yields a default
  // record.
  if (stream.AtEnd() || stream.ReadNull()) {
    LOG_WARN(kLogCh_Game, "%s: the text is empty", source);
    return nullptr;
  }
  String className;
  // The class name is used only in the log message below; the template argument decides what is
  // built.
  stream.ReadTokenString(className);
  ObjectNesting nesting;
  Name typeName;
  if (!nesting.Check(stream) || !stream.BeginObject(typeName)) {
    LOG_WARN(kLogCh_Game, "%s (line %d): '%s' has no body", source, stream.GetLine(),
             className.CStr());
    return nullptr;
  }
  // Owned by this function until the final return. Each path after this point either deletes it or
  // hands it to the caller.
  auto* object = new (kMem_GameRsrc) T();
  const AttributeList& list = T::GetAttributes();
  String key;
  bool failed = false;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // Kept for the stall test at the bottom of the loop. Without that test, an entry that consumed
    // nothing would be read again forever.
    const uint32_t before = stream.GetPosition();
    const int line = stream.GetLine();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list)) {
      // Remembered so that the log can quote the text the attribute could not take.
      const uint32_t valueAt = stream.GetPosition();
      attribute->Read(codec_detail::AsObject(*object), stream);
      if (stream.HasError()) {
        const uint32_t end = stream.GetPosition();
        // Quotes at most 40 characters: a value that ends 12 characters on is shown whole, one
        // that ends 300 on is cut.
        const uint32_t shown = end - valueAt < 40 ? end - valueAt : 40;
        String value;
        value.Assign(stream.GetData() + valueAt, int(shown));
        LOG_WARN(kLogCh_Game, "%s (line %d): attribute '%s' could not be read from '%s'", source,
                 line, key.CStr(), value.CStr());
        failed = true;
        // One unreadable value gives up the whole record, because the stream's position after it
        // cannot be relied on for the next key.
        break;
      }
    } else {
      LOG_WARN(kLogCh_Game, "%s (line %d): unknown attribute '%s' skipped", source, line,
               key.CStr());
      // Moves past the value so that the next read starts at a key. The record can still load
      // without this entry.
      stream.SkipValue();
    }
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  // After a failed attribute the problem is already logged, so the end is not examined and no
  // second message appears.
  if (!failed) {
    stream.EndObject();
    if (stream.HasError()) {
      LOG_WARN(kLogCh_Game, "%s (line %d): the text ends early or is malformed", source,
               stream.GetLine());
      failed = true;
    }
  }
  // Broken runs only on a record that was read completely, so its checks do not judge half-filled
  // data.
  if (failed || Broken(*object, source)) {
    delete object;
    return nullptr;
  }
  return object;
}

template <class T, bool (*Broken)(const T&, const char*)>
void ReadSlot(void** slot, InputDataStream& stream) {
  // The type's name stands in for the path when the read did not come through LoadComboFile.
  T* fresh = ReadRecord<T, Broken>(stream, t_comboSource ? t_comboSource : SpellingOf<T>());
  // On failure the slot is not touched, so a reload with bad text keeps the record that was there.
  if (!fresh) return;
  // On a reload the contents move into the existing object, so its address does not change and raw
  // pointers to it, such as ComboAnimAction's m_record, still point at the record. Only the
  // emptied temporary is deleted.
  if (T* held = static_cast<T*>(*slot)) {
    *held = static_cast<T&&>(*fresh);
    delete fresh;
    return;
  }
  *slot = fresh;
}

template <class T>
void WriteSlot(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<T>::Write(object, stream);
}

void* LoadComboFile(const char* path, const Rs_Descriptor* descriptor) {
  // The previous path is put back afterwards, so if one load starts inside another on this thread,
  // the outer file's later messages still carry its own name.
  const char* outer = t_comboSource;
  t_comboSource = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_comboSource = outer;
  return object;
}

// Defined ahead of the descriptors that take their addresses. Objects in one source file are
// constructed in order, so both managers exist when the descriptors are built.
RsObjectManager<ComboAnim> g_comboAnimManager(kMem_GameRsrc);
RsObjectManager<ComboPose> g_comboPoseManager(kMem_GameRsrc);
Rs_Descriptor g_comboAnimDescriptor("ComboAnim", "CbAnm", "An animation plus combat related data",
                                    uint32_t(sizeof(ComboAnim)), kRsCat_Game, kRsFlag_KeepExtension,
                                    1, 0, &g_comboAnimManager);
Rs_Descriptor g_comboPoseDescriptor("ComboPose", "CbPos", "A node in a combo graph",
                                    uint32_t(sizeof(ComboPose)), kRsCat_Game, kRsFlag_KeepExtension,
                                    1, 0, &g_comboPoseManager);

void RegisterComboType(Rs_Descriptor* descriptor, const AttributeList& (*attributes)(),
                       void (*write)(const void*, TextOutputDataStream&),
                       void (*read)(void**, InputDataStream&)) {
  // A descriptor that already has an index is left alone, so registering twice does not repeat the
  // work.
  if (descriptor->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor* d = Rs_Descriptor::Register(descriptor, attributes, write, read);
  if (!d) return;
  // Swaps the plain text loader for LoadComboFile, which calls that same loader but records the
  // path first. Entries with another loader are left as they are. The list is handed out as const,
  // hence the cast.
  for (const RsExtensionEntry* e = d->GetExtensionLoaders(); e; e = e->next)
    if (e->loader == &Rs_LoadTextResourceFile)
      const_cast<RsExtensionEntry*>(e)->loader = &LoadComboFile;
}

template <class T, bool (*Broken)(const T&, const char*)>
T* ReadComboText(const char* text, uint32_t length, const char* source) {
  static const char kEmpty[1] = {0};
  // With a length of 0 the text pointer is not used and may be null. The stream gets a valid empty
  // buffer, and ReadRecord reports the text as empty.
  TextInputDataStream stream(length ? text : kEmpty, length);
  return ReadRecord<T, Broken>(stream, source);
}

}  // namespace

Rs_Descriptor* ComboAnimDescriptor() { return &g_comboAnimDescriptor; }

void RegisterComboTypes() {
  // These strings are the spellings under which the target modes are known to the registry, so
  // they must stay in step with the text that uses them.
  EnumRegistry::Register("kTARGETMODE_Untargeted", kTARGETMODE_Untargeted);
  EnumRegistry::Register("kTARGETMODE_ZTargeted", kTARGETMODE_ZTargeted);
  EnumRegistry::Register("kTARGETMODE_All", kTARGETMODE_All);
  RegisterComboType(&g_comboAnimDescriptor, &ComboAnim::GetAttributes, &WriteSlot<ComboAnim>,
                    &ReadSlot<ComboAnim, &BrokenAnim>);
  RegisterComboType(&g_comboPoseDescriptor, &ComboPose::GetAttributes, &WriteSlot<ComboPose>,
                    &ReadSlot<ComboPose, &BrokenPose>);
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(DoingMeleeAttackMessage)};
  RegisterClasses("combo messages", kClasses);
  RegisterComboActionClasses();
  // The returned lists are not used. The calls ensure that all four attribute lists have been
  // asked for once during registration, not first in the middle of a load.
  HotWeapon::GetAttributes();
  ComboMove::GetAttributes();
  ComboPose::GetAttributes();
  ComboAnim::GetAttributes();
}

// Applies the same checks as a file load but bypasses the resource slots: the caller owns the
// returned record and must delete it. Null means the text was refused, and source serves only to
// label the log messages.
ComboAnim* ReadComboAnimText(const char* text, uint32_t length, const char* source) {
  return ReadComboText<ComboAnim, &BrokenAnim>(text, length, source);
}

// Ownership and failure work as in ReadComboAnimText, with BrokenPose checking both transition
// lists.
ComboPose* ReadComboPoseText(const char* text, uint32_t length, const char* source) {
  return ReadComboText<ComboPose, &BrokenPose>(text, length, source);
}
