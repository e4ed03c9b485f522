#pragma once
// CoEnvironmentTrigger: a player trigger that, while player 0 is inside, pushes
// a weighted climate, audio environment and set of render modifiers; the weight
// grows from 0 at the surface to 1 at EdgeWidth inside, so the change fades in.
// CoMetaEnvironment pushes one such set for several environment triggers, with
// the sum of player 0's weights in them. Both follow player 0 only, the same
// entity on every copy of the game. Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "resources/RsRef.h"
#include "world/components/CoPlayerTrigger.h"
#include "world/level/LevelPlaceholders.h"
#include "world/stubs/ClimateManager.h"
#include "world/SceneServices.h"

class AttributeModifier;
class SoundInstance;

// The smallest edge width; widths at or below it (and NaN) read as it.
constexpr float kMinEdgeWidth = 0.001f;
// 1 / width for a width as data gives it.
float InverseEdgeWidthOf(float width);
// clamp(-distance * inverseWidth, 0, 1), 0 for NaN.
float EdgeWeight(float signedDistance, float inverseWidth);

class CoEnvironmentTrigger : public CoPlayerTrigger {
  RTTI_DECLARE_CLASS(CoEnvironmentTrigger)

 public:
  CoEnvironmentTrigger();
  // Deletes the modifiers it owns.
  ~CoEnvironmentTrigger() override;

  // Starts the environment's ambience at the trigger; no default shape, the
  // occupants kept.
  void OnAttach() override;
  // Removes what it pushed, stops the ambience, deletes the modifiers.
  void OnDetach() override;
  // Updates, then sets the pushed weights from player 0's depth.
  void Tick(float dt) override;
  // Empties the occupants without telling anyone and removes what it pushed.
  void OnActiveChanged() override;
  void NotifyListeners(const Array<TriggerOccupant>& entered,
                       const Array<TriggerOccupant>& left) override;

  // The entity's weight in trigger t: 0 at and outside the surface, 1 from the
  // edge width inside.
  static float GetBlendWeight(Entity* entity, CoEnvironmentTrigger* trigger);
  void RemoveOverrides();
  // A pushed set takes the modifier lists as they now stand.
  void RepushModifiers();

  float GetEdgeWidth() const { return 1.0f / m_inverseEdgeWidth; }
  void SetEdgeWidth(float width) { m_inverseEdgeWidth = InverseEdgeWidthOf(width); }
  float GetInverseEdgeWidth() const { return m_inverseEdgeWidth; }
  const ClimateHandle& GetClimateHandle() const { return m_climateHandle; }
  const AudioHandle& GetAudioHandle() const { return m_audioHandle; }
  const ModifierHandle& GetModifierHandle() const { return m_modifierHandle; }

  RsRef<Climate> m_climateOverride;
  bool m_setDefaultClimate = false;
  RsRef<AudioEnvironment> m_audioEnvironment;
  bool m_setDefaultAudioEnvironment = false;
  Array<AttributeModifier*> m_postModifiers{kMem_Entity};
  Array<AttributeModifier*> m_fogModifiers{kMem_Entity};
  Array<AttributeModifier*> m_perfModifiers{kMem_Entity};

 private:
  ClimateHandle m_climateHandle;
  AudioHandle m_audioHandle;
  ModifierHandle m_modifierHandle;
  SoundInstance* m_ambienceInstance = nullptr;
  EntityRef m_drivingEntity;
  float m_inverseEdgeWidth = 0.1f;
};

// Pushes its own climate, audio environment and modifiers while any of its
// environment triggers is occupied, weighted by player 0's summed depth (at most
// 1). It registers with its triggers on the first tick after they are given.
class CoMetaEnvironment : public Component, public ITriggerVolumeListener {
  RTTI_DECLARE_CLASS(CoMetaEnvironment)

 public:
  CoMetaEnvironment() = default;
  ~CoMetaEnvironment() override;

  void OnDetach() override;
  void Tick(float dt) override;
  void OnTriggerVolumeChanged(CoTriggerVolume* trigger, const Array<TriggerOccupant>& entered,
                              const Array<TriggerOccupant>& left) override;

  // Stops the ambiences, leaves the triggers, forgets the entries.
  void UnregisterAll();
  // A pushed set takes the modifier lists as they now stand.
  void RepushModifiers();
  // "EnvironmentTriggers".
  Array<EntityRef> GetEnvironmentTriggers() const;
  void SetEnvironmentTriggers(const Array<EntityRef>& triggers);

  const ClimateHandle& GetClimateHandle() const { return m_climateHandle; }
  const AudioHandle& GetAudioHandle() const { return m_audioHandle; }
  const ModifierHandle& GetModifierHandle() const { return m_modifierHandle; }
  // The occupant count learnt for entry i.
  int32_t GetEntryCount(uint32_t i) const { return m_entries[i].count; }

  RsRef<Climate> m_climateOverride;
  RsRef<AudioEnvironment> m_audioEnvironment;
  Array<AttributeModifier*> m_postModifiers{kMem_Entity};
  Array<AttributeModifier*> m_fogModifiers{kMem_Entity};
  Array<AttributeModifier*> m_perfModifiers{kMem_Entity};

 private:
  struct Entry {
    EntityRef entity;
    SoundInstance* ambience = nullptr;
    int32_t count = 0;
    bool registered = false;
  };
  void RemovePushed();

  Array<Entry> m_entries{kMem_Entity};
  ClimateHandle m_climateHandle;
  AudioHandle m_audioHandle;
  ModifierHandle m_modifierHandle;
};

// Deletes the modifiers of the list and empties it.
void DeleteModifiers(Array<AttributeModifier*>& modifiers);
