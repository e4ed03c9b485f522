#include "anim/BlendCombinators.h"

#include <cmath>

#include "core/Log.h"

BlendNode_BlendBase::~BlendNode_BlendBase() {
  for (Child& child : m_children) delete child.node;
}

void BlendNode_BlendBase::AddChild(BlendNode* node, float weight) {
  if (!std::isfinite(weight)) {
    LOG_ERROR(kLogCh_Anim, "blend child weight is not finite: 0 used");
    weight = 0.0f;
  }
  m_children.Add(Child{node, weight});
  if (node && m_skeleton) {
    node->m_stopMotionRate = m_stopMotionRate;
    node->Bind(m_skeleton);
  }
}

BlendNode::NodeIterator* BlendNode_BlendBase::CreateIterator() const {
  InlineArray<BlendNode*, 8> nodes{kMem_AnimRuntime};
  for (const Child& child : m_children) nodes.Add(child.node);
  return new NodeIterator_Children(nodes);
}

float BlendNode_BlendBase::GetTime() const {
  if (m_children.Count() == 0 || !m_children[0].node) return 1.0f;
  return m_children[0].node->GetTime();
}

void BlendNode_BlendBase::SetTime(float fraction) {
  for (Child& child : m_children)
    if (child.node) child.node->SetTime(fraction);
}

BlendNode* BlendNode_BlendBase::CloneRemapped(const AnimMap*) const {
  auto* clone = new BlendNode_BlendBase(*this, true);
  if (clone) clone->m_mirror = true;
  return clone;
}

bool BlendNode_BlendBase::CopyStateTo(const AnimMap* map, BlendNode* clone) const {
  auto* target = dynamic_cast<BlendNode_BlendBase*>(clone);
  if (!target) return false;
  if (target->m_children.Count() != m_children.Count()) {
    for (Child& old : target->m_children) {
      if (old.node && old.node->GetSkeleton()) old.node->Unbind();
      delete old.node;
    }
    target->m_children.Clear();
    for (const Child& child : m_children) {
      BlendNode* copy = child.node ? child.node->CloneRemapped(map) : nullptr;
      if (copy) copy->m_mirror = true;
      target->AddChild(copy, child.weight);
    }
  }
  for (uint32_t i = 0; i < m_children.Count(); ++i) {
    Child& mine = target->m_children[i];
    if (!mine.node) continue;
    if (!m_children[i].node || !m_children[i].node->CopyStateTo(map, mine.node)) {
      if (mine.node->GetSkeleton()) mine.node->Unbind();
      delete mine.node;
      mine = Child{nullptr, 0.0f};
    }
  }
  return true;
}

bool BlendNode_BlendBase::Advance(float weight, float dt) {
  bool result = true;
  for (uint32_t i = 0; i < m_children.Count(); ++i) {
    Child& child = m_children[i];
    if (!child.node) continue;
    const bool playing = child.node->Advance(child.weight * weight, dt);
    if (i == 0) result = playing;
  }
  return result;
}

bool BlendNode_BlendBase::PostEvents(uint8_t* claims) {
  // Children are few: a pass per child for the heaviest one not yet asked.
  const uint32_t count = m_children.Count();
  InlineArray<uint8_t, 8> asked{kMem_AnimRuntime};
  asked.Resize(count);
  for (uint8_t& a : asked) a = 0;
  for (uint32_t round = 0; round < count; ++round) {
    int32_t best = -1;
    for (uint32_t i = 0; i < count; ++i)
      if (!asked[i] && m_children[i].node &&
          (best < 0 || m_children[i].weight > m_children[uint32_t(best)].weight))
        best = int32_t(i);
    if (best < 0) break;
    asked[uint32_t(best)] = 1;
    if (m_children[uint32_t(best)].node->PostEvents(claims)) return true;
  }
  return false;
}

void BlendNode_BlendBase::ReleaseEvents() {
  for (Child& child : m_children)
    if (child.node) child.node->ReleaseEvents();
}

void BlendNode_BlendBase::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  for (Child& child : m_children)
    if (child.node) {
      child.node->m_stopMotionRate = m_stopMotionRate;
      child.node->Bind(skeleton);
    }
}

void BlendNode_BlendBase::Unbind() {
  for (Child& child : m_children)
    if (child.node) child.node->Unbind();
  m_skeleton = nullptr;
}

void BlendNode_CrossFade::SetBlend(float x) {
  if (!std::isfinite(x)) {
    LOG_ERROR(kLogCh_Anim, "cross-fade blend is not finite: left as it was");
    return;
  }
  if (ChildCount() < 2) return;
  ChildAt(0).weight = 1.0f - x;
  ChildAt(1).weight = x;
}
