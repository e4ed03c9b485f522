/*
 * Keeps weighted climates and audio environments in two parallel sets, both served by the same
 * templates. The stack array owns the entries in push order, while the slot array lets a handle
 * find its entry or turn out stale. An entry has to leave both before it is deleted, or a handle
 * or a reader of the stack would reach freed memory.
 */
#include "world/stubs/ClimateManager.h"

namespace {

// Pushes, replaces or keeps one weighted entry of either kind.
template <class Entry, class Ref>
void Push(Array<Entry*>& stack, SlotArray<Entry>& slots, SlotHandle<Entry>& handle,
          const Ref& resource, Ref Entry::*field, float weight) {
  if (resource.IsNull()) return;
  if (Entry* existing = SlotArray<Entry>::Get(handle)) {
    // The weight passed in is ignored here; a pusher changes the weight of a held entry through
    // Resolve. A replaced entry, by contrast, is added at the end of the stack and does not keep
    // its old place.
    if ((existing->*field).GetHandle() == resource.GetHandle()) return;
    slots.Remove(handle);
    const int at = stack.Find(existing);
    if (at >= 0) stack.RemoveAt(uint32_t(at));
    delete existing;
  }
  auto* entry = new (kMem_Gameplay) Entry;
  entry->*field = resource;
  entry->weight = weight;
  handle = slots.Add(entry);
  stack.Add(entry);
}

// Frees every used slot, so handles still held go stale rather than reach a
// later entry.
template <class Entry>
void FreeSlots(SlotArray<Entry>& slots) {
  uint32_t index = 0;
  for (int32_t generation; (generation = slots.NextUsed(index)) >= 0; ++index)
    slots.Remove(SlotHandle<Entry>{&slots, index, uint32_t(generation)});
}

template <class Entry>
void Remove(Array<Entry*>& stack, SlotArray<Entry>& slots, SlotHandle<Entry>& handle) {
  if (Entry* existing = SlotArray<Entry>::Get(handle)) {
    // An entry from another slot array is left alone, but the caller's handle is emptied either
    // way.
    if (handle.array == &slots) {
      slots.Remove(handle);
      const int at = stack.Find(existing);
      if (at >= 0) stack.RemoveAt(uint32_t(at));
      delete existing;
    }
  }
  handle = SlotHandle<Entry>{};
}

}  // namespace

ClimateManager& ClimateManager::Get() {
  static ClimateManager manager;
  return manager;
}

void ClimateManager::PushWeightedClimate(ClimateHandle& handle, const RsRef<Climate>& climate,
                                         float weight) {
  Push(m_climates, m_climateSlots, handle, climate, &WeightedClimate::climate, weight);
}

void ClimateManager::RemoveWeightedClimate(ClimateHandle& handle) {
  Remove(m_climates, m_climateSlots, handle);
}

void ClimateManager::PushWeightedAudioEnvironment(const RsRef<AudioEnvironment>& environment,
                                                  AudioHandle& handle, float weight) {
  Push(m_audio, m_audioSlots, handle, environment, &WeightedAudioEnvironment::environment, weight);
}

void ClimateManager::RemoveWeightedAudioEnvironment(AudioHandle& handle) {
  Remove(m_audio, m_audioSlots, handle);
}

void ClimateManager::SetDefaultClimate(const RsRef<Climate>& climate) {
  m_defaultClimate = climate;
}

void ClimateManager::SetAudioEnvironment(const RsRef<AudioEnvironment>& environment) {
  m_currentAudio = environment;
}

void ClimateManager::Reset() {
  // Entries are deleted through the stacks alone, since the slots only point to them.
  for (WeightedClimate* e : m_climates) delete e;
  for (WeightedAudioEnvironment* e : m_audio) delete e;
  m_climates.Free();
  m_audio.Free();
  FreeSlots(m_climateSlots);
  FreeSlots(m_audioSlots);
  m_defaultClimate = RsRef<Climate>();
  m_currentAudio = RsRef<AudioEnvironment>();
}
