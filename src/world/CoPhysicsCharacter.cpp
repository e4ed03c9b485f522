/*
 * Moves an upright character through the physics world with a kinematic controller and keeps its
 * entity transform, ground contact and attached extra phantoms in step with it. OnAttach checks
 * the attributes, builds the body and enters a first state. Each tick UpdateCharacter asks the
 * current state whether it drives the controller: if so, PrepareMove sums state velocity, pushes
 * and root motion into one walk, and FinishMove reads back ground, rotation and achieved velocity.
 * The states share the character's ground state, velocity and time in state, and pick the next
 * state from them. The controller and phantoms work in physics coordinates, the entity in world
 * coordinates, so positions are converted at each crossing.
 */
#include "world/CoPhysicsCharacter.h"

#include <cmath>

#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "physics/PhysicsHit.h"
#include "physics/ShapeCopy.h"
#include "reflect/Attribute.h"
#include "world/CoTeam.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/SkeletonJoints.h"
#include "world/TerrainServices.h"
#include "physics/BulletConvert.h"

// BaseState is registered with a null constructor because it serves only as the common base that
// IsA checks ask for; the concrete states below it get a real one.
RTTI_DEFINE_CLASS(CoPhysicsCharacter, CoPhysics, kMem_Entity)
RTTI_DEFINE_CLASS_EX(CoPhysicsCharacter::BaseState, KQ::State, "CoPhysicsCharacter::BaseState",
                     "class CoPhysicsCharacter::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoPhysicsCharacter::BaseState)

#define CHARACTER_STATE(State)                                                             \
  RTTI_DEFINE_CLASS_EX(CoPhysicsCharacter::State, CoPhysicsCharacter::BaseState,           \
                       "CoPhysicsCharacter::" #State, "class CoPhysicsCharacter::" #State, \
                       kMem_Entity, &rtti_detail::Construct<CoPhysicsCharacter::State>)    \
  RTTI_NO_ATTRIBUTES(CoPhysicsCharacter::State)
CHARACTER_STATE(PhysOnGround)
CHARACTER_STATE(PhysSliding)
CHARACTER_STATE(PhysKnockedDown)
CHARACTER_STATE(PhysInAir)
CHARACTER_STATE(PhysFalling)
CHARACTER_STATE(PhysStatic)
CHARACTER_STATE(PhysRootOnly)
#undef CHARACTER_STATE

REFLECT_DEFINE_STRUCT(CoPhysicsCharacter::ExtraPhantom, "struct CoPhysicsCharacter::ExtraPhantom")
void CoPhysicsCharacter::ExtraPhantom::DeclareAttributes(AttributeList& list) {
  using P = CoPhysicsCharacter::ExtraPhantom;
  // Only the authored fields are declared. The joint index, the collision object and the imported
  // mark are filled in at run time by CreatePhantoms and ImportRagdollPhantoms.
  REFLECT_MEMBER(list, P, m_collisionLayer, "CollisionLayer");
  REFLECT_MEMBER(list, P, m_capsule, "Capsule");
  REFLECT_MEMBER(list, P, m_attachJoint, "AttachJoint");
  REFLECT_MEMBER(list, P, m_attachOffset, "AttachOffset");
  REFLECT_MEMBER(list, P, m_attachRotation, "AttachRotation");
}

namespace {

using physics::FromBt;
using physics::ToBt;

// The owner's part of a character's phantom object.
struct PhantomObject {
  // Must stay the first member, since PhantomOf turns the ghost's address back into the holder's
  // with a plain cast.
  btPairCachingGhostObject ghost;
  // The ghost's user pointer refers to this record, so the two share one allocation and one
  // lifetime.
  physics::ObjectRecord record;
};

// Valid only for ghosts that CreatePhantoms placed inside a PhantomObject. The character's own
// ghost comes from its CharacterBody and must not be passed here.
PhantomObject* PhantomOf(btCollisionObject* object) {
  // The ghost is the first member: its address is the holder's.
  return reinterpret_cast<PhantomObject*>(object);
}

// Mass, Strength and ResistStrength clamp their low end themselves.
const PhysicsAttributeBound kCharacterBounds[] = {
    {"MaxGroundSpeed", 0.f, physics::kMaxSpeed, {5.f, 0.f, 0.f}},
    {"MaxAirSpeed", 0.f, physics::kMaxSpeed, {100.f, 0.f, 0.f}},
    {"CapsuleHeight", 0.f, physics::kMaxSize, {1.5f, 0.f, 0.f}},
    {"CapsuleRadius", physics::kMinSize, physics::kMaxSize, {0.35f, 0.f, 0.f}},
    {"Mass", -FLT_MAX, physics::kMaxMass, {100.f, 0.f, 0.f}},
    {"Strength", -FLT_MAX, physics::kMaxStrength, {1000.f, 0.f, 0.f}},
    {"ResistStrength", -FLT_MAX, physics::kMaxStrength, {-1.f, 0.f, 0.f}},
    {"ExtraGravity", -physics::kMaxAcceleration, physics::kMaxAcceleration, {0.f, 0.f, 0.f}},
    {"ExtraFallingGravity",
     -physics::kMaxAcceleration,
     physics::kMaxAcceleration,
     {0.f, -5.f, 0.f}},
    {"ImmovableThreshold", 0.f, physics::kMaxStrength, {12000.f, 0.f, 0.f}},
    {"KeepDistance", 0.f, physics::kMaxSize, {0.05f, 0.f, 0.f}},
    {"MaxSlope", 0.f, 1.5707964f, {0.7853982f, 0.f, 0.f}},
    {"MaxDescent", 0.f, physics::kMaxSize, {0.25f, 0.f, 0.f}},
    {"PushStrength", 0.f, physics::kMaxStrength, {0.f, 0.f, 0.f}},
    {"MinPushStrength", 0.f, physics::kMaxStrength, {0.f, 0.f, 0.f}},
    {"MaxSafeFallingDistance", 0.f, physics::kMaxSize, {10.f, 0.f, 0.f}},
    {"FallDamageRate", 0.f, physics::kMaxStrength, {50.f, 0.f, 0.f}},
};

// How long an on-ground character may stand on a steep contact (see
// PhysOnGround::Update): the slide's own wait before it counts.
constexpr float kSteepContactHold = 0.25f;

// Bits of the old filter word that survive in the character's own word once it has phantoms: bits
// 0 to 4 and 15 to 20. Bits from 21 up are left clear for the phantom pair group.
constexpr uint32_t kOwnPhantomWordKept = 0x1F801F;
// The same without the low five bits, because each phantom puts its own collision layer there.
constexpr uint32_t kPhantomWordKept = 0x1F8000;

}  // namespace

// Attributes with an accessor run through a setter that can refuse, clamp or rewrite other state
// as soon as they are written. Those declared with REFLECT_MEMBER are written straight to the
// field, so a bad number among them is caught only by the checks at the start of OnAttach.
class CoPhysicsCharacterAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoPhysicsCharacter;
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "MaxGroundSpeed", &C::GetMaxGroundSpeed, &C::SetMaxGroundSpeed))
        ->SetDefault(Any(5.f));
    // Last() is the attribute added just before, so a description has to follow its own attribute
    // directly; an attribute inserted between the two would take the text.
    list.Last()->SetDescription("Maximum ground speed for character.");
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "MaxAirSpeed", &C::GetMaxAirSpeed, &C::SetMaxAirSpeed))
        ->SetDefault(Any(100.f));
    list.Last()->SetDescription("Maximum air speed for character.");
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "CapsuleHeight", &C::GetCapsuleHeight, &C::SetCapsuleHeight))
        ->SetDefault(Any(1.5f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "CapsuleRadius", &C::GetCapsuleRadius, &C::SetCapsuleRadius))
        ->SetDefault(Any(0.35f));
    AddAttribute(list,
                 new (kMem_Attribute) AccessorAttribute<float, C>("Mass", &C::GetMass, &C::SetMass))
        ->SetDefault(Any(100.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("Strength", &C::GetStrength,
                                                                        &C::SetStrength))
        ->SetDefault(Any(1000.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "ResistStrength", &C::GetResistStrength, &C::SetResistStrength));
    REFLECT_MEMBER(list, C, m_extraGravity, "ExtraGravity");
    REFLECT_MEMBER(list, C, m_immovable, "Immovable")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_immovableThreshold, "ImmovableThreshold")->SetDefault(Any(12000.f));
    REFLECT_MEMBER(list, C, m_keepDistance, "KeepDistance")->SetDefault(Any(0.05f));
    // In radians: the default 0.7853982 is 45 degrees, and the bound table allows up to 1.5707964,
    // which is 90 degrees.
    REFLECT_MEMBER(list, C, m_maxSlope, "MaxSlope")->SetDefault(Any(0.7853982f));
    list.Last()->SetDescription("Max slope a character can stand on in radians from horizontal");
    REFLECT_MEMBER(list, C, m_maxDescent, "MaxDescent")->SetDefault(Any(0.25f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                           "TeammateCollisionDisabled", &C::GetTeammateCollisionDisabled,
                           &C::SetTeammateCollisionDisabled))
        ->SetDefault(Any(false));
    list.Last()->SetDescription(
        "If true, character will not collide with other teammates that also have this flag "
        "set.");
    // From here on, a plain member and an accessor attribute may stand side by side; turning one
    // into the other changes when its value is checked, not how it is named in data.
    REFLECT_MEMBER(list, C, m_refreshManifold, "RefreshManifold")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_extraPhantoms, "ExtraPhantoms");
    REFLECT_MEMBER(list, C, m_pushStrength, "PushStrength")->SetDefault(Any(0.f));
    REFLECT_MEMBER(list, C, m_minPushStrength, "MinPushStrength")->SetDefault(Any(0.f));
    REFLECT_MEMBER(list, C, m_allowGroundSnap, "AllowGroundSnap")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_initialState, "InitialState");
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                           "IgnoreInsignificantObjects", &C::GetIgnoreInsignificantObjects,
                           &C::SetIgnoreInsignificantObjects))
        ->SetDefault(Any(false));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                           "UsePlayerPhysics", &C::GetUsePlayerPhysics, &C::SetUsePlayerPhysics))
        ->SetDefault(Any(false));
    list.Last()->SetDescription("Use higher-quality physics; suitable for players");
    REFLECT_MEMBER(list, C, m_maxSafeFallingDistance, "MaxSafeFallingDistance")
        ->SetDefault(Any(10.f));
    REFLECT_MEMBER(list, C, m_fallDamageRate, "FallDamageRate")->SetDefault(Any(50.f));
    REFLECT_MEMBER(list, C, m_extraFallingGravity, "ExtraFallingGravity");
    REFLECT_MEMBER(list, C, m_attachPhantomsToParent, "AttachPhantomsToParent")
        ->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_ragdollJointsToImportAsPhantoms, "RagdollJointsToImportAsPhantoms");
  }
};

void CoPhysicsCharacter::DeclareAttributes(AttributeList& list) {
  CoPhysicsCharacterAttributes::Declare(list);
}

// --- construction and attributes ------------------------------------------

CoPhysicsCharacter::CoPhysicsCharacter() : CoPhysics(kLAYER_Character) {
  // OnAttach stamps this material into the flags of the body's shape, so a change made after the
  // body exists does not reach the shape by that path.
  m_physicalMaterial = kPMT_Flesh;
  m_fallbackMaterial = kPMT_Flesh;
}

// Phantoms go first, while the world they may still be in can be reached. The base's body pointer
// is cleared if it refers to the character's ghost, so that the base destructor does not meet a
// pointer into a deleted body. The pair group is given back last, when no phantom uses it; after
// OnDetach the group is 0 and nothing is freed twice.
CoPhysicsCharacter::~CoPhysicsCharacter() {
  ReleasePhantomObjects();
  if (m_characterBody) {
    if (m_body == m_characterBody->GetGhost()) m_body = nullptr;
    delete m_characterBody;
    m_characterBody = nullptr;
  }
  if (m_phantomGroup && m_phantomGroupWorld) m_phantomGroupWorld->FreePairGroup(m_phantomGroup);
}

void CoPhysicsCharacter::SetMass(float mass) {
  // The name passed here is the row's name in kCharacterBounds, so the two strings have to stay
  // equal.
  if (RefusesPhysicsValue(this, kCharacterBounds, "Mass", mass)) return;
  // A NaN is kept for the check at attach, which names it.
  m_mass = mass > 0.5f || std::isnan(mass) ? mass : 0.5f;
}

void CoPhysicsCharacter::SetMaxGroundSpeed(float v) {
  if (!RefusesPhysicsValue(this, kCharacterBounds, "MaxGroundSpeed", v)) m_maxGroundSpeed = v;
}

void CoPhysicsCharacter::SetMaxAirSpeed(float v) {
  if (!RefusesPhysicsValue(this, kCharacterBounds, "MaxAirSpeed", v)) m_maxAirSpeed = v;
}

void CoPhysicsCharacter::SetCapsuleRadius(float radius) {
  if (!RefusesPhysicsValue(this, kCharacterBounds, "CapsuleRadius", radius))
    m_capsuleRadius = radius;
}

void CoPhysicsCharacter::SetCapsuleHeight(float height) {
  if (!RefusesPhysicsValue(this, kCharacterBounds, "CapsuleHeight", height))
    m_capsuleHeight = height;
}

void CoPhysicsCharacter::SetStrength(float v) {
  if (RefusesPhysicsValue(this, kCharacterBounds, "Strength", v)) return;
  // The table leaves the low end open, so negative input arrives here and becomes 0. A NaN fails
  // the comparison and is kept by the second test, as in SetMass.
  m_strength = v > 0.f || std::isnan(v) ? v : 0.f;
}

void CoPhysicsCharacter::SetResistStrength(float v) {
  if (RefusesPhysicsValue(this, kCharacterBounds, "ResistStrength", v)) return;
  // Clamped from below at -1, not at 0: -3 is stored as -1, while -0.5 stays as it is.
  m_resistStrength = v > -1.f || std::isnan(v) ? v : -1.f;
}

// Checks the capsule, offset and rotation of each phantom separately, so one bad field is reset to
// its initial value while the others keep theirs. It runs in OnAttach, before any shape is built
// from these numbers.
void CoPhysicsCharacter::RefuseUnsoundPhantoms() {
  const float size = physics::kMaxSize;
  for (uint32_t i = 0; i < m_extraPhantoms.Count(); ++i) {
    ExtraPhantom& p = m_extraPhantoms[i];
    auto refuse = [&](const char* field, const char* value) {
      LOG_WARN(kLogCh_Phys, "physics of '%s': ExtraPhantoms[%u] %s %s refused, the initial kept",
               PhysicsOwnerName(this), i, field, value);
    };
    char text[160];
    // A reference into the phantom, not a copy: the refused numbers have to be printed into text
    // before the capsule is overwritten below.
    const Capsule& c = p.m_capsule;
    if (!WithinPhysicsBound(c.a, -size, size) || !WithinPhysicsBound(c.b, -size, size) ||
        !(c.radius >= 0.f && c.radius <= size)) {
      snprintf(text, sizeof text, "(%g, %g, %g) (%g, %g, %g) %g", double(c.a.x), double(c.a.y),
               double(c.a.z), double(c.b.x), double(c.b.y), double(c.b.z), double(c.radius));
      refuse("Capsule", text);
      p.m_capsule = Capsule{};
    }
    const vec3 o = p.m_attachOffset;
    if (!WithinPhysicsBound(o, -size, size)) {
      snprintf(text, sizeof text, "(%g, %g, %g)", double(o.x), double(o.y), double(o.z));
      refuse("AttachOffset", text);
      p.m_attachOffset = vec3{0.f, 0.f, 0.f};
    }
    const quat q = p.m_attachRotation;
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Tests the squared length, written negated so that a NaN is refused too. (0, 0, 0, 0) gives 0
    // and is refused; (0, 0, 0, 2) gives 4 and is accepted unnormalized, which works because
    // PlacePhantoms normalizes the final rotation.
    if (!(n > 1e-6f && n <= 4.f)) {
      snprintf(text, sizeof text, "(%g, %g, %g, %g)", double(q.x), double(q.y), double(q.z),
               double(q.w));
      refuse("AttachRotation", text);
      p.m_attachRotation = quat{0.f, 0.f, 0.f, 1.f};
    }
  }
}

bool CoPhysicsCharacter::GetUsePlayerPhysics() const {
  // The setting is held by the controller, not by the component, so without a body this reads
  // false.
  return m_characterBody && m_characterBody->GetController()->m_playerPhysics;
}

void CoPhysicsCharacter::SetUsePlayerPhysics(bool on) {
  if (m_characterBody) m_characterBody->GetController()->SetPlayerPhysics(on);
}

// Returns early when the value does not change. Callers that need the pairing written again for a
// new team must therefore flip the flag first, as SetTeam, SetTeamCollisionMode, OnMessage and
// OnComponentAdded do.
void CoPhysicsCharacter::SetTeammateCollisionDisabled(bool disabled) {
  if (disabled == m_teammateCollisionDisabled) return;
  // Edited as a copy and handed over once through StoreFilter. With team 0 no pairing is written,
  // but the flag is still set, so a later team change can write it.
  CollisionFilter f = m_filter;
  if (disabled) {
    // Teammates share their team's group: two that both set this never meet.
    if (f.Team() != 0) f.SetPairing(1, 1, f.Team());
  } else {
    f.ClearPairing();
  }
  m_teammateCollisionDisabled = disabled;
  StoreFilter(f.word);
}

void CoPhysicsCharacter::SetTeam(int team) {
  CoPhysics::SetTeam(team);
  // Rewrites the pairing for the setting as it stands.
  const bool old = m_teammateCollisionDisabled;
  // Flipping the field makes the call below differ from the stored value and get past its early
  // return; the call then puts the old value back.
  m_teammateCollisionDisabled = !old;
  SetTeammateCollisionDisabled(old);
}

void CoPhysicsCharacter::SetTeamCollisionMode(int mode) {
  CoPhysics::SetTeamCollisionMode(mode);
  const bool old = m_teammateCollisionDisabled;
  m_teammateCollisionDisabled = !old;
  SetTeammateCollisionDisabled(old);
}

void CoPhysicsCharacter::OnMessage(Message* message) {
  CoPhysics::OnMessage(message);
  // The pairing holds the team number itself, so a character with the flag set has to rewrite it
  // when the team changes. Off and on again clears the old pairing and sets the new one.
  if (!IsMessage<TeamChangedMessage>(message) || !m_teammateCollisionDisabled) return;
  SetTeammateCollisionDisabled(false);
  SetTeammateCollisionDisabled(true);
}

void CoPhysicsCharacter::OnComponentAdded(Component* component) {
  CoPhysics::OnComponentAdded(component);
  if (!component) return;
  // A team component may arrive after the flag was set, when the team could still have been 0 and
  // no pairing was written.
  if (component->GetType()->IsA(CachedTypeOf<CoTeam>()) && m_teammateCollisionDisabled) {
    SetTeammateCollisionDisabled(false);
    SetTeammateCollisionDisabled(true);
  }
  // Phantoms need a skeleton to hang on, so they are made when the owner's joints arrive. If they
  // belong to the parent's skeleton, OnParentChanged makes them instead.
  if (!m_attachPhantomsToParent && SkeletonJoints::Of(component)) CreatePhantoms();
}

// --- attach and the world ---------------------------------------------------

SimWorld* CoPhysicsCharacter::SimWorldOf() const {
  const Entity* owner = GetOwner();
  return owner ? owner->GetWorld() : nullptr;
}

float CoPhysicsCharacter::StepLength() const {
  const SimWorld* world = SimWorldOf();
  // With no world to ask, the simulation's default step is used, so callers get a step length
  // either way.
  return world ? world->GetStepLength() : SimWorld::kStepLength;
}

quat CoPhysicsCharacter::CurrentRotation() { return CurrentPlacement().rotation; }

void CoPhysicsCharacter::OnAttach() {
  // Both checks come before the body is made, because the radius, height and phantom capsules are
  // used directly as shape sizes.
  RefuseUnsoundAttributes(kCharacterBounds);
  RefuseUnsoundPhantoms();
  if (m_mass == 0.f && m_immovable) m_mass = 10.f;
  if (!m_characterBody) {
    const Transform t = CurrentPlacement();
    physics::PhysicsWorld* world = FindPhysicsWorld();
    // Bodies live in physics coordinates. Without a physics world the world position is used
    // unchanged, and the body can still be made.
    const vec3 foot = world ? world->WorldToPhysics(t.position) : t.position;
    // The authored height is the full height with both caps, while CreateCapsule is given only the
    // straight part: 1.5 high with radius 0.35 leaves 1.5 - 0.7 = 0.8. At a height of 0.7 nothing
    // straight is left and a sphere is made; its size comes from the radius alone.
    if (2.f * m_capsuleRadius < m_capsuleHeight)
      m_characterBody = physics::CharacterBody::CreateCapsule(
          m_capsuleHeight - 2.f * m_capsuleRadius, m_capsuleRadius, ToBt(foot));
    else m_characterBody = physics::CharacterBody::CreateSphere(m_capsuleRadius, ToBt(foot));
    if (m_characterBody) {
      btPairCachingGhostObject* ghost = m_characterBody->GetGhost();
      // The material goes into bits 16 and up of the shape flags, the same place in the word from
      // which FinishMove reads the ground material.
      physics::VisitShapeTree(ghost->getCollisionShape(), &physics::AddShapeFlags, nullptr,
                              uintptr_t(uint32_t(m_physicalMaterial) << 16));
      // The component's record replaces the body's own: keep what the body set.
      const physics::ObjectRecord& made = m_characterBody->Record();
      Record().flags |= made.flags | physics::kObject_QueryGhost | physics::kObject_EntityGhost;
      Record().aabbMargin = made.aabbMargin;
      Record().aabbExtendDown = made.aabbExtendDown;
      Record().aabbExtendUp = made.aabbExtendUp;
      m_characterBody->SetPushOwner(this);
      // Comes after the record has taken over the flags and margins the body had set, so that the
      // ghost does not lose them when the component's record takes their place.
      SetBody(ghost);
      // The body was built at the same foot position; this puts it through the ordinary write path
      // as well, which uses only the position.
      WriteBodyTransform(kPending_Position | kPending_Rotation, t.position, t.rotation);
    }
  }
  CoPhysics::OnAttach();
  // The states are added before the first GotoState, which selects one of them by name.
  AddState<PhysOnGround>();
  AddState<PhysSliding>();
  AddState<PhysKnockedDown>();
  AddState<PhysInAir>();
  AddState<PhysFalling>();
  AddState<PhysStatic>();
  AddState<PhysRootOnly>();
  KQ::State* entered = nullptr;
  // The name comes from data, so it must resolve to a registered type derived from BaseState
  // before it is entered. An empty name goes to PhysInAir silently; an unusable one gets there
  // with a warning.
  if (!m_initialState.IsEmpty()) {
    const RTTIType* named = RTTITypeRegistry::FindByName(m_initialState);
    if (named && named->IsA(CachedTypeOf<BaseState>())) entered = GotoState(m_initialState);
    if (!entered)
      LOG_WARN(kLogCh_Phys, "physics of '%s': InitialState '%s' is no physics state, in the air",
               PhysicsOwnerName(this), m_initialState.CStr());
  }
  if (!entered) GotoState(CachedTypeOf<PhysInAir>()->GetName());
}

void CoPhysicsCharacter::OnDetach() {
  CoPhysics::OnDetach();
  // The phantoms leave the world and are freed before their pair group is returned, so the group
  // is not handed out again while they still carry it.
  ReleasePhantomObjects();
  if (m_phantomGroup && m_phantomGroupWorld) m_phantomGroupWorld->FreePairGroup(m_phantomGroup);
  // Zeroed so that the destructor does not free the group again and a new attach takes a fresh
  // one.
  m_phantomGroup = 0;
  m_phantomGroupWorld = nullptr;
  delete m_characterBody;
  m_characterBody = nullptr;
}

void CoPhysicsCharacter::AddToWorld(physics::PhysicsWorld* world,
                                    Array<btCollisionObject*>* deferred) {
  // With a list in deferred, the objects are handed to the caller to insert and the body is told
  // not to enter by itself; with null they are inserted here.
  m_world = world;
  if (m_characterBody) {
    // The record is what the collision code reaches from the ghost, so it gets the current filter
    // word before the ghost enters the world.
    m_record.filter = m_filter.word;
    m_characterBody->AddToWorld(world, deferred == nullptr);
    if (deferred) deferred->Add(m_characterBody->GetGhost());
  }
  if (!m_extraPhantoms.IsEmpty()) {
    // Done before insertion, so the phantoms enter at the character's present place and not where
    // they were left when they last took part.
    PlacePhantomsFromBody();
    for (const ExtraPhantom& p : m_extraPhantoms) {
      if (!p.m_object) continue;
      if (deferred) deferred->Add(p.m_object);
      // Back from a park without the tile manager's record: the phantoms come
      // back with the ghost (their first entry into a world is CreatePhantoms').
      else if (world && !p.m_object->getBroadphaseHandle()) world->AddObject(p.m_object, false);
    }
  }
}

void CoPhysicsCharacter::RemoveFromWorld(Array<btCollisionObject*>* removed) {
  // Takes the objects out without freeing them. Phantoms without a broadphase handle are not in
  // the world and are passed over.
  if (m_world) {
    if (m_characterBody) m_characterBody->RemoveFromWorld();
    for (const ExtraPhantom& p : m_extraPhantoms)
      if (p.m_object && p.m_object->getBroadphaseHandle()) m_world->RemoveObject(p.m_object, false);
  }
  // Lists the objects whether or not they were in a world, ghost first and then phantoms, the same
  // order in which AddToWorld defers them.
  if (removed) {
    if (m_characterBody) removed->Add(m_characterBody->GetGhost());
    for (const ExtraPhantom& p : m_extraPhantoms)
      if (p.m_object) removed->Add(p.m_object);
  }
  // Cleared last because the removal loop above still needs the pointer.
  m_world = nullptr;
}

// Overlap pairs already cached were accepted under the old filter, so those the new filter rejects
// are removed and the ghost's box is then updated. Without a broadphase proxy there are no pairs
// to correct. Only the character's main body is handled, not the phantoms.
void CoPhysicsCharacter::RefreshCollisionFilter() {
  physics::PhysicsWorld* world = m_world ? m_world : FindPhysicsWorld();
  btBroadphaseProxy* proxy = m_body ? m_body->getBroadphaseHandle() : nullptr;
  if (!world || !proxy || !world->GetBulletWorld()) return;
  physics::BulletWorld* bullet = world->GetBulletWorld();
  physics::RemoveRejectedProxyPairs(bullet->broadphase->getOverlappingPairCache(), proxy,
                                    bullet->dispatcher);
  world->UpdateSingleAabb(m_body, true);
}

Box3 CoPhysicsCharacter::GetLocalBounds() const {
  if (!m_characterBody) return Box3{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  btVector3 lo, hi;
  // The identity transform gives the box in the shape's own frame, without the character's
  // position or rotation.
  m_characterBody->GetGhost()->getCollisionShape()->getAabb(btTransform::getIdentity(), lo, hi);
  return Box3{FromBt(lo), FromBt(hi)};
}

uint32_t CoPhysicsCharacter::GetCollisionObjects(Array<btCollisionObject*>& out) const {
  // The list is replaced, not extended. Phantoms come first and the character's ghost last, and
  // the returned count includes both.
  out.Clear();
  for (const ExtraPhantom& p : m_extraPhantoms)
    if (p.m_object) out.Add(p.m_object);
  if (m_characterBody) out.Add(m_characterBody->GetGhost());
  return out.Count();
}

vec3 CoPhysicsCharacter::GetFootPosition() const {
  // Without a body the entity's own position stands in, which is already in world coordinates and
  // needs no conversion.
  if (!m_characterBody) return GetCleanWorldPosition();
  const vec3 foot = FromBt(m_characterBody->GetFootPosition());
  physics::PhysicsWorld* world = FindPhysicsWorld();
  return world ? world->PhysicsToWorld(foot) : foot;
}

void CoPhysicsCharacter::WriteBodyTransform(uint32_t mask, vec3 position, const quat&) {
  // Only the position reaches the body; the character's rotation is kept on the transform alone. A
  // call that carries just a rotation, or a non-finite position, leaves the body where it is.
  if (!m_characterBody || !(mask & kPending_Position) || !physics::IsFinite(position)) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  m_characterBody->Warp(ToBt(world ? world->WorldToPhysics(position) : position));
}

// Brings the body's foot position back to the entity. A character without a parent writes its
// local transform, and only if the position really changed, so one standing still is not marked
// dirty. With a parent the transform follows the body only in states that ask for it; otherwise
// the parent stays in charge. The rotation is not taken from the body.
void CoPhysicsCharacter::ReadBodyTransform() {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  vec3 p = m_characterBody
               ? FromBt(m_characterBody->GetFootPosition())
               : (world ? world->WorldToPhysics(GetLocalPosition()) : GetLocalPosition());
  if (world) p = world->PhysicsToWorld(p);
  if (!GetParent()) {
    if (!(p == GetLocalPosition())) {
      SetLocalTransformQuiet(GetLocalRotation(), p);
      MarkDirty();
    }
  } else if (const BaseState* state = GetPhysicsState();
             state && state->FollowsBodyWhileParented()) {
    quat rotation = CurrentPlacement().rotation;
    quat::SafeNormalize(rotation);
    SetWorldTransformQuiet(rotation, p);
  }
  // Only the character's own part of the motion; GetVelocity adds the root motion on top.
  m_velocity = m_charVelocity;
  m_angularVelocity = vec3{0.f, 0.f, 0.f};
}

// --- velocities and root motion --------------------------------------------

vec3 CoPhysicsCharacter::GetRootVelocityWorld() const {
  vec3 out;
  // Root motion is stored in the character's own frame, so it turns with the character whenever it
  // is read in world space.
  quat::Rotate(out, m_rootMotionVelocity, GetCleanWorldTransform().rotation);
  return out;
}

vec3 CoPhysicsCharacter::GetVelocity() const { return m_charVelocity + GetRootVelocityWorld(); }

// Only records the request. The flag tells PhysFalling::Enter that the request is fresh:
// UpdateCharacter clears it at the start of each tick, so a fall entered later in that tick does
// not pick up an old one.
void CoPhysicsCharacter::SetVelocity(vec3 velocity) {
  if (!physics::IsFinite(velocity)) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite Velocity refused", PhysicsOwnerName(this));
    return;
  }
  m_requestedVelocity = velocity;
  m_velocityQueued = true;
}

void CoPhysicsCharacter::SetRotation(const quat& rotation) {
  // Held until FinishMove applies it, so the rotation does not change in the middle of a move. A
  // second call before then replaces the first.
  m_pendingRotation = rotation;
  m_rotationPending = true;
}

void CoPhysicsCharacter::ApplyBodyImpulse(vec3 impulse) {
  // Impulses add up until PrepareMove uses them. The divisor is at least 1: an impulse of 200
  // gives mass 100 a speed of 2, and gives mass 0.5 a speed of 200, not 400.
  m_pushVelocity = m_pushVelocity + impulse * (1.f / (m_mass > 1.f ? m_mass : 1.f));
}

void CoPhysicsCharacter::HoldPairGroups() const {
  CoPhysics::HoldPairGroups();
  // The phantoms' group outlives a level change as long as they do.
  if (m_phantomGroup && m_phantomGroupWorld) m_phantomGroupWorld->HoldPairGroup(m_phantomGroup);
}

void CoPhysicsCharacter::ApplyRootMotion(vec3 translation, const quat& rotation, uint32_t flags) {
  // The whole call is refused if any component is bad, even a rotation that the flags would
  // ignore; the previous root motion then stays in force.
  if (!physics::IsFinite(translation) || !std::isfinite(rotation.x) || !std::isfinite(rotation.y) ||
      !std::isfinite(rotation.z) || !std::isfinite(rotation.w)) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite root motion refused",
             PhysicsOwnerName(this));
    return;
  }
  const SimWorld* world = SimWorldOf();
  // The translation covers one tick, so multiplying by the tick rate gives a speed: 0.1 at 30
  // ticks per second is 3. A new call replaces the old value and does not add to it.
  m_rootMotionVelocity = translation * (world ? world->GetTicksPerSecond() : 30.f);
  m_rootMotionRotation = (flags & kRootMotion_Turn) ? rotation : quat::kIdentity;
}

void CoPhysicsCharacter::ClearRootMotion() {
  m_rootMotionVelocity = vec3{0.f, 0.f, 0.f};
  m_rootMotionRotation = quat::kIdentity;
}

vec3 CoPhysicsCharacter::GetGravity(float scale) const {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  vec3 g = world ? world->GetGravity() : vec3{0.f, -16.f, 0.f};
  // The extra gravity applies in every state. The falling part below is added only if the current
  // state is exactly PhysInAir; PhysFalling does not get it.
  g = g + m_extraGravity;
  const KQ::State* state = GetCurrentState();
  if (state && state->GetType() == CachedTypeOf<PhysInAir>()) g = g + m_extraFallingGravity;
  return g * scale;
}

CoPhysicsCharacter::BaseState* CoPhysicsCharacter::GetPhysicsState() const {
  KQ::State* state = GetCurrentState();
  // The type is checked before the cast, so callers get null both when there is no state and when
  // the state is of another kind.
  return state && state->GetType()->IsA(CachedTypeOf<BaseState>()) ? static_cast<BaseState*>(state)
                                                                   : nullptr;
}

bool CoPhysicsCharacter::IsFalling() const {
  const KQ::State* state = GetCurrentState();
  return state && state->GetType()->IsA(CachedTypeOf<PhysFalling>());
}

// --- the step ---------------------------------------------------------------

bool CoPhysicsCharacter::UpdateCharacter(float dt) {
  // Counts before the body is checked, so time in a state also passes while the body is out of the
  // world.
  m_timeInState += dt;
  // The move takes the request; a fall entered after it is not launched by it.
  m_velocityQueued = false;
  // No broadphase handle means the ghost is not in the world, and the controller would have
  // nothing to collide with.
  if (!m_characterBody || !m_characterBody->GetGhost()->getBroadphaseHandle()) return false;
  m_phantomOnlyTick = false;
  const BaseState* state = GetPhysicsState();
  // PrepareMove must come first, since FinishMove works from the displacement and the velocities
  // it leaves behind. The result tells the caller whether the controller moved the character this
  // tick.
  if (state && state->DrivesController()) {
    m_movesWithController = true;
    PrepareMove();
    FinishMove(dt);
    return true;
  }
  // A state that does not move the controller has no use for root motion; dropping it keeps a
  // stale step from being played when a driving state returns.
  ClearRootMotion();
  if (!m_extraPhantoms.IsEmpty()) {
    m_movesWithController = false;
    m_phantomOnlyTick = true;
    // The body is not leading here, so the phantoms follow the entity's transform.
    PlacePhantomsFromTransform();
  }
  return false;
}

void CoPhysicsCharacter::PrepareMove() {
  const float step = StepLength();
  physics::kqKinematicCharacter* controller = m_characterBody->GetController();
  if (m_movesWithController) {
    vec3 move{0.f, 0.f, 0.f};
    if (BaseState* state = GetPhysicsState()) state->GetMoveVelocity(move, step);
    // Pushes are added after the state has given its velocity, so the state's speed limit does not
    // cut them.
    m_desiredVelocity = move + m_pushVelocity;
    // Kept apart from the desired velocity because FinishMove has to take the animation's share
    // out again.
    quat::Rotate(m_rootVelocity, m_rootMotionVelocity, CurrentRotation());
    m_totalVelocity = m_desiredVelocity + m_rootVelocity;
    // The controller wants a displacement for one step, not a speed: 3 per second over a step of
    // 1/30 is 0.1.
    const vec3 walk = m_totalVelocity * step;
    controller->m_walkMove.setValue(walk.x, walk.y, walk.z);
    controller->m_walkMove.setW(0);
  }
  // Each push counts for one step. Clearing it before the desired velocity is summed would lose
  // it.
  m_pushVelocity = vec3{0.f, 0.f, 0.f};
  if (m_movesWithController) {
    // Only the size of the vertical part is passed on. World gravity of -16 with an extra falling
    // gravity of -5 gives 21 while in PhysInAir.
    controller->m_fallSpeed = std::fabs(GetGravity(1.f).y);
    if (physics::PhysicsWorld* world = m_characterBody->GetWorld())
      controller->Step(world->GetDynamicsWorld(), step);
  }
}

void CoPhysicsCharacter::RotateLocal(const quat& rotation) {
  // Sets the local rotation outright and keeps the local position; callers that want a relative
  // turn multiply first.
  SetLocalTransformQuiet(rotation, GetLocalPosition());
  MarkDirty();
}

void CoPhysicsCharacter::FinishMove(float dt) {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  const physics::CharacterGroundInfo ground = m_characterBody->GetGroundInfo();
  // Steep is tested first, so a contact reported as both steep and ground counts as steep and does
  // not let the character stand.
  m_groundState = ground.onSteepSlope ? kGround_Steep
                  : ground.onGround   ? kGround_Walkable
                                      : kGround_None;
  // In the air the normal, point and material keep the values of the last contact, so readers must
  // look at m_groundState first.
  if (m_groundState != kGround_None) {
    m_groundNormal = FromBt(ground.normal);
    vec3::Normalize(m_groundNormal);
    const vec3 point = FromBt(ground.point);
    m_groundPoint = world ? world->PhysicsToWorld(point) : point;
    m_groundMaterial = int32_t((ground.surfaceWord >> 16) & 0xFF);
  }
  // The requested rotation is absolute and goes in before the root motion's turn, which is then
  // multiplied onto it. In the other order the request would wipe out the turn.
  if (m_rotationPending) {
    RotateLocal(m_pendingRotation);
    m_rotationPending = false;
  }
  // Contacts are pushed with the world and extra gravity only, without the falling extra that
  // GetGravity may add.
  const vec3 gravity = (world ? world->GetGravity() : vec3{0.f, -16.f, 0.f}) + m_extraGravity;
  m_characterBody->PushContacts(ToBt(gravity), StepLength());
  if (!m_extraPhantoms.IsEmpty()) PlacePhantomsFromBody();
  const quat& r = m_rootMotionRotation;
  const float dw = r.w - 1.f;
  // Distance of the quaternion from identity. A turn of 0.01 radians gives about 0.005 and is
  // applied; an identity gives 0 and leaves the transform untouched and not dirty.
  if (std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + dw * dw) > 0.001f) {
    quat turned;
    quat::Multiply(turned, r, GetLocalRotation());
    quat::Normalize(turned);
    RotateLocal(turned);
  }
  // The speed really achieved, after walls and steps have shortened the move, and not the one
  // asked for.
  m_charVelocity = FromBt(m_characterBody->GetController()->m_displacement) * (1.f / dt);
  // Keep only the part of the achieved motion that the animation did not drive.
  vec3 total = m_totalVelocity;
  // With a wish of 5 of which 3 is root motion, an unblocked move achieves 5, the lengths match,
  // and subtracting the root leaves 2. If a wall cuts the achieved speed to 1 in the same
  // direction, the root's share of 3 is limited to that 1 and 0 is left, so the subtraction cannot
  // turn the velocity backwards. Without root motion along the move nothing is taken out.
  if (vec3::Dot(total, m_rootVelocity) > 0.00001f) {
    const float l = vec3::Normalize(total);
    const float s = vec3::Length(m_charVelocity);
    if (std::fabs(l - s) > 0.0001f) {
      vec3 u;
      vec3::GetNormalizedSafe(m_charVelocity, u);
      float c = vec3::Dot(u, m_rootVelocity);
      c = c > 0.f ? c : 0.f;
      c = c < s ? c : s;
      m_charVelocity = m_charVelocity - u * c;
    } else {
      m_charVelocity = m_charVelocity - m_rootVelocity;
    }
  }
  if (IsOnGround()) {
    // Ground friction: a fifth of the speed goes each tick, so 2 becomes 1.6. Below a speed of
    // about 0.0045 it is set to exactly zero, since scaling alone would not get there.
    m_charVelocity = m_charVelocity - m_charVelocity * 0.2f;
    if (vec3::LengthSq(m_charVelocity) < 1.99999e-5f) m_charVelocity = vec3{0.f, 0.f, 0.f};
  }
}

void UpdateCharacters(SimWorld&, const Array<Component*>& physicsComponents, float h) {
  // The type is compared for equality, which makes the cast valid and passes over components of
  // any other type, derived ones included.
  const RTTIType* character = CachedTypeOf<CoPhysicsCharacter>();
  for (Component* c : physicsComponents)
    if (c->GetType() == character && c->GetOwner())
      static_cast<CoPhysicsCharacter*>(c)->UpdateCharacter(h);
}

// --- parents ----------------------------------------------------------------

void CoPhysicsCharacter::OnParentChanged(CoTransform* newParent, const Transform* local) {
  CoPhysics::OnParentChanged(newParent, local);
  if (newParent) {
    // A character given a parent stops moving by itself and goes to PhysStatic, unless it is
    // already there or in PhysRootOnly. Before OnAttach there may be no state machine yet, so that
    // is checked too.
    const KQ::State* state = GetCurrentState();
    const bool keeps = state && (state->GetType()->IsA(CachedTypeOf<PhysStatic>()) ||
                                 state->GetType()->IsA(CachedTypeOf<PhysRootOnly>()));
    if (!keeps && GetStateMachine()) GotoState(CachedTypeOf<PhysStatic>()->GetName());
  }
  // The parent's joints become available at this moment, so phantoms that hang on them are made
  // here. In the other cases the existing ones are only moved to the new placement.
  if (m_attachPhantomsToParent && newParent && SkeletonJoints::OfEntity(newParent->GetOwner()))
    CreatePhantoms();
  else PlacePhantomsFromTransform();
}

// --- pushes -----------------------------------------------------------------

void CoPhysicsCharacter::GetPushTraits(Traits& out) const {
  const vec3 root = GetRootVelocityWorld();
  // Includes the root velocity, which is also passed on its own so the receiver can tell the two
  // apart.
  const vec3 v = GetVelocity();
  const vec3 p = GetCleanWorldPosition();
  out.position.setValue(p.x, p.y, p.z);
  out.velocity.setValue(v.x, v.y, v.z);
  out.rootVelocity.setValue(root.x, root.y, root.z);
  out.mass = m_mass;
  out.strength = m_strength;
  out.resistance = GetResistStrength();
  out.pushStrength = m_pushStrength;
  out.minPushStrength = m_minPushStrength;
  out.immovableThreshold = m_immovableThreshold;
  out.immovable = m_immovable;
  out.layer = m_filter.Layer();
}

namespace {
Entity* OwnerEntity(const btCollisionObject* object) {
  const physics::ObjectRecord* record = physics::RecordOf(object);
  // A negative owner index means the object belongs to no entity, such as an object without a
  // handle; it must not be used for a lookup.
  if (!record || record->owner < 0) return nullptr;
  return EntityHandleTable::Instance().Resolve(record->owner);
}
}  // namespace

physics::CharacterPushOwner* CoPhysicsCharacter::FindPushedCharacter(
    const btCollisionObject* object) const {
  // Null when the object has no owner or its owner is not a character; GetPhysicsCharacter accepts
  // the null entity.
  return GetPhysicsCharacter(OwnerEntity(object));
}

bool CoPhysicsCharacter::BodyHasOwner(const btCollisionObject* body) const {
  return OwnerEntity(body) != nullptr;
}

void CoPhysicsCharacter::PushBody(const btCollisionObject* body, const btVector3& impulse,
                                  const btVector3& point) {
  // The push goes through the owner's physics component and not straight to the Bullet body. The
  // contact point is in physics coordinates and is converted, as AddImpulseAtPoint is given a
  // world position.
  CoPhysics* physics = GetPhysics(OwnerEntity(body));
  if (!physics) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  const vec3 at = world ? world->PhysicsToWorld(FromBt(point)) : FromBt(point);
  physics->AddImpulseAtPoint(FromBt(impulse), at);
}

// --- extra phantoms ---------------------------------------------------------

SkeletonJoints* CoPhysicsCharacter::PhantomSkeleton() const {
  SkeletonJoints* joints = nullptr;
  // The flag decides whose joints carry the phantoms. Creation and placement both ask here, so the
  // joint indices found in one fit the pose read in the other.
  if (m_attachPhantomsToParent) {
    const CoTransform* parent = GetParent();
    joints = parent ? SkeletonJoints::OfEntity(parent->GetOwner()) : nullptr;
  } else {
    joints = SkeletonJoints::OfEntity(GetOwner());
  }
  return joints ? joints->GetMasterJoints() : nullptr;
}

void CoPhysicsCharacter::ImportRagdollPhantoms() {
  SkeletonJoints* rig = PhantomSkeleton();
  // Joints that are missing or have no capsule are skipped one by one below; without any capsules
  // in the rig there is nothing to import.
  if (!rig || !rig->HasCapsules()) return;
  m_extraPhantoms.Reserve(m_extraPhantoms.Count() + m_ragdollJointsToImportAsPhantoms.Count());
  for (const Name& name : m_ragdollJointsToImportAsPhantoms) {
    const uint8_t joint = rig->FindJoint(name);
    if (joint == SkeletonJoints::kNoJoint) continue;
    SkeletonJoints::JointCapsule capsule;
    if (!rig->FindCapsule(joint, capsule)) continue;
    ExtraPhantom& p = *m_extraPhantoms.AddDefault();
    // Lets CreatePhantoms tell these entries from authored ones and remove them before it imports
    // again. Without the mark each call would add a second set.
    p.m_imported = true;
    p.m_attachJoint = name;
    const vec3 d = capsule.b - capsule.a;
    const float length = vec3::Length(d);
    // Half the bone's length along the joint's x axis, which puts the centre in the middle: a
    // length of 0.4 gives 0.2.
    p.m_attachOffset = vec3{length * 0.5f, 0.f, 0.f};
    // Bullet's capsule runs along its y axis, so the up direction is turned onto the bone. The
    // length test avoids a division by zero; a capsule of zero length keeps its rotation and is
    // skipped in CreatePhantoms.
    if (length > 0.f && std::isfinite(length))
      quat::FromUpDirection(p.m_attachRotation, d / length);
    p.m_capsule = Capsule{capsule.a, capsule.b, capsule.radius};
    p.m_collisionLayer = CollisionLayer(kLAYER_ExtraCharacterPhantoms);
  }
}

// Frees the collision objects but keeps the entries, so the authored data can be used to make them
// again. An entry without an object is skipped, which makes a repeated call harmless.
void CoPhysicsCharacter::ReleasePhantomObjects() {
  for (ExtraPhantom& p : m_extraPhantoms) {
    if (!p.m_object) continue;
    if (p.m_object->getBroadphaseHandle()) {
      if (physics::PhysicsWorld* world = m_world ? m_world : FindPhysicsWorld())
        world->RemoveObject(p.m_object, false);
    }
    physics::ReleaseShapeTree(p.m_object->getCollisionShape());
    PhantomObject* holder = PhantomOf(p.m_object);
    // The holder was built with placement new in aligned memory, so it needs an explicit
    // destructor call and btAlignedFree; delete would not match. The shape was released above,
    // while the ghost could still name it.
    holder->~PhantomObject();
    btAlignedFree(holder);
    p.m_object = nullptr;
  }
}

void CoPhysicsCharacter::CreatePhantoms() {
  // Without the parent or the skeleton nothing is touched, so phantoms that already exist stay as
  // they are.
  if (m_attachPhantomsToParent && !GetParent()) return;
  SkeletonJoints* rig = PhantomSkeleton();
  if (!rig) return;
  // A second call makes everything again: the old objects leave the world and
  // the joints import once more, keeping the group.
  ReleasePhantomObjects();
  // Runs from the end because RemoveAt shifts the later entries down; going forward would skip the
  // one after each removal.
  for (uint32_t i = m_extraPhantoms.Count(); i-- > 0;)
    if (m_extraPhantoms[i].m_imported) m_extraPhantoms.RemoveAt(i);
  ImportRagdollPhantoms();
  if (m_extraPhantoms.IsEmpty()) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // Taken once and kept through later calls. If no group was available the field stays 0, and the
  // next call tries again.
  if (!m_phantomGroup && world) {
    m_phantomGroup = world->TakePairGroup();
    m_phantomGroupWorld = m_phantomGroup ? world : nullptr;
  }
  const uint32_t g = m_phantomGroup;
  // Read before StoreFilter changes it, so the character's word and the phantoms' words are both
  // derived from the same old value.
  const uint32_t w = m_filter.word;
  // The constants fall only on bits the masks have cleared. With group 3, layer bits 5 and nothing
  // else kept, the own word becomes 0x600345 and the phantom base 0x606B60. Both carry the same
  // group.
  StoreFilter((w & kOwnPhantomWordKept) | (g << 21) | 0x340u);
  const uint32_t phantomBase = (w & kPhantomWordKept) | (g << 21) | 0x6B60u;
  for (ExtraPhantom& p : m_extraPhantoms) {
    p.m_joint = rig->FindJoint(p.m_attachJoint);
    const Capsule& c = p.m_capsule;
    const float length = vec3::Length(c.a - c.b);
    // The comparisons are negated so that NaN fails them as well. A skipped entry keeps a null
    // object, which is why the other loops over the phantoms test for it.
    if (p.m_joint == SkeletonJoints::kNoJoint || !physics::IsFinite(c.a) ||
        !physics::IsFinite(c.b) || !std::isfinite(c.radius) || !(c.radius > 0.f) ||
        !(length > 0.f) || !std::isfinite(length)) {
      LOG_WARN(kLogCh_Phys,
               "physics of '%s': phantom of joint '%s' skipped (no such joint, zero "
               "length or not finite)",
               PhysicsOwnerName(this), p.m_attachJoint.CStr());
      continue;
    }
    // Bullet takes the distance between the two cap centres as the height, which is just the
    // distance between the capsule's end points, so the radius is not subtracted.
    auto* shape = new btCapsuleShape(c.radius, length);
    shape->setMargin(0.04f);
    physics::VisitShapeTree(shape, &physics::AddShapeFlags, nullptr, physics::kShape_RunTime);
    // Bullet's vector types need 16-byte alignment, which the ghost inside the holder has to get
    // from its memory.
    void* memory = btAlignedAlloc(sizeof(PhantomObject), 16);
    auto* holder = new (memory) PhantomObject();
    btPairCachingGhostObject& ghost = holder->ghost;
    physics::InstallGhostFilter(&ghost);
    // Kinematic because the phantoms are not simulated: PlacePhantoms sets their transform
    // directly and checks this before it updates the box.
    ghost.setCollisionFlags(ghost.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    ghost.setCollisionShape(shape);
    // Copied from the character so that a hit on a phantom leads back to the same owner. The extra
    // flags are added after the copy, and the box margins are zeroed because they were meant for
    // the character's own body.
    holder->record = m_record;
    holder->record.flags |= physics::kObject_QueryGhost | physics::kObject_EntityGhost |
                            physics::kObject_NoCharacterPush;
    holder->record.aabbMargin = holder->record.aabbExtendDown = holder->record.aabbExtendUp = 0.f;
    // The layer is cut to five bits so that a larger value cannot spill into the rest of the word.
    holder->record.filter = phantomBase | (uint32_t(p.m_collisionLayer) & 0x1Fu);
    ghost.setUserPointer(&holder->record);
    p.m_object = &ghost;
  }
  if (m_world) {
    // A pending position has not reached the body yet, so its foot position is out of date and the
    // transform is used. Placing comes before AddObject, so that the phantoms enter at the right
    // spot.
    if (m_pending & kPending_Position) PlacePhantomsFromTransform();
    else PlacePhantomsFromBody();
    for (ExtraPhantom& p : m_extraPhantoms)
      if (p.m_object) m_world->AddObject(p.m_object, false);
  } else if (m_parked && m_characterBody) {
    LevelTerrain* tiles = nullptr;
    if (SimWorld* sim = SimWorldOf()) tiles = sim->GetTileManager();
    // A parked entity was registered before these phantoms existed, so it is unparked and parked
    // again with its present box. The parked flag is then read back, since it must match what the
    // tile manager holds.
    if (tiles && world) {
      const Box3 box = WorldBox();
      tiles->UnparkEntity(GetOwner());
      tiles->ParkEntity(GetOwner(), m_characterBody->GetGhost(), box.min, box.max, world);
      m_parked = tiles->IsParked(m_characterBody->GetGhost());
    }
  }
}

// Takes the character's placement in physics coordinates and composes attachment, joint and
// character in that order. Without rotations, a joint at (0, 1, 0), an offset of (0.2, 0, 0) and a
// character at (10, 0, 0) put the phantom at (10.2, 1, 0).
void CoPhysicsCharacter::PlacePhantoms(const quat& rotation, vec3 position) {
  SkeletonJoints* pose = PhantomSkeleton();
  if (!pose || m_extraPhantoms.IsEmpty()) return;
  physics::PhysicsWorld* world = m_world;
  for (const ExtraPhantom& p : m_extraPhantoms) {
    if (!p.m_object) continue;
    const Transform joint = pose->GetJointModelTransform(uint8_t(p.m_joint));
    vec3 offset;
    quat::Rotate(offset, p.m_attachOffset, joint.rotation);
    const vec3 local = joint.position + offset;
    quat localRotation;
    quat::Multiply(localRotation, p.m_attachRotation, joint.rotation);
    vec3 placed;
    quat::Rotate(placed, local, rotation);
    quat worldRotation;
    quat::Multiply(worldRotation, localRotation, rotation);
    // The authored attach rotation may have a length other than 1, so the product is normalized
    // before Bullet gets it.
    quat::Normalize(worldRotation);
    p.m_object->setWorldTransform(btTransform(ToBt(worldRotation), ToBt(position + placed)));
    // The box is updated only for phantoms already in the broadphase; the others get theirs when
    // they are added.
    if (world && p.m_object->isStaticOrKinematicObject() && p.m_object->getBroadphaseHandle())
      world->UpdateSingleAabb(p.m_object, false);
  }
}

void CoPhysicsCharacter::PlacePhantomsFromBody() {
  if (!m_characterBody) return;
  // The foot position is already in physics coordinates, so it is not converted here, unlike in
  // PlacePhantomsFromTransform.
  PlacePhantoms(CurrentRotation(), FromBt(m_characterBody->GetFootPosition()));
}

void CoPhysicsCharacter::PlacePhantomsFromTransform() {
  const Transform t = CurrentPlacement();
  physics::PhysicsWorld* world = FindPhysicsWorld();
  PlacePhantoms(t.rotation, world ? world->WorldToPhysics(t.position) : t.position);
}

// --- the states -------------------------------------------------------------

vec3 CoPhysicsCharacter::BaseState::Limit(vec3 v, float limit) {
  if (vec3::Length(v) > limit) {
    vec3::Normalize(v);
    return v * (1.5f * limit);
  }
  return v;
}

// Splits the velocity along the character's up direction and limits only the sideways part against
// the air speed, so a fast fall or rise is passed on in full.
void CoPhysicsCharacter::BaseState::AirVelocity(vec3& out) const {
  CoPhysicsCharacter* c = Character();
  vec3 up;
  quat::Rotate(up, vec3{0.f, 1.f, 0.f}, c->CurrentRotation());
  const vec3 v = c->m_charVelocity;
  const vec3 along = up * vec3::Dot(v, up);
  vec3 side = Limit(v - along, c->m_maxAirSpeed);
  side = side - up * vec3::Dot(side, up);
  out = side + along;
}

// States that override Enter call this first: it restarts the time that the transitions measure
// and tells the entity about the change. The peak is reset so that a new state does not inherit
// the last fall's speed.
void CoPhysicsCharacter::BaseState::Enter() {
  CoPhysicsCharacter* c = Character();
  if (c) {
    c->m_timeInState = 0.f;
    if (Entity* entity = c->GetOwner()) {
      auto* message = new (kMem_Entity) PhysicsStateChanged();
      message->SetSource(entity);
      Message* sent = message;
      Message::Deliver(sent, *entity);
    }
  }
  m_peakDownwardSpeed = 0.f;
}

float CoPhysicsCharacter::PhysOnGround::GetSpeedLimit(float fraction) const {
  return fraction * Character()->m_maxGroundSpeed;
}
float CoPhysicsCharacter::PhysSliding::GetSpeedLimit(float fraction) const {
  return fraction * Character()->m_maxGroundSpeed;
}
float CoPhysicsCharacter::PhysInAir::GetSpeedLimit(float fraction) const {
  return fraction * Character()->m_maxAirSpeed;
}
float CoPhysicsCharacter::PhysFalling::GetSpeedLimit(float fraction) const {
  return fraction * Character()->m_maxAirSpeed;
}

void CoPhysicsCharacter::PhysOnGround::GetMoveVelocity(vec3& out, float) {
  CoPhysicsCharacter* c = Character();
  const float max = c->m_maxGroundSpeed;
  vec3& requested = c->m_requestedVelocity;
  const float length = vec3::Length(requested);
  // Shrinks the stored request itself, through the reference, and only its horizontal part: (6, 0,
  // 8) has length 10 and with a maximum of 5 becomes (3, 0, 4). The move below is taken from the
  // character's own velocity.
  if (length > max) {
    requested.x *= max / length;
    requested.z *= max / length;
  }
  out = Limit(c->m_charVelocity, max);
}

void CoPhysicsCharacter::PhysKnockedDown::GetMoveVelocity(vec3& out, float) {
  CoPhysicsCharacter* c = Character();
  out = Limit(c->m_charVelocity, c->m_maxGroundSpeed);
}

void CoPhysicsCharacter::PhysRootOnly::GetMoveVelocity(vec3& out, float) {
  // No velocity of its own, so only root motion and pushes move it, plus the parent's speed if the
  // parent has physics. The qualified call reads the base velocity even when the parent is a
  // character, leaving out that parent's root motion.
  out = vec3{0.f, 0.f, 0.f};
  const CoTransform* parent = Character()->GetParent();
  if (parent && parent->GetType()->IsA(CachedTypeOf<CoPhysics>()))
    out = static_cast<const CoPhysics*>(parent)->CoPhysics::GetVelocity();
}

void CoPhysicsCharacter::PhysOnGround::Enter() {
  BaseState::Enter();
  m_steepTime = 0.f;
}

void CoPhysicsCharacter::PhysOnGround::Update(float dt) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  if (c->IsOnGround()) {
    m_steepTime = 0.f;
    return;
  }
  // Pushing against the foot of a steep face lifts the feet onto it by the
  // step-up for one to five steps at a time, and its slide lands them back on
  // the floor: a steep contact the move pushes into leaves the ground only
  // once it has lasted as long as a slide must before it counts (0.25 s).
  // No ground at all, or an edge the move goes over, leaves at once.
  const vec3 n = c->m_groundNormal, v = c->m_totalVelocity;
  // A negative horizontal product means moving into the face: a normal x of -0.7 with a speed of 2
  // gives -1.4. At steps of 1/30 the held time passes 0.25 on the eighth step. A bad dt adds
  // nothing to it.
  if (c->m_groundState == kGround_Steep && n.x * v.x + n.z * v.z < 0.f) {
    if (std::isfinite(dt) && dt > 0.f) m_steepTime += dt;
    if (!(m_steepTime > kSteepContactHold)) return;
  }
  GetMachine()->GotoState<PhysInAir>();
}

void CoPhysicsCharacter::PhysSliding::Update(float) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  m_peakDownwardSpeed = std::max(m_peakDownwardSpeed, -c->m_charVelocity.y);
  // Stays while the contact is steep. Once it is not, the state still holds until 0.25 s have
  // passed, so a slide that loses contact for a moment does not flicker between states.
  if (c->m_groundState == kGround_Steep) return;
  const float t = c->m_timeInState;
  if (c->IsOnGround() && t > 0.25f) GetMachine()->GotoState<PhysOnGround>();
  else if (t > 0.25f) GetMachine()->GotoState<PhysInAir>();
}

void CoPhysicsCharacter::PhysKnockedDown::Update(float) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  // Ground of either kind keeps the character down; getting up is not decided here, and only
  // losing all contact changes the state.
  if (c->m_groundState == kGround_None) GetMachine()->GotoState<PhysFalling>();
}

void CoPhysicsCharacter::PhysInAir::Update(float dt) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  const float t = c->m_timeInState;
  // Landing on walkable ground counts at once, a steep contact only after 0.25 s, and a real fall
  // only after 0.35 s, so small hops and steps do not start one.
  if (c->IsOnGround()) {
    GetMachine()->GotoState<PhysOnGround>();
  } else if (c->m_groundState == kGround_Steep && t > 0.25f) {
    GetMachine()->GotoState<PhysSliding>();
  } else if (t > 0.35f) {
    // Looks one second of gravity ahead: a rise of 30 under a gravity of -21 still gives 9 and
    // stays here, while -2 gives -23 and goes on to the ray test.
    const float vy = c->GetVelocity().y + c->GetGravity(1.f).y;
    if (vy >= 0.f) return;
    // Ground within five steps of the fall keeps the character here.
    physics::PhysicsWorld* world = c->FindPhysicsWorld();
    if (!world) return;
    const vec3 p = c->GetCleanWorldPosition();
    const Entity* owner = c->GetOwner();
    physics::PhysicsHit hit;
    // Starts slightly above the feet, so ground level with them is not missed. With -23 and a step
    // of 1/30 the ray ends about 3.8 below the feet.
    const int hits = world->RayCast(kQUERY_Obstruction, p + vec3{0.f, 0.15f, 0.f},
                                    p + vec3{0.f, 5.f * vy * dt, 0.f}, &hit, 1,
                                    owner ? owner->GetHandleIndex() : -1, -1);
    if (hits == 0) GetMachine()->GotoState<PhysFalling>();
  }
}

void CoPhysicsCharacter::PhysFalling::Enter() {
  BaseState::Enter();
  m_settleCount = 0;
  // A body thrown into the fall (a knock-back, a release) flies with what was
  // asked of it; the air moves a character by its own velocity alone.
  CoPhysicsCharacter* c = Character();
  // The flag is cleared once used, so the same request does not launch a second fall.
  if (c && c->m_velocityQueued) {
    c->m_charVelocity = c->m_requestedVelocity;
    c->m_velocityQueued = false;
  }
}

void CoPhysicsCharacter::PhysFalling::Update(float) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  m_peakDownwardSpeed = std::max(m_peakDownwardSpeed, -c->m_charVelocity.y);
  // Compared squared, so this means a speed below 0.1.
  const bool stopped = vec3::LengthSq(c->m_charVelocity) < 0.01f;
  if (c->m_groundState == kGround_Steep) {
    // Leaving the fall takes three updates in a row with contact, or one in which the character
    // has stopped. Steep and walkable contacts share the count, and the last one decides the next
    // state; an update without contact starts it over, so brushing a ledge does not end the fall.
    if (++m_settleCount >= 3 || stopped) GetMachine()->GotoState<PhysSliding>();
  } else if (c->IsOnGround()) {
    if (++m_settleCount >= 3 || stopped) GetMachine()->GotoState<PhysOnGround>();
  } else {
    m_settleCount = 0;
  }
}

void CoPhysicsCharacter::PhysStatic::Enter() {
  BaseState::Enter();
  CoPhysicsCharacter* c = Character();
  // Both the controller's velocity and the component's are cleared, so the speed from before does
  // not come back when the character moves again.
  c->m_charVelocity = vec3{0.f, 0.f, 0.f};
  c->m_velocity = vec3{0.f, 0.f, 0.f};
}

void CoPhysicsCharacter::PhysStatic::Update(float) {
  CoPhysicsCharacter* c = Character();
  c->UpdateMovingFlag();
  // The parent may move at any time, so the placement is marked pending again on each update and
  // the body keeps following it.
  if (c->GetParent()) c->m_pending |= kPending_Position | kPending_Rotation;
}

// This state does not leave by itself; some other call has to change it.
void CoPhysicsCharacter::PhysRootOnly::Update(float) { Character()->UpdateMovingFlag(); }

// --- lookups ----------------------------------------------------------------

CoPhysicsCharacter* GetPhysicsCharacter(const Entity* entity) {
  // Accepts null so that lookups can be chained, as FindPushedCharacter does. The type check must
  // come before the cast, since an entity's physics component may be of another kind.
  if (!entity) return nullptr;
  Component* physics = entity->GetKnownComponent(kKC_Physics);
  if (!physics || !physics->GetType()->IsA(CachedTypeOf<CoPhysicsCharacter>())) return nullptr;
  return static_cast<CoPhysicsCharacter*>(physics);
}
