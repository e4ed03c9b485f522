/*
 * Applying a buff here only leaves a log record and yields the null handle; the list form calls
 * the single form once per eligible entity, so both log alike. BuffDescriptor hands out the same
 * static descriptor whether or not registration has run.
 */
#include "combat/stubs/Buffs.h"

#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/stubs/StubLog.h"

namespace {
PlaceholderRsManager<Buff> g_buffStandInManager;
Rs_Descriptor g_buffStandInDescriptor("Buff", "Buff", "Placeholder", uint32_t(sizeof(Buff)),
                                      kRsCat_World, kRsFlag_KeepExtension, 0, 1,
                                      &g_buffStandInManager);
const char* EntityLabel(Entity* e) { return e ? e->GetName().CStr() : "-"; }
}  // namespace

Rs_Descriptor* BuffDescriptor() { return &g_buffStandInDescriptor; }

void RegisterBuffStandInType() {
  // The comma expression gives the call a value to initialise the static with, so later calls skip
  // Register.
  static const bool registered =
      (Rs_Descriptor::Register(&g_buffStandInDescriptor, nullptr, nullptr, nullptr), true);
  (void)registered;
}

BuffHandle ApplyBuff(const RsRef<Buff>& buff, BuffHandle* out, Entity* target, Entity* source,
                     bool force, float scale, float secondFactor) {
  (void)buff;
  StubLog::Record("Buffs", "ApplyBuff target %s source %s scale %g second %g%s",
                  EntityLabel(target), EntityLabel(source), double(scale), double(secondFactor),
                  force ? " forced" : "");
  const BuffHandle none;
  if (out) *out = none;
  return none;
}

void ApplyBuffToEntities(const RsRef<Buff>& buff, Array<EntityRef>& entities, Entity* excluded,
                         Entity* source, float scale, float secondFactor) {
  for (EntityRef& ref : entities) {
    Entity* e = ref.Get();
    // Empty references are dropped before they reach the log as "-"; an entity listed twice is
    // applied twice.
    if (!e || e == excluded) continue;
    ApplyBuff(buff, nullptr, e, source, false, scale, secondFactor);
  }
}
