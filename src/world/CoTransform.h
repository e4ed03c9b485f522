#pragma once
// CoTransform: a place in the world, local to an optional parent transform. The
// world placement is cached and recomputed lazily; a change marks the subtree
// below it dirty (once) and bumps a 64-bit change counter on every transform it
// touches, so consumers can tell what moved; every change and re-parenting also
// bumps the PlacementGeneration, for those that only ask whether anything moved.
// Changes happen on the simulation thread, which alone writes the caches; a
// reader on another thread that finds a transform dirty computes the placement
// without storing it.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "world/Component.h"

// Flags of CoTransform::ApplyRootMotion.
enum RootMotionFlags : uint32_t {
  kRootMotion_Turn = 1,  // move and turn
  kRootMotion_Move = 2,  // move only (ignored when kRootMotion_Turn is set)
};

class CoTransform : public Component {
  RTTI_DECLARE_CLASS(CoTransform)

 public:
  CoTransform();
  // Detaches from the parent and detaches every child; each keeps its world place.
  ~CoTransform() override;

  virtual void ApplyRootMotion(vec3 translation, const quat& rotation, uint32_t flags);
  virtual void ClearRootMotion() {}
  virtual void OnTransformChanged(bool positionChanged, bool rotationChanged) {
    (void)positionChanged;
    (void)rotationChanged;
  }
  // `local` is null when the transform kept its world place.
  virtual void OnParentChanged(CoTransform* newParent, const Transform* local);

  // Every setter refuses non-finite input (logged) and keeps its values.
  void SetLocalPosition(vec3 position);
  // An equal rotation (all four components) changes nothing at all.
  void SetLocalRotation(quat rotation);
  // Stored as given, not normalised.
  void SetLocalTransform(const quat& rotation, vec3 position);
  void SetWorldPosition(vec3 position);
  void SetWorldRotation(const quat& rotation);
  void SetWorldTransform(const Transform& world);
  void SetWorldRotationAndPosition(const quat& rotation, vec3 position);
  void SetWorldMatrix(const mat4& matrix);
  // As SetWorldTransform without notifying: physics writing back its placements.
  void SetWorldTransformQuiet(const quat& rotation, vec3 position);
  // The local placement without notifying (still marked dirty and counted).
  void SetLocalTransformQuiet(const quat& rotation, vec3 position);
  // Null `local` keeps the world place. Refused (logged, nothing changed) when
  // the new parent is this transform or one of its descendants.
  void SetParent(CoTransform* parent, const Transform* local);

  void MarkDirty();
  // Simulation thread only.
  void UpdateWorldTransform();

  // A clean transform answers from its cache without a call: scripts ask this of
  // thousands of entities a frame.
  vec3 GetWorldPosition() const {
    const CoTransform* parent = m_parent.load(std::memory_order_acquire);
    if (!m_dirty.load(std::memory_order_acquire)) return parent ? m_worldPosition : m_localPosition;
    return GetWorldTransform().position;
  }
  // The world position from a clean cache (IsDirty false), without a call: for
  // loops that bring the transform up to date themselves.
  vec3 GetCleanWorldPosition() const {
    return m_parent.load(std::memory_order_relaxed) ? m_worldPosition : m_localPosition;
  }
  Transform GetCleanWorldTransform() const {
    return m_parent.load(std::memory_order_relaxed) ? Transform{m_worldPosition, m_worldRotation}
                                                    : Transform{m_localPosition, m_localRotation};
  }
  quat GetWorldRotation() const;
  Transform GetWorldTransform() const;
  // (0, 0, -1) turned by the world rotation.
  vec3 GetWorldForward() const;
  // (0, 0, 1) turned by the world rotation.
  vec3 GetWorldZAxis() const;
  // Depth first: a child, its descendants, then the next sibling.
  void GetDescendants(Array<CoTransform*>& out) const;

  vec3 GetLocalPosition() const { return m_localPosition; }
  quat GetLocalRotation() const { return m_localRotation; }
  CoTransform* GetParent() const { return m_parent.load(std::memory_order_acquire); }
  CoTransform* GetFirstChild() const { return m_firstChild; }
  CoTransform* GetNextSibling() const { return m_nextSibling; }
  uint64_t GetChangeCounter() const { return m_changeCounter; }
  bool IsDirty() const { return m_dirty.load(std::memory_order_acquire); }
  // Asks for the lines IsDirty and TransformChainStamp read of this transform.
  void PrefetchStamp() const {
    __builtin_prefetch(&m_dirty);
    __builtin_prefetch(&m_changeCounter);
  }

 private:
  // Marks the subtree unless already dirty, and counts the change.
  void Touch() { MarkDirty(); }
  // The world placement without touching any cache (any thread).
  Transform ComputeWorld() const;
  // Where `world` lies relative to the parent's world placement.
  Transform LocalFromWorld(const Transform& world) const;
  bool IsSelfOrDescendant(const CoTransform* other) const;

  // What a clean read touches comes first, packed: scripts read the positions of
  // thousands of transforms a frame, and a root's read spans 24 bytes, a child's
  // 32, which seldom straddle two cache lines. The counter sits between the link
  // and the world position: every render mesh's frame check reads the flag, the
  // link and the counter, 20 bytes, where they would otherwise take two lines.
  vec3 m_localPosition{0.0f, 0.0f, 0.0f};
  std::atomic<bool> m_dirty{false};
  std::atomic<CoTransform*> m_parent{nullptr};
  uint64_t m_changeCounter = 0;
  vec3 m_worldPosition{0.0f, 0.0f, 0.0f};
  // In the hole before the rotations: the tail stays free for a derived class.
  CoTransform* m_nextSibling = nullptr;
  alignas(16) quat m_localRotation{0.0f, 0.0f, 0.0f, 1.0f};
  alignas(16) quat m_worldRotation{0.0f, 0.0f, 0.0f, 1.0f};
  CoTransform* m_firstChild = nullptr;
};

// The sum of the change counters up the parent chain: it moves whenever any
// transform of the chain changes.
inline uint64_t TransformChainStamp(const CoTransform* t) {
  uint64_t sum = 0;
  for (; t; t = t->GetParent()) sum += t->GetChangeCounter();
  return sum;
}
