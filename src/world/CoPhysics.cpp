/*
 * Keeps an entity's transform and its Bullet body in agreement. Setters do not touch the body:
 * they store values and set bits in m_pending, ApplyPendingChanges pushes these out, and Tick
 * reads the body back without losing what is still queued. CheckActiveBounds watches the terrain's
 * active area, outside which a persistent entity's body is parked and another entity is destroyed,
 * unless it may stay outside. Two components can be linked to ignore each other through a pair
 * group in their filter words. The queries at the end test one body against a ray, a sphere or
 * another body.
 */
#include "world/CoPhysics.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/math/Mat4.h"
#include "core/math/Random.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/WorldEnums.h"
#include "world/TerrainServices.h"
#include "physics/BulletConvert.h"

RTTI_DEFINE_ABSTRACT_CLASS(CoPhysics, CoTransform, kMem_Entity)
RTTI_DEFINE_ABSTRACT_CLASS(CoPhysicsVehicleBase, CoPhysics, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoPhysicsVehicleBase)

const char* PhysicsOwnerName(const Component* c) {
  const Entity* owner = c->GetOwner();
  return owner ? owner->GetName().CStr() : "(no entity)";
}

// Both ends are inclusive and each component is tested by itself, not the length. NaN fails every
// comparison and so counts as outside.
bool WithinPhysicsBound(vec3 v, float lo, float hi) {
  return v.x >= lo && v.x <= hi && v.y >= lo && v.y <= hi && v.z >= lo && v.z <= hi;
}

namespace {

using physics::FromBt;
using physics::ToBt;

bool Finite(vec3 v) { return physics::IsFinite(v); }

// Each fallback must lie inside its own bound, because KeepOrRefuse writes it through the
// attribute's setter, which may check it again. A float attribute uses only the x of the fallback.
const PhysicsAttributeBound kBaseBounds[] = {
    {"Velocity", -physics::kMaxSpeed, physics::kMaxSpeed, {0.f, 0.f, 0.f}},
    {"AngularVelocity", -physics::kMaxSpeed, physics::kMaxSpeed, {0.f, 0.f, 0.f}},
    {"LookAtHeightExtentMultiplier", 0.f, 10.f, {0.85f, 0.f, 0.f}},
};

// "0 to 100", "at most 1e+06", "at least 0".
const char* RangeText(const PhysicsAttributeBound& b, char* out, size_t size) {
  if (b.lo == -FLT_MAX) snprintf(out, size, "at most %g", double(b.hi));
  else if (b.hi == FLT_MAX) snprintf(out, size, "at least %g", double(b.lo));
  else snprintf(out, size, "%g to %g", double(b.lo), double(b.hi));
  return out;
}

void LogRefused(const Component* c, const PhysicsAttributeBound& b, const char* value,
                const char* kept) {
  char range[64];
  LOG_WARN(kLogCh_Phys, "physics of '%s': %s %s refused (sound: %s), %s kept", PhysicsOwnerName(c),
           b.name, value, RangeText(b, range, sizeof range), kept);
}

// Checks one attribute of the component against its bound; false when it had
// to be set back.
bool KeepOrRefuse(Component* c, const PhysicsAttributeBound& b) {
  // An attribute the type does not have passes, as does one whose value is neither float nor vec3.
  const Attribute* attribute = c->GetType()->FindAttributeByName(Name::Find(b.name));
  if (!attribute) return true;
  Any value;
  attribute->GetValue(value, c);
  char text[96], kept[96];
  if (value.GetValueType() == std::type_index(typeid(float))) {
    const float v = *static_cast<const float*>(value.GetValuePointer());
    // Tests for being inside rather than outside, so NaN falls through to the refusal.
    if (v >= b.lo && v <= b.hi) return true;
    snprintf(text, sizeof text, "%g", double(v));
    snprintf(kept, sizeof kept, "%g", double(b.fallback.x));
    LogRefused(c, b, text, kept);
    attribute->SetValue(c, Any(b.fallback.x));
    return false;
  }
  if (value.GetValueType() == std::type_index(typeid(vec3))) {
    const vec3 v = *static_cast<const vec3*>(value.GetValuePointer());
    if (WithinPhysicsBound(v, b.lo, b.hi)) return true;
    snprintf(text, sizeof text, "(%g, %g, %g)", double(v.x), double(v.y), double(v.z));
    snprintf(kept, sizeof kept, "(%g, %g, %g)", double(b.fallback.x), double(b.fallback.y),
             double(b.fallback.z));
    LogRefused(c, b, text, kept);
    attribute->SetValue(c, Any(b.fallback));
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Returns null for a name that is not in the table, which RefusesPhysicsValue treats as having no
// bound.
const PhysicsAttributeBound* FindBound(const PhysicsAttributeBound* table, size_t count,
                                       const char* name) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

void LogSetterRefused(const Component* c, const PhysicsAttributeBound& b, const char* value) {
  LogRefused(c, b, value, "the old value");
}

}  // namespace

bool RefusesPhysicsValue(const Component* c, const PhysicsAttributeBound* table, size_t count,
                         const char* name, float value) {
  // Without an owner nothing is refused, so values set before attachment are stored unchecked;
  // RefuseUnsoundAttributes can test them afterwards. On true the caller must return without
  // storing. With the bound 0 to 10, a value of 12 is logged and refused on an owned component.
  const PhysicsAttributeBound* b = c->GetOwner() ? FindBound(table, count, name) : nullptr;
  if (!b || (value >= b->lo && value <= b->hi)) return false;
  char text[32];
  snprintf(text, sizeof text, "%g", double(value));
  LogSetterRefused(c, *b, text);
  return true;
}

bool RefusesPhysicsValue(const Component* c, const PhysicsAttributeBound* table, size_t count,
                         const char* name, vec3 value) {
  const PhysicsAttributeBound* b = c->GetOwner() ? FindBound(table, count, name) : nullptr;
  // One component out of range refuses the whole vector.
  if (!b || WithinPhysicsBound(value, b->lo, b->hi)) return false;
  char text[96];
  snprintf(text, sizeof text, "(%g, %g, %g)", double(value.x), double(value.y), double(value.z));
  LogSetterRefused(c, *b, text);
  return true;
}

// Unlike the setters, which keep the old value, this replaces a bad one with its fallback. The
// base table is checked before the subclass's own.
void CoPhysics::RefuseUnsoundAttributes(const PhysicsAttributeBound* own, size_t count) {
  for (const PhysicsAttributeBound& b : kBaseBounds) KeepOrRefuse(this, b);
  for (size_t i = 0; i < count; ++i) KeepOrRefuse(this, own[i]);
}

class CoPhysicsAttributes {
 public:
  static void Declare(AttributeList& list) {
    // These go through accessors so that loading a value also queues it for the body; the plain
    // members further down set no pending bit.
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, CoPhysics>(
                           "Velocity", &CoPhysics::GetVelocity, &CoPhysics::SetVelocity));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, CoPhysics>(
                           "AngularVelocity", &CoPhysics::GetAngularVelocity,
                           &CoPhysics::SetAngularVelocity));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<CollisionLayer, CoPhysics>(
                           "CollisionLayer", &CoPhysics::GetLayerValue, &CoPhysics::SetLayerValue));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<TeamType, CoPhysics>(
                           "CollisionTeam", &CoPhysics::GetTeamValue, &CoPhysics::SetTeamValue));
    AddAttribute(
        list, new (kMem_Attribute) AccessorAttribute<TeamCollisionMode, CoPhysics>(
                  "CollisionTeamMode", &CoPhysics::GetTeamModeValue, &CoPhysics::SetTeamModeValue));
    REFLECT_MEMBER(list, CoPhysics, m_isDOAObstacle, "IsDOAObstacle")->SetDefault(Any(true));
    REFLECT_MEMBER(list, CoPhysics, m_lookAtHeightExtentMultiplier, "LookAtHeightExtentMultiplier")
        ->SetDefault(Any(0.85f));
    // Two names of one field: data may use either.
    REFLECT_MEMBER(list, CoPhysics, m_physicalMaterial, "Material");
    REFLECT_MEMBER(list, CoPhysics, m_physicalMaterial, "PhysicalMaterial");
    REFLECT_MEMBER(list, CoPhysics, m_waterEffects, "WaterEffects");
    REFLECT_MEMBER(list, CoPhysics, m_allowOutsideBroadphase, "AllowOutsideBroadphase");
    REFLECT_MEMBER(list, CoPhysics, m_includePhantomsInCasts, "IncludePhantomsInCasts");
  }
};

void CoPhysics::DeclareAttributes(AttributeList& list) { CoPhysicsAttributes::Declare(list); }

// Sets no pending bit: OnAttach copies the word into the record before the body enters a world.
CoPhysics::CoPhysics(uint32_t filterWord) { m_filter.word = filterWord; }

CoPhysics::~CoPhysics() { Unlink(); }

// Null without an owner, without a world, or when the world has no physics, and callers must
// handle each case.
physics::PhysicsWorld* CoPhysics::FindPhysicsWorld() const {
  const Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? world->GetPhysicsWorld() : nullptr;
}

namespace {
LevelTerrain* TilesOf(const Component* c) {
  const Entity* owner = c->GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? world->GetTileManager() : nullptr;
}
EntityPartitionAccess* PartitionOf(const Component* c) {
  Entity* owner = c->GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world && owner ? world->GetEntityPartition() : nullptr;
}
}  // namespace

Transform CoPhysics::CurrentPlacement() {
  if (IsDirty()) UpdateWorldTransform();
  return GetCleanWorldTransform();
}

// Turns the eight corners of m_localBounds and boxes them again, so the result encloses the turned
// box and may be larger: a cube of half size 1 turned 45 degrees about Y gets a half width of
// about 1.41. UpdateBounds must have run first.
Box3 CoPhysics::WorldBox() {
  const Transform t = CurrentPlacement();
  Box3 box{};
  for (int corner = 0; corner < 8; ++corner) {
    // The bits of the index choose the sides: corner 5, binary 101, takes max x, min y and max z.
    const vec3 local{(corner & 1) ? m_localBounds.max.x : m_localBounds.min.x,
                     (corner & 2) ? m_localBounds.max.y : m_localBounds.min.y,
                     (corner & 4) ? m_localBounds.max.z : m_localBounds.min.z};
    vec3 p;
    quat::Rotate(p, local, t.rotation);
    p = p + t.position;
    // The first corner starts the box; growing the zeroed one instead would pull in the world
    // origin.
    if (corner == 0) box = Box3::FromPoint(p);
    else Box3::AddPoint(box, p);
  }
  return box;
}

const vec3* CoPhysics::GetGroundNormal() const {
  static const vec3 up{0.f, 1.f, 0.f};
  return &up;
}

const vec3* CoPhysics::GetScaleFactors() const {
  static const vec3 one{1.f, 1.f, 1.f};
  return &one;
}

void CoPhysics::SetRotation(const quat& rotation) { SetWorldRotation(rotation); }

void CoPhysics::SetVelocity(vec3 velocity) {
  if (RefusesPhysicsValue(this, kBaseBounds, "Velocity", velocity)) return;
  // A later call replaces the queued velocity, while AddImpulse sums.
  m_velocity = velocity;
  m_pending |= kPending_Velocity;
}

void CoPhysics::SetAngularVelocity(vec3 velocity) {
  if (RefusesPhysicsValue(this, kBaseBounds, "AngularVelocity", velocity)) return;
  m_angularVelocity = velocity;
  m_pending |= kPending_AngularVelocity;
}

void CoPhysics::AddImpulse(vec3 impulse) {
  if (!Finite(impulse)) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite impulse refused", PhysicsOwnerName(this));
    return;
  }
  // Two calls with (1, 0, 0) before the next push reach the body as one impulse of (2, 0, 0).
  m_impulse = m_impulse + impulse;
  m_pending |= kPending_Impulse;
}

void CoPhysics::AddAngularImpulse(vec3 impulse) {
  if (!Finite(impulse)) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite angular impulse refused",
             PhysicsOwnerName(this));
    return;
  }
  m_angularImpulse = m_angularImpulse + impulse;
  m_pending |= kPending_AngularImpulse;
}

void CoPhysics::AddImpulseAtPoint(vec3 impulse, vec3 point) {
  // Both inputs are checked before either part is queued, so a bad point cannot leave a push
  // without its turn.
  if (!Finite(impulse) || !Finite(point)) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite impulse or point refused",
             PhysicsOwnerName(this));
    return;
  }
  AddImpulse(impulse);
  const Transform t = CurrentPlacement();
  vec3 offset;
  quat::Rotate(offset, m_centreOfMassOffset, t.rotation);
  // The offset is stored in the body's frame and is turned into the world's before the arm is
  // measured.
  const vec3 arm = point - (t.position + offset);
  // Too near the centre of mass to turn anything.
  if (std::fabs(arm.x) <= 0.00001f && std::fabs(arm.y) <= 0.00001f && std::fabs(arm.z) <= 0.00001f)
    return;
  // Arm cross impulse. An arm of (1, 0, 0) and an impulse of (0, 0, 5) give (0, -5, 0).
  AddAngularImpulse(vec3{arm.y * impulse.z - arm.z * impulse.y,
                         arm.z * impulse.x - arm.x * impulse.z,
                         arm.x * impulse.y - arm.y * impulse.x});
}

void CoPhysics::StoreFilter(uint32_t word) {
  // An unchanged word queues nothing and so spares the body a filter refresh.
  if (word == m_filter.word) return;
  m_filter.word = word;
  m_pending |= kPending_Filter;
}

void CoPhysics::SetCollisionLayer(uint32_t layer) {
  // Works on a copy of the whole word, so that the team and pairing fields survive and StoreFilter
  // can tell whether anything changed.
  CollisionFilter f = m_filter;
  f.SetLayer(layer);
  StoreFilter(f.word);
}

void CoPhysics::SetTeam(int team) {
  // Four bits hold the team: anything else would land on another team.
  if (!IsTeamWithRecord(team)) {
    LOG_WARN(kLogCh_Game, "physics of '%s': team %d has no record, filter kept",
             PhysicsOwnerName(this), team);
    return;
  }
  CollisionFilter f = m_filter;
  f.SetTeam(uint32_t(team));
  StoreFilter(f.word);
}

void CoPhysics::SetTeamCollisionMode(int mode) {
  // Checked before the cast to unsigned, which would turn a negative mode into a huge one.
  if (mode < 0 || mode > 3) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': team collision mode %d refused", PhysicsOwnerName(this),
             mode);
    return;
  }
  CollisionFilter f = m_filter;
  f.SetTeamMode(uint32_t(mode));
  StoreFilter(f.word);
}

// Half the diagonal of the footprint: a box 6 wide and 8 deep gives halves of 3 and 4 and a radius
// of 5. The circle reaches the corners when centred on the box, not on the entity's origin.
float CoPhysics::ComputeHorizontalRadius(const Box3& box) const {
  const float hx = (box.max.x - box.min.x) * 0.5f;
  const float hz = (box.max.z - box.min.z) * 0.5f;
  return std::sqrt(hx * hx + hz * hz);
}

float CoPhysics::ComputeBoundingRadius(const Box3& box) const {
  const vec3 h = (box.max - box.min) * 0.5f;
  return std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
}

uint32_t CoPhysics::GetCollisionObjects(Array<btCollisionObject*>& out) const {
  if (m_body) out.Add(m_body);
  // Counts what the caller's array already held as well as what was added.
  return out.Count();
}

void CoPhysics::UpdateBounds() {
  // Comes first because the radii below are worked out from it.
  m_localBounds = GetLocalBounds();
  m_horizontalRadius = ComputeHorizontalRadius(m_localBounds);
  m_boundingRadius = ComputeBoundingRadius(m_localBounds);
  m_collisionRadius = GetCollisionRadius();
}

void CoPhysics::OnAttach() {
  CoTransform::OnAttach();
  Entity* entity = GetOwner();
  // The body must exist by now for its record to be filled. This happens before AddToWorld, so the
  // body enters with its filter and owner in place.
  if (m_body) {
    m_record.filter = m_filter.word;
    m_record.owner = entity ? entity->GetHandleIndex() : -1;
    m_record.ownerLevelObjectId = entity ? entity->GetLevelObjectId() : -1;
    m_record.ownerHasPhysics = true;
    m_record.ownerPersistent = entity && entity->IsPersistent();
    m_record.physicalMaterial = uint8_t(m_physicalMaterial);
    m_record.fallbackMaterial = uint8_t(m_fallbackMaterial);
    if (m_allowOutsideBroadphase) m_record.flags |= physics::kObject_OutsideBounds;
    // The body now points into this component, which is why OnDetach clears the pointer.
    m_body->setUserPointer(&m_record);
  }
  m_centreOfMassOffset = vec3{0.f, 0.f, 0.f};
  // WorldBox below reads the bounds set here.
  UpdateBounds();
  // Done before the body test, so an entity without a body is entered in the partition too.
  if (EntityPartitionAccess* partition = PartitionOf(this)) partition->Add(entity);
  physics::PhysicsWorld* world = FindPhysicsWorld();
  if (!m_body || !world) return;
  const Box3 box = WorldBox();
  LevelTerrain* tiles = TilesOf(this);
  // A body that starts outside the active area does not enter the physics world: a persistent
  // entity's is parked, and another entity is destroyed unless its destruction is already pending.
  if (!m_allowOutsideBroadphase && tiles && !tiles->IsInsideActiveArea(box.min, box.max)) {
    if (entity && entity->IsPersistent()) {
      tiles->ParkEntity(entity, m_body, box.min, box.max, world);
      // Read back rather than assumed, so that the flag matches what the terrain recorded.
      m_parked = tiles->IsParked(m_body);
    } else if (entity && !entity->IsPendingDestruction()) {
      entity->Destroy();
    }
    return;
  }
  AddToWorld(world, nullptr);
}

void CoPhysics::OnDetach() {
  if (EntityPartitionAccess* partition = PartitionOf(this)) partition->Remove(GetOwner());
  // A partner must never point at a component that is gone.
  Unlink();
  if (m_parked) {
    // Parking is keyed by the body, so this and RemoveFromWorld must come before m_body is
    // cleared.
    if (LevelTerrain* tiles = TilesOf(this)) tiles->UnparkEntity(m_body);
    m_parked = false;
  }
  RemoveFromWorld(nullptr);
  if (m_body) m_body->setUserPointer(nullptr);
  m_body = nullptr;
  CoTransform::OnDetach();
}

// Records the state only and moves no body. With m_world null, CheckActiveBounds looks for a way
// back in instead of a way out.
void CoPhysics::NoteParked() {
  m_world = nullptr;
  m_parked = true;
}

void CoPhysics::OnTransformChanged(bool positionChanged, bool rotationChanged) {
  CoTransform::OnTransformChanged(positionChanged, rotationChanged);
  // The move is only queued: the body gets it in ApplyPendingChanges, and until then Tick protects
  // it from the read-back.
  if (positionChanged) m_pending |= kPending_Position;
  if (rotationChanged) m_pending |= kPending_Rotation;
  CheckActiveBounds();
}

void CoPhysics::CheckActiveBounds() {
  if (!m_body) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  if (!world) return;
  LevelTerrain* tiles = TilesOf(this);
  // A null m_world means the body is outside the world, so the question is whether it may return.
  // Otherwise the rest asks whether it must leave.
  if (!m_world) {
    const Box3 box = WorldBox();
    if (tiles && !tiles->IsInsideActiveArea(box.min, box.max)) return;
    m_pending |= kPending_Return;
    // Bodies come back between steps only.
    if (!world->IsStepping()) ApplyPendingChanges();
    return;
  }
  if (!tiles) return;
  const Box3 box = WorldBox();
  if (tiles->IsInsideActiveArea(box.min, box.max)) return;
  const bool rigid = btRigidBody::upcast(m_body) != nullptr;
  const bool entityGhost = m_body->getInternalType() == btCollisionObject::CO_GHOST_OBJECT &&
                           (m_record.flags & physics::kObject_EntityGhost);
  // Other collision objects stay in the world wherever they go.
  if (!rigid && !entityGhost) return;
  // A body allowed outside stays, whoever owns it.
  if (m_allowOutsideBroadphase || (m_record.flags & physics::kObject_OutsideBounds)) return;
  Entity* entity = GetOwner();
  // Only persistent entities are worth parking; the rest end here. A body without an entity goes
  // on to be parked.
  if (entity && !entity->IsPersistent()) {
    if (!entity->IsPendingDestruction()) entity->Destroy();
    return;
  }
  // Queued, because this can be reached while the world is stepping.
  m_pending |= kPending_Park;
}

void CoPhysics::ParkNow() {
  // The world and the box are taken before the removal, since ParkEntity needs both afterwards.
  physics::PhysicsWorld* world = m_world ? m_world : FindPhysicsWorld();
  LevelTerrain* tiles = TilesOf(this);
  if (!tiles || !world || !m_body) return;
  const Box3 box = WorldBox();
  RemoveFromWorld(nullptr);
  tiles->ParkEntity(GetOwner(), m_body, box.min, box.max, world);
  m_parked = tiles->IsParked(m_body);
}

// The order matters. Parking comes first, velocities are set before impulses so that they do not
// overwrite them, and the return comes last so that the body re-enters with its new placement and
// filter. Each bit is cleared before its work, so a change queued by that work is kept.
void CoPhysics::ApplyPendingChanges() {
  PreApplyPendingChanges();
  if (GetParent()) {
    // CheckActiveBounds may call back into this method after setting kPending_Return. The test on
    // that bit stops the two from calling each other without end.
    if (!m_world && !(m_pending & kPending_Return)) CheckActiveBounds();
    FollowParent();
  }
  if (!m_pending) return;
  if (m_pending & kPending_Park) {
    m_pending &= ~uint32_t(kPending_Park);
    ParkNow();
  }
  if (const uint32_t placed = m_pending & (kPending_Position | kPending_Rotation)) {
    m_pending &= ~placed;
    const Transform t = CurrentPlacement();
    // Passes which parts changed, so a queued position need not overwrite the body's rotation.
    WriteBodyTransform(placed, t.position, t.rotation);
  }
  if (m_pending & kPending_Velocity) {
    m_pending &= ~uint32_t(kPending_Velocity);
    SetBodyLinearVelocity(m_velocity);
    m_velocity = vec3{0.f, 0.f, 0.f};
  }
  if (m_pending & kPending_AngularVelocity) {
    m_pending &= ~uint32_t(kPending_AngularVelocity);
    SetBodyAngularVelocity(m_angularVelocity);
    m_angularVelocity = vec3{0.f, 0.f, 0.f};
  }
  if (m_pending & kPending_Impulse) {
    m_pending &= ~uint32_t(kPending_Impulse);
    ApplyBodyImpulse(m_impulse);
    // AddImpulse adds to this sum, so a value left here would be applied again with the next one.
    m_impulse = vec3{0.f, 0.f, 0.f};
  }
  if (m_pending & kPending_AngularImpulse) {
    m_pending &= ~uint32_t(kPending_AngularImpulse);
    ApplyBodyAngularImpulse(m_angularImpulse);
    m_angularImpulse = vec3{0.f, 0.f, 0.f};
  }
  if (m_pending & kPending_Filter) {
    m_pending &= ~uint32_t(kPending_Filter);
    // Without a body the bit is dropped but m_filter keeps the word, and OnAttach copies it to the
    // record later.
    if (m_body) {
      m_record.filter = m_filter.word;
      RefreshCollisionFilter();
    }
  }
  if (m_pending & kPending_Return) {
    m_pending &= ~uint32_t(kPending_Return);
    LevelTerrain* tiles = TilesOf(this);
    physics::PhysicsWorld* world = FindPhysicsWorld();
    if (tiles && world && m_body) {
      // On success the body is already back in the world, so only m_world is set; calling
      // AddToWorld as well would add it twice.
      if (tiles->RestoreParkedObject(m_body)) {
        m_world = world;
      } else {
        // A record left from an earlier box must not bring the body back twice.
        tiles->UnparkEntity(m_body);
        AddToWorld(world, nullptr);
      }
      m_parked = false;
    }
  }
}

void CoPhysics::Tick(float) {
  // With nothing queued the body is the authority and its state is simply taken over.
  if (!m_pending) {
    ReadBodyTransform();
    return;
  }
  // Saved because the read-back may overwrite them. If only a position is queued, the result has
  // that position and the body's rotation. The bits stay set, so the next ApplyPendingChanges
  // still pushes the values.
  const vec3 position = GetLocalPosition();
  const quat rotation = GetLocalRotation();
  const vec3 velocity = m_velocity;
  const vec3 angular = m_angularVelocity;
  ReadBodyTransform();
  // What was queued since the last push survives the read-back.
  if (m_pending & (kPending_Position | kPending_Rotation)) {
    const vec3 p = (m_pending & kPending_Position) ? position : GetLocalPosition();
    const quat q = (m_pending & kPending_Rotation) ? rotation : GetLocalRotation();
    SetLocalTransformQuiet(q, p);
  }
  if (m_pending & kPending_Velocity) m_velocity = velocity;
  if (m_pending & kPending_AngularVelocity) m_angularVelocity = angular;
}

bool CoPhysics::IsMovingHorizontally() const {
  const vec3 v = GetVelocity();
  const float s = v.x * v.x + v.z * v.z;
  // Two thresholds on the squared speed stop the answer from flickering: starting needs more than
  // 1, while moving lasts down to about 0.1. At a speed of 0.5, squared 0.25, a moving body stays
  // moving and a resting one stays at rest.
  return s > (m_moving ? 0.010000001f : 1.0f);
}

bool CoPhysics::UpdateMovingFlag() {
  // The stored answer picks the threshold of the next test, so the flag changes only through this
  // call.
  m_moving = IsMovingHorizontally();
  return m_moving;
}

// --- ignore pairs ---------------------------------------------------------

void CoPhysics::Unlink() {
  // Kept in a local because the loop clears m_ignorePartner on this side first.
  CoPhysics* partner = m_ignorePartner;
  if (!partner) return;
  // The group is held by whichever side linked; it goes back to that world.
  for (CoPhysics* side : {this, partner}) {
    // Only the side that linked has a non-zero group, so each group is freed once.
    if (side->m_heldGroup && side->m_groupWorld)
      side->m_groupWorld->FreePairGroup(side->m_heldGroup);
    side->m_heldGroup = 0;
    side->m_groupWorld = nullptr;
    CollisionFilter f = side->m_filter;
    f.ClearPairing();
    // Queues the filter change, so the bodies go on ignoring each other until their pending
    // changes are applied.
    side->StoreFilter(f.word);
    side->m_ignorePartner = nullptr;
  }
}

// Rebuilds the worlds' record of used groups from the components that hold one. All worlds are
// reset before any group is held again, since a later reset would wipe a group just taken. Null
// worlds are skipped.
void CoPhysics::ResetPairGroups(SimWorld* const* worlds, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (physics::PhysicsWorld* world = worlds[i] ? worlds[i]->GetPhysicsWorld() : nullptr)
      world->ResetPairGroups();
  Array<Component*> held(kMem_Temp1);
  for (uint32_t i = 0; i < count; ++i)
    if (worlds[i]) SimWorld::CollectComponents(held, *worlds[i], CoPhysics::StaticType());
  for (Component* component : held) static_cast<const CoPhysics*>(component)->HoldPairGroups();
}

void CoPhysics::HoldPairGroups() const {
  // Only the side that linked passes this test, so a pair marks its group once.
  if (m_heldGroup && m_groupWorld) m_groupWorld->HoldPairGroup(m_heldGroup);
}

void CoPhysics::SetIgnorePartner(CoPhysics* other) {
  if (m_ignorePartner == other) return;
  // Both old links go first: a partner left pointing back would outlive us.
  Unlink();
  if (!other || other == this) return;
  // The other side may be linked to a third component, which is unlinked here too.
  other->Unlink();
  physics::PhysicsWorld* world = FindPhysicsWorld();
  if (!world) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': no physics world for an ignore pair, refused",
             PhysicsOwnerName(this));
    return;
  }
  // Zero means that no group was given; both sides then stay unlinked, their old links already
  // gone.
  const uint32_t group = world->TakePairGroup();
  if (!group) return;
  Random* random = GetRandom();
  // Five bits, 0 to 31. Without a generator both are 0 and the group alone tells pairs apart.
  const uint32_t x = random ? random->NextUInt32() & 31u : 0u;
  const uint32_t y = random ? random->NextUInt32() & 31u : 0u;
  m_ignorePartner = other;
  other->m_ignorePartner = this;
  // Held on this side only, which lets Unlink free it once.
  m_heldGroup = group;
  m_groupWorld = world;
  CollisionFilter a = m_filter;
  a.SetPairing(x, y, group);
  StoreFilter(a.word);
  CollisionFilter b = other->m_filter;
  // The two values are swapped so that each side mirrors the other: with x 5 and y 9, this side
  // stores 5, 9 and the other 9, 5.
  b.SetPairing(y, x, group);
  other->StoreFilter(b.word);
}

// --- per-object queries ---------------------------------------------------

bool CoPhysics::RayTest(vec3 from, vec3 to, physics::PhysicsHit* out) const {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  if (!m_body || !world || !Finite(from) || !Finite(to)) return false;
  const vec3 a = world->WorldToPhysics(from);
  const vec3 b = world->WorldToPhysics(to);
  InlineArray<btCollisionObject*, 8> objects(kMem_PhysicsRuntime);
  // With phantoms included, the first object in the list that the ray meets gives the result, even
  // if a later one is nearer.
  if (m_includePhantomsInCasts) GetCollisionObjects(objects);
  else objects.Add(m_body);
  const btTransform start(btQuaternion::getIdentity(), ToBt(a));
  const btTransform end(btQuaternion::getIdentity(), ToBt(b));
  for (btCollisionObject* object : objects) {
    if (!object->getCollisionShape()) continue;
    physics::KQBulletUtils::ClosestRayHitCollector collector(0);
    collector.m_collisionFilterGroup = 1;
    collector.m_collisionFilterMask = -1;
    btCollisionWorld::rayTestSingle(start, end, object, object->getCollisionShape(),
                                    object->getWorldTransform(), collector);
    if (collector.m_hits.IsEmpty()) continue;
    // The hit is converted with the world-space ends of the ray, not the physics-space ones used
    // for the test. A caller that needs only yes or no passes null.
    if (out) world->ConvertRayHit(collector.m_hits[0], from, to, *out);
    return true;
  }
  return false;
}

namespace {

// True once a contact at distance 0 or less is made: Bullet attaches a
// manifold to every convex pair, touching or not.
bool Touches(btCollisionWorld* collisionWorld, btCollisionObject* query,
             btCollisionObject* object) {
  btCollisionObjectWrapper a(nullptr, query->getCollisionShape(), query, query->getWorldTransform(),
                             -1, -1);
  btCollisionObjectWrapper b(nullptr, object->getCollisionShape(), object,
                             object->getWorldTransform(), -1, -1);
  btDispatcher* dispatcher = collisionWorld->getDispatcher();
  btCollisionAlgorithm* algorithm =
      dispatcher->findAlgorithm(&a, &b, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
  // The dispatcher may have no algorithm for this pair of shapes, which counts as not touching.
  if (!algorithm) return false;
  struct Result : btManifoldResult {
    using btManifoldResult::btManifoldResult;
    bool touching = false;
    void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override {
      // Bullet also reports near points with a positive distance, so a gap of 0.02 is ignored
      // while 0 or a negative depth counts.
      if (depth <= btScalar(0)) touching = true;
    }
  } result(&a, &b);
  algorithm->processCollision(&a, &b, collisionWorld->getDispatchInfo(), &result);
  // The memory belongs to the dispatcher, so the destructor is called by hand and the block is
  // then given back instead of deleted.
  algorithm->~btCollisionAlgorithm();
  dispatcher->freeCollisionAlgorithm(algorithm);
  return result.touching;
}

}  // namespace

bool CoPhysics::OverlapsQuery(btCollisionObject* query) const {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // A body without a broadphase handle is in no world, for instance while parked, and overlaps
  // nothing.
  if (!m_body || !m_body->getBroadphaseHandle() || !world || !world->GetDynamicsWorld())
    return false;
  InlineArray<btCollisionObject*, 8> objects(kMem_PhysicsRuntime);
  if (m_includePhantomsInCasts) GetCollisionObjects(objects);
  else objects.Add(m_body);
  for (btCollisionObject* object : objects) {
    // The query may be one of this component's own objects, which would touch itself.
    if (!object->getCollisionShape() || object == query) continue;
    if (Touches(world->GetDynamicsWorld(), query, object)) return true;
  }
  return false;
}

bool CoPhysics::OverlapsSphere(vec3 centre, float radius) const {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // The negated comparison refuses zero and negative radii. The sphere and the query object live
  // on the stack and are never added to the world, so they must not outlast this call.
  if (!world || !Finite(centre) || !std::isfinite(radius) || !(radius > 0.f)) return false;
  btSphereShape sphere(radius);
  btCollisionObject query;
  query.setCollisionShape(&sphere);
  query.setWorldTransform(
      btTransform(btQuaternion::getIdentity(), ToBt(world->WorldToPhysics(centre))));
  return OverlapsQuery(&query);
}

bool CoPhysics::OverlapsObject(const CoPhysics* other, const mat4* placement) const {
  physics::PhysicsWorld* world = FindPhysicsWorld();
  if (!world || !other || !other->m_body || !other->m_body->getCollisionShape()) return false;
  // Without a placement the other body is tested where it stands. With one, a temporary object
  // borrows its shape, so the real body does not move.
  if (!placement) return OverlapsQuery(other->m_body);
  const vec3 position{placement->m[3][0], placement->m[3][1], placement->m[3][2]};
  if (!Finite(position)) return false;
  // The matrix keeps its axes in rows and its position in the fourth, while Bullet multiplies
  // column vectors. The indices are therefore swapped; copied straight, a rotation would turn the
  // opposite way.
  const btMatrix3x3 basis(placement->m[0][0], placement->m[1][0], placement->m[2][0],
                          placement->m[0][1], placement->m[1][1], placement->m[2][1],
                          placement->m[0][2], placement->m[1][2], placement->m[2][2]);
  btCollisionObject query;
  query.setCollisionShape(other->m_body->getCollisionShape());
  query.setWorldTransform(btTransform(basis, ToBt(world->WorldToPhysics(position))));
  return OverlapsQuery(&query);
}

void SnapTransformToGround(CoTransform* transform) {
  if (!transform) return;
  const Entity* owner = transform->GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physicsWorld) return;
  // Brings the cached world transform up to date before the position is read.
  transform->UpdateWorldTransform();
  vec3 p = transform->GetWorldPosition();
  // Starts at the present height, so if the query writes nothing the transform stays where it is.
  // Only y can change.
  float height = p.y;
  physicsWorld->GetGroundHeight(p, &height, false, -1);
  p.y = height;
  transform->SetWorldPosition(p);
}

CoPhysics* GetPhysics(const Entity* entity) {
  // The cast is unchecked and relies on the kKC_Physics slot holding a CoPhysics.
  return entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
}
