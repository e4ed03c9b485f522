/*
 * Gives blend nodes their memory, their ids and their way into the skeleton's list of leaves, and
 * walks the animations of a group of children. Nodes and iterators both allocate through one
 * helper that tries again after the out-of-memory hook. The children's iterator owns the iterators
 * it gathers and drains them one after the other.
 */
#include "anim/BlendNode.h"

#include "anim/Skeleton.h"
#include "core/MemoryManager.h"

std::atomic<int32_t> BlendNode::s_lastId{0};

namespace {

void* AllocOrHook(size_t size, MemoryCategory category) {
  if (void* p = MemoryManager::Instance().Alloc(size, 16, category)) return p;
  // The hook may release memory, so the same request is made a second time; a second failure
  // returns null.
  if (OutOfMemoryHandler) OutOfMemoryHandler();
  return MemoryManager::Instance().Alloc(size, 16, category);
}

}  // namespace

void* AllocAnimObject(size_t size) { return AllocOrHook(size, kMem_AnimRuntime); }
void FreeAnimObject(void* block) { MemoryManager::Instance().Free(block); }

void* BlendNode::NodeIterator::operator new(size_t size) noexcept {
  return AllocOrHook(size, kMem_TitleMisc);
}
void BlendNode::NodeIterator::operator delete(void* block) noexcept {
  MemoryManager::Instance().Free(block);
}

BlendNode::BlendNode(BlendNodeKind kind)
    : m_kind(kind), m_id(s_lastId.fetch_add(1, std::memory_order_relaxed) + 1) {}

BlendNode::BlendNode(BlendNodeKind kind, const BlendNode& source) : BlendNode(kind) {
  m_id = source.m_id;
}

BlendNode::NodeIterator* BlendNode::CreateIterator() const { return new NodeIterator; }

void BlendNode::RegisterWithSkeleton(Skeleton* skeleton, BlendNode* node, int32_t priority,
                                     float weight) {
  if (!skeleton) return;
  skeleton->Leaves().Add(node);
  if (priority == kAP_Breathe) skeleton->m_breatheTotal += weight;
}

NodeIterator_Children::NodeIterator_Children(const Array<BlendNode*>& children) {
  m_iterators.Reserve(children.Count());
  for (const BlendNode* child : children)
    if (child)
      if (BlendNode::NodeIterator* it = child->CreateIterator()) m_iterators.Add(it);
}

NodeIterator_Children::~NodeIterator_Children() {
  for (BlendNode::NodeIterator* it : m_iterators) delete it;
}

const RsRef<AnimResource>* NodeIterator_Children::Next(const RsRef<AnimResource>** out) {
  // m_current stays on a child until its iterator answers null, so a call resumes where the last
  // one stopped.
  for (; m_current < m_iterators.Count(); ++m_current)
    if (const RsRef<AnimResource>* anim = m_iterators[m_current]->Next()) {
      if (out) *out = anim;
      return anim;
    }
  if (out) *out = nullptr;
  return nullptr;
}
