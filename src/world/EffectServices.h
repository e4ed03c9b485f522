#pragma once
// What code below the effects library (animation events, the game rules) asks of
// the effect manager, which lies above it: the effects library installs the
// table at start-up. Until it does, nothing plays and every handle stays invalid.
// The handle itself is the manager's: {slot array, index, generation}, invalid as
// (null, -1, -1). It holds a pointer, so it never goes into a file. Main thread.
#include <cstdint>

#include "core/SlotArray.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class Entity;
class EntityRef;
class EffectInstance;

struct EffectHandle {
  SlotArray<EffectInstance>* array = nullptr;
  int32_t index = -1;
  int32_t generation = -1;

  SlotHandle<EffectInstance> Slot() const {
    return SlotHandle<EffectInstance>{array, uint32_t(index), uint32_t(generation)};
  }
  // The instance while the handle is live; null once its effect ended or was released.
  EffectInstance* Resolve() const {
    return array ? SlotArray<EffectInstance>::Get(Slot()) : nullptr;
  }
  bool IsInvalid() const { return !array && index == -1 && generation == -1; }
};

struct EffectServices {
  // Plays an effect (see EffectManager::CreateEffect); the invalid handle when none plays.
  EffectHandle (*create)(const RsRef<Effect>& effect, vec3 position, float scale,
                         const quat& orientation, int32_t worldIndex, Entity* parent,
                         uint32_t kindMask, float durationFactor, bool start) = nullptr;
  void (*release)(const EffectHandle& handle, bool letFinish) = nullptr;
  void (*setTransform)(const EffectHandle& handle, const quat& orientation,
                       vec3 position) = nullptr;
  void (*setTarget)(const EffectHandle& handle, const EntityRef& target, vec3 offset) = nullptr;
  void (*tick)(float dt) = nullptr;
  void (*clearAll)() = nullptr;

  static const EffectServices& Get();
  static void Install(const EffectServices& services);

  // The calls, each doing nothing while the table is not installed.
  static EffectHandle Create(const RsRef<Effect>& effect, vec3 position, float scale,
                             const quat& orientation, int32_t worldIndex, Entity* parent,
                             uint32_t kindMask, float durationFactor, bool start);
  static void Release(const EffectHandle& handle, bool letFinish);
  static void SetTransform(const EffectHandle& handle, const quat& orientation, vec3 position);
  static void SetTarget(const EffectHandle& handle, const EntityRef& target, vec3 offset);
  static void Tick(float dt);
  static void ClearAll();
};
