/*
 * Holds the pointer to the installed scene services and keeps the books for pushed modifier sets.
 * A set is reachable in two ways, through its slot handle and through the pushed list, so both are
 * updated together.
 */
#include "world/SceneServices.h"

#include "reflect/AttributeModifier.h"
#include "world/stubs/RecordingSceneGraph.h"

namespace {
SceneServices* g_installed = nullptr;
}  // namespace

RenderModifierSet::~RenderModifierSet() {
  // Without ownership the modifiers belong to the pusher and outlive the set.
  if (!ownsModifiers) return;
  for (AttributeModifier* m : post) delete m;
  for (AttributeModifier* m : fog) delete m;
  for (AttributeModifier* m : perf) delete m;
}

void AdoptModifierSet(SlotArray<RenderModifierSet>& slots, Array<RenderModifierSet*>& pushed,
                      RenderModifierSet* set, ModifierHandle& handle, float weight,
                      int32_t priority, bool keepUnderOverride) {
  set->weight = weight;
  set->priority = priority;
  set->keepUnderOverride = keepUnderOverride;
  handle = slots.Add(set);
  pushed.Add(set);
}

void RemoveModifierSet(SlotArray<RenderModifierSet>& slots, Array<RenderModifierSet*>& pushed,
                       ModifierHandle& handle) {
  RenderModifierSet* set = SlotArray<RenderModifierSet>::Get(handle);
  // A handle made by another slot array may still resolve, but its set is left alone; the handle
  // is emptied all the same.
  if (set && handle.array == &slots) {
    slots.Remove(handle);
    // Taken off the list before the delete, so the list never holds a freed set.
    const int at = pushed.Find(set);
    if (at >= 0) pushed.RemoveAt(uint32_t(at));
    delete set;
  }
  handle = ModifierHandle{};
}

SceneServices& SceneServices::Get() {
  return g_installed ? *g_installed : RecordingSceneGraph::Get();
}

void SceneServices::Install(SceneServices* services) { g_installed = services; }

bool SceneServices::IsInstalled() { return g_installed != nullptr; }
