/*
 * Keeps effect instances in a slot array and hands out handles to them. CreateEffect allocates an
 * instance, and Remove is where it is deleted, whether through an immediate release, an update
 * that finds it ended, or Clear. Settings of the manager apply to instances made afterwards.
 */
#include "world/stubs/EffectManager.h"

#include "world/Entity.h"
#include "world/stubs/StubLog.h"

namespace {

constexpr const char* kService = "EffectManager (until the effects system)";

const char* EffectName(const RsRef<Effect>& effect) {
  // The name may be null, and it goes to a %s in the log, so a fixed text takes its place.
  const char* name = RsRef<Effect>::GetShortName(effect.GetHandle());
  return name ? name : "(unnamed)";
}

}  // namespace

EffectManager& EffectManager::Instance() {
  static EffectManager manager;
  return manager;
}

EffectHandle EffectManager::CreateEffect(const RsRef<Effect>& effect, vec3 position, float scale,
                                         const quat& rotation, int32_t worldIndex, Entity* owner,
                                         int32_t eventMask, float timeScale, bool start) {
  (void)scale;
  (void)eventMask;
  (void)timeScale;
  (void)start;
  // The refusal comes before the log line and the allocation, so a disabled manager records
  // nothing and the caller gets an empty handle.
  if (!m_enabled || effect.IsNull()) return EffectHandle{};
  StubLog::Record(kService,
                  "EffectManager::CreateEffect %s at (%.3f, %.3f, %.3f) rotation (%.3f, %.3f, "
                  "%.3f, %.3f) world %d owner %s",
                  EffectName(effect), double(position.x), double(position.y), double(position.z),
                  double(rotation.x), double(rotation.y), double(rotation.z), double(rotation.w),
                  int(worldIndex), owner ? owner->GetName().CStr() : "none");
  auto* instance = new (kMem_Container) EffectInstance;
  instance->m_effect = effect;
  instance->m_position = position;
  instance->m_rotation = rotation;
  instance->m_owner.Set(owner);
  // Copied at creation: a later SetDefaultLifetime does not change effects that already run.
  instance->m_lifetime = m_defaultLifetime;
  return m_instances.Add(instance);
}

// The caller's handle is emptied even if it no longer leads to an instance; that case records
// nothing. Other copies of the handle still reach an effect that was left to finish, until the
// next Update.
void EffectManager::ReleaseEffect(EffectHandle& handle, bool letFinish) {
  EffectInstance* instance = Get(handle);
  if (instance) {
    StubLog::Record(kService, "EffectManager::ReleaseEffect %s%s", EffectName(instance->m_effect),
                    letFinish ? " letting it finish" : "");
    if (letFinish) instance->m_finishing = true;
    else Remove(handle);
  }
  handle = EffectHandle{};
}

void EffectManager::Remove(const EffectHandle& handle) {
  EffectInstance* instance = Get(handle);
  // The pointer is fetched first because the handle no longer leads to the instance once the slot
  // is given up. The instance is deleted only after the slot array has let go of it.
  if (!instance || !m_instances.Remove(handle)) return;
  delete instance;
}

void EffectManager::Update(float seconds) {
  for (uint32_t index = 0;; ++index) {
    const int32_t generation = m_instances.NextUsed(index);
    if (generation < 0) break;
    const EffectHandle handle{&m_instances, index, uint32_t(generation)};
    EffectInstance* instance = Get(handle);
    bool ended = instance->m_finishing;
    // A negative lifetime is never counted down. From 0.5 with steps of 0.2 the effect is left
    // with about 0.3, then 0.1, and ends on the third update; it is removed in that same update,
    // so a remainder below 0 is not taken for an endless lifetime.
    if (!ended && instance->m_lifetime >= 0.0f) {
      instance->m_lifetime -= seconds;
      ended = instance->m_lifetime <= 0.0f;
    }
    if (ended) Remove(handle);
  }
}

void EffectManager::Clear() {
  for (uint32_t index = 0;; ++index) {
    const int32_t generation = m_instances.NextUsed(index);
    if (generation < 0) break;
    Remove(EffectHandle{&m_instances, index, uint32_t(generation)});
  }
  // The settings return to their initial values too, so whatever runs next does not inherit a
  // test's lifetime or disabled state.
  m_defaultLifetime = -1.0f;
  m_enabled = true;
}
