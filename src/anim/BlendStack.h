#pragma once
// The blend trees animating one skeleton, in layers indexed by animation
// priority. The stack owns the roots it holds, fades them in and out, turns each
// layer's fade weights into effective weights that never add up to more than
// one (the newest entry on top, smoothed), advances every node once a step,
// collects completion notices, and retires nodes that faded out. Changes happen
// on the simulation thread; Advance may run on a worker while it waits.
#include <cstdint>

#include "anim/BlendNode.h"
#include "core/Array.h"
#include "core/TaskDispatcher.h"

class BlendStack {
 public:
  struct Entry {
    BlendNode* node = nullptr;     // owned; null for an empty entry
    BlendNode* retired = nullptr;  // awaiting deletion
    bool finished = false;         // the last Advance answered false
    bool held = false;             // set by FadeNode: fading to 0 keeps it
    bool fadingOut = false;
    float weight = 0.0f;           // the fade weight, 0 to 1
    float effectiveWeight = 0.0f;  // what the node was advanced with
    float fadeRate = 0.0f;         // weight per second
    float blendOutTime = 0.0f;

    // Fades out over the blend-out time; at once when there is none.
    void FadeOut(BlendStack& stack);
    // Towards 1 (direction >= 0) or 0 over `time`; at once below the threshold.
    // Marks the entry held; answers whether it now fades out.
    bool SetFade(float time, float direction);
  };

  struct Layer {
    int32_t retiredCount = 0;
    Array<Entry> entries{kMem_AnimRuntime};  // oldest first; the last is on top
    Array<Entry> spare{kMem_AnimRuntime};
    Array<BlendNode*> completed{kMem_Container};

    uint32_t AddEntry(BlendNode* node, float blendIn, float blendOut, float initialWeight);
    void FadeOutAll(BlendStack& stack, float blendOutTime);
  };

  BlendStack(Skeleton* skeleton, float stopMotionRate);
  ~BlendStack();
  BlendStack(const BlendStack&) = delete;
  BlendStack& operator=(const BlendStack&) = delete;

  // Takes the node at the priority and binds it; an initial weight below 0 lets
  // the blend-in time decide. -1 (logged on "Anim", the node still the caller's)
  // for a priority outside 0-25 or a time or weight that is not finite.
  int32_t AddNode(BlendNode* node, int32_t priority, float blendIn, float blendOut,
                  float initialWeight = -1.0f);
  // Where the node sits: its cached place, then its layer, then every layer.
  bool FindNode(BlendNode* node, uint32_t* layer, uint32_t* entry);
  // Fades the node out (with a new blend-out time when given); nothing when
  // the node is not held.
  void RemoveNode(BlendNode* node);
  void RemoveNode(BlendNode* node, float blendOutTime);
  // False when the node is not held or the fade is refused.
  bool FadeNode(BlendNode* node, float time, float direction);
  float GetNodeWeight(BlendNode* node);
  Layer* GetLayer(int32_t priority) {
    return priority >= 0 && uint32_t(priority) < m_layers.Count() ? &m_layers[uint32_t(priority)]
                                                                  : nullptr;
  }
  uint32_t LayerCount() const { return m_layers.Count(); }

  // Stores dt and advances. Refused (logged) for a step that is not finite or
  // below 0.
  void Update(float dt);
  // The step: advance, then the skeleton's pose-source update and evaluation,
  // as one task of the dispatcher when it has a pool (the owner waits for it),
  // else at once. The pose source's map is resolved here first.
  void Update(TaskDispatcher* dispatcher, float dt);
  // Weights of every layer, top first, then every node advanced, top first.
  void Advance();
  // On the simulation thread after the step: nodes retired during it are handed
  // to their delete listeners and deleted, then completions are told.
  void DeliverCompletions();
  int32_t PendingCompletions() const { return m_pendingCompletions; }
  uint32_t PendingRetired() const { return m_retired.Count(); }

  // Mirrors the source layer into layer `priority` of this stack.
  void MirrorFrom(int32_t priority, const Layer* source, const AnimMap* map);
  void ClearLayer(int32_t priority);

  // Unbinds the node and lets its delete listener decide; deleted unless the
  // listener took it.
  static void RemoveAtOnce(BlendNode* node);

 private:
  void UpdateWeights(Layer& layer, float dt);
  int32_t AdvanceLayer(Layer& layer, float dt);
  void Retire(Layer& layer, Entry& entry);
  Layer& LayerAt(uint32_t index);

  float m_stopMotionRate;
  Array<Layer> m_layers{kMem_AnimRuntime};
  int32_t m_pendingCompletions = 0;
  float m_stepTime = 0.0f;
  Skeleton* m_skeleton;
  Array<BlendNode*> m_retired{kMem_AnimRuntime};  // unbound, listener not asked yet
  TaskInstance<BlendStack> m_task;
};
