/*
 * Answers whether a component class, a single component or a whole entity stays out of the
 * cross-peer checks. Class names sit in a fixed table and are turned into types only during a
 * lookup, and a cache indexed by type address holds the answers. Growing the table empties that
 * cache on the next question.
 */
#include "world/sync/SyncExclusion.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/Log.h"
#include "reflect/RTTIType.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {

const char* g_excludedNames[32] = {
    "CoCamera",      "CoCameraController", "CoSoundData",  "CoSoundEmitter",
    "CoDebugRender", "CoIncluder",         "CoAnnotation", "CoFlashTexture",
};
uint32_t g_excludedCount = 8;

// IsSyncExcluded is asked for every component of every step the checks run: a
// direct-mapped cache of its answers, emptied when the list grows.
struct CacheEntry {
  const RTTIType* type = nullptr;
  const RTTIType* parent = nullptr;
  bool excluded = false;
};
CacheEntry g_cache[64];
uint32_t g_cacheGeneration = 0;

bool LookUpExcluded(const RTTIType* type) {
  for (uint32_t i = 0; i < g_excludedCount; ++i) {
    // A name with no registered type yet is skipped, not treated as an error.
    const RTTIType* excluded = RTTITypeRegistry::FindByName(g_excludedNames[i]);
    if (excluded && type->IsA(excluded)) return true;
  }
  return false;
}

}  // namespace

void AddSyncExcludedClass(const char* className) {
  for (uint32_t i = 0; i < g_excludedCount; ++i)
    if (strcmp(g_excludedNames[i], className) == 0) return;
  if (g_excludedCount == std::size(g_excludedNames)) {
    LOG_ERROR(kLogCh_Net, "no room to leave %s out of the sync checks", className);
    return;
  }
  // Stores the pointer itself, so the string must outlive the table.
  g_excludedNames[g_excludedCount++] = className;
}

uint32_t GetSyncExclusionGeneration() { return g_excludedCount; }

bool IsSyncExcluded(const RTTIType* type) {
  if (!type) return false;
  if (g_cacheGeneration != g_excludedCount) {
    for (CacheEntry& entry : g_cache) entry = CacheEntry{};
    g_cacheGeneration = g_excludedCount;
  }
  // Address 0x1230 gives 0x123, then slot 35; another type landing on that slot replaces the
  // entry.
  CacheEntry& entry = g_cache[(uintptr_t(type) >> 4) & 63];
  if (entry.type != type || entry.parent != type->Parent())
    entry = CacheEntry{type, type->Parent(), LookUpExcluded(type)};
  return entry.excluded;
}

bool IsEntityLeftOutOfSync(const Entity* entity) {
  if (!entity) return true;
  if (entity->IsLocalOnly()) return true;
  // Compared exactly below: a class derived from CoTransform, unless excluded itself, keeps the
  // entity checked.
  const RTTIType* plainTransform =
      CoTransform::CachedType ? CoTransform::CachedType : CoTransform::StaticType();
  bool presentation = false;
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) {
    const RTTIType* type = entity->GetComponentAt(i)->GetType();
    if (IsSyncExcluded(type)) presentation = true;
    else if (type != plainTransform) return false;
  }
  // Still false without components or with just a transform, so such an entity is checked.
  return presentation;
}

bool IsComponentSyncChecked(const Component* component) {
  return !IsSyncExcluded(component->GetType()) && !IsEntityLeftOutOfSync(component->GetOwner());
}
