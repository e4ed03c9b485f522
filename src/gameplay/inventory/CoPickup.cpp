/*
 * Ties an entity to the holder that carries it. PickUp records the holder, parents the transform
 * through AttachToHolder and then calls the hook; Drop undoes this in reverse and leaves the
 * entity standing in the world. The holder reference is what marks a pickup as carried, so Drop
 * does nothing without one.
 */
#include "gameplay/inventory/CoPickup.h"

#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SkeletonJoints.h"

RTTI_DEFINE_CLASS(CoPickup, Component, kMem_Entity)

void CoPickup::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoPickup, m_attachJoint, "AttachJoint");
  REFLECT_MEMBER(list, CoPickup, m_rigidBody, "RigidBody");
}

CoPickup* GetPickup(const Entity* entity) {
  return entity ? entity->GetComponent<CoPickup>() : nullptr;
}

void CoPickup::PickUp(Entity* holder) {
  // An entity cannot hold itself, which would make its transform its own parent.
  if (!holder || holder == GetOwner()) return;
  if (Entity* old = m_holder.Get()) {
    if (old == holder) return;
    Drop(true);
  }
  m_holder = EntityRef(holder);
  AttachToHolder();
  OnPickedUp(holder);
}

void CoPickup::Drop(bool keepPersistent) {
  if (!m_holder.Get()) return;
  // The hook runs while the holder, the attachment and the drawn flag are still in place, so an
  // override can read them.
  OnDropped(keepPersistent);
  auto* transform = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  if (transform && transform->GetParent()) {
    // The world pose is read before the parent is removed and written back after, so the pickup
    // does not jump when its local pose loses its parent.
    const vec3 at = transform->GetWorldPosition();
    const quat turn = transform->GetWorldRotation();
    transform->SetParent(nullptr, nullptr);
    transform->SetWorldRotationAndPosition(turn, at);
  }
  m_holder = EntityRef();
  m_drawn = false;
}

void CoPickup::SetDrawn(bool drawn) {
  if (m_drawn == drawn) return;
  // Stored before the hook, so IsDrawn already gives the new state inside it.
  m_drawn = drawn;
  OnDrawnChanged(drawn);
}

void CoPickup::AttachToHolder() {
  Entity* holder = m_holder.Get();
  auto* mine = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  auto* theirs = holder ? holder->GetComponent<CoTransform>() : nullptr;
  if (!mine || !theirs || mine == theirs) return;
  const Transform local{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
  // At the named joint of the holder's skeleton; without the joint (or a
  // skeleton) the pickup rides at the holder's origin.
  if (!m_attachJoint.IsEmpty())
    if (SkeletonJoints* joints = SkeletonJoints::OfEntity(holder)) {
      SkeletonJoints* master = joints->GetMasterJoints();
      const uint8_t joint = master ? master->FindJoint(m_attachJoint) : SkeletonJoints::kNoJoint;
      if (joint != SkeletonJoints::kNoJoint && master->AttachTransformToJoint(mine, joint, local))
        return;
    }
  mine->SetParent(theirs, &local);
}
