/*
 * Holds a pose in two forms, joint locals relative to the parent and joint models relative to the
 * whole skeleton, and derives one from the other on demand. A flag byte per joint records which
 * form is stale; reads such as GetModelTransform refresh what they need and clear the bit, while
 * the Update passes do whole ranges. m_firstModelStale and m_firstLocalStale are lower bounds: no
 * joint below them is stale in that form, though joints above may be fresh. Parents must have
 * lower indices than their children, since the ascending loops read a parent's result before the
 * child's.
 */
#include "anim/SkeletonPose.h"

#include <cstring>
#include <new>

#include "anim/PoseKernels.h"
#include "anim/Rig.h"

namespace {

// Rebuilds the array in place over memory it is handed, with size and capacity both count, so the
// four arrays can share one block.
template <class T>
void Attach(Array<T>& array, void* storage, uint32_t count) {
  array.~Array<T>();
  new (&array) Array<T>(static_cast<T*>(storage), count, kMem_Container, count);
}

template <class T>
void Detach(Array<T>& array) {
  array.~Array<T>();
  new (&array) Array<T>(kMem_Container);
}

}  // namespace

SkeletonPose::SkeletonPose(const Rig* rig) {
  Build(rig);
  SetToBindPose();
}

SkeletonPose::~SkeletonPose() { Release(); }

void SkeletonPose::Build(const Rig* rig) {
  m_rig = rig;
  m_parents = rig->m_parents;
  m_bindPose = rig->m_bindPose;
  m_jointCount = rig->m_jointCount;
  // Rounding the joint count up to four keeps the models, at 48 * r, on a 16-byte boundary. With 5
  // joints r is 8: models start at 384, flags at 768, hidden marks at 776, and the block is 784
  // bytes.
  const uint32_t r = (m_jointCount + 3) & ~3u;
  // R locals, R models, R flag bytes and R hidden marks.
  m_blockSize = (98 * r + 15) & ~15u;
  // A rig without joints still gets 16 bytes, so the request is never for zero.
  m_block = static_cast<uint8_t*>(AllocOrDie(m_blockSize ? m_blockSize : 16, 16, kMem_AnimRuntime));
  // SetToBindPose writes only locals and flags, so this is what gives the hidden marks and models
  // their starting value.
  memset(m_block, 0, m_blockSize);
  Attach(m_locals, m_block, m_jointCount);
  Attach(m_models, m_block + 48 * r, m_jointCount);
  Attach(m_flags, m_block + 96 * r, m_jointCount);
  Attach(m_hidden, m_block + 97 * r, m_jointCount);
}

// The arrays let go of the block before it is freed. The rig fields and joint count stay set, so
// Build must run before the joints are used again.
void SkeletonPose::Release() {
  Detach(m_locals);
  Detach(m_models);
  Detach(m_flags);
  Detach(m_hidden);
  if (m_block) MemoryManager::Instance().Free(m_block);
  m_block = nullptr;
  m_blockSize = 0;
}

void SkeletonPose::SetToBindPose() {
  for (uint32_t j = 0; j < m_jointCount; ++j) {
    m_locals[j] = m_bindPose[j];
    m_flags[j] = kModelStale;
  }
  m_firstModelStale = 0;
  m_firstLocalStale.store(m_jointCount, std::memory_order_relaxed);
}

SkeletonPose& SkeletonPose::operator=(const SkeletonPose& other) {
  if (this == &other) return *this;
  // The block is sized for one rig, so it is kept when the rig is the same. Build leaves the
  // joints zeroed, and the loop below then fills all of them.
  if (m_rig != other.m_rig) {
    Release();
    Build(other.m_rig);
  }
  for (uint32_t j = 0; j < m_jointCount; ++j) {
    m_locals[j] = other.m_locals[j];
    m_models[j] = other.m_models[j];
    m_flags[j] = other.m_flags[j];
    m_hidden[j] = other.m_hidden[j];
  }
  m_firstModelStale = other.m_firstModelStale;
  m_firstLocalStale.store(other.FirstLocalStale(), std::memory_order_relaxed);
  return *this;
}

void SkeletonPose::CopyFrom(const SkeletonPose& other, uint32_t n) {
  if (m_rig != other.m_rig || n >= other.m_jointCount) {
    *this = other;
    return;
  }
  for (uint32_t j = 0; j < m_jointCount; ++j) m_flags[j] = other.m_flags[j];
  m_firstModelStale = other.m_firstModelStale;
  m_firstLocalStale.store(other.FirstLocalStale(), std::memory_order_relaxed);
  for (uint32_t j = 0; j < n; ++j) {
    // A stale slot holds an outdated value that will be derived from the other form, so copying it
    // would be wasted.
    if (!(other.m_flags[j] & kLocalStale)) m_locals[j] = other.m_locals[j];
    if (!(other.m_flags[j] & kModelStale)) m_models[j] = other.m_models[j];
  }
}

// Climbs from the joint to the nearest ancestor with a fresh model, or to the root, marking the
// path, then multiplies back down it. m_firstModelStale is left alone, which is valid for a lower
// bound.
const JointTransform& SkeletonPose::GetModelTransform(uint8_t joint) {
  uint32_t stop = joint;
  while ((m_flags[stop] & kModelStale) && m_parents[stop] != -1) {
    m_flags[stop] |= kWalkMark;
    stop = uint32_t(m_parents[stop]);
  }
  if (m_flags[stop] & kModelStale) {
    m_models[stop] = m_locals[stop];
    m_flags[stop] &= uint8_t(~kModelStale);
  }
  // With parents 5 -> 2 -> 0 and joint 0 fresh, 5 and 2 are marked; this computes 2, then 5, and
  // passes over 3 and 4.
  for (uint32_t i = stop + 1; i <= joint; ++i) {
    if (!(m_flags[i] & kWalkMark)) continue;
    pose_kernels::MultiplyHierarchical(m_locals[i], m_models[i], m_models[m_parents[i]]);
    m_flags[i] &= uint8_t(~(kWalkMark | kModelStale));
  }
  return m_models[joint];
}

// A stale local is derived from the joint's own model and the inverse of its parent's, so the
// parent's model is refreshed first. A root's local is simply its model.
const JointTransform& SkeletonPose::GetLocalTransform(uint8_t joint) {
  if (!(m_flags[joint] & kLocalStale)) return m_locals[joint];
  const int16_t parent = m_parents[joint];
  if (parent == -1) {
    m_locals[joint] = m_models[joint];
  } else {
    const JointTransform& parentModel =
        (m_flags[parent] & kModelStale) ? GetModelTransform(uint8_t(parent)) : m_models[parent];
    JointTransform inverse;
    JointTransform::Inverse(parentModel, inverse);
    JointTransform::Multiply(m_models[joint], m_locals[joint], inverse);
  }
  m_flags[joint] &= uint8_t(~kLocalStale);
  return m_locals[joint];
}

namespace {

// Whether each of the n flags is `value`, eight a round.
bool AllFlagsAre(const uint8_t* flags, uint32_t n, uint8_t value) {
  // The multiplication repeats the byte eight times: 2 becomes 0x0202020202020202.
  const uint64_t all = 0x0101010101010101ull * value;
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t v;
    memcpy(&v, flags + j, 8);
    if (v != all) return false;
  }
  for (; j < n; ++j)
    if (flags[j] != value) return false;
  return true;
}

// The model pass over [first, last). The arrays are held in locals: the stores
// to the models may alias the pose's members as far as the compiler knows.
[[gnu::always_inline]] inline void ModelPass(uint32_t first, uint32_t last, uint8_t stale,
                                             const int16_t* parents, const JointTransform* locals,
                                             JointTransform* models, uint8_t* flags) {
  // After an evaluation every flag is exactly `stale`: no flag read a joint.
  if (AllFlagsAre(flags + first, last - first, stale)) {
    pose_kernels::ModelRun(first, last, parents, locals, models);
    memset(flags + first, 0, last - first);
    return;
  }
  for (uint32_t j = first; j < last; ++j) {
    if (!(flags[j] & stale)) continue;
    const int16_t parent = parents[j];
    if (parent == -1) models[j] = locals[j];
    else pose_kernels::MultiplyHierarchical(locals[j], models[j], models[parent]);
    flags[j] &= uint8_t(~stale);
  }
}
void ModelPassBaseline(uint32_t first, uint32_t last, uint8_t stale, const int16_t* parents,
                       const JointTransform* locals, JointTransform* models, uint8_t* flags) {
  ModelPass(first, last, stale, parents, locals, models, flags);
}
POSE_KERNEL_AVX2 void ModelPassAvx2(uint32_t first, uint32_t last, uint8_t stale,
                                    const int16_t* parents, const JointTransform* locals,
                                    JointTransform* models, uint8_t* flags) {
  // Eight joints at once wherever their parents all come before them, as in
  // the wide levels of a branching rig. A group that fails the test goes one
  // joint at a time: a chain pays one test per eight joints.
  if (AllFlagsAre(flags + first, last - first, stale)) {
    uint32_t j = first;
    for (; j + 8 <= last; j += 8) {
      // A parent inside the group would be read before its model is written. In a chain, joint 9
      // needs joint 8 from the same group 8 to 15, so that group goes in order.
      if (pose_kernels::ParentsBefore8(parents + j, j))
        pose_kernels::MultiplyHierarchical8(locals + j, models + j, models, parents + j);
      else pose_kernels::ModelRun(j, j + 8, parents, locals, models);
    }
    pose_kernels::ModelRun(j, last, parents, locals, models);
    memset(flags + first, 0, last - first);
    return;
  }
  ModelPass(first, last, stale, parents, locals, models, flags);
}

}  // namespace

// Refreshes models up to end, or all of them when end is negative. With m_firstModelStale at 10
// and end 30, joints 10 to 29 are visited and the bound becomes 30. A non-negative end must not
// exceed m_jointCount.
void SkeletonPose::UpdateModelTransforms(int32_t end) {
  const uint32_t first = m_firstModelStale;
  const uint32_t last = end < 0 ? m_jointCount : uint32_t(end);
  if (first >= last) return;
  if (pose_kernels::UseAvx2())
    ModelPassAvx2(first, last, kModelStale, m_parents, m_locals.Data(), m_models.Data(),
                  m_flags.Data());
  else
    ModelPassBaseline(first, last, kModelStale, m_parents, m_locals.Data(), m_models.Data(),
                      m_flags.Data());
  m_firstModelStale = last;
}

// True while the first n flags are exactly as MarkEvaluated wrote them; one read or edit of a
// joint there changes its byte. SetToBindPose leaves the same state and passes too.
bool SkeletonPose::ModelsLeftByEvaluation(uint32_t n) const {
  return n <= m_jointCount && m_firstModelStale == 0 && AllFlagsAre(m_flags.Data(), n, kModelStale);
}

// Recomputes every model from the locals into out, whatever the pose's own flags say, so the first
// n locals must be current. The pose's models and flags stay untouched.
void SkeletonPose::ComputeModels(uint32_t n, JointTransform* out) const {
  // The pass clears the flags it finds stale: it is given a copy of them.
  uint8_t flags[256];
  if (n > sizeof(flags)) n = sizeof(flags);
  memset(flags, kModelStale, n);
  if (pose_kernels::UseAvx2())
    ModelPassAvx2(0, n, kModelStale, m_parents, m_locals.Data(), out, flags);
  else ModelPassBaseline(0, n, kModelStale, m_parents, m_locals.Data(), out, flags);
}

// Works from models, so a stale parent model is refreshed first. If the bound is 4 and start is
// 10, joints 4 to 9 may still be stale and the bound stays 4; with start 0 and end 20 it moves to
// 20. The release store lets a thread that acquires the bound see the locals written before it.
void SkeletonPose::UpdateLocalTransforms(uint32_t start, uint32_t end) {
  if (end > m_jointCount) end = m_jointCount;
  const uint32_t first = m_firstLocalStale.load(std::memory_order_relaxed);
  for (uint32_t j = first > start ? first : start; j < end; ++j) {
    if (!(m_flags[j] & kLocalStale)) continue;
    const int16_t parent = m_parents[j];
    if (parent == -1) {
      m_locals[j] = m_models[j];
    } else {
      const JointTransform& parentModel =
          (m_flags[parent] & kModelStale) ? GetModelTransform(uint8_t(parent)) : m_models[parent];
      JointTransform inverse;
      JointTransform::Inverse(parentModel, inverse);
      JointTransform::MultiplyHierarchical(m_models[j], m_locals[j], inverse);
    }
    m_flags[j] &= uint8_t(~kLocalStale);
  }
  // Only when nothing below `start` was left stale may the index move past it.
  if (first >= start && first < end) m_firstLocalStale.store(end, std::memory_order_release);
}

// Must run before the joint's model changes: descendants with stale locals derive them here from
// the old models. Only the second loop sets kModelStale, because GetLocalTransform on a deeper
// joint would otherwise recompute its parent's model and clear the flag again.
void SkeletonPose::InvalidateDescendants(uint8_t joint) {
  m_flags[joint] |= kEditMark;
  for (uint32_t i = joint + 1u; i < m_jointCount; ++i) {
    const int16_t parent = m_parents[i];
    if (parent < 0 || !(m_flags[parent] & kEditMark)) continue;
    GetLocalTransform(uint8_t(i));
    m_flags[i] |= kEditMark;
  }
  for (uint32_t i = joint + 1u; i < m_jointCount; ++i) {
    if (!(m_flags[i] & kEditMark)) continue;
    m_flags[i] = uint8_t((m_flags[i] | kModelStale) & ~kEditMark);
    LowerModelStale(i);
  }
}

// Makes direct children keep their models when this joint moves: each model is brought up to date,
// then the local is declared stale, to be derived later from the new parent. It must therefore run
// before the move.
void SkeletonPose::PinChildren(uint8_t joint) {
  for (uint32_t i = joint + 1u; i < m_jointCount; ++i) {
    if (m_parents[i] != joint) continue;
    if (m_flags[i] & kModelStale) GetModelTransform(uint8_t(i));
    m_flags[i] = kLocalStale;
    LowerLocalStale(i);
  }
}

// Multiplies up the parent chain using bind locals only, so the current pose has no effect. Joint
// 0 is taken as a root without reading its parent entry.
void SkeletonPose::GetBindModelTransform(JointTransform& out, uint8_t joint) const {
  JointTransform cur = m_bindPose[joint];
  for (int32_t p = joint ? m_parents[joint] : -1; p >= 0; p = p ? m_parents[p] : -1)
    JointTransform::MultiplyHierarchical(cur, cur, m_bindPose[p]);
  out = cur;
}

// To be called once the first n locals are written. The flags are assigned rather than or-ed,
// which drops old marks and gives the uniform bytes the fast model passes test for.
void SkeletonPose::MarkEvaluated(uint32_t n) {
  if (n > m_jointCount) n = m_jointCount;
  if (n != 0) memset(m_flags.Data(), kModelStale, n);
  m_firstModelStale = 0;
  m_firstLocalStale.store(n, std::memory_order_release);
}
