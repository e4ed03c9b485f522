#pragma once
// The current pose of one skeleton: for every joint of its rig a local transform
// (under its parent) and a model transform (in the owner's model space), either
// of which may be stale and is rebuilt from the other on demand. Evaluation writes
// locals and marks models stale; queries read models; single-joint edits follow
// the protocol below. All four per-joint arrays share one 16-byte aligned block
// sized from the joint count rounded up to 4, so kernels may work four joints at
// a time. One thread at a time: the getters write flags and transforms.
//
// Editing one joint: to write its model transform, call InvalidateDescendants(j),
// make the parent's model valid if needed, write the model, set the flag byte to
// exactly kLocalStale and LowerLocalStale(j). To write its local transform, call
// InvalidateDescendants(j) or PinChildren(j), write it, set the flag byte to
// exactly kModelStale and LowerModelStale(j).
#include <atomic>
#include <cstdint>

#include "anim/JointTransform.h"
#include "core/Array.h"

class Rig;

class SkeletonPose {
 public:
  static constexpr uint8_t kLocalStale = 1;
  static constexpr uint8_t kModelStale = 2;
  static constexpr uint8_t kWalkMark = 0x40;
  static constexpr uint8_t kEditMark = 0x80;

  // A pose of the rig's bind pose: locals from it, every model stale.
  explicit SkeletonPose(const Rig* rig);
  ~SkeletonPose();
  SkeletonPose(const SkeletonPose&) = delete;
  // Rebuilds for the other's rig when it differs; copies every joint's
  // transforms, flags and hidden marks and both stale indices (the hidden count
  // is the caller's).
  SkeletonPose& operator=(const SkeletonPose& other);
  // With the same rig and n below the joint count: the flags and stale indices,
  // and for joints below n the transforms the other holds valid. Otherwise a full
  // copy.
  void CopyFrom(const SkeletonPose& other, uint32_t n);

  // Locals from the rig's bind pose, every model stale.
  void SetToBindPose();
  // After an evaluation wrote the locals of joints below n: their models are
  // stale, and locals from n on count as stale.
  void MarkEvaluated(uint32_t n);

  // Brings j's model up to date, walking only the stale part of its chain.
  const JointTransform& GetModelTransform(uint8_t joint);
  // Brings j's local up to date from its model and its parent's.
  const JointTransform& GetLocalTransform(uint8_t joint);
  // Models below `end` (-1: every joint) up to date.
  void UpdateModelTransforms(int32_t end = -1);
  // Whether the models below n are all stale over valid locals, as an
  // evaluation leaves them, so that ComputeModels gives what the model pass
  // would store.
  bool ModelsLeftByEvaluation(uint32_t n) const;
  // Those models, by the model pass's own kernel, into `out` (n transforms);
  // the pose is left as it is.
  void ComputeModels(uint32_t n, JointTransform* out) const;
  // Locals in [start, end) up to date.
  void UpdateLocalTransforms(uint32_t start, uint32_t end);
  // Before a direct write of `joint`: every descendant's local made valid from the
  // unchanged models, then its model marked stale, so it follows the new value.
  void InvalidateDescendants(uint8_t joint);
  // Before a new local of `joint`: its direct children keep their model
  // transforms (their locals become stale), so they stay where they are.
  void PinChildren(uint8_t joint);
  // The rig's bind model transform composed as poses are.
  void GetBindModelTransform(JointTransform& out, uint8_t joint) const;

  void LowerModelStale(uint32_t joint) {
    if (joint < m_firstModelStale) m_firstModelStale = joint;
  }
  void LowerLocalStale(uint32_t joint) {
    if (joint < m_firstLocalStale.load(std::memory_order_relaxed))
      m_firstLocalStale.store(joint, std::memory_order_relaxed);
  }

  const Rig* GetRig() const { return m_rig; }
  uint32_t JointCount() const { return m_jointCount; }
  uint32_t FirstModelStale() const { return m_firstModelStale; }
  uint32_t FirstLocalStale() const { return m_firstLocalStale.load(std::memory_order_acquire); }
  uint32_t BlockSize() const { return m_blockSize; }
  const void* Block() const { return m_block; }

  // Raw arrays: writers follow the edit protocol above.
  Array<JointTransform>& Locals() { return m_locals; }
  Array<JointTransform>& Models() { return m_models; }
  Array<uint8_t>& Flags() { return m_flags; }
  Array<uint8_t>& HiddenMarks() { return m_hidden; }
  const Array<JointTransform>& Locals() const { return m_locals; }
  const Array<JointTransform>& Models() const { return m_models; }
  const Array<uint8_t>& Flags() const { return m_flags; }
  const Array<uint8_t>& HiddenMarks() const { return m_hidden; }
  uint32_t m_hiddenCount = 0;  // joints marked hidden; set with the marks

 private:
  void Build(const Rig* rig);
  void Release();

  const Rig* m_rig = nullptr;
  const int16_t* m_parents = nullptr;
  const JointTransform* m_bindPose = nullptr;
  uint32_t m_jointCount = 0;
  uint8_t* m_block = nullptr;
  uint32_t m_blockSize = 0;
  uint32_t m_firstModelStale = 0;
  std::atomic<uint32_t> m_firstLocalStale{0};
  Array<JointTransform> m_locals{kMem_Container};
  Array<JointTransform> m_models{kMem_Container};
  Array<uint8_t> m_flags{kMem_Container};
  Array<uint8_t> m_hidden{kMem_Container};
};
