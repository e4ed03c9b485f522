/*
 * Stores each placement relative to the parent and derives the world placement on demand. Setters
 * refuse non-finite input, write the local values, mark the subtree dirty through Touch and,
 * except for the quiet ones, call OnTransformChanged. World setters first convert into the
 * parent's frame with LocalFromWorld. Reads on the simulation thread refresh dirty caches from the
 * topmost dirty ancestor down. The descendants of a dirty transform are dirty too, which lets
 * MarkDirty stop early.
 */
#include "world/CoTransform.h"

#include <atomic>
#include <cmath>

#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/PlacementGeneration.h"

namespace {

bool TransformFinite(vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool TransformFinite(const quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Logs and answers false for a placement a setter must not store.
bool Accept(const char* what, vec3 position, const quat& rotation, const CoTransform* t) {
  if (TransformFinite(position) && TransformFinite(rotation)) return true;
  const Entity* owner = t->GetOwner();
  LOG_ERROR(kLogCh_Game, "%s: non-finite placement refused on '%s'", what,
            owner ? owner->GetName().CStr() : "(no entity)");
  return false;
}

// parent followed by local: the placement of `local` in the parent's frame.
Transform Compose(const Transform& parent, const Transform& local) {
  Transform out;
  // The local offset is turned by the parent before the parent's position is added: a parent at
  // (10, 0, 0) turned half round about y puts a local (0, 0, -2) at (10, 0, 2).
  quat::Rotate(out.position, local.position, parent.rotation);
  out.position += parent.position;
  // The first factor is the turn applied first, here the local one; LocalFromWorld and
  // ApplyRootMotion rely on the same order.
  quat::Multiply(out.rotation, local.rotation, parent.rotation);
  quat::SafeNormalize(out.rotation);
  return out;
}

quat Conjugate(const quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// Only the simulation thread writes caches; before the main thread is known
// (tools, tests) the calling thread is the simulation thread. Asking the system
// for the thread id on every dirty read would cost a call into the kernel each
// time, so each thread keeps its answer for the main thread it saw.
bool MayStoreCaches() {
  const uint64_t main = MainThreadId();
  if (main == 0) return true;
  struct Answer {
    uint64_t main = 0;
    bool isMain = false;
  };
  thread_local Answer answer;
  if (answer.main != main) answer = Answer{main, IsMainThread()};
  return answer.isMain;
}

}  // namespace

RTTI_DEFINE_CLASS(CoTransform, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoTransform)

CoTransform::CoTransform() = default;

CoTransform::~CoTransform() {
  // In a destructor virtual calls no longer reach a derived class, so its OnTransformChanged and
  // OnParentChanged overrides do not run for this object. Each detached child unlinks itself from
  // m_firstChild, which ends the loop below.
  SetParent(nullptr, nullptr);
  while (m_firstChild) m_firstChild->SetParent(nullptr, nullptr);
}

void CoTransform::OnParentChanged(CoTransform* newParent, const Transform* local) {
  (void)newParent;
  (void)local;
  OnTransformChanged(true, true);
}

void CoTransform::MarkDirty() {
  PlacementGeneration::Bump();
  // Below a dirty transform everything is dirty already, so the walk stops here. Two moves with no
  // read between them add 2 to this counter but only 1 to a clean child's; TransformChainStamp
  // still sees both, as it sums the whole chain.
  if (!m_dirty.load(std::memory_order_relaxed)) {
    m_dirty.store(true, std::memory_order_release);
    for (CoTransform* child = m_firstChild; child; child = child->m_nextSibling) child->MarkDirty();
  }
  ++m_changeCounter;
}

Transform CoTransform::ComputeWorld() const {
  const CoTransform* parent = m_parent.load(std::memory_order_acquire);
  if (!m_dirty.load(std::memory_order_acquire))
    return parent ? Transform{m_worldPosition, m_worldRotation}
                  : Transform{m_localPosition, m_localRotation};
  const Transform local{m_localPosition, m_localRotation};
  if (!parent) return local;
  return Compose(parent->ComputeWorld(), local);
}

void CoTransform::UpdateWorldTransform() {
  CoTransform* parent = m_parent.load(std::memory_order_relaxed);
  if (parent) {
    // A clean parent has clean ancestors, so the recursion can stop there.
    if (parent->m_dirty.load(std::memory_order_relaxed)) parent->UpdateWorldTransform();
    // A root's world fields are not kept up to date: its local values are its world placement, so
    // a parent that is itself a root must be read from those.
    const Transform world =
        Compose(parent->GetParent() ? Transform{parent->m_worldPosition, parent->m_worldRotation}
                                    : Transform{parent->m_localPosition, parent->m_localRotation},
                {m_localPosition, m_localRotation});
    m_worldPosition = world.position;
    m_worldRotation = world.rotation;
  }
  // Readers on other threads test the flag first: the cache must be complete.
  m_dirty.store(false, std::memory_order_release);
}

Transform CoTransform::GetWorldTransform() const {
  if (m_dirty.load(std::memory_order_acquire) && MayStoreCaches())
    const_cast<CoTransform*>(this)->UpdateWorldTransform();
  return ComputeWorld();
}

quat CoTransform::GetWorldRotation() const { return GetWorldTransform().rotation; }

vec3 CoTransform::GetWorldForward() const {
  vec3 out;
  quat::Rotate(out, {0.0f, 0.0f, -1.0f}, GetWorldRotation());
  return out;
}

vec3 CoTransform::GetWorldZAxis() const {
  vec3 out;
  quat::Rotate(out, {0.0f, 0.0f, 1.0f}, GetWorldRotation());
  return out;
}

void CoTransform::GetDescendants(Array<CoTransform*>& out) const {
  for (CoTransform* child = m_firstChild; child; child = child->m_nextSibling) {
    // Appends without clearing the array, so what the caller had there stays in front.
    out.Add(child);
    child->GetDescendants(out);
  }
}

void CoTransform::SetLocalPosition(vec3 position) {
  if (!Accept("SetLocalPosition", position, quat::kIdentity, this)) return;
  m_localPosition = position;
  Touch();
  OnTransformChanged(true, false);
}

void CoTransform::SetLocalRotation(quat rotation) {
  if (!Accept("SetLocalRotation", vec3::kZero, rotation, this)) return;
  // Compared before normalising: with the identity stored, (0, 0, 0, 2) normalises to the same
  // value, yet counts as a change and notifies.
  if (rotation == m_localRotation) return;
  quat::SafeNormalize(rotation);
  m_localRotation = rotation;
  Touch();
  OnTransformChanged(false, true);
}

void CoTransform::SetLocalTransform(const quat& rotation, vec3 position) {
  if (!Accept("SetLocalTransform", position, rotation, this)) return;
  m_localRotation = rotation;
  m_localPosition = position;
  Touch();
  OnTransformChanged(true, true);
}

Transform CoTransform::LocalFromWorld(const Transform& world) const {
  const CoTransform* parent = GetParent();
  if (!parent) return world;
  const Transform frame = parent->GetWorldTransform();
  Transform local;
  // Undoes Compose: with the parent at (10, 0, 0) turned half round about y, world (10, 0, 2)
  // gives the offset (0, 0, 2) and the local position (0, 0, -2).
  quat::InverseRotate(local.position, world.position - frame.position, frame.rotation);
  quat::Multiply(local.rotation, world.rotation, Conjugate(frame.rotation));
  quat::SafeNormalize(local.rotation);
  return local;
}

void CoTransform::SetWorldPosition(vec3 position) {
  if (!Accept("SetWorldPosition", position, quat::kIdentity, this)) return;
  // The rotation passed in has no effect on the local position, so the identity will do; the local
  // rotation stays as it is.
  m_localPosition = LocalFromWorld({position, quat::kIdentity}).position;
  Touch();
  OnTransformChanged(true, false);
}

void CoTransform::SetWorldRotation(const quat& rotation) {
  if (!Accept("SetWorldRotation", vec3::kZero, rotation, this)) return;
  SetLocalRotation(GetParent() ? LocalFromWorld({vec3::kZero, rotation}).rotation : rotation);
}

void CoTransform::SetWorldTransform(const Transform& world) {
  if (!Accept("SetWorldTransform", world.position, world.rotation, this)) return;
  const Transform local = LocalFromWorld(world);
  m_localPosition = local.position;
  m_localRotation = local.rotation;
  Touch();
  OnTransformChanged(true, true);
}

void CoTransform::SetWorldRotationAndPosition(const quat& rotation, vec3 position) {
  SetWorldTransform({position, rotation});
}

void CoTransform::SetWorldMatrix(const mat4& matrix) {
  Transform world;
  quat::FromMatrix(matrix, world.rotation);
  quat::SafeNormalize(world.rotation);
  world.position = {matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]};
  SetWorldTransform(world);
}

void CoTransform::SetWorldTransformQuiet(const quat& rotation, vec3 position) {
  if (!Accept("SetWorldTransformQuiet", position, rotation, this)) return;
  const Transform local = LocalFromWorld({position, rotation});
  m_localPosition = local.position;
  m_localRotation = local.rotation;
  Touch();
}

void CoTransform::SetLocalTransformQuiet(const quat& rotation, vec3 position) {
  if (!Accept("SetLocalTransformQuiet", position, rotation, this)) return;
  m_localPosition = position;
  m_localRotation = rotation;
  Touch();
}

bool CoTransform::IsSelfOrDescendant(const CoTransform* other) const {
  for (const CoTransform* t = other; t; t = t->GetParent())
    if (t == this) return true;
  return false;
}

void CoTransform::SetParent(CoTransform* parent, const Transform* local) {
  // Tested before any link changes, so a refusal leaves the tree as it was.
  if (local && !Accept("SetParent", local->position, local->rotation, this)) return;
  CoTransform* old = GetParent();
  // With the same parent and no local placement there is nothing to do. A given one is stored and
  // marked dirty, but neither OnTransformChanged nor OnParentChanged is called.
  if (parent == old) {
    if (!local) return;
    m_localPosition = local->position;
    m_localRotation = local->rotation;
    Touch();
    return;
  }
  // A cycle would make every walk up or down the tree endless.
  if (parent && IsSelfOrDescendant(parent)) {
    const Entity* owner = GetOwner();
    LOG_ERROR(kLogCh_Game, "SetParent: '%s' cannot be parented to itself or a descendant",
              owner ? owner->GetName().CStr() : "(no entity)");
    return;
  }
  // Must be read while the old parent is still linked; afterwards the local values would be taken
  // in the wrong frame.
  const Transform world = GetWorldTransform();
  if (old) {
    // link is the address of the pointer to patch, m_firstChild or a sibling's m_nextSibling, so
    // the first child needs no case of its own.
    CoTransform** link = &old->m_firstChild;
    while (*link && *link != this) link = &(*link)->m_nextSibling;
    if (*link) *link = m_nextSibling;
  }
  m_nextSibling = nullptr;
  m_parent.store(parent, std::memory_order_release);
  // The world place changes with the parent even if the world setter below refuses.
  PlacementGeneration::Bump();
  if (parent) {
    // New children go in front: attaching A, then B, lists B before A.
    m_nextSibling = parent->m_firstChild;
    parent->m_firstChild = this;
  }
  if (local) {
    m_localPosition = local->position;
    m_localRotation = local->rotation;
    Touch();
    OnParentChanged(parent, local);
    return;
  }
  // Converts into the new parent's frame, so it must follow the relinking. It calls
  // OnTransformChanged itself, and the default OnParentChanged then calls it once more.
  SetWorldTransform(world);
  OnParentChanged(parent, nullptr);
}

void CoTransform::ApplyRootMotion(vec3 translation, const quat& rotation, uint32_t flags) {
  if ((flags & (kRootMotion_Turn | kRootMotion_Move)) == 0) return;
  if (!Accept("ApplyRootMotion", translation, rotation, this)) return;
  vec3 step;
  // The step uses the rotation from before the turn: when turned half round about y, a translation
  // of (0, 0, -1) moves the local position by (0, 0, 1). Either flag is enough to move.
  quat::Rotate(step, translation, m_localRotation);
  m_localPosition += step;
  const bool turn = (flags & kRootMotion_Turn) != 0;
  if (turn) {
    quat turned;
    quat::Multiply(turned, rotation, m_localRotation);
    quat::SafeNormalize(turned);
    m_localRotation = turned;
  }
  Touch();
  OnTransformChanged(true, turn);
}
