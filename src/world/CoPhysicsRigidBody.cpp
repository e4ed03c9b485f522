#include "world/CoPhysicsRigidBody.h"

#include <cmath>

#include "core/Log.h"
#include "nav/PathingRayHitCollector.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "physics/ShapeCopy.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/WorldRegistration.h"
#include "world/TerrainServices.h"
#include "physics/BulletConvert.h"

namespace {

using physics::FromBt;
using physics::ToBt;

// A mass or friction of 0 asks for the resource's own value.
const PhysicsAttributeBound kRigidBounds[] = {
    {"Mass", 0.f, physics::kMaxMass, {0.f, 0.f, 0.f}},
    {"_UniformScale", physics::kMinScale, physics::kMaxScale, {1.f, 0.f, 0.f}},
    {"Friction", 0.f, physics::kMaxFriction, {0.f, 0.f, 0.f}},
    {"Restitution", 0.f, 1.f, {0.f, 0.f, 0.f}},
    {"MaxLinearVelocity", 0.f, FLT_MAX, {FLT_MAX, 0.f, 0.f}},
    {"RequiredPathClearance", -1.f, physics::kMaxSize, {-1.f, 0.f, 0.f}},
};

constexpr float kDefaultMass = 100.f;

}  // namespace

// The defaults declared here repeat the member initialisers in the header; change the two
// together.
class CoPhysicsRigidBodyAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoPhysicsRigidBody;
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<RsRef<PhysicsRigidBody>, C>(
                           "RigidBody", &C::GetRigidBodyRef, &C::SetRigidBody));
    AddAttribute(
        list, new (kMem_Attribute) AccessorAttribute<bool, C>("Fixed", &C::GetFixed, &C::SetFixed))
        ->SetDefault(Any(false));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                           "Keyframed", &C::GetKeyframed, &C::SetKeyframed))
        ->SetDefault(Any(false));
    AddAttribute(
        list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                  "CenterOfMassAtOrigin", &C::GetCenterOfMassAtOrigin, &C::SetCenterOfMassAtOrigin))
        ->SetDefault(Any(false));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "_UniformScale", &C::GetUniformScale, &C::SetUniformScale))
        ->SetDefault(Any(1.f));
    REFLECT_MEMBER(list, C, m_proscribePathNodes, "ProscribePathNodes")->SetDefault(Any(true));
    REFLECT_MEMBER(list, C, m_hasNavMesh, "HasNavMesh")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_requiredPathClearance, "RequiredPathClearance")
        ->SetDefault(Any(-1.f));
    // Reads the override, not GetMass, so a component that leaves the mass to its resource still
    // reports 0 here instead of the live body's mass.
    AddAttribute(list, new (kMem_Attribute)
                           AccessorAttribute<float, C>("Mass", &C::GetMassOverride, &C::SetMass))
        ->SetDefault(Any(0.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>("Friction", &C::GetFriction,
                                                                        &C::SetFriction))
        ->SetDefault(Any(0.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "Restitution", &C::GetRestitution, &C::SetRestitution))
        ->SetDefault(Any(0.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                           "MaxLinearVelocity", &C::GetMaxLinearVelocity, &C::SetMaxLinearVelocity))
        ->SetDefault(Any(3.4028235e38f));
  }
};

RTTI_DEFINE_CLASS(CoPhysicsRigidBody, CoPhysics, kMem_Entity)
void CoPhysicsRigidBody::DeclareAttributes(AttributeList& list) {
  CoPhysicsRigidBodyAttributes::Declare(list);
}
RTTI_DEFINE_CLASS(CoPhysicsFixedRigidBody, CoPhysicsRigidBody, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoPhysicsFixedRigidBody)

CoPhysicsRigidBody::CoPhysicsRigidBody() : CoPhysics(kLAYER_Dressing) {
  m_physicalMaterial = kPMT_None;
  m_fallbackMaterial = kPMT_Dirt;
}

// Makes no body: it holds the reference and the filter until CreateBody runs.
CoPhysicsRigidBody::CoPhysicsRigidBody(const RsRef<PhysicsRigidBody>& resource, uint32_t filterWord)
    : CoPhysics(filterWord), m_resource(resource) {
  m_physicalMaterial = kPMT_Dirt;
  m_fallbackMaterial = kPMT_None;
}

CoPhysicsRigidBody::~CoPhysicsRigidBody() {
  // The body leaves the world while it is still alive, because the world works on its pointer.
  // Body, motion state and shape then go in that order, users before what they use.
  if (GetWorld()) RemoveFromWorld(nullptr);
  delete m_rigidBody;
  delete m_motionState;
  ReleaseShape();
}

void CoPhysicsRigidBody::ReleaseShape() {
  // A shared resource shape belongs to its bundle; a scaled copy and the
  // default box are this component's.
  if (m_scaledCopy) physics::ReleaseShapeTree(m_shape);
  else if (m_defaultBox) delete m_shape;
  m_shape = nullptr;
  m_scaledCopy = false;
  m_defaultBox = false;
}

const PhysicsRigidBody* CoPhysicsRigidBody::GetRigidBody() const {
  // A borrowed record wins over the resource, even when both are set.
  if (m_borrowed) return m_borrowed;
  if (m_resource.IsNull()) return nullptr;
  return m_resource.Get();
}

void CoPhysicsRigidBody::UseRecord(const PhysicsRigidBody* record) {
  // Compares pointers, not contents: editing a record in place and passing it again does not
  // rebuild the body.
  if (record == m_borrowed) return;
  m_borrowed = record;
  if (m_rigidBody) RebuildBody();
}

void CoPhysicsRigidBody::SetRigidBody(const RsRef<PhysicsRigidBody>& resource) {
  if (resource.GetHandle() == m_resource.GetHandle()) return;
  // Holds the former resource until this function returns. The live body may still use that
  // resource's own shape, and RebuildBody needs it until the old body is gone.
  const RsRef<PhysicsRigidBody> old = m_resource;
  m_resource = resource;
  if (m_rigidBody) RebuildBody();
}

bool CoPhysicsRigidBody::IsConcaveShape() const {
  return m_shape && m_shape->getShapeType() >= CONCAVE_SHAPES_START_HERE;
}

void CoPhysicsRigidBody::Wake() {
  // Static and keyframed bodies are left alone, so callers may wake without checking the body's
  // mode first.
  if (!m_rigidBody || m_rigidBody->isStaticOrKinematicObject()) return;
  m_rigidBody->activate(true);
}

btRigidBody* CoPhysicsRigidBody::BuildFromResource(bool reuseMotionState,
                                                   const btTransform* placeAt) {
  const PhysicsRigidBody* resource = GetRigidBody();
  btTransform offset = btTransform::getIdentity();
  btVector3 inertia(0, 0, 0);
  float mass = kDefaultMass;
  float friction = 0.1f;
  float restitution = 0.f;
  // Leaves m_shape null, which the fallback to the resource's shape below depends on. RebuildBody
  // clears m_shape beforehand, so there this call frees nothing.
  ReleaseShape();
  if (resource && resource->m_pBtShape) {
    // The resource's shape is shared, so it is never scaled in place. A scale within 0.01 of 1
    // uses it directly: 1.005 shares the shape, 1.5 makes a copy.
    if (std::fabs(m_uniformScale - 1.f) > 0.01f) {
      m_shape = physics::MakeScaledShapeCopy(resource->m_pBtShape, m_uniformScale);
      if (m_shape) {
        physics::VisitShapeTree(m_shape, &physics::AddShapeFlags, nullptr, physics::kShape_RunTime);
        m_scaledCopy = true;
      } else {
        LOG_WARN(
            kLogCh_Phys, "physics of '%s': shape of '%s' cannot be scaled, used unscaled",
            PhysicsOwnerName(this),
            m_resource.IsNull() ? "(record)" : m_resource.GetShortName(m_resource.GetHandle()));
      }
    }
    // Covers both an unscaled body and a scaled copy that could not be made. m_scaledCopy stays
    // false in both cases, so ReleaseShape will not free the resource's shape.
    if (!m_shape) m_shape = resource->m_pBtShape;
    const RigidBodyParams& p = resource->m_params;
    inertia = ToBt(p.vInertiaTensor);
    mass = p.fMass;
    friction = p.fFriction;
    restitution = p.fRestitution;
    const vec3 c = p.vCenterOfMass;
    // The offset leads from the centre of mass back to the entity's origin, hence the minus sign.
    // A centre closer than about 0.0045 to the origin counts as being there and leaves the
    // identity offset.
    if (p.fMass > 0.00001f && c.x * c.x + c.y * c.y + c.z * c.z > 1.99999e-5f)
      offset.setOrigin(-ToBt(c));
  } else {
    // Warns when a resource or record was asked for; a component that names none gets the box
    // silently.
    if (!m_resource.IsNull() || m_borrowed) {
      LOG_WARN(kLogCh_Phys,
               "physics of '%s': resource '%s' is missing or has no shape; a box of "
               "mass 100 stands in",
               PhysicsOwnerName(this),
               m_resource.IsNull() ? "(record)" : m_resource.GetShortName(m_resource.GetHandle()));
    }
    // Half extents of 1 give a box 2 units wide. With mass 100 its inertia is 100 / 12 * (4 + 4),
    // about 66.7 on each axis.
    m_shape = new btBoxShape(btVector3(1, 1, 1));
    m_defaultBox = true;
    m_shape->calculateLocalInertia(kDefaultMass, inertia);
  }
  if (reuseMotionState && m_motionState) {
    // The offset has to be set before the placement, since the motion state derives the entity's
    // transform from both. The body's centre therefore stays at placeAt, even if the new record
    // has another centre of mass.
    m_motionState->m_centerOfMassOffset = offset;
    if (placeAt) m_motionState->setWorldTransform(*placeAt);
  } else {
    delete m_motionState;
    // Starts at the identity; CreateBody moves the body to its real placement right after.
    m_motionState = new btDefaultMotionState(btTransform::getIdentity(), offset);
  }
  // The constructor takes the starting transform from the motion state, so that must be complete
  // by now.
  btRigidBody::btRigidBodyConstructionInfo info(mass, m_motionState, m_shape, inertia);
  info.m_friction = friction;
  info.m_restitution = restitution;
  btRigidBody* body = new btRigidBody(info);
  if (IsFixed() || IsConcaveShape()) {
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    // Bullet treats mass 0 as immovable. The inverse mass becomes 0 as well, so GetMass returns 0
    // for such a body.
    body->setMassProps(0, btVector3(0, 0, 0));
  } else {
    btVector3 lo, hi;
    m_shape->getAabb(btTransform::getIdentity(), lo, hi);
    const btVector3 extent = hi - lo;
    // Continuous collision is sized by the thinnest side, the one a fast body could pass through
    // something along. Extents of 2, 4 and 6 give a swept radius of 0.25 and a threshold of 1 unit
    // of motion per step.
    const float m = float(std::min(extent.x(), std::min(extent.y(), extent.z())));
    body->setCcdSweptSphereRadius(m * 0.125f);
    body->setCcdMotionThreshold(m * 0.5f);
  }
  return body;
}

void CoPhysicsRigidBody::CreateBody() {
  // Makes repeated calls harmless: OnAttach may run when a body already exists.
  if (m_rigidBody) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // Worlds without a physics simulation hold no bodies.
  if (!world || !world->HasBulletWorld()) return;
  m_rigidBody = BuildFromResource(false, nullptr);
  // Placed before any call to AddToWorld, so the body does not enter the broadphase at the
  // identity.
  const Transform t = CurrentPlacement();
  WriteBodyTransform(kPending_Position | kPending_Rotation, t.position, t.rotation);
  // Overrides near 0 are skipped, which leaves the value BuildFromResource took from the record.
  if (m_massOverride > 0.00001f) ApplyMass();
  if (m_frictionOverride > 0.00001f) m_rigidBody->setFriction(m_frictionOverride);
  if (m_restitutionOverride > 0.00001f) m_rigidBody->setRestitution(m_restitutionOverride);
  Wake();
  if (m_centerOfMassAtOrigin) ApplyCenterOfMassAtOrigin();
  UpdateBodyFlags();
  SetBody(m_rigidBody);
  m_rigidBody->setUserPointer(&Record());
  // AddToWorld may have run earlier with no body, recording just the world; the body enters that
  // world now.
  if (GetWorld()) AddToWorld(GetWorld(), nullptr);
}

void CoPhysicsRigidBody::RebuildBody() {
  if (!m_rigidBody) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // Everything the new body inherits is read here, before the old one is removed and deleted.
  const btTransform placed = m_rigidBody->getWorldTransform();
  const btVector3 linear = m_rigidBody->getLinearVelocity();
  const btVector3 angular = m_rigidBody->getAngularVelocity();
  void* user = m_rigidBody->getUserPointer();
  // Taken before RemoveFromWorld; it decides below whether the new body goes back into the world.
  const bool wasInWorld = m_rigidBody->getBroadphaseHandle() != nullptr;
  RemoveFromWorld(nullptr);
  LevelTerrain* tiles = nullptr;
  if (const Entity* owner = GetOwner())
    if (SimWorld* sim = owner->GetWorld()) tiles = sim->GetTileManager();
  // The tile manager knows a parked body by its pointer, so the parking must end before that body
  // is deleted.
  if (!wasInWorld && IsParked() && tiles) {
    tiles->UnparkEntity(m_rigidBody);
    m_parked = false;
  }
  delete m_rigidBody;
  m_rigidBody = nullptr;
  SetBody(nullptr);
  // The old shape goes with the old body: the new one is built first.
  btCollisionShape* oldShape = m_shape;
  const bool oldScaled = m_scaledCopy;
  const bool oldDefault = m_defaultBox;
  // Hides the old shape from the ReleaseShape call inside BuildFromResource; the saved flags tell
  // how to free it afterwards.
  m_shape = nullptr;
  m_scaledCopy = m_defaultBox = false;
  m_rigidBody = BuildFromResource(true, &placed);
  if (oldScaled) physics::ReleaseShapeTree(oldShape);
  else if (oldDefault) delete oldShape;
  m_rigidBody->setUserPointer(user);
  SetBody(m_rigidBody);
  UpdateBodyFlags();
  if (m_massOverride > 0.00001f) ApplyMass();
  if (m_frictionOverride > 0.00001f) m_rigidBody->setFriction(m_frictionOverride);
  if (m_restitutionOverride > 0.00001f) m_rigidBody->setRestitution(m_restitutionOverride);
  if (m_centerOfMassAtOrigin) ApplyCenterOfMassAtOrigin();
  if (wasInWorld && world) {
    const Box3 box = WorldBox();
    // A new shape or scale can change the bounds, so the active area is tested again. A body
    // outside it is parked with the tile manager instead of entering the broadphase, unless
    // m_allowOutsideBroadphase is set or there is no tile manager.
    if (m_allowOutsideBroadphase || !tiles || tiles->IsInsideActiveArea(box.min, box.max)) {
      AddToWorld(world, nullptr);
    } else {
      tiles->ParkEntity(GetOwner(), m_rigidBody, box.min, box.max, world);
      m_parked = tiles->IsParked(m_rigidBody);
    }
  }
  // A new body starts at rest, so a movable one gets its former velocities back.
  if (!m_rigidBody->isStaticObject()) {
    m_rigidBody->setLinearVelocity(linear);
    m_rigidBody->setAngularVelocity(angular);
  }
  UpdateBounds();
}

void CoPhysicsRigidBody::OnAttach() {
  // Must precede CreateBody, which applies these values to the body.
  RefuseUnsoundAttributes(kRigidBounds);
  CreateBody();
  if (m_rigidBody) SetBody(m_rigidBody);
  CoPhysics::OnAttach();
}

void CoPhysicsRigidBody::OnDetach() {
  if (m_rigidBody) CoPhysics::OnDetach();
  else CoTransform::OnDetach();
}

void CoPhysicsRigidBody::Tick(float dt) {
  // Fixed bodies skip the base tick; FollowParent is what moves them when their placement changes.
  if (!IsFixed()) CoPhysics::Tick(dt);
}

bool CoPhysicsRigidBody::IsFixed() const {
  const uint32_t layer = m_filter.Layer();
  // The layer alone can fix a body, so SetFixed(false) does not free one on any of these three
  // layers.
  return m_fixed || layer == kLAYER_Fixed || layer == kLAYER_FixedPhysicalOnly ||
         layer == kLAYER_Building;
}

float CoPhysicsRigidBody::GetMass() const {
  // Without a body this is the stored override, so 0 means that none was given.
  if (!m_rigidBody) return m_massOverride;
  const float w = float(m_rigidBody->getInvMass());
  // Bullet stores the inverse mass: 0.02 reads back as 50, and the 0 of an immovable body reads
  // back as 0 instead of dividing by zero.
  return w >= 0.00001f ? 1.f / w : 0.f;
}

void CoPhysicsRigidBody::SetMass(float mass) {
  if (RefusesPhysicsValue(this, kRigidBounds, "Mass", mass)) return;
  if (std::fabs(GetMass() - mass) <= 0.00001f) return;
  m_massOverride = mass;
  ApplyMass();
}

void CoPhysicsRigidBody::ApplyMass() {
  // A fixed body keeps no mass: Bullet would clear its static flag behind the
  // world's back. The override stays stored for when it moves again.
  if (!m_rigidBody || m_keyframed || m_rigidBody->isStaticObject()) return;
  float mass = kDefaultMass;
  if (m_massOverride > 0.00001f) mass = m_massOverride;
  else if (const PhysicsRigidBody* resource = GetRigidBody()) mass = resource->m_params.fMass;
  const float w = float(m_rigidBody->getInvMass());
  const btVector3 inverse = m_rigidBody->getInvInertiaDiagLocal();
  btVector3 inertia(0, 0, 0);
  // Scales the inertia by the ratio of new to old mass, keeping the body's mass distribution. With
  // old mass 10 (w = 0.1), inverse inertia 0.5 and new mass 20, the result is 20 * 0.1 / 0.5 = 4,
  // twice the old 2. An axis with no inverse inertia keeps 0, which Bullet reads as unable to
  // turn.
  for (int axis = 0; axis < 3; ++axis)
    if (inverse[axis] >= 0.00001f) inertia[axis] = mass * w / inverse[axis];
  m_rigidBody->setMassProps(mass, inertia);
  // setMassProps changes the local inertia; this brings the world-space tensor into line with it.
  m_rigidBody->updateInertiaTensor();
}

void CoPhysicsRigidBody::ApplyCenterOfMassAtOrigin() {
  if (!m_motionState) return;
  btTransform& offset = m_motionState->m_centerOfMassOffset;
  if (m_centerOfMassAtOrigin) {
    // Saved once only: after the first call the offset is the identity, and saving again would
    // lose the real centre. The stored value is the centre itself, hence the sign change here and
    // when it is restored.
    if (!m_centerOfMassSaved) {
      m_savedCenterOfMass = -FromBt(offset.getOrigin());
      m_centerOfMassSaved = true;
    }
    offset.setIdentity();
  } else if (m_centerOfMassSaved) {
    offset.setOrigin(-ToBt(m_savedCenterOfMass));
  }
}

void CoPhysicsRigidBody::SetCenterOfMassAtOrigin(bool on) {
  m_centerOfMassAtOrigin = on;
  ApplyCenterOfMassAtOrigin();
}

void CoPhysicsRigidBody::SetFixed(bool fixed) {
  m_fixed = fixed;
  if (m_rigidBody) UpdateBodyFlags();
}

void CoPhysicsRigidBody::SetKeyframed(bool keyframed) {
  m_keyframed = keyframed;
  if (m_rigidBody) UpdateBodyFlags();
}

void CoPhysicsRigidBody::SetUniformScale(float scale) {
  if (RefusesPhysicsValue(this, kRigidBounds, "_UniformScale", scale)) return;
  // An unchanged scale returns early because a rebuild replaces the whole body and its shape.
  if (scale == m_uniformScale) return;
  m_uniformScale = scale;
  if (m_rigidBody) RebuildBody();
}

void CoPhysicsRigidBody::SetFriction(float friction) {
  if (RefusesPhysicsValue(this, kRigidBounds, "Friction", friction)) return;
  // Compares with the friction in effect, which may be the resource's. Setting that same value
  // stores no override.
  const float current = m_rigidBody ? float(m_rigidBody->getFriction()) : m_frictionOverride;
  if (std::fabs(current - friction) <= 0.00001f) return;
  m_frictionOverride = friction;
  if (!m_rigidBody) return;
  m_rigidBody->setFriction(friction);
  Wake();
}

void CoPhysicsRigidBody::SetRestitution(float restitution) {
  if (RefusesPhysicsValue(this, kRigidBounds, "Restitution", restitution)) return;
  // As with friction, the live body's value is the one compared, not the stored override.
  const float current = m_rigidBody ? float(m_rigidBody->getRestitution()) : m_restitutionOverride;
  if (std::fabs(current - restitution) <= 0.00001f) return;
  m_restitutionOverride = restitution;
  if (!m_rigidBody) return;
  m_rigidBody->setRestitution(restitution);
  Wake();
}

void CoPhysicsRigidBody::SetMaxLinearVelocity(float velocity) {
  if (RefusesPhysicsValue(this, kRigidBounds, "MaxLinearVelocity", velocity)) return;
  if (std::fabs(velocity - m_maxLinearVelocity) > 0.00001f) m_maxLinearVelocity = velocity;
}

void CoPhysicsRigidBody::UpdateBodyFlags() {
  if (!m_rigidBody) return;
  // Concave shapes never move, fixed or not.
  const int mode = (IsFixed() || IsConcaveShape()) ? btCollisionObject::CF_STATIC_OBJECT
                   : m_keyframed                   ? btCollisionObject::CF_KINEMATIC_OBJECT
                                                   : 0;
  // The low two bits are Bullet's static (1) and kinematic (2) flags; the rest are kept. Flags of
  // 9 on a body turning keyframed become (9 & ~3) | 2 = 10.
  const int flags = (m_rigidBody->getCollisionFlags() & ~3) | mode;
  physics::PhysicsWorld* world = GetWorld();
  // Bullet's world sorts bodies into static and non-static when they are added, so one already
  // inside changes its flags through the world.
  if (world && world->GetDynamicsWorld() && m_rigidBody->getBroadphaseHandle())
    world->GetDynamicsWorld()->updateCollisionFlags(m_rigidBody, flags);
  else m_rigidBody->setCollisionFlags(flags);
  Wake();
}

void CoPhysicsRigidBody::AddToWorld(physics::PhysicsWorld* world,
                                    Array<btCollisionObject*>* deferred) {
  // Recorded even without a body, so that CreateBody can enter the world later.
  m_world = world;
  if (!world || !m_rigidBody) return;
  // With a deferred list the caller does the adding. Otherwise the broadphase handle shows whether
  // the body is already in, which prevents a second add.
  if (deferred) deferred->Add(m_rigidBody);
  else if (!m_rigidBody->getBroadphaseHandle()) world->AddObject(m_rigidBody, true);
}

void CoPhysicsRigidBody::RemoveFromWorld(Array<btCollisionObject*>* removed) {
  if (m_world && m_rigidBody) {
    m_world->RemoveObject(m_rigidBody, true);
    if (removed) removed->Add(m_rigidBody);
  }
  m_world = nullptr;
}

void CoPhysicsRigidBody::SetBodyWorldTransform(const quat& rotation, vec3 position) {
  if (!m_rigidBody || !m_motionState) return;
  const btTransform placed(ToBt(rotation), ToBt(position));
  // The motion state gets the entity's placement and the body gets its centre of mass; the two
  // must change together, as ReadBodyTransform takes the entity's pose from the motion state.
  m_motionState->m_graphicsWorldTrans = placed;
  // With a centre of mass at (0, 1, 0) the offset is (0, -1, 0), so an unrotated entity at (5, 0,
  // 0) puts the body at (5, 1, 0).
  const btTransform body = placed * m_motionState->m_centerOfMassOffset.inverse();
  m_rigidBody->setWorldTransform(body);
  // Without this, Bullet would interpolate from the pose before the move.
  m_rigidBody->setInterpolationWorldTransform(body);
}

// The mask is ignored: position and rotation are both written, so callers must pass a complete
// placement.
void CoPhysicsRigidBody::WriteBodyTransform(uint32_t, vec3 position, const quat& rotation) {
  if (!m_rigidBody) return;
  // Stops a NaN or infinity before it reaches Bullet; the body keeps its last placement.
  if (!physics::IsFinite(Transform{position, rotation})) {
    LOG_WARN(kLogCh_Phys, "physics of '%s': non-finite placement refused", PhysicsOwnerName(this));
    return;
  }
  physics::PhysicsWorld* world = FindPhysicsWorld();
  SetBodyWorldTransform(rotation, world ? world->WorldToPhysics(position) : position);
  // A dynamic body is woken and the simulation refreshes its bounds. A static or keyframed one is
  // not woken, so its box is updated here, or queries could still find it at the old place.
  if (!m_rigidBody->isStaticOrKinematicObject()) Wake();
  else if (world && m_rigidBody->getBroadphaseHandle()) world->UpdateSingleAabb(m_rigidBody, false);
}

void CoPhysicsRigidBody::ReadBodyTransform() {
  if (!m_rigidBody || !m_motionState) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // Without a parent the body drives the entity. With one, the direction reverses for the ghost
  // layer, whose body is put at the entity's placement; on other layers no placement passes either
  // way.
  if (!GetParent()) {
    // A static or sleeping body has not moved: no change to count.
    if (!m_rigidBody->isStaticObject() && m_rigidBody->isActive()) {
      const btTransform& t = m_motionState->m_graphicsWorldTrans;
      const btQuaternion q = t.getRotation();
      const vec3 p = FromBt(t.getOrigin());
      SetLocalTransformQuiet(quat{float(q.x()), float(q.y()), float(q.z()), float(q.w())},
                             world ? world->PhysicsToWorld(p) : p);
    }
  } else if (m_filter.Layer() == kLAYER_Ghost) {
    const Transform t = CurrentPlacement();
    SetBodyWorldTransform(t.rotation, world ? world->WorldToPhysics(t.position) : t.position);
    if (m_rigidBody->isStaticOrKinematicObject() && world && m_rigidBody->getBroadphaseHandle())
      world->UpdateSingleAabb(m_rigidBody, false);
  }
  // Copied in all cases, so a body that has come to rest also reports its current velocities.
  m_velocity = FromBt(m_rigidBody->getLinearVelocity());
  m_angularVelocity = FromBt(m_rigidBody->getAngularVelocity());
}

void CoPhysicsRigidBody::SetBodyLinearVelocity(vec3 velocity) {
  // Only static bodies are refused; a keyframed one takes the velocity, though Wake then does
  // nothing for it.
  if (!m_rigidBody || m_rigidBody->isStaticObject()) return;
  m_rigidBody->setLinearVelocity(ToBt(velocity));
  Wake();
}

void CoPhysicsRigidBody::SetBodyAngularVelocity(vec3 velocity) {
  if (!m_rigidBody || m_rigidBody->isStaticObject()) return;
  m_rigidBody->setAngularVelocity(ToBt(velocity));
  Wake();
}

void CoPhysicsRigidBody::ApplyBodyImpulse(vec3 impulse) {
  if (!m_rigidBody || m_rigidBody->isStaticObject()) return;
  // Acts at the centre of mass, so it adds no spin. An impulse of 50 on a mass of 100 changes the
  // velocity by 0.5.
  m_rigidBody->applyCentralImpulse(ToBt(impulse));
  Wake();
}

void CoPhysicsRigidBody::ApplyBodyAngularImpulse(vec3 impulse) {
  if (!m_rigidBody || m_rigidBody->isStaticObject()) return;
  m_rigidBody->applyTorqueImpulse(ToBt(impulse));
  Wake();
}

void CoPhysicsRigidBody::RefreshCollisionFilter() {
  physics::PhysicsWorld* world = GetWorld();
  btBroadphaseProxy* proxy = m_rigidBody ? m_rigidBody->getBroadphaseHandle() : nullptr;
  if (world && proxy && world->GetBulletWorld()) {
    physics::BulletWorld* bullet = world->GetBulletWorld();
    // Pairs found under the old filter stay cached, so those the new one rejects are dropped here;
    // the forced box update then lets the broadphase look again.
    physics::RemoveRejectedProxyPairs(bullet->broadphase->getOverlappingPairCache(), proxy,
                                      bullet->dispatcher);
    world->UpdateSingleAabb(m_rigidBody, true);
  }
  // IsFixed depends on the layer, so a filter change can switch the body between static and
  // movable.
  UpdateBodyFlags();
}

void CoPhysicsRigidBody::FollowParent() {
  if (!IsFixed() || !m_rigidBody || !m_motionState) return;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  const Transform t = CurrentPlacement();
  const vec3 p = world ? world->WorldToPhysics(t.position) : t.position;
  // Compares with the last placement written, not the last one seen, so slow drift adds up until
  // it passes the limit.
  const btTransform& g = m_motionState->m_graphicsWorldTrans;
  const btVector3 d = g.getOrigin() - ToBt(p);
  const btQuaternion q = g.getRotation();
  const float dq = float((q.x() - t.rotation.x) * (q.x() - t.rotation.x) +
                         (q.y() - t.rotation.y) * (q.y() - t.rotation.y) +
                         (q.z() - t.rotation.z) * (q.z() - t.rotation.z) +
                         (q.w() - t.rotation.w) * (q.w() - t.rotation.w));
  // Both limits are squared. A move of 0.004 gives 0.000016 and is ignored; 0.005 gives 0.000025
  // and is written. This spares a resting body a box update on every call.
  if (float(d.length2()) > 1.99999e-5f || dq > 1.99999e-5f)
    WriteBodyTransform(kPending_Position | kPending_Rotation, t.position, t.rotation);
}

Box3 CoPhysicsRigidBody::GetLocalBounds() const {
  // Without a shape the bounds are a single point at the origin.
  if (!m_shape) return Box3{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  btVector3 lo, hi;
  m_shape->getAabb(btTransform::getIdentity(), lo, hi);
  return Box3{FromBt(lo), FromBt(hi)};
}

void InstallPathingEntityTest() {
  KQAllPathingRayHitCollector::SetEntityTest([](int32_t index) {
    const Entity* entity = EntityHandleTable::Instance().Resolve(index);
    if (!entity) return false;
    const auto* body = entity->GetComponent<CoPhysicsRigidBody>();
    // True for a body that can move or that does not proscribe path nodes. An index that resolves
    // to no entity, an entity without a rigid body and a fixed, proscribing body all give false.
    return body && (!body->IsFixed() || !body->m_proscribePathNodes);
  });
}
