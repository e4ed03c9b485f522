#pragma once
// Replaced by: the weather and audio-environment blending.
// The climate manager as a stand-in until weather and audio environments blend:
// it keeps the weighted climates and audio environments that triggers push,
// behind handles whose weights the pusher changes every step, the default
// (bottom) climate and the current audio environment, for tools and tests to
// read. Main thread.
#include "core/Array.h"
#include "core/SlotArray.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

struct WeightedClimate {
  RsRef<Climate> climate;
  float weight = 0.0f;
};
struct WeightedAudioEnvironment {
  RsRef<AudioEnvironment> environment;
  float weight = 0.0f;
};
using ClimateHandle = SlotHandle<WeightedClimate>;
using AudioHandle = SlotHandle<WeightedAudioEnvironment>;

class ClimateManager {
 public:
  static ClimateManager& Get();

  // Nothing for a none climate or when the handle's entry holds this climate
  // already; an entry of another climate is replaced. The handle is written back.
  void PushWeightedClimate(ClimateHandle& handle, const RsRef<Climate>& climate, float weight);
  // Removes the handle's entry (nothing for an empty or stale handle) and empties
  // the handle.
  void RemoveWeightedClimate(ClimateHandle& handle);
  void PushWeightedAudioEnvironment(const RsRef<AudioEnvironment>& environment, AudioHandle& handle,
                                    float weight);
  void RemoveWeightedAudioEnvironment(AudioHandle& handle);
  void SetDefaultClimate(const RsRef<Climate>& climate);
  void SetAudioEnvironment(const RsRef<AudioEnvironment>& environment);

  static WeightedClimate* Resolve(const ClimateHandle& handle) {
    return SlotArray<WeightedClimate>::Get(handle);
  }
  static WeightedAudioEnvironment* Resolve(const AudioHandle& handle) {
    return SlotArray<WeightedAudioEnvironment>::Get(handle);
  }

  // Pushed entries, oldest first.
  const Array<WeightedClimate*>& GetClimateStack() const { return m_climates; }
  const Array<WeightedAudioEnvironment*>& GetAudioStack() const { return m_audio; }
  const RsRef<Climate>& GetDefaultClimate() const { return m_defaultClimate; }
  const RsRef<AudioEnvironment>& GetAudioEnvironment() const { return m_currentAudio; }
  // Drops everything (tests, level unload).
  void Reset();

 private:
  Array<WeightedClimate*> m_climates{kMem_Gameplay};
  Array<WeightedAudioEnvironment*> m_audio{kMem_Gameplay};
  SlotArray<WeightedClimate> m_climateSlots{kMem_Gameplay};
  SlotArray<WeightedAudioEnvironment> m_audioSlots{kMem_Gameplay};
  RsRef<Climate> m_defaultClimate;
  RsRef<AudioEnvironment> m_currentAudio;
};
