#pragma once
// The nodes of an entity's blend tree. Leaves give joint data (a clip, a frozen
// pose, a procedural change); combinators hold children and hand weights down.
// A stack owns the roots and advances them once a step; a leaf whose weight is
// above the threshold registers with its skeleton, whose evaluation then asks the
// leaves for their joints in registration order. Nodes are made, added and faded
// on the simulation thread; Advance runs on the stack's worker while the
// simulation thread waits. Nothing in a node is locked.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "anim/AnimResource.h"
#include "core/Array.h"
#include "resources/RsRef.h"

class AnimMap;
class Skeleton;

// Below or at this, a weight or a time counts as zero in the blend tree.
constexpr float kBlendEpsilon = 0.00001f;

// How the skeleton's sampling treats a node.
enum BlendNodeKind : int32_t {
  kBNK_Animation = 0,   // a sample job from a clip
  kBNK_Pose = 1,        // a sample job from a captured pose
  kBNK_Procedural = 2,  // claims weights, then changes the sampled pose
  kBNK_FootIK = 3,      // as procedural
  kBNK_Combinator = 4,  // never registers itself
};

constexpr int32_t kAnimationPriorityCount = 26;

// Memory for nodes: alignment 16, category "Anim Runtime". When it cannot be had
// the out-of-memory hook runs once and null comes back.
void* AllocAnimObject(size_t size);
void FreeAnimObject(void* block);

class BlendNode {
 public:
  // Told when the stack is about to destroy the node, after Unbind. True lets the
  // stack delete it; false means the listener took it over.
  class DeleteListener {
   public:
    virtual ~DeleteListener() = default;
    virtual bool OnDelete(BlendNode* node) = 0;
  };
  // Told once, on the simulation thread, after a step in which the node finished.
  class CompleteListener {
   public:
    virtual ~CompleteListener() = default;
    virtual void OnComplete(BlendNode* node) = 0;
  };
  // The animations a tree uses. Next gives each in turn, then null; with `out`
  // the answer is stored there too.
  class NodeIterator {
   public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    virtual ~NodeIterator() = default;
    virtual const RsRef<AnimResource>* Next(const RsRef<AnimResource>** out = nullptr) {
      if (out) *out = nullptr;
      return nullptr;
    }
  };

  static void* operator new(size_t size) noexcept { return AllocAnimObject(size); }
  static void operator delete(void* block) noexcept { FreeAnimObject(block); }

  explicit BlendNode(BlendNodeKind kind);
  BlendNode(const BlendNode&) = delete;
  BlendNode& operator=(const BlendNode&) = delete;

  // Slot order of the operations is part of the design; keep it.
  virtual NodeIterator* CreateIterator() const;
  virtual ~BlendNode() = default;
  // Playback position as a fraction of the clip (0 to 1).
  virtual float GetTime() const { return 0.0f; }
  virtual void SetTime(float fraction) { (void)fraction; }
  virtual bool HasTimeline() const { return false; }
  // A new bound node playing what the map substitutes, in step with this one.
  virtual BlendNode* CreateRemapped(Skeleton* skeleton, const AnimMap* map, float weight) {
    (void)skeleton;
    (void)map;
    (void)weight;
    return nullptr;
  }
  // Takes time and weight over from a node of the same id.
  virtual bool SyncFrom(const BlendNode& other, float weight) {
    (void)other;
    (void)weight;
    return false;
  }
  // True once the weight is at or below the threshold.
  virtual bool ConsumeWeight(float amount) {
    (void)amount;
    return false;
  }
  // An unbound copy for a mirrored stack; null when none can be made.
  virtual BlendNode* CloneRemapped(const AnimMap* map) const = 0;
  // False when the clone no longer matches this node.
  virtual bool CopyStateTo(const AnimMap* map, BlendNode* clone) const = 0;
  // Moves time on, keeps the weight, registers leaves; false once finished.
  virtual bool Advance(float weight, float dt) = 0;
  // Fires the events crossed this step on joints this node claims first; true
  // when it drives every joint.
  virtual bool PostEvents(uint8_t* claims) = 0;
  // Hands the node's running event instances back to the skeleton.
  virtual void ReleaseEvents() = 0;
  virtual void Bind(Skeleton* skeleton) { m_skeleton = skeleton; }
  virtual void Unbind() { m_skeleton = nullptr; }
  // Registered this step, but higher leaves covered every joint first.
  virtual void OnSkipped() {}

  // Appends the leaf to the skeleton's leaves of this step; a breathe leaf's
  // weight also goes into the skeleton's breathe total.
  static void RegisterWithSkeleton(Skeleton* skeleton, BlendNode* node, int32_t priority,
                                   float weight);
  // The id the next node will take (tests, tools).
  static int32_t PeekNextId() { return s_lastId.load(std::memory_order_relaxed) + 1; }

  BlendNodeKind GetKind() const { return m_kind; }
  Skeleton* GetSkeleton() const { return m_skeleton; }
  int32_t GetId() const { return m_id; }

  BlendNodeKind m_kind;
  Skeleton* m_skeleton = nullptr;
  int32_t m_priority = kAP_Idle;
  int32_t m_id;
  uint16_t m_layerIndex = 0xFFFF;
  uint16_t m_entryIndex = 0xFFFF;
  float m_stopMotionRate = 0.0f;  // frames per second; 0 plays smoothly
  bool m_notifySkipped = false;
  bool m_mirror = false;
  DeleteListener* m_deleteListener = nullptr;      // not owned
  CompleteListener* m_completeListener = nullptr;  // not owned

 protected:
  // For clones: a fresh id is drawn, as for any node, then the source's taken,
  // which pairs the clone with its source.
  BlendNode(BlendNodeKind kind, const BlendNode& source);

 private:
  // Atomic: remapped clones are made on the stack's workers. Ids never enter the
  // sync check.
  static std::atomic<int32_t> s_lastId;
};

// Yields what each child's iterator yields, child by child.
class NodeIterator_Children : public BlendNode::NodeIterator {
 public:
  explicit NodeIterator_Children(const Array<BlendNode*>& children);
  ~NodeIterator_Children() override;
  const RsRef<AnimResource>* Next(const RsRef<AnimResource>** out = nullptr) override;

 private:
  Array<BlendNode::NodeIterator*> m_iterators{kMem_AnimRuntime};
  uint32_t m_current = 0;
};

// A node pointer that clears itself when the node is deleted: it is the node's
// delete listener, and lets go of the node when it goes itself.
template <class T>
class BlendNodeRef : public BlendNode::DeleteListener {
 public:
  BlendNodeRef() = default;
  explicit BlendNodeRef(T* node) { Set(node); }
  BlendNodeRef(const BlendNodeRef&) = delete;
  BlendNodeRef& operator=(const BlendNodeRef&) = delete;
  ~BlendNodeRef() override { Set(nullptr); }

  void Set(T* node) {
    if (m_node && m_node->m_deleteListener == this) m_node->m_deleteListener = nullptr;
    m_node = node;
    if (m_node) m_node->m_deleteListener = this;
  }
  T* Get() const { return m_node; }
  T* operator->() const { return m_node; }
  explicit operator bool() const { return m_node != nullptr; }

  bool OnDelete(BlendNode* node) override {
    if (node == m_node) m_node = nullptr;
    return true;
  }

 private:
  T* m_node = nullptr;
};
