/*
 * Owns blend nodes in layers by priority, fades them in and out and gives each a share of its
 * layer. A step works out the weights of all layers, then advances their nodes. It may run in a
 * worker task, so nodes that drop out during it are only unbound there and wait in m_retired.
 * DeliverCompletions, run on the simulation thread after the step, removes those and tells the
 * completion listeners. Entries move as layers are compacted, so each node caches its layer and
 * entry, and FindNode checks that cache before it searches.
 */
#include "anim/BlendStack.h"

#include <cmath>
#include <utility>

#include "anim/Skeleton.h"
#include "core/Log.h"

namespace {

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

BlendStack::BlendStack(Skeleton* skeleton, float stopMotionRate)
    : m_stopMotionRate(stopMotionRate), m_skeleton(skeleton) {}

BlendStack::~BlendStack() {
  for (uint32_t i = 0; i < m_layers.Count(); ++i) {
    Layer& layer = m_layers[i];
    // Nodes retired by UpdateWeights but not yet collected by AdvanceLayer are held only here.
    for (Entry& e : layer.spare)
      if (e.retired) {
        if (e.retired->GetSkeleton()) e.retired->Unbind();
        RemoveAtOnce(e.retired);
        e.retired = nullptr;
      }
    ClearLayer(int32_t(i));
  }
  for (BlendNode* node : m_retired) RemoveAtOnce(node);
  m_retired.Free();
  m_layers.Free();
}

// Unbinds before asking the delete listener, so a node that the listener keeps is already detached
// from the skeleton.
void BlendStack::RemoveAtOnce(BlendNode* node) {
  if (!node) return;
  if (node->GetSkeleton()) node->Unbind();
  if (BlendNode::DeleteListener* listener = node->m_deleteListener)
    if (!listener->OnDelete(node)) return;  // the listener took it over
  delete node;
}

BlendStack::Layer& BlendStack::LayerAt(uint32_t index) {
  while (m_layers.Count() <= index) m_layers.AddDefault();
  return m_layers[index];
}

uint32_t BlendStack::Layer::AddEntry(BlendNode* node, float blendIn, float blendOut,
                                     float initialWeight) {
  uint32_t index;
  // Reuses an empty last entry, as an immediate FadeOut leaves behind. Entries are ordered oldest
  // to newest, so an empty one further down must not be filled.
  if (entries.Count() != 0 && entries.Last().node == nullptr) {
    index = entries.Count() - 1;
  } else {
    index = entries.Count();
    entries.AddDefault();
  }
  Entry& e = entries[index];
  e = Entry{};
  e.node = node;
  e.blendOutTime = blendOut;
  const bool immediate = blendIn < kBlendEpsilon;
  // A negative initial weight asks for the default: 0 with a blend-in, 1 without.
  if (initialWeight >= 0.0f) e.weight = initialWeight > 1.0f ? 1.0f : initialWeight;
  else e.weight = immediate ? 1.0f : 0.0f;
  // Rates are in weight per second: a blend-in of 0.25 s gives 4.
  e.fadeRate = immediate ? 1.0f : 1.0f / blendIn;
  return index;
}

int32_t BlendStack::AddNode(BlendNode* node, int32_t priority, float blendIn, float blendOut,
                            float initialWeight) {
  if (!node) return -1;
  if (priority < 0 || priority >= kAnimationPriorityCount) {
    LOG_ERROR(kLogCh_Anim, "blend node %d refused: priority %d is outside 0-25", node->GetId(),
              priority);
    return -1;
  }
  if (!Finite(blendIn) || !Finite(blendOut) || !Finite(initialWeight)) {
    LOG_ERROR(kLogCh_Anim, "blend node %d refused: a blend time or weight is not finite",
              node->GetId());
    return -1;
  }
  node->m_priority = priority;
  node->m_layerIndex = uint16_t(priority);
  node->m_stopMotionRate = m_stopMotionRate;
  node->Bind(m_skeleton);
  const uint32_t entry =
      LayerAt(uint32_t(priority)).AddEntry(node, blendIn, blendOut, initialWeight);
  node->m_entryIndex = uint16_t(entry);
  return int32_t(entry);
}

// Tries the cached entry, then the cached layer, then every layer, and refreshes the cache when
// the node has moved. The outputs are written only on success.
bool BlendStack::FindNode(BlendNode* node, uint32_t* layerOut, uint32_t* entryOut) {
  if (!node) return false;
  const uint32_t cachedLayer = node->m_layerIndex;
  if (cachedLayer < m_layers.Count()) {
    Layer& layer = m_layers[cachedLayer];
    const uint32_t cachedEntry = node->m_entryIndex;
    if (cachedEntry < layer.entries.Count() && layer.entries[cachedEntry].node == node) {
      *layerOut = cachedLayer;
      *entryOut = cachedEntry;
      return true;
    }
    for (uint32_t i = 0; i < layer.entries.Count(); ++i)
      if (layer.entries[i].node == node) {
        node->m_entryIndex = uint16_t(i);
        *layerOut = cachedLayer;
        *entryOut = i;
        return true;
      }
  }
  for (uint32_t l = 0; l < m_layers.Count(); ++l)
    for (uint32_t i = 0; i < m_layers[l].entries.Count(); ++i)
      if (m_layers[l].entries[i].node == node) {
        node->m_layerIndex = uint16_t(l);
        node->m_entryIndex = uint16_t(i);
        *layerOut = l;
        *entryOut = i;
        return true;
      }
  return false;
}

void BlendStack::Entry::FadeOut(BlendStack& stack) {
  (void)stack;
  if (blendOutTime <= kBlendEpsilon) {
    // The entry is emptied before the node is removed, so a delete listener no longer finds the
    // node in the stack. The empty entry stays until the next UpdateWeights, and the other entries
    // keep their indices.
    BlendNode* gone = node;
    node = nullptr;
    held = false;
    RemoveAtOnce(gone);
    return;
  }
  // A blend-out of 0.5 s gives a rate of -2 per second, whatever the weight is now, so a
  // half-faded entry is gone in half the time.
  fadeRate = -1.0f / blendOutTime;
  fadingOut = true;
  held = false;
}

// Fades an entry without giving it up: being held, it stays in the layer at weight 0 and can be
// faded in again. Answers whether it is now fading out.
bool BlendStack::Entry::SetFade(float time, float direction) {
  const float target = direction >= 0.0f ? 1.0f : 0.0f;
  if (time < kBlendEpsilon) {
    weight = target;
    fadeRate = direction;
  } else {
    fadeRate = direction / time;
  }
  held = true;
  fadingOut = fadeRate < 0.0f;
  return fadingOut;
}

void BlendStack::RemoveNode(BlendNode* node) {
  uint32_t l, i;
  if (FindNode(node, &l, &i)) m_layers[l].entries[i].FadeOut(*this);
}

void BlendStack::RemoveNode(BlendNode* node, float blendOutTime) {
  if (!Finite(blendOutTime)) {
    LOG_ERROR(kLogCh_Anim, "removing blend node %d: blend-out time is not finite",
              node ? node->GetId() : -1);
    return;
  }
  uint32_t l, i;
  if (!FindNode(node, &l, &i)) return;
  Entry& e = m_layers[l].entries[i];
  e.blendOutTime = blendOutTime;
  e.FadeOut(*this);
}

bool BlendStack::FadeNode(BlendNode* node, float time, float direction) {
  if (!Finite(time) || !Finite(direction)) {
    LOG_ERROR(kLogCh_Anim, "fading blend node %d: time or direction is not finite",
              node ? node->GetId() : -1);
    return false;
  }
  uint32_t l, i;
  if (!FindNode(node, &l, &i)) return false;
  m_layers[l].entries[i].SetFade(time, direction);
  return true;
}

float BlendStack::GetNodeWeight(BlendNode* node) {
  uint32_t l, i;
  return FindNode(node, &l, &i) ? m_layers[l].entries[i].weight : 0.0f;
}

void BlendStack::Layer::FadeOutAll(BlendStack& stack, float blendOutTime) {
  for (Entry& e : entries)
    if (e.node) {
      e.blendOutTime = blendOutTime;
      e.FadeOut(stack);
    }
}

void BlendStack::Update(float dt) {
  if (!Finite(dt) || dt < 0.0f) {
    LOG_ERROR(kLogCh_Anim, "blend stack step refused: %g s", double(dt));
    return;
  }
  m_stepTime = dt;
  Advance();
}

// The step time and the task are members because a queued task runs after this call has returned.
// Without a pool the same work runs here at once.
void BlendStack::Update(TaskDispatcher* dispatcher, float dt) {
  if (!Finite(dt) || dt < 0.0f) {
    LOG_ERROR(kLogCh_Anim, "blend stack step refused: %g s", double(dt));
    return;
  }
  m_stepTime = dt;
  if (m_skeleton) m_skeleton->ResolvePoseSourceMap();
  auto run = [](BlendStack* stack, TaskInstance<BlendStack>*) {
    stack->Advance();
    if (stack->m_skeleton) stack->m_skeleton->Update(stack->m_stepTime);
  };
  if (dispatcher && dispatcher->Pool()) {
    m_task.Set(this, run);
    dispatcher->Add(&m_task);
    return;
  }
  run(this, nullptr);
}

void BlendStack::Advance() {
  // All weights are settled before any node advances, from the highest priority down.
  for (uint32_t l = m_layers.Count(); l-- > 0;) UpdateWeights(m_layers[l], m_stepTime);
  for (uint32_t l = m_layers.Count(); l-- > 0;)
    m_pendingCompletions += AdvanceLayer(m_layers[l], m_stepTime);
}

// Moves the node out of the live slot but keeps the pointer, so that AdvanceLayer can unbind it
// and pass it on.
void BlendStack::Retire(Layer& layer, Entry& entry) {
  entry.retired = entry.node;
  entry.node = nullptr;
  ++layer.retiredCount;
}

void BlendStack::UpdateWeights(Layer& layer, float dt) {
  if (layer.entries.Count() == 0) return;
  // The old entries move to the spare array and the survivors are copied back. The Clear drops
  // whatever the spare array held, so AdvanceLayer must have collected the last step's retired
  // nodes by now.
  Array<Entry>::Swap(layer.entries, layer.spare);
  layer.entries.Clear();
  layer.retiredCount = 0;
  Array<Entry>& former = layer.spare;
  for (Entry& e : former) {
    e.retired = nullptr;
    if (!e.node) continue;
    // A node that finished in the last step starts its blend-out now, even if it was held; without
    // a blend-out time it leaves at once.
    if (e.finished) {
      if (e.blendOutTime <= kBlendEpsilon) {
        Retire(layer, e);
        continue;
      }
      e.held = false;
      e.fadeRate = -1.0f / e.blendOutTime;
      e.fadingOut = true;
    }
    e.weight = std::fmin(e.weight + e.fadeRate * dt, 1.0f);
    if (e.fadingOut) {
      // A held entry stops at 0 instead of being retired.
      if (e.held) e.weight = std::fmax(e.weight, 0.0f);
      else if (e.weight <= kBlendEpsilon) Retire(layer, e);
    }
  }
  // The newest entries cover first, smoothed; what they leave goes to older ones.
  float remaining = 1.0f;
  uint32_t lowest = former.Count();
  for (uint32_t i = former.Count(); i-- > 0;) {
    if (remaining <= 0.0f) break;
    Entry& e = former[i];
    if (!e.node) continue;
    const float w = e.weight;
    // Smoothstep eases both ends of the fade. A newest weight of 0.25 covers 3 * 0.0625 - 2 *
    // 0.015625 = 0.156, which leaves 0.844 for the older entries.
    const float s = 3.0f * w * w - 2.0f * w * w * w;
    e.effectiveWeight = std::fmin(s, remaining);
    remaining = std::fmax(remaining - e.effectiveWeight, 0.0f);
    lowest = i;
  }
  // Ownership moves with the copy, so the spare entry's pointer is cleared. Empty entries are
  // dropped here, which is why the cached index is rewritten.
  for (uint32_t i = lowest; i < former.Count(); ++i) {
    Entry& e = former[i];
    if (!e.node) continue;
    e.node->m_entryIndex = uint16_t(layer.entries.Count());
    layer.entries.Add(e);
    e.node = nullptr;
  }
  // Any node still here lies under newer entries that cover the layer fully, so it is retired,
  // held or not.
  for (uint32_t i = 0; i < lowest && i < former.Count(); ++i)
    if (former[i].node) Retire(layer, former[i]);
}

int32_t BlendStack::AdvanceLayer(Layer& layer, float dt) {
  if (layer.retiredCount != 0) {
    // Their listeners are told on the simulation thread (DeliverCompletions).
    for (Entry& e : layer.spare)
      if (e.retired) {
        if (e.retired->GetSkeleton()) e.retired->Unbind();
        m_retired.Add(e.retired);
        e.retired = nullptr;
      }
    layer.retiredCount = 0;
  }
  int32_t completions = 0;
  for (Entry& e : layer.entries) {
    if (!e.node) continue;
    // A node that is fading out gives up its events; the others are listed as event sources for
    // the step.
    if (e.fadingOut) e.node->ReleaseEvents();
    else if (m_skeleton) m_skeleton->EventNodes().Add(e.node);
    if (!e.node->Advance(e.effectiveWeight, dt)) {
      // Told once: a finished node keeps answering false while it fades out.
      const bool first = !e.finished;
      e.finished = true;
      if (first && e.node->m_completeListener) {
        layer.completed.Add(e.node);
        ++completions;
      }
    }
  }
  return completions;
}

// Has to run between steps: the lists hold bare pointers, and a node that completed in one step
// can be retired in the next.
void BlendStack::DeliverCompletions() {
  for (uint32_t i = 0; i < m_retired.Count(); ++i) RemoveAtOnce(m_retired[i]);
  m_retired.Clear();
  for (Layer& layer : m_layers) {
    for (uint32_t i = 0; i < layer.completed.Count(); ++i) {
      BlendNode* node = layer.completed[i];
      if (BlendNode::CompleteListener* listener = node->m_completeListener)
        listener->OnComplete(node);
    }
    layer.completed.Clear();
  }
  m_pendingCompletions = 0;
}

void BlendStack::ClearLayer(int32_t priority) {
  Layer* layer = GetLayer(priority);
  if (!layer) return;
  for (Entry& e : layer->entries) {
    BlendNode* gone = e.node;
    e.node = nullptr;
    RemoveAtOnce(gone);
  }
  layer->entries.Free();
  // The completed list may name nodes just removed, so it is emptied with them.
  layer->completed.Clear();
}

// Makes this layer match the source entry by entry, reusing nodes where it can. A source entry
// that is empty or cannot be copied leaves an empty entry here, so the indices on both sides stay
// aligned.
void BlendStack::MirrorFrom(int32_t priority, const Layer* source, const AnimMap* map) {
  if (priority < 0 || priority >= kAnimationPriorityCount) return;
  if (!source) {
    ClearLayer(priority);
    return;
  }
  Layer& layer = LayerAt(uint32_t(priority));
  const uint32_t count = source->entries.Count();
  while (layer.entries.Count() < count) layer.entries.AddDefault();
  for (uint32_t i = 0; i < count; ++i) {
    const Entry& from = source->entries[i];
    Entry& to = layer.entries[i];
    if (!from.node) {
      BlendNode* gone = to.node;
      to = Entry{};
      RemoveAtOnce(gone);
      continue;
    }
    bool copied = false;
    // The first try updates the node already in place. If its id differs or the copy is refused,
    // it is removed and the second try starts from a new clone.
    for (int attempt = 0; attempt < 2 && !copied; ++attempt) {
      if (!to.node) {
        to.node = from.node->CloneRemapped(map);
        if (!to.node) break;
        to.node->m_mirror = true;
        to.node->Bind(m_skeleton);
      }
      if (to.node->GetId() == from.node->GetId() && from.node->CopyStateTo(map, to.node)) {
        BlendNode* mirrored = to.node;
        // Copying the whole entry brings over weights and fade state, but also the source's
        // pointers. The node is put back and the retired pointer cleared, since those nodes belong
        // to the source.
        to = from;
        to.node = mirrored;
        to.retired = nullptr;
        mirrored->m_layerIndex = uint16_t(priority);
        mirrored->m_entryIndex = uint16_t(i);
        copied = true;
      } else {
        BlendNode* gone = to.node;
        to.node = nullptr;
        RemoveAtOnce(gone);
      }
    }
    if (!copied) {
      BlendNode* gone = to.node;
      to = Entry{};
      RemoveAtOnce(gone);
    }
  }
  // Entries beyond the source's count are taken off the end, each out of the array before its node
  // is removed.
  while (layer.entries.Count() > count) {
    BlendNode* gone = layer.entries.Last().node;
    layer.entries.RemoveAt(layer.entries.Count() - 1);
    RemoveAtOnce(gone);
  }
}
