#pragma once
// Replaced by: the effects system.
// Effects as a stand-in until effects play: creating and releasing one are
// recorded on the stand-in log, and an instance is only its place (position,
// rotation and the counter that tells the effect it moved), its owner and
// target, and a lifetime that tests and tools set. Simulation thread.
#include <cstdint>

#include "core/SlotArray.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"

class Entity;

class EffectInstance {
 public:
  void SetTarget(const EntityRef& target, vec3 point) {
    m_target = target;
    m_targetPoint = point;
  }

  RsRef<Effect> m_effect;
  vec3 m_position{0, 0, 0};
  quat m_rotation{0, 0, 0, 1};
  uint64_t m_changeCounter = 0;  // bumped by whoever moves the effect
  EntityRef m_owner;
  EntityRef m_target;
  vec3 m_targetPoint{0, 0, 0};
  float m_lifetime = -1.0f;  // seconds left; below 0 runs until released
  bool m_finishing = false;  // released: ends at the next update
};

using EffectHandle = SlotHandle<EffectInstance>;

class EffectManager {
 public:
  static EffectManager& Instance();

  // A running effect at the place, or the empty handle while effects are
  // disabled or for a reference that names nothing.
  EffectHandle CreateEffect(const RsRef<Effect>& effect, vec3 position, float scale,
                            const quat& rotation, int32_t worldIndex, Entity* owner,
                            int32_t eventMask, float timeScale, bool start);
  static EffectInstance* Get(const EffectHandle& handle) {
    return SlotArray<EffectInstance>::Get(handle);
  }
  // Lets the effect end by itself (at the next update here) or at once; the
  // handle empties.
  void ReleaseEffect(EffectHandle& handle, bool letFinish);
  // Lifetimes run down; ended and released effects go.
  void Update(float seconds);
  // Every instance goes (end of a run, tests).
  void Clear();

  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // The lifetime new instances start with.
  void SetDefaultLifetime(float seconds) { m_defaultLifetime = seconds; }
  uint32_t LiveCount() const { return m_instances.LiveCount(); }

 private:
  EffectManager() = default;
  void Remove(const EffectHandle& handle);

  SlotArray<EffectInstance> m_instances{kMem_Container};
  float m_defaultLifetime = -1.0f;
  bool m_enabled = true;
};
