/*
 * Turns stance text into checked Stance objects and gives the resource system the functions to
 * load and write them. File loads enter through LoadStanceFile and direct text through
 * ReadStanceText; both leave a source name in t_source for ReadStance. ReadStance fills a new
 * stance by attribute name from the list DeclareAttributes builds, refuses it if a list is too
 * long or a number is not finite, clamps what the locomotion cannot use, and only then touches the
 * slot. RegisterStanceResourceType must run before file loads, since it installs LoadStanceFile in
 * place of the general text loader.
 */
#include "player/Stance.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"

// ---- Tuples ----

void ValueCodec<StanceFloatAnim>::Write(OutputDataStream& stream, const StanceFloatAnim& value) {
  // The number goes first and the animation second; Read, Compile and Apply depend on the same
  // order.
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<float>::Write(stream, value.value);
  ValueCodec<AnimRef>::Write(stream, value.anim);
  stream.WriteToken(kToken_CloseAngle);
}

// A value that does not open with "<" is skipped whole and leaves the tuple as it was, so the
// stream does not stop in the middle of it.
void ValueCodec<StanceFloatAnim>::Read(InputDataStream& stream, StanceFloatAnim& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    stream.SkipValue();
    return;
  }
  ValueCodec<float>::Read(stream, value.value);
  ValueCodec<AnimRef>::Read(stream, value.anim);
  stream.ExpectToken(kToken_CloseAngle);
}

// Turns the text into words and bytes without needing a tuple to fill. The fields are appended in
// text order, which is the order Apply takes them back in. On failure, whatever was already
// appended stays in the two arrays.
bool ValueCodec<StanceFloatAnim>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                          InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<float>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<AnimRef>::Compile(words, bytes, stream)) return false;
  // The closing token alone is not enough: an error the stream recorded during an earlier field
  // also fails the compile.
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

CompiledUse ValueCodec<StanceFloatAnim>::Apply(StanceFloatAnim& value, const CompiledWord* words,
                                               const uint8_t* bytes) {
  // Each codec reports how much it consumed, and the next one starts there. If the float used one
  // word and no bytes, the animation would be read from words + 1 and bytes + 0. The returned sum
  // lets an enclosing codec step past the whole tuple.
  CompiledUse use = ValueCodec<float>::Apply(value.value, words, bytes);
  use += ValueCodec<AnimRef>::Apply(value.anim, words + use.words, bytes + use.bytes);
  return use;
}

// Same form as the two-field tuple with the head tracking flag added last, so the flag also has to
// stay last in the other three functions.
void ValueCodec<StanceIdleAnim>::Write(OutputDataStream& stream, const StanceIdleAnim& value) {
  stream.WriteToken(kToken_OpenAngle);
  ValueCodec<float>::Write(stream, value.weight);
  ValueCodec<AnimRef>::Write(stream, value.anim);
  ValueCodec<bool>::Write(stream, value.headTracking);
  stream.WriteToken(kToken_CloseAngle);
}

// As with the two-field tuple, a missing "<" skips the value and keeps the defaults of weight 0
// and no head tracking.
void ValueCodec<StanceIdleAnim>::Read(InputDataStream& stream, StanceIdleAnim& value) {
  if (!stream.ExpectToken(kToken_OpenAngle)) {
    stream.SkipValue();
    return;
  }
  ValueCodec<float>::Read(stream, value.weight);
  ValueCodec<AnimRef>::Read(stream, value.anim);
  ValueCodec<bool>::Read(stream, value.headTracking);
  stream.ExpectToken(kToken_CloseAngle);
}

// Stops at the first field that fails, so a short tuple such as one without its flag is refused
// rather than completed with a default.
bool ValueCodec<StanceIdleAnim>::Compile(CompiledWords& words, Array<uint8_t>& bytes,
                                         InputDataStream& stream) {
  if (!stream.ExpectToken(kToken_OpenAngle)) return false;
  if (!ValueCodec<float>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<AnimRef>::Compile(words, bytes, stream)) return false;
  if (!ValueCodec<bool>::Compile(words, bytes, stream)) return false;
  return stream.ExpectToken(kToken_CloseAngle) && !stream.HasError();
}

// The running total has to be added up before each further call, because the flag's position
// depends on what both the weight and the animation consumed.
CompiledUse ValueCodec<StanceIdleAnim>::Apply(StanceIdleAnim& value, const CompiledWord* words,
                                              const uint8_t* bytes) {
  CompiledUse use = ValueCodec<float>::Apply(value.weight, words, bytes);
  use += ValueCodec<AnimRef>::Apply(value.anim, words + use.words, bytes + use.bytes);
  use += ValueCodec<bool>::Apply(value.headTracking, words + use.words, bytes + use.bytes);
  return use;
}

// ---- The stance ----

bool Stance::HasGroundSpeedOverrides() const {
  // The kDIRECTION_None slot is left out, so a value there alone does not count. The exact
  // comparison works because -1 is the stored default and has an exact float form; an override of
  // 0 does count.
  for (int d : {kDIRECTION_Forward, kDIRECTION_Backward, kDIRECTION_Left, kDIRECTION_Right})
    if (m_groundSpeedOverrides[d] != -1.f) return true;
  return false;
}

AnimRef Stance::GetRandomDeathAnim(uint32_t random) const {
  // Besides giving the empty result, this guards the remainder below against a division by zero.
  if (m_deathAnims.Count() == 0) return AnimRef();
  // The caller supplies the random number, so the same number gives the same animation for the
  // same list. With 3 deaths, 7 picks index 1.
  return m_deathAnims[random % m_deathAnims.Count()];
}

// Entry 0 stands for the single attack animation whatever its distance is; an empty list gives an
// empty reference.
AnimRef Stance::GetAttackAnim() const {
  return m_rangedAttackAnims.Count() ? m_rangedAttackAnims[0].anim : AnimRef();
}

void Stance::SetAttackAnim(AnimRef anim) {
  // The slot is created on demand, so setting the attribute on a stance without ranged attacks
  // leaves a list of one entry.
  if (m_rangedAttackAnims.Count() == 0) m_rangedAttackAnims.Add(StanceFloatAnim());
  // The distance of an existing first entry is overwritten too: an entry of 5.0 becomes 1.0.
  // Entries after the first are untouched.
  m_rangedAttackAnims[0].value = 1.0f;
  m_rangedAttackAnims[0].anim = anim;
}

AnimRef Stance::GetDeathAnim() const { return m_deathAnims.Count() ? m_deathAnims[0] : AnimRef(); }

// Replaces the first death or creates it; further deaths stay in the list and can still be drawn
// by GetRandomDeathAnim.
void Stance::SetDeathAnim(AnimRef anim) {
  if (m_deathAnims.Count() == 0) m_deathAnims.Add(anim);
  else m_deathAnims[0] = anim;
}

// Repeats by hand the order of the calls in DeclareAttributes, so adding, removing or moving an
// attribute means editing both. AttackAnim and DeathAnim are listed although they have no member
// of their own.
const char* const Stance::kAttributeOrder[] = {"StartAnim",
                                               "EndAnim",
                                               "BreatheAnim",
                                               "ForwardAnims",
                                               "BackwardAnims",
                                               "StrafeLeftAnims",
                                               "StrafeRightAnims",
                                               "TurnLeftAnims",
                                               "TurnRightAnims",
                                               "MovingTurnRightAnims",
                                               "MovingTurnLeftAnims",
                                               "LoopingTurnAnim",
                                               "StopAnims",
                                               "IdleAnims",
                                               "ParryAnim",
                                               "AttackAnim",
                                               "RangedAttackAnims",
                                               "DeathAnim",
                                               "DeathAnims",
                                               "FacemeltAnims",
                                               "GetUpFromBackAnim",
                                               "GetUpFromBellyAnim",
                                               "StaggerAnims",
                                               "FlinchAnims",
                                               "AssistBuddyAnim",
                                               "FlailBackwardAnim",
                                               "FlailBackwardTransitionAnim",
                                               "FlailForwardAnim",
                                               "FlailForwardTransitionAnim",
                                               "BraceAgainstAirAnim",
                                               "LandAnim",
                                               "TakeoffAnim",
                                               "BirthAnim",
                                               "StunnedAnim",
                                               "ElectrocutedAnim",
                                               "FearAnim",
                                               "SwarmedByVerminAnim",
                                               "ImpaledAnim",
                                               "DrinkAnim",
                                               "NoMorePotionsAnim",
                                               "ExhaustedAnim",
                                               "ChainsOfHellAnimStart",
                                               "ChainsOfHellAnimLoop",
                                               "ChainsOfHellAnimEnd",
                                               "DirectionalImpaledAnims",
                                               "OrderAnims",
                                               "FriendlyBlockAnim",
                                               "OverlayAnim",
                                               "OverlayJoint",
                                               "OverlayAnimPriority",
                                               "Effect",
                                               "SimOverride",
                                               "EnableHeadTracking",
                                               "EnableLegIK",
                                               "GroundSpeedOverrides",
                                               "JumpAnim",
                                               "JumpWindow",
                                               "JumpFinalVelocity",
                                               "JumpFinalAngularVelocity",
                                               "BreatheOffset",
                                               "BreatheScale"};
// Taken from the array's size, so it follows the list above without a second edit.
const uint32_t Stance::kAttributeCount =
    uint32_t(sizeof(Stance::kAttributeOrder) / sizeof(Stance::kAttributeOrder[0]));

REFLECT_DEFINE_STRUCT(Stance, "class Stance")

namespace {

// A fixed array member keyed by an enumeration.
template <class Member>
Attribute* FixedArray(AttributeList& list, const char* name, ptrdiff_t offset, EnumKey key) {
  using T = std::remove_extent_t<Member>;
  // Element type and slot count both come from the member's declared type, so resizing the array
  // in the header carries over here. For m_orderAnims that gives AnimRef and kORDER_Num, which is
  // 4. The caller has to pass the member's decltype, since a plain pointer would have lost the
  // count.
  return AddAttribute(list, (new (kMem_Attribute) ArrayAttribute<T>(
                                 name, offset, uint32_t(std::extent_v<Member>), key))
                                ->ReportElementsPastCount());
}

}  // namespace

// Binds each text name to a member or to an accessor pair. ReadStanceBody looks attributes up in
// this list by name, so a renamed string makes existing stance texts hit the unknown-attribute
// path. A new list or fixed array also needs its name in kListAttributes or kFixedArrayAttributes,
// and a new list or number a check in FindBrokenRule.
void Stance::DeclareAttributes(AttributeList& list) {
  // clang-format off
#define S_MEMBER(member, name, help) Describe(REFLECT_MEMBER(list, Stance, member, name), help)
// For attributes that carry no help text; otherwise registered just like S_MEMBER.
#define S_PLAIN(member, name) REFLECT_MEMBER(list, Stance, member, name)
  // The keys tie array slots to enumeration constants, which is what lets a text name a slot
  // instead of relying on position.
  const EnumKey directions = EnumRegistry::KeyOf<Directions>();
  const EnumKey orders = EnumRegistry::KeyOf<AvatarOrders>();
  S_MEMBER(m_startAnim, "StartAnim", "An anim to play when starting the stance. Not supported in all stances.");
  S_MEMBER(m_endAnim, "EndAnim", "An anim to play when ending the stance. Not supported in all stances.");
  S_MEMBER(m_breatheAnim, "BreatheAnim", "The animation to play while the charcter is standing still, but not playing an idle.");
  S_MEMBER(m_forwardAnims, "ForwardAnims", "Forward movement animations. Must be listed in order from slowest to fastest.");
  S_MEMBER(m_backwardAnims, "BackwardAnims", "Backward movement animations. Must be listed in order from slowest to fastest.");
  S_MEMBER(m_strafeLeftAnims, "StrafeLeftAnims", "Strafe left animations. Must be listed in order from slowest to fastest.");
  S_PLAIN(m_strafeRightAnims, "StrafeRightAnims");
  S_MEMBER(m_turnLeftAnims, "TurnLeftAnims", "Turn left animations. Must be listed in order from slowest to fastest.");
  S_PLAIN(m_turnRightAnims, "TurnRightAnims");
  S_MEMBER(m_movingTurnRightAnims, "MovingTurnRightAnims", "Turn right anims to play while moving at different speeds.");
  S_PLAIN(m_movingTurnLeftAnims, "MovingTurnLeftAnims");
  S_MEMBER(m_loopingTurnAnim, "LoopingTurnAnim", "A looping turn anim for short turns.");
  S_MEMBER(m_stopAnims, "StopAnims", "Stopping anims, and the fraction in the walk/run anim to play them");
  S_MEMBER(m_idleAnims, "IdleAnims", "Idle animations with probability to play and a bool for headtracking");
  S_MEMBER(m_parryAnim, "ParryAnim", "The anim to play when parrying.");
  // Has no storage of its own: it reads and writes entry 0 of m_rangedAttackAnims, the same list
  // that RangedAttackAnims exposes in full. A change through either name is visible through the
  // other.
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<AnimRef, Stance>(
                                  "AttackAnim", &Stance::GetAttackAnim, &Stance::SetAttackAnim)),
           "A slot to hold attack anims that don't fit into the melee structure.");
  S_MEMBER(m_rangedAttackAnims, "RangedAttackAnims", "Ranged Attack anims, and the distance at which to play them");
  // Likewise a view of entry 0 of m_deathAnims, which DeathAnims exposes as a whole.
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<AnimRef, Stance>(
                                  "DeathAnim", &Stance::GetDeathAnim, &Stance::SetDeathAnim)),
           "Anims to play when killed.");
  S_MEMBER(m_deathAnims, "DeathAnims", "Anims to randomly play when killed.");
  S_MEMBER(m_facemeltAnims, "FacemeltAnims", "Anims to randomly play when killed by a face melter.");
  S_MEMBER(m_getUpFromBackAnim, "GetUpFromBackAnim", "The anim to play when getting up from ragdoll and you're on your back.");
  S_MEMBER(m_getUpFromBellyAnim, "GetUpFromBellyAnim", "The anim to play when getting up from ragdoll and you're on your belly.");
  Describe(FixedArray<decltype(Stance::m_staggerAnims)>(list, "StaggerAnims", REFLECT_OFFSET(Stance, m_staggerAnims), directions),
           "The anims to play hit by a staggering attack from different directions.");
  Describe(FixedArray<decltype(Stance::m_flinchAnims)>(list, "FlinchAnims", REFLECT_OFFSET(Stance, m_flinchAnims), directions),
           "The anims to play hit by a flinching attack from different directions.");
  S_MEMBER(m_assistBuddyAnim, "AssistBuddyAnim", "Anim to play while helping a buddy off the ground.");
  S_MEMBER(m_flailBackwardAnim, "FlailBackwardAnim", "The anim to play while flying through the air when hit from the back.");
  S_MEMBER(m_flailBackwardTransitionAnim, "FlailBackwardTransitionAnim", "The anim to play when you hit the ground while flailing backward.");
  S_MEMBER(m_flailForwardAnim, "FlailForwardAnim", "The anim to play while flying through the air when hit from the back.");
  S_MEMBER(m_flailForwardTransitionAnim, "FlailForwardTransitionAnim", "The anim to play when you hit the ground while flailing forwards.");
  S_MEMBER(m_braceAgainstAirAnim, "BraceAgainstAirAnim", "The anim to play bracing against a strong wind/breath (from the front).");
  S_MEMBER(m_landAnim, "LandAnim", "The anim to play when you land on the ground without a ragdoll");
  S_MEMBER(m_takeoffAnim, "TakeoffAnim", "The anim to play when you takeoff into flight");
  S_MEMBER(m_birthAnim, "BirthAnim", "Group D Specific anim to play when birthed");
  S_MEMBER(m_stunnedAnim, "StunnedAnim", "The anim to play when a character is stunned.");
  S_MEMBER(m_electrocutedAnim, "ElectrocutedAnim", "The anim to play when a character is electrocuted.");
  S_MEMBER(m_fearAnim, "FearAnim", "The anim to play on the upper body when the character is in fear.");
  S_MEMBER(m_swarmedByVerminAnim, "SwarmedByVerminAnim", "The anim to play when a character gets vermin (spiders) attached to him.");
  S_MEMBER(m_impaledAnim, "ImpaledAnim", "The anim to play when a character impaled from below by a sharp object (eg Verevodiduv blade).");
  S_MEMBER(m_drinkAnim, "DrinkAnim", "The anim to play when a character is drinking.");
  S_MEMBER(m_noMorePotionsAnim, "NoMorePotionsAnim", "The anim to play when a character doesn't have any potions left.");
  S_MEMBER(m_exhaustedAnim, "ExhaustedAnim", "The anim to play when a character is exhausted.");
  S_MEMBER(m_chainsOfHellAnimStart, "ChainsOfHellAnimStart", "The starting anim to play when a character is affected by the chains of hell chant.");
  S_MEMBER(m_chainsOfHellAnimLoop, "ChainsOfHellAnimLoop", "The looping anim to play when a character is affected by the chains of hell chant.");
  S_MEMBER(m_chainsOfHellAnimEnd, "ChainsOfHellAnimEnd", "The ending anim to play when a character is affected by the chains of hell chant.");
  Describe(FixedArray<decltype(Stance::m_directionalImpaledAnims)>(list, "DirectionalImpaledAnims", REFLECT_OFFSET(Stance, m_directionalImpaledAnims), directions),
           "Anims to play when a character gets impaled by a large projectile/spike etc from different directions");
  Describe(FixedArray<decltype(Stance::m_orderAnims)>(list, "OrderAnims", REFLECT_OFFSET(Stance, m_orderAnims), orders),
           "The anims to play when giving/receiving a move order.");
  S_MEMBER(m_friendlyBlockAnim, "FriendlyBlockAnim", "Anim to play when friendly Vostrel takes an axe swing at ya");
  S_MEMBER(m_overlayAnim, "OverlayAnim", "An optional animation to play over top of the other locomotion animations.");
  S_MEMBER(m_overlayJoint, "OverlayJoint", "The joint on which to play the overlay animation.");
  S_MEMBER(m_overlayAnimPriority, "OverlayAnimPriority", "The priority at which to play the overlay animation.");
  S_MEMBER(m_effect, "Effect", "Effect played while in this stance.");
  // Refers to another resource type, which RegisterStanceResourceType registers ahead of the
  // stance type.
  S_MEMBER(m_simOverride, "SimOverride", "Overrides or adds a CoSimulation in this stance");
  S_MEMBER(m_enableHeadTracking, "EnableHeadTracking", "Enables or disables head tracking while in this stance.");
  S_MEMBER(m_enableLegIK, "EnableLegIK", "Enables or disables leg IK while in this stance.");
  // Has a slot for kDIRECTION_None as well, which is read and checked for finiteness but ignored
  // by HasGroundSpeedOverrides.
  Describe(FixedArray<decltype(Stance::m_groundSpeedOverrides)>(list, "GroundSpeedOverrides", REFLECT_OFFSET(Stance, m_groundSpeedOverrides), directions),
           "Set the movement speed in each direction to override the regular movement speed.");
  S_PLAIN(m_jumpAnim, "JumpAnim");
  S_PLAIN(m_jumpWindow, "JumpWindow");
  S_MEMBER(m_jumpFinalVelocity, "JumpFinalVelocity", "Velocity set on the CoPhysics when jump is finished");
  S_MEMBER(m_jumpFinalAngularVelocity, "JumpFinalAngularVelocity", "Angular Velocity set on the CoPhysics when jump is finished");
  // Both breathing numbers are bound as they stand; ClampToUsable bounds them after the whole
  // stance has been read.
  S_PLAIN(m_breatheOffset, "BreatheOffset");
  S_PLAIN(m_breatheScale, "BreatheScale");
#undef S_PLAIN
#undef S_MEMBER
  // clang-format on
}

namespace {

// Carries the name for log lines into ReadStance, whose signature has no parameter for it. Being
// per thread, loads on different threads do not mix their names. It only borrows the pointer, so
// whoever sets it must restore the old value before the string goes away.
thread_local const char* t_source = nullptr;

bool Finite(float v) { return std::isfinite(v); }

// The attributes whose text is a bracketed list; the fixed arrays may also name
// their slots in braces.
const char* const kListAttributes[] = {
    "ForwardAnims",  "BackwardAnims",  "StrafeLeftAnims",      "StrafeRightAnims",
    "TurnLeftAnims", "TurnRightAnims", "MovingTurnRightAnims", "MovingTurnLeftAnims",
    "StopAnims",     "IdleAnims",      "RangedAttackAnims",    "DeathAnims",
    "FacemeltAnims"};
// Kept apart from the plain lists because ListOpens accepts a brace as well as a bracket for
// these.
const char* const kFixedArrayAttributes[] = {
    "StaggerAnims", "FlinchAnims", "DirectionalImpaledAnims", "OrderAnims", "GroundSpeedOverrides"};

// Exact, case-sensitive match by linear search, which suits tables of this size.
bool NamedIn(const char* key, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!strcmp(key, names[i])) return true;
  return false;
}

// False (reported through the stream) when a list value does not open with "[".
bool ListOpens(const char* key, InputDataStream& stream) {
  // Attributes in neither table pass at once, since their values need no bracket. "{" is accepted
  // for StaggerAnims but refused for IdleAnims, which has no named slots.
  const bool list = NamedIn(key, kListAttributes, std::size(kListAttributes));
  const bool fixed = NamedIn(key, kFixedArrayAttributes, std::size(kFixedArrayAttributes));
  if (!list && !fixed) return true;
  if (stream.PeekOpenBracket() || (fixed && stream.PeekOpenBrace())) return true;
  codec_detail::ReportMissingBracket(stream);
  return false;
}

// Names the first attribute that breaks a rule no stance may break (a list longer
// than the limit, a number that is not finite); false when there is none.
bool FindBrokenRule(const Stance& s, const char* source) {
  struct ListRow {
    const char* name;
    uint32_t count;
  };
  // Holds each growable list with the name its text uses, so the warning can name the attribute.
  // The fixed arrays are absent because their length cannot exceed the declared one.
  const ListRow lists[] = {
      {"ForwardAnims", s.m_forwardAnims.Count()},
      {"BackwardAnims", s.m_backwardAnims.Count()},
      {"StrafeLeftAnims", s.m_strafeLeftAnims.Count()},
      {"StrafeRightAnims", s.m_strafeRightAnims.Count()},
      {"TurnLeftAnims", s.m_turnLeftAnims.Count()},
      {"TurnRightAnims", s.m_turnRightAnims.Count()},
      {"MovingTurnRightAnims", s.m_movingTurnRightAnims.Count()},
      {"MovingTurnLeftAnims", s.m_movingTurnLeftAnims.Count()},
      {"StopAnims", s.m_stopAnims.Count()},
      {"IdleAnims", s.m_idleAnims.Count()},
      {"RangedAttackAnims", s.m_rangedAttackAnims.Count()},
      {"DeathAnims", s.m_deathAnims.Count()},
      {"FacemeltAnims", s.m_facemeltAnims.Count()},
  };
  for (const ListRow& row : lists) {
    // The limit itself is allowed: 1024 entries pass and 1025 refuse the stance.
    if (row.count > Stance::kMaxListEntries) {
      LOG_WARN(kLogCh_Anim, "%s: attribute '%s' has %u entries (at most %u)", source, row.name,
               row.count, Stance::kMaxListEntries);
      return true;
    }
  }
  // Returns true for a broken value, the reverse of Finite, so that callers can return straight
  // away. Infinities are caught as well as NaN. The first hit is logged and ends the search, so
  // one warning appears even if several values are broken.
  auto bad = [&](const char* name, float value) {
    if (Finite(value)) return false;
    LOG_WARN(kLogCh_Anim, "%s: attribute '%s' has the value %g, which is not a number", source,
             name, double(value));
    return true;
  };
  for (const StanceFloatAnim& e : s.m_stopAnims)
    if (bad("StopAnims", e.value)) return true;
  for (const StanceIdleAnim& e : s.m_idleAnims)
    if (bad("IdleAnims", e.weight)) return true;
  for (const StanceFloatAnim& e : s.m_rangedAttackAnims)
    if (bad("RangedAttackAnims", e.value)) return true;
  // Covers all five slots, including the one for no direction.
  for (float v : s.m_groundSpeedOverrides)
    if (bad("GroundSpeedOverrides", v)) return true;
  // Runs parallel to numberNames: the same index has to mean the same value in both, so a number
  // added here needs its name at the same place there. Vector components repeat the name of their
  // attribute.
  const float numbers[] = {s.m_jumpWindow.min,
                           s.m_jumpWindow.max,
                           s.m_jumpFinalVelocity.x,
                           s.m_jumpFinalVelocity.y,
                           s.m_jumpFinalVelocity.z,
                           s.m_jumpFinalAngularVelocity.x,
                           s.m_jumpFinalAngularVelocity.y,
                           s.m_jumpFinalAngularVelocity.z};
  const char* const numberNames[] = {"JumpWindow",
                                     "JumpWindow",
                                     "JumpFinalVelocity",
                                     "JumpFinalVelocity",
                                     "JumpFinalVelocity",
                                     "JumpFinalAngularVelocity",
                                     "JumpFinalAngularVelocity",
                                     "JumpFinalAngularVelocity"};
  for (uint32_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i)
    if (bad(numberNames[i], numbers[i])) return true;
  // The short circuit keeps to the single-warning rule: a broken offset is reported and the scale
  // is then not looked at.
  return bad("BreatheOffset", s.m_breatheOffset) || bad("BreatheScale", s.m_breatheScale);
}

// Values a stance can hold but the locomotion cannot use are moved to the nearest
// usable one: a breathing rate of 1 ± scale must stay above 0, an offset and an
// idle weight cannot be negative. One line per stance names what moved.
void ClampToUsable(Stance& s, const char* source) {
  // Collects the names of the changed attributes and stays empty when nothing moved, in which case
  // no line is logged.
  String moved;
  auto note = [&](const char* name) {
    if (moved.Length()) moved.Append(", ");
    moved.Append(name);
  };
  // Kept so that the comparison below can tell whether either branch changed the value. The value
  // must already be finite, which FindBrokenRule ensures: NaN would fail both range tests and stay
  // in the stance.
  const float scale = s.m_breatheScale;
  // The upper bound is the largest float below 1 rather than 1 itself, so that 1 - scale stays
  // above 0. A scale of 1.5 becomes about 0.99999994, one of -0.2 becomes 0, and the default 0.15
  // is left alone.
  if (scale < 0.f) s.m_breatheScale = 0.f;
  else if (scale >= 1.f) s.m_breatheScale = std::nextafter(1.f, 0.f);
  if (s.m_breatheScale != scale) note("BreatheScale");
  if (s.m_breatheOffset < 0.f) {
    s.m_breatheOffset = 0.f;
    note("BreatheOffset");
  }
  // A flag rather than a note per entry, so three negative weights still put IdleAnims in the
  // message once.
  bool weights = false;
  for (StanceIdleAnim& e : s.m_idleAnims) {
    if (e.weight < 0.f) {
      e.weight = 0.f;
      weights = true;
    }
  }
  if (weights) note("IdleAnims");
  if (moved.Length())
    LOG_WARN(kLogCh_Anim, "%s: clamped to usable values: %s", source, moved.CStr());
}

// The class name and the braced attributes. Unknown attributes are named and
// skipped; the first attribute that cannot be read ends the reading (false).
bool ReadStanceBody(Stance& stance, InputDataStream& stream, const char* source) {
  // Tested first so that an empty text gets its own message instead of the one about a missing
  // body.
  if (stream.AtEnd()) {
    LOG_WARN(kLogCh_Anim, "%s: the stance text is empty", source);
    return false;
  }
  // The class name stands before the body and has to be consumed before BeginObject can find the
  // opening of the attributes.
  String className;
  stream.ReadTokenString(className);
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return false;
  Name typeName;
  if (!stream.BeginObject(typeName)) {
    LOG_WARN(kLogCh_Anim, "%s (line %d): the stance has no body", source, stream.GetLine());
    return false;
  }
  const AttributeList& list = Stance::GetAttributes();
  Object* object = codec_detail::AsObject(stance);
  String key;
  while (!stream.AtObjectEnd()) {
    // A text cut off inside the body would never reach the object's end, so the loop needs this
    // second way out.
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // Remembered for the stall check at the bottom of the loop.
    const uint32_t before = stream.GetPosition();
    // Taken before the value is read, so a warning about a value spanning several lines names the
    // line where its entry begins.
    const int line = stream.GetLine();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list)) {
      // Marks where the value starts, after the equals sign, so that a failure can quote the text
      // that was being read.
      const uint32_t valueAt = stream.GetPosition();
      // A list without its opening is never handed to the attribute; the error ListOpens put on
      // the stream is picked up by the check that follows.
      if (ListOpens(key.CStr(), stream)) attribute->Read(object, stream);
      if (stream.HasError()) {
        const uint32_t end = stream.GetPosition();
        // Quotes what was consumed up to the failure, at most 40 characters: a failure 12
        // characters in shows 12, one 300 in shows 40.
        const uint32_t shown = end - valueAt < 40 ? end - valueAt : 40;
        String value;
        value.Assign(stream.GetData() + valueAt, int(shown));
        LOG_WARN(kLogCh_Anim, "%s (line %d): attribute '%s' could not be read from '%s'", source,
                 line, key.CStr(), value.CStr());
        return false;
      }
    } else {
      LOG_WARN(kLogCh_Anim, "%s (line %d): unknown attribute '%s' skipped", source, line,
               key.CStr());
      // Stepping over the value leaves the stream at the next entry, so one unknown name does not
      // cost the rest of the stance.
      stream.SkipValue();
    }
    // An entry that consumed nothing would be read again and again; leaving the loop lets the
    // closing check below deal with the text.
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
  // Catches what the loop left behind, such as a missing closing brace, so the caller gets true
  // only for a body that was read to its end.
  if (stream.HasError()) {
    LOG_WARN(kLogCh_Anim, "%s (line %d): the stance text ends early or is malformed", source,
             stream.GetLine());
    return false;
  }
  return true;
}

// The read function of the resource type: a new stance is read whole and checked
// before it replaces the slot's stance; a failed read leaves the slot as it was.
void ReadStance(void** slot, InputDataStream& stream) {
  const char* source = t_source ? t_source : "Stance";
  // Starts from the member defaults, so attributes missing from the text take those and not the
  // values of a stance already in the slot.
  auto* fresh = new (kMem_GameRsrc) Stance();
  // The order is needed: the rules are checked only on a stance that was read to the end, and the
  // clamping afterwards relies on finite numbers.
  if (!ReadStanceBody(*fresh, stream, source) || FindBrokenRule(*fresh, source)) {
    delete fresh;
    return;
  }
  ClampToUsable(*fresh, source);
  // A stance already in the slot is assigned over, not replaced, so pointers to it stay valid and
  // see the new contents. The temporary is then deleted; with an empty slot it is handed over
  // instead and must not be.
  if (auto* held = static_cast<Stance*>(*slot)) {
    *held = *fresh;
    delete fresh;
    return;
  }
  *slot = fresh;
}

// Gives the class's general text writer the signature the descriptor registration expects; object
// has to point to a Stance.
void WriteStance(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<Stance>::Write(object, stream);
}

// Wraps the general text loader so that warnings raised while reading name the file instead of the
// fallback "Stance".
void* LoadStanceFile(const char* path, const Rs_Descriptor* descriptor) {
  // The previous name is saved and put back because one load may start inside another; clearing it
  // instead would lose the outer file's name for its remaining warnings.
  const char* outer = t_source;
  t_source = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_source = outer;
  return object;
}

// Defined ahead of the descriptor that holds its address, as objects in one file are constructed
// in order.
RsObjectManager<Stance> g_stanceManager(kMem_GameRsrc);
Rs_Descriptor g_stanceDescriptor("Stance", "Stnce", "Animations for a character's locomotion state",
                                 uint32_t(sizeof(Stance)), kRsCat_Animation, kRsFlag_KeepExtension,
                                 0, 1, &g_stanceManager);

}  // namespace

Rs_Descriptor* StanceDescriptor() { return &g_stanceDescriptor; }

Rs_Descriptor* RegisterStanceResourceType() {
  // The static local makes the registration run once, even if threads arrive together, and later
  // calls return the stored result. That includes a null from a failed registration, which is not
  // tried again.
  static Rs_Descriptor* const type = [] {
    // Comes first because a stance can refer to simulation data through its SimOverride attribute.
    RegisterSimulationDataType();
    // A descriptor that already has a type index is registered, so it is returned as it is,
    // without a second registration or another pass over the loaders.
    if (g_stanceDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
      return &g_stanceDescriptor;
    Rs_Descriptor* d = Rs_Descriptor::Register(&g_stanceDescriptor, &Stance::GetAttributes,
                                               &WriteStance, &ReadStance);
    if (!d) return d;
    // Swaps only entries that use the general text loader; an extension with a different loader
    // keeps it. The cast is needed because the list is exposed as const, while the change has to
    // land in the registered entries themselves.
    for (const RsExtensionEntry* e = d->GetExtensionLoaders(); e; e = e->next)
      if (e->loader == &Rs_LoadTextResourceFile)
        const_cast<RsExtensionEntry*>(e)->loader = &LoadStanceFile;
    return d;
  }();
  return type;
}

// Takes the same route as a file load from ReadStance onwards, so checks and clamping are
// identical. The returned stance was allocated with new and is not kept here, so it is the
// caller's to delete.
Stance* ReadStanceText(const char* text, uint32_t length, const char* source) {
  const char* outer = t_source;
  t_source = source;
  // With a length of 0 the text pointer is not used at all and may be null; the stream gets a
  // valid empty buffer and the read fails with the message about empty text.
  static const char kEmpty[1] = {0};
  TextInputDataStream stream(length ? text : kEmpty, length);
  // Starting from null makes ReadStance hand over its new object, and a failed read leaves the
  // null that is returned.
  void* slot = nullptr;
  ReadStance(&slot, stream);
  // Restored before returning, because source belongs to the caller and may not outlive this call.
  t_source = outer;
  return static_cast<Stance*>(slot);
}
