/*
 * Forwards effect calls to one static table of function pointers. Each wrapper tests its own entry
 * first, so a partly filled table works and a call without an entry does nothing.
 */
#include "world/EffectServices.h"

namespace {
EffectServices g_services;
}  // namespace

const EffectServices& EffectServices::Get() { return g_services; }
// Copies the whole table, so an entry left null here also drops the one installed before.
// References from an earlier Get see the new entries, as the object stays the same.
void EffectServices::Install(const EffectServices& services) { g_services = services; }

EffectHandle EffectServices::Create(const RsRef<Effect>& effect, vec3 position, float scale,
                                    const quat& orientation, int32_t worldIndex, Entity* parent,
                                    uint32_t kindMask, float durationFactor, bool start) {
  // Without a create entry the caller still gets a handle, a default-constructed one.
  if (!g_services.create) return EffectHandle{};
  return g_services.create(effect, position, scale, orientation, worldIndex, parent, kindMask,
                           durationFactor, start);
}

void EffectServices::Release(const EffectHandle& handle, bool letFinish) {
  if (g_services.release) g_services.release(handle, letFinish);
}

void EffectServices::SetTransform(const EffectHandle& handle, const quat& orientation,
                                  vec3 position) {
  if (g_services.setTransform) g_services.setTransform(handle, orientation, position);
}

void EffectServices::SetTarget(const EffectHandle& handle, const EntityRef& target, vec3 offset) {
  if (g_services.setTarget) g_services.setTarget(handle, target, offset);
}

void EffectServices::Tick(float dt) {
  if (g_services.tick) g_services.tick(dt);
}

void EffectServices::ClearAll() {
  if (g_services.clearAll) g_services.clearAll();
}
