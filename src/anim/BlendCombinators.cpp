/*
 * Combines child animation nodes into one node of a skeleton's blend tree. The general blend hands
 * time, weight and events down to its children, with weights multiplying at each level, and the
 * cross-fade just sets the weights of its first two. The motion node instead keeps clips sorted by
 * speed, and SetSpeed picks the one or two that Advance then plays in step. Nodes own their
 * children and pass the skeleton on to them when bound. A mirror is made by CloneRemapped and then
 * filled by CopyStateTo, which pairs children by position.
 */
#include "anim/BlendCombinators.h"

#include <cmath>

#include "anim/BlendNode_Control.h"
#include "core/Log.h"

BlendNode_BlendBase::~BlendNode_BlendBase() {
  for (Child& child : m_children) delete child.node;
}

// Takes ownership of the node. A null node is kept as an entry, so the positions of its siblings
// hold.
void BlendNode_BlendBase::AddChild(BlendNode* node, float weight) {
  // Advance multiplies weights down the tree, so one that is not finite would spread to everything
  // below.
  if (!std::isfinite(weight)) {
    LOG_ERROR(kLogCh_Anim, "blend child weight is not finite: 0 used");
    weight = 0.0f;
  }
  m_children.Add(Child{node, weight});
  // A child added to a bound node is bound at once, with its stop-motion rate set first, as Bind
  // does for the others.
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
  // The first child stands for the whole blend. An empty blend reports 1, the end of the time
  // fraction.
  if (m_children.Count() == 0 || !m_children[0].node) return 1.0f;
  return m_children[0].node->GetTime();
}

void BlendNode_BlendBase::SetTime(float fraction) {
  // Children share a fraction, not seconds: at 0.5 a clip of 2 s stands at 1 s and a clip of 1 s
  // at 0.5 s.
  for (Child& child : m_children)
    if (child.node) child.node->SetTime(fraction);
}

// The map is not used at this level; CopyStateTo passes it on when it clones the children.
BlendNode* BlendNode_BlendBase::CloneRemapped(const AnimMap*) const {
  auto* clone = new BlendNode_BlendBase(*this, true);
  if (clone) clone->m_mirror = true;
  return clone;
}

bool BlendNode_BlendBase::CopyStateTo(const AnimMap* map, BlendNode* clone) const {
  auto* target = dynamic_cast<BlendNode_BlendBase*>(clone);
  if (!target) return false;
  // Differing counts mean the pairing by position is lost, so the mirror's children are thrown
  // away and cloned again. AddChild binds the new ones if the mirror is already bound.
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
    // A child whose state cannot be copied is removed, but its empty entry stays with weight 0.
    // The counts therefore still agree, and later children keep their partners.
    if (!m_children[i].node || !m_children[i].node->CopyStateTo(map, mine.node)) {
      if (mine.node->GetSkeleton()) mine.node->Unbind();
      delete mine.node;
      mine = Child{nullptr, 0.0f};
    }
  }
  return true;
}

// A child weighted 0.4 under a weight of 0.5 advances with 0.2. Children at weight 0 advance too,
// which keeps their time moving. The first child alone decides the result, and it is true if that
// entry is empty.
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
  // Weights 0.3, 0.7 and 0.3 are asked in the order 1, 0, 2, since the strict comparison leaves a
  // tie with the lower index. The first child that answers true ends the search.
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

// A blend of 0.25 gives the weights 0.75 and 0.25. The value is not clamped, so callers keep it
// between 0 and 1; with fewer than two children it is dropped.
void BlendNode_CrossFade::SetBlend(float x) {
  if (!std::isfinite(x)) {
    LOG_ERROR(kLogCh_Anim, "cross-fade blend is not finite: left as it was");
    return;
  }
  if (ChildCount() < 2) return;
  ChildAt(0).weight = 1.0f - x;
  ChildAt(1).weight = x;
}

namespace {

class NodeIterator_Motion : public BlendNode::NodeIterator {
 public:
  NodeIterator_Motion(const BlendNode_Control* primary, const BlendNode_Control* secondary)
      : m_nodes{primary, secondary} {}
  // Steps over an empty primary or secondary, so null means the end and not a gap.
  const RsRef<AnimResource>* Next(const RsRef<AnimResource>** out) override {
    const RsRef<AnimResource>* anim = nullptr;
    while (!anim && m_at < 2) {
      const BlendNode_Control* node = m_nodes[m_at++];
      if (node) anim = &node->Animation();
    }
    if (out) *out = anim;
    return anim;
  }

 private:
  const BlendNode_Control* m_nodes[2];
  int m_at = 0;
};

}  // namespace

// The two lists own the clips; the primary and secondary merely point into them and are not
// deleted separately.
BlendNode_Motion::~BlendNode_Motion() {
  for (const Clip& c : m_forward) delete c.node;
  for (const Clip& c : m_backward) delete c.node;
}

// The node owns the clip only when this answers true; a refused clip stays with the caller. Adding
// does not select anything: the clip comes into play at a later SetSpeed.
bool BlendNode_Motion::AddClip(BlendNode_Control* clip, bool backward) {
  if (!clip) return false;
  const float speed = clip->MotionSpeed();
  // Written as a negated comparison so that a speed that is not a number fails as well. SetSpeed
  // divides by this speed.
  if (!clip->Resource() || !(speed > kBlendEpsilon) || !std::isfinite(speed)) {
    LOG_ERROR(kLogCh_Anim, "motion clip '%s' refused: its motion speed %g is not above 0.00001",
              clip->AnimName(), double(speed));
    return false;
  }
  Array<Clip>& list = backward ? m_backward : m_forward;
  // Keeps the list in rising speed, which SetSpeed's search relies on. Equal speeds go behind the
  // existing ones: 2 added to 1, 2, 4 lands at index 2.
  uint32_t at = 0;
  while (at < list.Count() && list[at].speed <= speed) ++at;
  list.InsertAt(at, Clip{clip, speed});
  if (m_skeleton) {
    clip->m_stopMotionRate = m_stopMotionRate;
    clip->Bind(m_skeleton);
  }
  return true;
}

void BlendNode_Motion::SetSpeed(float v) {
  if (!std::isfinite(v)) {
    LOG_ERROR(kLogCh_Anim, "motion node %d: speed %g refused", GetId(), double(v));
    return;
  }
  BlendNode_Control* old = m_primary;
  m_speed = v;
  m_primaryWeight = m_secondaryWeight = 0.0f;
  const Array<Clip>& list = v < 0.0f ? m_backward : m_forward;
  const float x = std::fabs(v);
  if (list.Count() == 0) {
    m_primary = m_secondary = nullptr;
    return;
  }
  // Finds the first clip faster than the wanted speed; the one before it, if there is one, is at
  // most that fast.
  uint32_t i = 0;
  while (i < list.Count() && !(list[i].speed > x)) ++i;
  // Beyond either end of the list a single clip plays at full weight, and its rate alone makes up
  // the difference.
  if (i == list.Count() || i == 0) {
    m_primary = list[i == 0 ? 0 : list.Count() - 1].node;
    m_secondary = nullptr;
    m_primaryWeight = 1.0f;
  } else {
    m_secondary = list[i - 1].node;
    m_primary = list[i].node;
    const float slow = m_secondary->MotionSpeed(), fast = m_primary->MotionSpeed();
    // Clips of speed 1 and 3 at a wanted 2 give f = 0.5 and b = 0.5. Below f = 0.4 the faster clip
    // is held at 0.002, and from 0.6 it has full weight. The primary's weight thus stays above
    // zero, as its time leads the secondary.
    const float f = (x - slow) / (fast - slow);
    const float b = f < 0.4f ? 0.0f : f >= 0.6f ? 1.0f : (f - 0.4f) * 5.0f;
    m_primaryWeight = b > 0.002f ? b : 0.002f;
    m_secondaryWeight = 1.0f - m_primaryWeight;
  }
  // Speeds are magnitudes: the list already says the direction.
  m_primary->m_rate = x * (1.0f / m_primary->MotionSpeed());
  // Each clip is scaled to cover the wanted speed by itself: at 2, a clip of speed 1 runs at rate
  // 2 and a clip of speed 3 at about 0.67.
  if (m_secondary) {
    m_secondary->m_rootFlags = 3;
    m_secondary->m_rate = x * (1.0f / m_secondary->MotionSpeed());
    m_primary->m_rootFlags = 3;
  } else {
    m_primary->m_rootFlags = v != 0.0f ? 3 : 0;
  }
  // A new primary takes over the old one's fraction, so the cycle continues across the change.
  // With no earlier primary it starts at 0.
  if (m_primary != old) m_primary->SetTime(old ? old->GetTime() : 0.0f);
}

float BlendNode_Motion::GetMaxSpeed() const {
  float best = 0.0f;
  for (const Clip& c : m_forward) best = c.speed > best ? c.speed : best;
  for (const Clip& c : m_backward) best = c.speed > best ? c.speed : best;
  return best;
}

// SetSpeed assigns the flags of the clips it selects afresh, so call this after SetSpeed.
void BlendNode_Motion::DisableRootTranslation() {
  for (const Clip& c : m_forward) c.node->m_rootFlags &= ~BlendNode_Control::kRootTranslation;
  for (const Clip& c : m_backward) c.node->m_rootFlags &= ~BlendNode_Control::kRootTranslation;
}

BlendNode::NodeIterator* BlendNode_Motion::CreateIterator() const {
  return new NodeIterator_Motion(m_primary, m_secondary);
}

float BlendNode_Motion::GetTime() const { return m_primary ? m_primary->GetTime() : 0.0f; }

void BlendNode_Motion::SetTime(float fraction) {
  if (m_primary) m_primary->SetTime(fraction);
  if (m_secondary) m_secondary->SetTime(fraction);
}

bool BlendNode_Motion::Advance(float weight, float dt) {
  if (!m_primary) return true;
  m_primary->Advance(m_primaryWeight * weight, dt);
  if (m_secondary) {
    const float duration = m_secondary->Duration();
    // The secondary is set one step behind the primary's new fraction, and its own Advance then
    // closes the gap. With the primary at 0.5, a duration of 2 s, rate 1 and a step of 0.1 s, it
    // is set to 0.9 s and moves to 1.0 s. A negative result wraps by one duration.
    float t = m_primary->GetTime() * duration - m_secondary->m_rate * dt;
    if (t < 0.0f) t += duration;
    m_secondary->SetPhase(t);
    m_secondary->Advance(m_secondaryWeight * weight, dt);
  }
  return true;
}

bool BlendNode_Motion::PostEvents(uint8_t* claims) {
  // The primary is asked first whatever the weights are, and the secondary only when the primary
  // answers false.
  if (m_primary && m_primary->PostEvents(claims)) return true;
  return m_secondary && m_secondary->PostEvents(claims);
}

void BlendNode_Motion::ReleaseEvents() {
  if (m_primary) m_primary->ReleaseEvents();
  if (m_secondary) m_secondary->ReleaseEvents();
}

void BlendNode_Motion::Bind(Skeleton* skeleton) {
  m_skeleton = skeleton;
  // Clips that are not selected are bound too, so SetSpeed can switch to them without binding.
  for (Array<Clip>* list : {&m_forward, &m_backward})
    for (const Clip& c : *list) {
      c.node->m_stopMotionRate = m_stopMotionRate;
      c.node->Bind(skeleton);
    }
}

void BlendNode_Motion::Unbind() {
  for (Array<Clip>* list : {&m_forward, &m_backward})
    for (const Clip& c : *list) c.node->Unbind();
  m_skeleton = nullptr;
}

BlendNode* BlendNode_Motion::CloneRemapped(const AnimMap* map) const {
  auto* clone = new BlendNode_Motion;
  if (!clone) return nullptr;
  clone->m_id = m_id;
  clone->m_mirror = true;
  const Array<Clip>* from[2] = {&m_forward, &m_backward};
  Array<Clip>* to[2] = {&clone->m_forward, &clone->m_backward};
  for (int k = 0; k < 2; ++k)
    for (const Clip& c : *from[k]) {
      auto* copy = static_cast<BlendNode_Control*>(c.node->CloneRemapped(map));
      if (!copy) {
        // A mirror needs every clip: positions pair clones with their sources.
        delete clone;
        return nullptr;
      }
      // Appended in source order rather than sorted again, as CopyStateTo matches clips by index.
      to[k]->Add(Clip{copy, copy->MotionSpeed()});
    }
  return clone;
}

bool BlendNode_Motion::CopyStateTo(const AnimMap* map, BlendNode* cloneNode) const {
  auto* clone = static_cast<BlendNode_Motion*>(cloneNode);
  // Translates a selected clip into the mirror's clip at the same index of the same list, or null
  // if there is none.
  auto find = [&](const BlendNode_Control* node) -> BlendNode_Control* {
    if (!node) return nullptr;
    for (uint32_t i = 0; i < m_forward.Count(); ++i)
      if (m_forward[i].node == node)
        return i < clone->m_forward.Count() ? clone->m_forward[i].node : nullptr;
    for (uint32_t i = 0; i < m_backward.Count(); ++i)
      if (m_backward[i].node == node)
        return i < clone->m_backward.Count() ? clone->m_backward[i].node : nullptr;
    return nullptr;
  };
  clone->m_primary = find(m_primary);
  clone->m_secondary = find(m_secondary);
  clone->m_primaryWeight = m_primaryWeight;
  clone->m_secondaryWeight = m_secondaryWeight;
  clone->m_speed = m_speed;
  const Array<Clip>* from[2] = {&m_forward, &m_backward};
  Array<Clip>* to[2] = {&clone->m_forward, &clone->m_backward};
  // State is copied for all paired clips, selected or not, provided their ids agree.
  for (int k = 0; k < 2; ++k)
    for (uint32_t i = 0; i < from[k]->Count() && i < to[k]->Count(); ++i)
      if ((*to[k])[i].node->GetId() == (*from[k])[i].node->GetId())
        (*from[k])[i].node->CopyStateTo(map, (*to[k])[i].node);
  return true;
}
