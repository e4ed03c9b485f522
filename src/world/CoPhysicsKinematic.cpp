/*
 * Gives an entity a Bullet ghost object whose shape is a compound of capsules that follow skeleton
 * joints. Attaching makes the ghost; a build, started by a skeleton component or a new parent,
 * turns the imported joint capsules into child shapes and, once a world is known, inserts the
 * ghost there. Each tick then writes the entity's placement to the ghost and poses the children
 * from the joints. The part list and the compound's children share one index, so the two must
 * change together.
 */
#include "world/CoPhysicsKinematic.h"

#include <cmath>

#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsBounds.h"
#include "physics/ShapeCopy.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SkeletonJoints.h"
#include "physics/BulletConvert.h"

namespace {

using physics::FromBt;
using physics::ToBt;

SkeletonJoints* SkeletonOf(const Entity* entity) { return SkeletonJoints::OfEntity(entity); }

// Capsules and the compound are made here; Bullet's compound owns no child.
void DeleteCompound(btCompoundShape* compound) {
  if (!compound) return;
  // The children go first, while the compound can still list them.
  for (int i = compound->getNumChildShapes(); i-- > 0;) delete compound->getChildShape(i);
  delete compound;
}

}  // namespace

namespace {

// One table serves both the attach check and the Mass setter, so the two apply the same range.
const PhysicsAttributeBound kKinematicBounds[] = {
    {"Mass", 0.f, physics::kMaxMass, {100.f, 0.f, 0.f}},
};

}  // namespace

class CoPhysicsKinematicAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoPhysicsKinematic;
    AddAttribute(list,
                 new (kMem_Attribute) AccessorAttribute<float, C>("Mass", &C::GetMass, &C::SetMass))
        ->SetDefault(Any(100.f));
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, C>(
                           "TeammateCollisionDisabled", &C::GetTeammateCollisionDisabled,
                           &C::SetTeammateCollisionDisabled))
        ->SetDefault(Any(false));
    // Unlike the two attributes above, these are plain members: no setter runs when they change,
    // and a new joint list takes effect at the next build.
    REFLECT_MEMBER(list, C, m_attachToParent, "AttachToParent")->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_ragdollImportJoints, "RagdollImportJoints");
  }
};

RTTI_DEFINE_CLASS(CoPhysicsKinematic, CoPhysics, kMem_Entity)
void CoPhysicsKinematic::DeclareAttributes(AttributeList& list) {
  CoPhysicsKinematicAttributes::Declare(list);
}

CoPhysicsKinematic::CoPhysicsKinematic() : CoPhysics(kLAYER_ExtraCharacterPhantoms) {
  m_physicalMaterial = kPMT_Flesh;
  m_fallbackMaterial = kPMT_Flesh;
}

CoPhysicsKinematic::~CoPhysicsKinematic() {
  // The ghost is still here only if no detach deleted it. It goes before the compound, since it
  // points at that shape.
  if (m_ghost) {
    RemoveFromWorld(nullptr);
    delete m_ghost;
  }
  ReleaseCompound();
}

void CoPhysicsKinematic::ReleaseCompound() {
  DeleteCompound(m_compound);
  m_compound = nullptr;
}

void CoPhysicsKinematic::SetMass(float mass) {
  if (!RefusesPhysicsValue(this, kKinematicBounds, "Mass", mass)) m_mass = mass;
}

void CoPhysicsKinematic::OnMessage(Message* message) {
  CoPhysics::OnMessage(message);
  if (!IsMessage<TeamChangedMessage>(message) || !m_teammateCollisionDisabled) return;
  // The group follows the new team.
  SetTeammateCollisionDisabled(false);
  // The setter returns early on an unchanged value, so only switching off and on again makes it
  // take the team from the filter anew.
  SetTeammateCollisionDisabled(true);
}

void CoPhysicsKinematic::OnAttach() {
  RefuseUnsoundAttributes(kKinematicBounds);
  if (!m_ghost) {
    m_ghost = new btPairCachingGhostObject();
    physics::InstallGhostFilter(m_ghost);
    // The kinematic flag is also what lets UpdateRagdollShape pass its static-or-kinematic test
    // and refresh the bounding box.
    m_ghost->setCollisionFlags(m_ghost->getCollisionFlags() |
                               btCollisionObject::CF_KINEMATIC_OBJECT);
  }
  SetBody(m_ghost);
  CoPhysics::OnAttach();
}

void CoPhysicsKinematic::OnDetach() {
  // The base detaches while the ghost still exists. The compound is kept: a Bullet object does not
  // own its shape, so the destructor or the next build frees it.
  CoPhysics::OnDetach();
  delete m_ghost;
  m_ghost = nullptr;
  m_ghostInWorld = false;
}

void CoPhysicsKinematic::Tick(float dt) {
  const Transform t = CurrentPlacement();
  // The ghost is placed before the joints are posed, because UpdateRagdollShape ends by refreshing
  // the bounding box, which depends on both.
  WriteBodyTransform(kPending_Position | kPending_Rotation, t.position, t.rotation);
  CoPhysics::Tick(dt);
  UpdateRagdollShape();
}

void CoPhysicsKinematic::OnComponentAdded(Component* component) {
  CoPhysics::OnComponentAdded(component);
  // When attached to the parent, the capsules come from the parent's skeleton, so one on this
  // entity is ignored.
  if (m_attachToParent || !component) return;
  if (SkeletonJoints* skeleton = SkeletonJoints::Of(component)) BuildRagdollShape(skeleton);
}

void CoPhysicsKinematic::OnParentChanged(CoTransform* newParent, const Transform* local) {
  CoPhysics::OnParentChanged(newParent, local);
  OnTransformChanged(true, true);
  if (newParent && m_attachToParent) {
    if (SkeletonJoints* skeleton = SkeletonOf(newParent->GetOwner())) BuildRagdollShape(skeleton);
  } else {
    UpdateRagdollShape();
  }
}

void CoPhysicsKinematic::AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>*) {
  // Only the world is remembered here; the ghost has no shape until BuildRagdollShape makes one,
  // and that method inserts it.
  m_world = world;
}

void CoPhysicsKinematic::RemoveFromWorld(Array<btCollisionObject*>* removed) {
  if (m_ghost && m_ghostInWorld && m_world) m_world->RemoveObject(m_ghost, false);
  m_ghostInWorld = false;
  // The ghost is reported even if it was never inserted. The world pointer is cleared last because
  // the removal above needs it.
  if (m_ghost && removed) removed->Add(m_ghost);
  m_world = nullptr;
}

void CoPhysicsKinematic::ReadBodyTransform() {
  // The ghost never moves the transform.
  if (GetParent()) {
    Transform t = CurrentPlacement();
    quat::SafeNormalize(t.rotation);
    SetWorldTransformQuiet(t.rotation, t.position);
  }
  m_velocity = vec3{0.f, 0.f, 0.f};
  m_angularVelocity = vec3{0.f, 0.f, 0.f};
}

void CoPhysicsKinematic::WriteBodyTransform(uint32_t mask, vec3 position, const quat& rotation) {
  if (!m_ghost) return;
  // Starting from the current transform keeps whichever half the mask leaves out. A non-finite
  // position abandons the whole write, rotation included.
  btTransform t = m_ghost->getWorldTransform();
  physics::PhysicsWorld* world = FindPhysicsWorld();
  // Game coordinates, like every other body's placement.
  if (mask & kPending_Position) {
    if (!physics::IsFinite(position)) return;
    t.setOrigin(ToBt(world ? world->WorldToPhysics(position) : position));
  }
  if (mask & kPending_Rotation) t.setRotation(ToBt(rotation));
  m_ghost->setWorldTransform(t);
}

void CoPhysicsKinematic::RefreshCollisionFilter() {
  physics::PhysicsWorld* world = GetWorld() ? GetWorld() : FindPhysicsWorld();
  btBroadphaseProxy* proxy = m_ghost ? m_ghost->getBroadphaseHandle() : nullptr;
  if (!world || !proxy || !world->GetBulletWorld()) return;
  physics::BulletWorld* bullet = world->GetBulletWorld();
  // Cached pairs that the filter now rejects are dropped first; the box update then lets the
  // broadphase look at the ghost's overlaps again.
  physics::RemoveRejectedProxyPairs(bullet->broadphase->getOverlappingPairCache(), proxy,
                                    bullet->dispatcher);
  world->UpdateSingleAabb(m_ghost, true);
}

// Returns an index rather than a pointer, as an index stays valid when the array grows.
uint32_t CoPhysicsKinematic::AddRagdollPart() {
  m_parts.AddDefault();
  return m_parts.Count() - 1;
}

SkeletonJoints* CoPhysicsKinematic::FindSkeleton() const {
  if (m_attachToParent) {
    const CoTransform* parent = GetParent();
    return parent ? SkeletonOf(parent->GetOwner()) : nullptr;
  }
  return SkeletonOf(GetOwner());
}

void CoPhysicsKinematic::BuildRagdollShape(SkeletonJoints* component) {
  if (!component || !m_ghost) return;
  SkeletonJoints* rig = component->GetMasterJoints();
  // A rig without capsules leaves before anything is torn down, so an earlier shape stays in use.
  if (!rig->HasCapsules()) return;
  // A second build replaces the first: the ghost leaves the world and comes
  // back once, with the new compound.
  if (m_ghostInWorld && m_world) m_world->RemoveObject(m_ghost, false);
  m_ghostInWorld = false;
  // The ghost lets go of the shape before it is freed, so it never points at a deleted compound.
  m_ghost->setCollisionShape(nullptr);
  ReleaseCompound();
  m_parts.Clear();
  m_compound = new btCompoundShape();
  for (const Name& name : m_ragdollImportJoints) {
    const uint8_t joint = rig->FindJoint(name);
    // A joint that is unknown, has no capsule or has an unusable one adds neither a part nor a
    // child, which keeps both lists in step.
    if (joint == SkeletonJoints::kNoJoint) continue;
    SkeletonJoints::JointCapsule found;
    if (!rig->FindCapsule(joint, found)) continue;
    const SkeletonJoints::JointCapsule* capsule = &found;
    const vec3 d = capsule->b - capsule->a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A capsule without a direction has no rotation to give.
    if (!physics::IsFinite(capsule->a) || !physics::IsFinite(capsule->b) ||
        !std::isfinite(capsule->radius) || !(length > 0.f) || !std::isfinite(length) ||
        !(capsule->radius > 0.f)) {
      LOG_WARN(kLogCh_Phys,
               "physics of '%s': capsule of joint '%s' skipped (zero length or not "
               "finite)",
               PhysicsOwnerName(this), name.CStr());
      continue;
    }
    RagdollPart& part = m_parts[AddRagdollPart()];
    part.joint = joint;
    // The part keeps the capsule's centre and direction in the joint's frame. With a = (0, 0, 0)
    // and b = (0, 0.4, 0) the length is 0.4, the centre (0, 0.2, 0) and the direction (0, 1, 0).
    // Bullet's capsule height excludes the round ends, so a radius of 0.1 gives 0.6 overall.
    part.position = (capsule->a + capsule->b) * 0.5f;
    quat::FromUpDirection(part.rotation, d * (1.f / length));
    btCapsuleShape* shape = new btCapsuleShape(capsule->radius, length);
    shape->setMargin(0.04f);
    m_compound->addChildShape(btTransform(ToBt(part.rotation), ToBt(part.position)), shape);
  }
  physics::VisitShapeTree(m_compound, &physics::AddShapeFlags, nullptr, physics::kShape_RunTime);
  m_ghost->setCollisionShape(m_compound);
  Record().flags |=
      physics::kObject_QueryGhost | physics::kObject_EntityGhost | physics::kObject_NoCharacterPush;
  if (m_world) {
    // The record takes the current filter before the ghost is added.
    m_record.filter = m_filter.word;
    m_world->AddObject(m_ghost, false);
    // Insertion is read from the broadphase handle rather than assumed, so later removals act only
    // on a ghost that really got in.
    m_ghostInWorld = m_ghost->getBroadphaseHandle() != nullptr;
  }
}

void CoPhysicsKinematic::UpdateRagdollShape() {
  if (!m_compound || m_parts.IsEmpty()) return;
  SkeletonJoints* component = FindSkeleton();
  if (!component) return;
  SkeletonJoints* pose = component->GetMasterJoints();
  const int children = m_compound->getNumChildShapes();
  for (uint32_t i = 0; i < m_parts.Count() && int(i) < children; ++i) {
    const RagdollPart& part = m_parts[i];
    const Transform joint = pose->GetJointModelTransform(uint8_t(part.joint));
    vec3 moved;
    // The part's offset turns with the joint and is then added to its position. A joint at (1, 0,
    // 0) turned 90 degrees about z takes the offset (0, 0.2, 0) to (-0.2, 0, 0), so the child sits
    // at (0.8, 0, 0). These are model coordinates; the ghost's own transform supplies the entity's
    // placement.
    quat::Rotate(moved, part.position, joint.rotation);
    quat rotation;
    quat::Multiply(rotation, part.rotation, joint.rotation);  // joint ⊗ part
    // The last argument makes the compound recompute its local bounds, which is needed just once,
    // after the final child has moved.
    m_compound->updateChildTransform(int(i),
                                     btTransform(ToBt(rotation), ToBt(joint.position + moved)),
                                     i + 1 == m_parts.Count());
  }
  physics::PhysicsWorld* world = GetWorld();
  if (world && m_ghost->getBroadphaseHandle() && m_ghost->isStaticOrKinematicObject())
    world->UpdateSingleAabb(m_ghost, false);
}

void CoPhysicsKinematic::SetTeammateCollisionDisabled(bool disabled) {
  if (disabled == m_teammateCollisionDisabled) return;
  CollisionFilter f = m_filter;
  if (disabled) {
    // Team 0 gets no pairing, yet the flag below is still stored, so a later team change can apply
    // it.
    if (f.Team() != 0) f.SetPairing(1, 1, f.Team());
  } else {
    f.ClearPairing();
  }
  m_teammateCollisionDisabled = disabled;
  StoreFilter(f.word);
}
