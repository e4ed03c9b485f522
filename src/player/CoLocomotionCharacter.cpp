/*
 * Turns a character's physics state into a stance, and the stance into blend stack nodes for
 * movement, foot IK and ground alignment, with footstep effects and sounds on top. A physics state
 * message leads to SetDefaultStance, which picks a stance from the core set and passes it to
 * SetStance; that builds the nodes first and derives the ground speeds afterwards. While active, a
 * tick runs the base class, then picks up parent changes, focus slots, the procedural nodes,
 * movement and the footsteps the foot IK node reports. The node pointers are shared by these
 * steps, and the blend stack can drop a node by itself, so OnDelete nulls the matching pointer.
 * The remaining code declares attributes, a table from ground material to effect, and two script
 * functions.
 */
#include "player/CoLocomotionCharacter.h"

#include "effects/EffectManager.h"

#include <cmath>
#include <iterator>
#include <type_traits>

#include <lua.hpp>

#include "anim/BlendCombinators.h"
#include "anim/BlendNode_LookAt.h"
#include "anim/BlendNode_Procedural.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/ScreenCoverage.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "physics/PhysicsWorld.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/GameSession.h"
#include "world/SessionRules.h"
#include "world/SimWorld.h"

// --- value types ---------------------------------------------------------------

REFLECT_DEFINE_STRUCT(CoreStanceSet, "struct CoreStanceSet")

void CoreStanceSet::DeclareAttributes(AttributeList& list) {
  using S = CoreStanceSet;
  // clang-format off
  Describe(REFLECT_MEMBER(list, S, m_groundStance, "GroundStance"), "The stance set to play while walking/running along the ground.");
  Describe(REFLECT_MEMBER(list, S, m_boostStance, "BoostStance"), "The stance set to play while boosting.");
  Describe(REFLECT_MEMBER(list, S, m_slidingStance, "SlidingStance"), "The stance set to play while sliding.");
  Describe(REFLECT_MEMBER(list, S, m_fallingStance, "FallingStance"), "The stance set to play while falling.");
  Describe(REFLECT_MEMBER(list, S, m_flyingStance, "FlyingStance"), "The stance set to play while flying.");
  Describe(REFLECT_MEMBER(list, S, m_underGroundStance, "UnderGroundStance"), "The stance used while burrowing under ground.");
  Describe(REFLECT_MEMBER(list, S, m_blockStance, "BlockStance"), "The stance used while blocking.");
  Describe(REFLECT_MEMBER(list, S, m_megaBlockStance, "MegaBlockStance"), "The stance used while Mega blocking (Virerore).");
  Describe(REFLECT_MEMBER(list, S, m_runningStance, "RunningStance"), "The stance used while running.");
  Describe(REFLECT_MEMBER(list, S, m_evadingStance, "EvadingStance"), "The stance used while evading.");
  Describe(REFLECT_MEMBER(list, S, m_tiredStance, "TiredStance"), "The stance used while tired / sober.");
  Describe(REFLECT_MEMBER(list, S, m_drunkStance, "DrunkStance"), "The stance used while Drunk (Berserker).");
  // clang-format on
}

REFLECT_DEFINE_STRUCT(GetUpSetup, "struct GetUpSetup")

void GetUpSetup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, GetUpSetup, m_rootJoint, "RootJoint");
  REFLECT_MEMBER(list, GetUpSetup, m_shoulderJoint, "ShoulderJoint");
  REFLECT_MEMBER(list, GetUpSetup, m_spineTopJoint, "SpineTopJoint");
}

REFLECT_DEFINE_STRUCT(EffectTable, "class EffectTable")

namespace {

// A fixed array member keyed by an enumeration.
template <class Member>
Attribute* KeyedArray(AttributeList& list, const char* name, ptrdiff_t offset, EnumKey key) {
  using T = std::remove_extent_t<Member>;
  // The element count comes from the member's own array type, so resizing the array needs no
  // change here; the key enumeration has to be kept in step by hand.
  return AddAttribute(list, (new (kMem_Attribute) ArrayAttribute<T>(
                                 name, offset, uint32_t(std::extent_v<Member>), key))
                                ->ReportElementsPastCount());
}

}  // namespace

void EffectTable::DeclareAttributes(AttributeList& list) {
  // Keyed by PhysicalMaterialType because Find uses a material value directly as the index;
  // reordering that enumeration changes which effect a material gets.
  KeyedArray<decltype(EffectTable::m_effects)>(list, "Effects",
                                               REFLECT_OFFSET(EffectTable, m_effects),
                                               EnumRegistry::KeyOf<PhysicalMaterialType>());
}

const RsRef<Effect>* EffectTable::Find(int32_t material) const {
  // Null means the material lies outside the table. An empty slot still gives a pointer, to a null
  // reference, so callers have to test both, as OnFootstep does.
  if (material < 0 || uint32_t(material) >= kSlots) return nullptr;
  return &m_effects[material];
}

namespace {

// Defined before the descriptor, which takes its address: globals in one source file are
// constructed in the order of their definitions.
RsObjectManager<EffectTable> g_effectTableManager(kMem_GameRsrc);
Rs_Descriptor g_effectTableDescriptor("EffectTable", "FxTbl", "Maps effects to material types",
                                      uint32_t(sizeof(EffectTable)), kRsCat_Game,
                                      kRsFlag_KeepExtension, 0, 1, &g_effectTableManager);

}  // namespace

Rs_Descriptor* EffectTableDescriptor() { return &g_effectTableDescriptor; }

Rs_Descriptor* RegisterEffectTableResourceType() {
  // The static local makes the registration run once however often this is called; later calls
  // return the stored pointer. A descriptor that already has a type index is returned without
  // being registered again.
  static Rs_Descriptor* const type = [] {
    if (g_effectTableDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
      return &g_effectTableDescriptor;
    return Rs_Descriptor::Register(&g_effectTableDescriptor, &EffectTable::GetAttributes,
                                   &RsClassTextFunctions<EffectTable>::Write,
                                   &RsClassTextFunctions<EffectTable>::Read);
  }();
  return type;
}

// --- the component's attributes ---------------------------------------------------

class CoLocomotionCharacterAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoLocomotionCharacter;
    // clang-format off
    // "DecelerationMultiplier" stays the inherited attribute: the default that
    // prototypes read back is this class's constructor value.
    Describe(REFLECT_MEMBER(list, C, m_minSpeed, "MinSpeed"), "The minimum speed at which the entity will move, if it is moving at all.");
    Describe(REFLECT_MEMBER(list, C, m_getUpSetup, "GetUpSetup"), "The get up setup info.");
    Describe(REFLECT_MEMBER(list, C, m_coreStances, "CoreStances"), "The reference to the set of core stances used when this weapon is equipped.");
    Describe(REFLECT_MEMBER(list, C, m_footstepEffects, "FootstepEffects"), "EffectTable with the footstep effects to play when walking on various surfaces.");
    Describe(REFLECT_MEMBER(list, C, m_footstepSound, "FootstepSound"), "The sound to play when the character takes a step. This is generally combined with a per-surface sound embedded in the FootstepEffect.");
    Describe(REFLECT_MEMBER(list, C, m_alignToGround, "AlignToGround"), "If the character be aligned to the supporting surface.");
    Describe(REFLECT_MEMBER(list, C, m_alignmentScale, "AlignmentScale"), "Controls how much the character aligns to the surface.");
    // An entry of -1 means not set. One entry with another value is enough for OnAttach to switch
    // the component to these speeds instead of those of the motion nodes.
    KeyedArray<decltype(C::m_groundSpeeds)>(list, "GroundSpeeds", REFLECT_OFFSET(C, m_groundSpeeds), EnumRegistry::KeyOf<Directions>());
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("AirSpeed", &C::GetAirSpeed, &C::SetAirSpeed));
    // Both angle attributes go through accessors because the members hold cosines: prototypes
    // write and read degrees, and the setters clamp and convert.
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("MaxMovingTurnAngle", &C::GetMaxMovingTurnAngle, &C::SetMaxMovingTurnAngle));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("MaxMovementAngle", &C::GetMaxMovementAngle, &C::SetMaxMovementAngle));
    REFLECT_MEMBER(list, C, m_minMovingStopSpeed, "MinMovingStopSpeed");
    REFLECT_MEMBER(list, C, m_mustCompleteTurns, "MustCompleteTurns");
    REFLECT_MEMBER(list, C, m_movementBlendInTime, "MovementBlendInTime");
    REFLECT_MEMBER(list, C, m_movementBlendOutTime, "MovementBlendOutTime");
    REFLECT_MEMBER(list, C, m_turnBlendInTime, "TurnBlendInTime");
    REFLECT_MEMBER(list, C, m_turnBlendOutTime, "TurnBlendOutTime");
    REFLECT_MEMBER(list, C, m_movementStartFraction, "MovementStartFraction");
    REFLECT_MEMBER(list, C, m_maxMovingTurnFrequency, "MaxMovingTurnFrequency");
    REFLECT_MEMBER(list, C, m_loopingTurnAngle, "LoopingTurnAngle");
    REFLECT_MEMBER(list, C, m_minMovingTurnSpeed, "MinMovingTurnSpeed");
    // An empty cue name switches the throttle sound off; UpdateThrottleSound then returns at once.
    REFLECT_MEMBER(list, C, m_throttleSoundCue, "ThrottleSound");
    REFLECT_MEMBER(list, C, m_hardTurnSoundCue, "HardTurnSoundCue");
    REFLECT_MEMBER(list, C, m_startingMovementSoundCue, "StartingMovementSoundCue");
    Describe(REFLECT_MEMBER(list, C, m_legIKs, "LegIKs"), "The array of leg setups.");
    Describe(REFLECT_MEMBER(list, C, m_disableFootIK, "DisableFootIK"), "Set to true to disable foot IK");
    Describe(REFLECT_MEMBER(list, C, m_useCheapFootIK, "UseCheapFootIK"), "Set to true to enable cheap foot ik raycasts.  Looks fine for small/AI characters.");
    Describe(REFLECT_MEMBER(list, C, m_footIKFootSteps, "FootIKFootSteps"), "Set to true to get footstep sounds procedurally from footik.");
    // Works together with FootIKFootSteps. Set alone it leaves the foot IK node with nothing to
    // do, and OnAttach then disables foot IK altogether.
    Describe(REFLECT_MEMBER(list, C, m_footIKFootStepsOnly, "FootIKFootStepsOnly"), "Set to true to get footstep sounds/effects but disable foot ik proper.");
    // When false, a footstep is moved to the ground height below the planted foot before its
    // effect or sound plays; when true, the plant position is used as it is.
    REFLECT_MEMBER(list, C, m_alignAnkles, "AlignAnkles");
    Describe(REFLECT_MEMBER(list, C, m_lockPlantedFoot, "LockPlantedFoot"), "Lock the foot to the plant location");
    // A larger value drops the IK earlier: at 1 the legs are fully solved above a screen coverage
    // of 0.2, at 2 only above 0.4.
    Describe(REFLECT_MEMBER(list, C, m_footIKLODScale, "FootIKLODScale"), "Scale on screen space size where IK will LOD out");
    Describe(REFLECT_MEMBER(list, C, m_debugFootSteps, "DebugFootSteps"), "Show activation spheres for foostep IK.  Green means \"planted.\"  Red means \"planted this frame.\"");
    Describe(REFLECT_MEMBER(list, C, m_alwaysUpdateFX, "AlwaysUpdateFX"), "Always update FX even if the character is not currently moving via locomotion.");
    // clang-format on
  }
};

RTTI_DEFINE_CLASS(CoLocomotionCharacter, CoLocomotionAnimation, kMem_Entity)
void CoLocomotionCharacter::DeclareAttributes(AttributeList& list) {
  CoLocomotionCharacterAttributes::Declare(list);
}

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr uint32_t kLandRootMotion =
    BlendNode_Control::kRootRotation | BlendNode_Control::kRootTranslation;

float ClampTo(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The clamp matters because rounding can push a cosine slightly past 1 or -1, where acos returns
// NaN.
float AngleOfCosine(float cosine) {
  return std::acos(ClampTo(cosine, -1.f, 1.f)) * kDegreesPerRadian;
}

float CosDegrees(float degrees) { return std::cos(degrees / kDegreesPerRadian); }

// A null character or one without a current state is in no state at all, so the answer is false.
// IsA also accepts states derived from `type`.
bool InState(const CoPhysicsCharacter* character, const RTTIType* type) {
  const KQ::State* state = character ? character->GetCurrentState() : nullptr;
  return state && state->GetType()->IsA(type);
}

}  // namespace

// The 750 is the base's maxAngularVelocity. Both angle limits start at 60 degrees, stored as a
// cosine of 0.5. The deceleration multiplier belongs to a base class, so it is set in the body and
// not in the initializer list.
CoLocomotionCharacter::CoLocomotionCharacter()
    : CoLocomotionAnimation(750.f),
      m_maxMovingTurnCos(CosDegrees(60.f)),
      m_maxMovementCos(CosDegrees(60.f)) {
  SetDecelerationMultiplier(0.125f);
}

CoLocomotionCharacter::~CoLocomotionCharacter() {
  // Covers a component that is destroyed while its throttle sound still has a valid handle, so
  // that a looping sound does not outlive its character.
  if (m_throttleSound.IsValid()) m_throttleSound.Stop(true);
  m_legIKs.Free();
}

CoLocomotionCharacter* GetLocomotionCharacter(const Entity* entity) {
  CoLocomotion* locomotion = GetLocomotion(entity);
  // The type test has to come before the static_cast, which checks nothing at run time. Entities
  // with another kind of locomotion, or with none, give null.
  if (!locomotion || !locomotion->GetType()->IsA(CoLocomotionCharacter::StaticType()))
    return nullptr;
  return static_cast<CoLocomotionCharacter*>(locomotion);
}

CoPhysics* CoLocomotionCharacter::Physics() const {
  const Entity* owner = GetOwner();
  return owner ? static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
}

int32_t CoLocomotionCharacter::FocusMode(uint32_t channel) const {
  auto* self = const_cast<CoLocomotionCharacter*>(this);
  // A selected slot counts only when its index is within the current slot count; otherwise the
  // channel's default applies, which is self for the body channel and none for the others.
  const int32_t slot = GetSelectedSlot(channel);
  if (slot >= 0 && uint32_t(slot) < GetFocusSlotCount()) return self->GetFocusSlot(slot).kind;
  return GetDefaultFocusKind(channel);
}

FocusKind CoLocomotionCharacter::GetDefaultFocusKind(uint32_t channel) const {
  return channel == kFocusChannel_Body ? kFocus_Self : kFocus_None;
}

Stance* CoLocomotionCharacter::Core(RsRef<Stance> CoreStanceSet::*entry) {
  // The override replaces the whole set, not single entries: a stance missing from the override
  // gives null here even when m_coreStances has one.
  CoreStanceSet& set = m_coreStanceOverride ? *m_coreStanceOverride : m_coreStances;
  RsRef<Stance>& ref = set.*entry;
  return ref.IsNull() ? nullptr : ref.Get();
}

Stance* CoLocomotionCharacter::GetSlidingStance() {
  CoreStanceSet& set = m_coreStanceOverride ? *m_coreStanceOverride : m_coreStances;
  // Without a sliding stance the falling one of the same set stands in. That can be null as well,
  // in which case SetDefaultStance goes on to the ground stance.
  return set.m_slidingStance.IsNull() ? Core(&CoreStanceSet::m_fallingStance)
                                      : Core(&CoreStanceSet::m_slidingStance);
}

// --- speeds and accessors -----------------------------------------------------------

float CoLocomotionCharacter::GetTopSpeed() const {
  return m_topSpeedOverrideOn ? m_topSpeedOverride[0] : m_currentSpeeds[0];
}

float CoLocomotionCharacter::GetMaxSpeed(float factor) {
  return GetSpeedScale() * GetTopSpeed() * factor;
}

void CoLocomotionCharacter::EnableTopSpeedOverride(float speed) {
  m_topSpeedOverrideOn = true;
  // All directions get the same speed, so it makes no difference that GetTopSpeed reads entry 0.
  // The motion nodes' own speeds stay untouched in m_currentSpeeds and apply again once the
  // override is off.
  for (float& s : m_topSpeedOverride) s = speed;
}

void CoLocomotionCharacter::DisableTopSpeedOverride() {
  m_topSpeedOverrideOn = false;
  // The flag alone decides whether GetTopSpeed uses the override; the -1 merely marks the entries
  // as unset.
  for (float& s : m_topSpeedOverride) s = -1.f;
}

float CoLocomotionCharacter::GetMaxMovingTurnAngle() const {
  return AngleOfCosine(m_maxMovingTurnCos);
}

void CoLocomotionCharacter::SetMaxMovingTurnAngle(float degrees) {
  // NaN would pass through ClampTo unchanged, since both of its comparisons are false, and end up
  // in the stored cosine. Such input is ignored and the earlier limit stays.
  if (!std::isfinite(degrees)) return;
  m_maxMovingTurnCos = CosDegrees(ClampTo(degrees, 5.f, 180.f));
  // An angle of 180 degrees has cosine -1 and means no limit. The tolerance absorbs rounding and
  // also takes in angles just below: 179.8 degrees gives a sum of about 0.000006 and switches the
  // limit off, 179 degrees gives about 0.00015 and keeps it on.
  m_movingTurnLimitOn = std::fabs(m_maxMovingTurnCos + 1.f) >= 0.00001f;
}

float CoLocomotionCharacter::GetMaxMovementAngle() const {
  // The no-limit value reads back as itself: answering 180 would make a written
  // and re-read prototype limit the character to 175 degrees.
  if (m_maxMovementCos == -1.f) return -1.f;
  return AngleOfCosine(m_maxMovementCos);
}

void CoLocomotionCharacter::SetMaxMovementAngle(float degrees) {
  if (!std::isfinite(degrees)) return;
  // The value -1 is stored as it is and cannot be confused with a real limit: the widest accepted
  // angle, 175 degrees, has a cosine of about -0.996. That is why the getter can compare exactly.
  m_maxMovementCos = degrees == -1.f ? -1.f : CosDegrees(ClampTo(degrees, 5.f, 175.f));
}

void CoLocomotionCharacter::UpdateGroundSpeeds() {
  // Without a forward motion node or a stance there is nothing to take speeds from, and a
  // character attached to a parent does not move by itself, so the speeds become zero and not
  // stale values.
  if (!m_forwardMotion || !m_currentStance || m_attachedToParent) {
    for (float& s : m_currentSpeeds) s = 0.f;
    return;
  }
  if (m_groundSpeedOverridesOn) {
    for (int d = 0; d < 4; ++d) m_currentSpeeds[d] = m_groundSpeeds[d];
  } else {
    const float top = m_forwardMotion->GetMaxSpeed();
    for (float& s : m_currentSpeeds) s = top;
    if (m_strafeMotion)
      m_currentSpeeds[kDIRECTION_Left] = m_currentSpeeds[kDIRECTION_Right] =
          m_strafeMotion->GetMaxSpeed();
  }
  // Stance overrides come last so that they win, one direction at a time, with -1 leaving a
  // direction alone. With a forward motion of 4, a strafe motion of 3 and a stance override of 5
  // for forward only, the result is forward 5, backward 4, left and right 3.
  if (m_currentStance->HasGroundSpeedOverrides())
    for (int d = 0; d < 4; ++d)
      if (m_currentStance->m_groundSpeedOverrides[d] != -1.f)
        m_currentSpeeds[d] = m_currentStance->m_groundSpeedOverrides[d];
}

void CoLocomotionCharacter::LookAtEntity(Entity* entity, vec3 offset) {
  // The slot held from an earlier call is released before a new one is asked for, so repeated
  // calls do not pile up focus slots. A value of -1 marks that none is held.
  if (m_lookFocusSlot >= 0) {
    ReleaseFocus(m_lookFocusSlot);
    m_lookFocusSlot = -1;
  }
  FocusOnEntity(m_lookFocusSlot, entity, kFocusChannel_Look, 9, offset);
}

// --- life ---------------------------------------------------------------------------

void CoLocomotionCharacter::OnAttach() {
  CoLocomotionAnimation::OnAttach();
  m_groundSpeedOverridesOn = false;
  for (int d : {kDIRECTION_Forward, kDIRECTION_Backward, kDIRECTION_Right, kDIRECTION_Left})
    if (m_groundSpeeds[d] != -1.f) m_groundSpeedOverridesOn = true;
  static const Name kPlayer("player");
  // The parameter index is looked up once here so that a footstep need not search by name.
  // OnFootstep takes -1 as a sign that there is no such parameter to set.
  m_playerParameter = m_footstepSound.name.IsEmpty() ? -1 : m_footstepSound.FindParameter(kPlayer);
  // Starts the visibility countdown anywhere from 0 to 29, so characters attached together do not
  // all run their camera check on the same tick. The draw also advances the world's generator, so
  // making it conditional would shift the later draws of others.
  m_lodCountdown = int32_t(GetRandom()->NextUInt32() % 30u);
  // In this combination the node would neither solve legs nor have its plants played, since
  // PlayFootIKFootsteps needs m_footIKFootSteps. Disabling foot IK keeps UpdateFootIKNode from
  // creating it.
  if (!m_disableFootIK && !m_footIKFootSteps && m_footIKFootStepsOnly) m_disableFootIK = true;
}

void CoLocomotionCharacter::OnDetach() {
  if (m_active) {
    ClearStance();
    m_active = false;
  }
  ClearStance();
  if (m_throttleSound.IsValid()) {
    // The ducking is undone before the stop, while the handle still resolves to the instance that
    // holds duckId.
    if (SoundInstance* sound = m_throttleSound.Resolve())
      if (sound->duckId >= 0) SoundManager::Instance().UnduckCategories(sound->duckId);
    m_throttleSound.Stop(true);
  }
}

void CoLocomotionCharacter::OnMessage(Message* message) {
  if (!message) return;
  if (message->GetType()->IsA(PhysicsStateChanged::StaticType())) {
    // Has to run before m_wasFalling is updated below: SetDefaultStance needs the state before
    // this change to see a landing. When a fall ends on the ground the flag is still true here,
    // the landing animation is chosen, and only then does the flag become false.
    SetDefaultStance(0.1f);
    const CoPhysics* physics = Physics();
    const auto* character = physics && physics->GetType()->IsA(CoPhysicsCharacter::StaticType())
                                ? static_cast<const CoPhysicsCharacter*>(physics)
                                : nullptr;
    m_wasFalling = character && character->IsFalling();
  } else if (message->GetType()->IsA(PhysicsStopRootMotion::StaticType())) {
    if (m_forwardMotion) m_forwardMotion->DisableRootTranslation();
  }
}

// --- stances ------------------------------------------------------------------------

void CoLocomotionCharacter::SetStance(Stance* stance, float blendTime) {
  Entity* owner = GetOwner();
  // An entity on its way out gets its nodes taken away once; with m_active false, the next test
  // then returns, so no new nodes are built on it.
  if ((!owner || owner->IsPendingDestruction()) && m_active) {
    ClearStance();
    m_active = false;
  }
  if (stance == m_currentStance || !m_active || !owner) return;
  if (!Skeleton()) return;
  CoLocomotionAnimation::SetStance(stance, blendTime);
  // Nodes are built only for a stance the base class really made current; a null stance ends here
  // too.
  if (!stance || m_currentStance != stance) return;
  const auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  // Read before the nodes are updated, because an attached character gets no foot IK node, no
  // alignment node and zero ground speeds.
  m_attachedToParent = transform && transform->GetParent();
  UpdateFootIKNode(stance);
  UpdateAlignmentNode();
  // Turn animations count only when both sides have some; a stance with left turns alone is
  // treated as having none. The same goes for the moving turns below.
  m_hasTurnAnims = stance->m_turnLeftAnims.Count() && stance->m_turnRightAnims.Count();
  m_hasMovingTurnAnims =
      stance->m_movingTurnLeftAnims.Count() && stance->m_movingTurnRightAnims.Count();
  m_turnNode = nullptr;
  m_turnAnimActive = false;
  BuildMovementNodes(stance, blendTime);
  m_stopNode = nullptr;
  m_hasStopAnims = stance->m_stopAnims.Count() != 0;
  m_currentStance = stance;
  // Has to follow BuildMovementNodes, because the speeds are read from the motion nodes and from
  // the stance that is current now.
  UpdateGroundSpeeds();
}

void CoLocomotionCharacter::SetDefaultStance(float blendTime) {
  // An override stance or a suspension outranks the physics state, so state messages change no
  // stance while either holds.
  if (m_overrideStance || m_stanceSuspended) return;
  Stance* chosen = nullptr;
  AnimRef land;
  // Blocking outranks the physics state as well, and since that branch leaves `land` null, no
  // landing animation plays while blocking.
  if (m_blocking) {
    chosen = GetBlockStance();
  } else {
    const CoPhysics* physics = Physics();
    const auto* character = physics && physics->GetType()->IsA(CoPhysicsCharacter::StaticType())
                                ? static_cast<const CoPhysicsCharacter*>(physics)
                                : nullptr;
    if (InState(character, CoPhysicsCharacter::PhysSliding::StaticType())) {
      chosen = GetSlidingStance();
    } else if (InState(character, CoPhysicsCharacter::PhysFalling::StaticType())) {
      chosen = GetFallingStance();
    } else {
      // The ground stance serves whatever is neither sliding nor falling, including an entity
      // without character physics, for which all state tests are false.
      chosen = GetGroundStance();
      const bool grounded = InState(character, CoPhysicsCharacter::PhysOnGround::StaticType()) ||
                            InState(character, CoPhysicsCharacter::PhysInAir::StaticType());
      // The landing animation belongs to the stance being left, so it is copied now; after
      // SetStance, m_currentStance already points to the new stance.
      if (grounded && m_wasFalling && m_currentStance && !m_currentStance->m_landAnim.IsNull())
        land = m_currentStance->m_landAnim;
    }
  }
  // Catches a core set without the wanted stance, such as a missing block stance. If the ground
  // stance is missing too, SetStance receives null.
  if (!chosen) chosen = GetGroundStance();
  SetStance(chosen, blendTime);
  if (!land.IsNull()) PlayLandAnim(land);
}

void CoLocomotionCharacter::PlayLandAnim(const AnimRef& anim) {
  BlendStack* stack = DrivingStack();
  if (!stack || !BlendNode_Control::IsPlayable(anim)) return;
  auto* node =
      new BlendNode_Control(anim, false, BlendNode_Control::RootMask(), kLandRootMotion, false);
  // A negative result means the stack did not take the node, so it still belongs to this code and
  // is deleted here; otherwise the stack owns it. No pointer is kept, which is why this node needs
  // no delete listener.
  if (node && stack->AddNode(node, kAP_AIAnim, 0.1f, 0.1f, -1.f) < 0) delete node;
}

void CoLocomotionCharacter::ClearStance() {
  CoLocomotionAnimation::ClearStance();
  if (Skeleton()) {
    BlendStack* stack = DrivingStack();
    if (stack) {
      if (BlendStack::Layer* gestures = stack->GetLayer(kAP_Gesture))
        gestures->FadeOutAll(*stack, 0.1f);
    }
    // TakeAway removes the listener before the node fades. Otherwise the end of these nodes would
    // reach OnDelete, which takes the loss of a movement node as a reason to leave the entity.
    TakeAway(stack, m_movementNode);
    TakeAway(stack, m_footIKNode);
    TakeAway(stack, m_alignmentNode);
    TakeAway(stack, m_stopNode);
  }
  // The pointers are nulled with or without a skeleton, so none of them outlives this call. The
  // motion nodes and the turn cross-fade need no removal of their own, as they go with the
  // movement node.
  m_movementNode = nullptr;
  m_footIKNode = nullptr;
  m_alignmentNode = nullptr;
  m_stopNode = nullptr;
  m_forwardMotion = m_strafeMotion = nullptr;
  m_turnCrossFade = nullptr;
}

bool CoLocomotionCharacter::OnDelete(BlendNode* node) {
  // A stop animation may end at any time, so only its pointer is cleared. Losing the movement,
  // foot IK or alignment node to someone else's removal is different: the character can't go on
  // without it and leaves the entity.
  if (node == m_stopNode) {
    m_stopNode = nullptr;
    return true;
  }
  if (node == m_movementNode || node == m_footIKNode || node == m_alignmentNode) {
    if (node == m_movementNode) {
      // The motion nodes and the turn cross-fade are its children: they go too.
      m_movementNode = nullptr;
      m_forwardMotion = m_strafeMotion = nullptr;
      m_turnCrossFade = nullptr;
    } else if (node == m_footIKNode) {
      m_footIKNode = nullptr;
    } else {
      m_alignmentNode = nullptr;
    }
    LeaveEntityLater();
    return true;
  }
  return CoLocomotionAnimation::OnDelete(node);
}

void CoLocomotionCharacter::UpdateFootIKNode(Stance* stance) {
  BlendStack* stack = DrivingStack();
  // Any one of these conditions rules the node out, and an existing one is then taken away.
  // SetStance calls this for a new stance, so a stance that forbids leg IK ends it on the switch.
  if (m_attachedToParent || m_disableFootIK || m_legIKs.IsEmpty() || !stance ||
      !stance->m_enableLegIK) {
    TakeAway(stack, m_footIKNode);
    m_footIKNode = nullptr;
    return;
  }
  if (!stack) return;
  // The old node is faded out and replaced instead of reused, so the new one starts without leg
  // state from the previous stance.
  TakeAway(stack, m_footIKNode);
  m_footIKNode = nullptr;
  auto* node = new BlendNode_FootIK(m_legIKs.Data(), m_legIKs.Count(), !m_useCheapFootIK, true);
  if (!node) return;
  // With footsteps only, the node stays on the stack to report planted feet but does not solve the
  // legs.
  node->m_enabled = !m_footIKFootStepsOnly;
  // Set before the node enters the stack, so that a later removal by the stack reaches OnDelete
  // and m_footIKNode does not dangle.
  node->m_deleteListener = this;
  if (stack->AddNode(node, kAP_FootIK, 0.f, 0.1f, -1.f) >= 0) m_footIKNode = node;
  else delete node;
}

void CoLocomotionCharacter::UpdateAlignmentNode() {
  BlendStack* stack = DrivingStack();
  if (m_attachedToParent || !m_alignToGround) {
    TakeAway(stack, m_alignmentNode);
    m_alignmentNode = nullptr;
    return;
  }
  if (!stack) return;
  TakeAway(stack, m_alignmentNode);
  m_alignmentNode = nullptr;
  static const Name kRoot("Root");
  // Adjusts a single joint, the root, so tilting it tilts the whole skeleton. The joint name must
  // match the one UpdateProcedurals passes to SetAdjustment.
  auto* node = new BlendNode_Adjust(1, &kRoot, 1);
  if (!node) return;
  node->m_deleteListener = this;
  if (stack->AddNode(node, kAP_RootAdjust, 0.f, 0.1f, -1.f) >= 0) m_alignmentNode = node;
  else delete node;
}

void CoLocomotionCharacter::SetAttachedToParent(bool attached) {
  m_attachedToParent = attached;
  // The nodes are rebuilt here directly because SetStance returns early when the stance is already
  // current. Without a skeleton or stance the flag alone is stored.
  if (!Skeleton() || !m_currentStance) return;
  UpdateFootIKNode(m_currentStance);
  UpdateAlignmentNode();
  BuildMovementNodes(m_currentStance, 0.1f);
  UpdateGroundSpeeds();
}

// --- the tick -------------------------------------------------------------------------

void CoLocomotionCharacter::Tick(float dt) {
  if (!m_active) return;
  CoLocomotionAnimation::Tick(dt);
  Entity* owner = GetOwner();
  // The owner is fetched and tested after the base tick, so that a component which lost its entity
  // during that tick stops here.
  if (!owner || owner->IsPendingDestruction()) return;
  const auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  const bool parented = transform && transform->GetParent();
  // Comes before the procedural and movement updates so that they work on the node set that fits
  // the new parent state.
  if (parented != m_attachedToParent) SetAttachedToParent(parented);
  SelectFocusSlots();
  BlendStack* stack = Skeleton() ? DrivingStack() : nullptr;
  if (stack) {
    UpdateProcedurals(stack);
    const bool still = UpdateMovement(dt, stack);
    // Feet can shift while the character stands still, so plants are then ignored unless
    // m_alwaysUpdateFX is set. UpdateMovement has to run first, since its result decides this.
    if ((!still || m_alwaysUpdateFX) && m_footIKNode) PlayFootIKFootsteps();
  }
  UpdateThrottleSound();
}

void CoLocomotionCharacter::UpdateThrottleSound() {
  if (m_throttleSoundCue.name.IsEmpty() || !m_throttleSoundCue.Resolve()) return;
  const CoTransform* transform = OwnerTransform();
  const vec3 position = transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
  SoundInstance* sound = m_throttleSound.Resolve();
  if (sound && sound->IsPlaying()) {
    static const Name kThrottle("throttle");
    const int32_t parameter = m_throttleSoundCue.FindParameter(kThrottle);
    // The parameter follows the length of the move input: an input of {0.6, 0, 0.8} gives 1, no
    // input gives 0.
    if (parameter >= 0) sound->SetParameterValue(parameter, vec3::Length(GetMoveInput()));
    sound->SetPosition(position);
    return;
  }
  // Reached when the sound was never started or has ended. The new instance gets its throttle
  // value on the next tick, through the branch above.
  m_throttleSound = SoundManager::Instance().PlayCueAt(m_throttleSoundCue, position, true);
}

void CoLocomotionCharacter::UpdateProcedurals(BlendStack* stack) {
  if (BlendNode_LookAt* look = GetLookAtNode()) {
    // The head follows the look focus unless an idle without head tracking is playing; such an
    // idle keeps control of the head until it ends.
    if ((!GetIdleNode() || IsIdleHeadTracking()) && FocusMode(kFocusChannel_Look) != kFocus_None) {
      stack->FadeNode(look, 0.5f, 1.f);
      look->m_target = GetLookTarget();
    } else {
      stack->FadeNode(look, 2.0f, -1.f);
    }
  }

  CoPhysics* physics = Physics();
  // Counts down even without a foot IK node, so the value can drop below zero; a node made after
  // that is checked on its first tick.
  --m_lodCountdown;
  if (m_footIKNode && m_lodCountdown <= 0) {
    // The check answers only whether the legs are worth solving: its result stays
    // out of the simulation's state, and it measures every camera at the fixed
    // 16:9 reference aspect so that machines with other viewports agree.
    m_lodCountdown = 30;
    m_visible = false;
    // Starts below any coverage, so that with no physics or no usable camera both threshold tests
    // below fail and the node fades out, for a scale of zero or more.
    float largest = -1.f;
    if (physics) {
      const Transform world = physics->GetWorldTransform();
      mat4 m;
      mat4::FromQuat(world.rotation, m);
      // The matrices here use row vectors, so the translation goes into the last row; FromQuat
      // supplies the rotation.
      m.SetRow(3, {world.position.x, world.position.y, world.position.z, 1.f});
      Box3 box;
      Box3::TransformedBy(physics->GetBounds(), box, m);
      Array<CoCamera*> cameras(kMem_Temp1);
      CameraManager::Instance().GetAllActiveCameraComponents(cameras);
      for (CoCamera* camera : cameras) {
        if (!camera) continue;  // a set whose active camera is gone
        CameraView view;
        camera->GetView(view);
        if (view.referenceViewProjection) {
          const float coverage = ScreenCoverage(box, *view.referenceViewProjection);
          if (coverage > largest) largest = coverage;
        }
        // One camera that sees the box is enough. The flag is kept until the next check and also
        // decides whether footsteps get their visual effects.
        if (view.referenceWorldFrustum && CameraView::IsBoundsVisible(nullptr, view, box))
          m_visible = true;
      }
    }
    // Two thresholds give a middle band. With a scale of 1, a visible character at coverage 0.25
    // is fully solved; at 0.15 the node is disabled but stays blended in, which saves the solving
    // without a fade; at 0.05 it fades out.
    const bool full = m_visible && m_footIKLODScale * 0.2f < largest;
    m_footIKNode->m_enabled = full && !m_footIKFootStepsOnly;
    if (full || m_footIKLODScale * 0.1f < largest) stack->FadeNode(m_footIKNode, 0.1f, 1.f);
    else stack->FadeNode(m_footIKNode, 0.1f, -1.f);
  }

  if (!m_alignToGround || !physics) return;
  const vec3 velocity = physics->GetVelocity();
  // The comparison is with a squared speed, so 0.01 stands for a horizontal speed of 0.1. A moving
  // character takes over a tenth of the new normal per tick, which smooths bumps; a standing one
  // takes half and settles quickly.
  const float k = velocity.x * velocity.x + velocity.z * velocity.z > 0.01f ? 0.1f : 0.5f;
  // Off the ground the target is the stored normal itself, so the blend below leaves it as it was
  // and the character keeps its last tilt through a jump.
  vec3 target = m_groundNormal;
  if (physics->IsOnGround())
    if (const vec3* normal = physics->GetGroundNormal()) target = *normal;
  m_groundNormal = target * k + m_groundNormal * (1.f - k);
  vec3 local;
  // The normal is brought into the character's own space so that pitch and roll are measured
  // against its own axes, whichever way it faces on the slope.
  quat::InverseRotate(local, m_groundNormal, physics->GetWorldRotation());
  const float pitch = SignedAngleAroundAxis(local, {-1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
  const float roll = SignedAngleAroundAxis(local, {0.f, 0.f, 1.f}, {0.f, 1.f, 0.f});
  quat pitchRotation, rollRotation, tilt;
  // The scale multiplies the angle and not the normal: 0.5 tilts the character by half the slope,
  // 0 keeps it upright.
  quat::FromAxisAngle(pitchRotation, {-1.f, 0.f, 0.f, m_alignmentScale * pitch});
  quat::FromAxisAngle(rollRotation, {0.f, 0.f, 1.f, m_alignmentScale * roll});
  quat::Multiply(tilt, pitchRotation, rollRotation);
  if (m_alignmentNode) {
    static const Name kRoot("Root");
    m_alignmentNode->SetAdjustment(Transform{{0.f, 0.f, 0.f}, tilt}, kRoot);
  }
  // The foot IK node gets the same tilt as the root, so the legs are solved against the slope the
  // body already leans to.
  if (m_footIKNode) m_footIKNode->SetGroundRotation(tilt);
}

// --- footsteps -------------------------------------------------------------------------

void CoLocomotionCharacter::PlayFootIKFootsteps() {
  if (!m_footIKFootSteps || !m_footIKNode) return;
  CoPhysics* physics = Physics();
  for (uint32_t i = 0; i < m_footIKNode->LegCount(); ++i) {
    const BlendNode_FootIK::LegState& state = m_footIKNode->State(i);
    if (!state.plantTrigger) continue;
    const LegSetup& leg = m_footIKNode->Leg(i);
    vec3 position = state.plantPosition;
    // The ground query runs only for a leg that will play something. If it finds no ground, the
    // foot's plant position is used unchanged.
    if (!m_alignAnkles && (leg.m_triggerFX || leg.m_triggerSound) && physics &&
        physics->GetWorld()) {
      float height = 0.f;
      if (physics->GetWorld()->GetGroundHeight(position, &height, false)) position.y = height;
    }
    // Called for a planted leg even when both triggers are off, because OnFootstep also counts the
    // steps.
    OnFootstep(position, leg.m_triggerFX, leg.m_triggerSound);
  }
}

void CoLocomotionCharacter::OnFootstep(vec3 position, bool playFX, bool playSound) {
  ++m_footstepCount;
  Entity* owner = GetOwner();
  CoPhysics* physics = Physics();
  if (playFX && !m_footstepEffects.IsNull()) {
    const EffectTable* table = m_footstepEffects.Get();
    if (table) {
      int32_t material = physics ? int32_t(physics->m_physicalMaterial) : int32_t(kPMT_None);
      // kPMT_Num in the physics component means that the material is taken from the ground
      // underfoot. `physics` is not null here, since without it the material would be kPMT_None.
      if (material == kPMT_Num) {
        const auto* character = physics->GetType()->IsA(CoPhysicsCharacter::StaticType())
                                    ? static_cast<const CoPhysicsCharacter*>(physics)
                                    : nullptr;
        material = character ? character->GetGroundMaterial() : int32_t(kPMT_None);
        // No surface map is loaded under the character: the ground counts as dirt.
        if (material == kPMT_None) material = kPMT_Dirt;
      }
      if (material < 0 || material > kPMT_Num) material = kPMT_None;
      const RsRef<Effect>* effect = table->Find(material);
      // A surface without its own effect falls back to dirt. kPMT_None is left out of this, so it
      // plays what its own slot holds or nothing: snow with an empty slot sounds like dirt, no
      // material stays silent.
      if (material != kPMT_None && (!effect || effect->IsNull())) effect = table->Find(kPMT_Dirt);
      if (effect && !effect->IsNull()) {
        const quat rotation = physics ? physics->GetWorldRotation() : quat::kIdentity;
        const int32_t worldIndex = owner && owner->GetWorld() ? 0 : -1;
        // Out of view only the sound part of the effect is created, so the step can still be heard
        // without spending visual effects on it.
        if (m_visible)
          EffectManager::Instance().CreateEffect(*effect, position, 1.f, rotation, worldIndex,
                                                 nullptr, kEK_All, 1.f, true);
        else
          EffectManager::Instance().CreateEffect(*effect, position, 1.f, rotation, worldIndex,
                                                 nullptr, kEK_Sound, 1.f, true);
      }
    }
  }
  if (playSound && !m_footstepSound.name.IsEmpty()) {
    SoundHandle handle = SoundManager::Instance().PlayCueAt(m_footstepSound, position, true);
    if (handle.IsValid() && m_playerParameter != -1) {
      // Lets the cue tell the local player's steps from others: 1 when this entity is the local
      // player's, else 0. Without an active session or its rules the value stays 0.
      float local = 0.f;
      if (GameSession* session = SessionManager::Instance().GetActiveSession())
        if (SessionRules* rules = session->GetRules())
          local = rules->GetLocalPlayerEntity() == owner ? 1.f : 0.f;
      if (SoundInstance* sound = handle.Resolve())
        sound->SetParameterValue(m_playerParameter, local);
    }
  }
}

// --- script -------------------------------------------------------------------------------

namespace {

// game.EnableTopSpeedOverride(entity, speed)
int EnableTopSpeedOverride(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  CoLocomotionCharacter* locomotion = GetLocomotionCharacter(LuaGetEntity(L, 1));
  // lua_tonumber would also convert a string such as "5"; the type test admits real numbers only.
  // A bad call does nothing and raises no script error.
  if (!locomotion || lua_type(L, 2) != LUA_TNUMBER) return 0;
  const double speed = lua_tonumber(L, 2);
  // Infinity and NaN are valid Lua numbers, and one stored here would spread into each speed
  // GetMaxSpeed computes.
  if (!std::isfinite(speed)) return 0;
  locomotion->EnableTopSpeedOverride(float(speed));
  return 0;
}

// game.DisableTopSpeedOverride(entity)
int DisableTopSpeedOverride(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  if (CoLocomotionCharacter* locomotion = GetLocomotionCharacter(LuaGetEntity(L, 1)))
    locomotion->DisableTopSpeedOverride();
  return 0;
}

}  // namespace

void BindLocomotionCharacterScriptFunctions() {
  // A function defined above becomes visible to scripts only through an entry in this table, under
  // the library and name given there.
  static const ScriptBinding kBindings[] = {
      {"game", "EnableTopSpeedOverride", &EnableTopSpeedOverride},
      {"game", "DisableTopSpeedOverride", &DisableTopSpeedOverride},
  };
  BindScriptFunctions("player", kBindings);
}

bool RegisterLocomotionCharacterClass() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoLocomotionCharacter)};
  return RegisterClasses("player character locomotion", kClasses);
}
