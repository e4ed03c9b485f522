/*
 * Gives resource types without a system of their own a descriptor and a manager, and enters them
 * in the type registry in a fixed order. The descriptors are file-local globals reached through
 * their getters, and they come in two sorts: those of the list macros build empty objects, the
 * four written out by hand yield null. RegisterLevelPlaceholderTypes drives the registration and
 * weaves in types defined elsewhere; a descriptor that already has a type index is skipped, so a
 * repeated call does not enter it twice.
 */
#include "world/level/LevelPlaceholders.h"

#include <cstring>

#include "world/level/Climate.h"
#include "world/level/OceanData.h"
#include "platform/Thread.h"

namespace {

// The manager comes before its descriptor because globals of one file are constructed in order of
// definition and the descriptor takes the manager's address. One manager per type also gives each
// type its own logged-once flag.
#define LEVEL_PLACEHOLDER_DEFINE(Type, extension)                                             \
  PlaceholderRsManager<Type> g_##Type##Manager;                                               \
  Rs_Descriptor g_##Type##Descriptor(#Type, extension, "Placeholder", uint32_t(sizeof(Type)), \
                                     kRsCat_World, kRsFlag_KeepExtension, 0, 1,               \
                                     &g_##Type##Manager);
LEVEL_PLACEHOLDER_TYPES(LEVEL_PLACEHOLDER_DEFINE)
#undef LEVEL_PLACEHOLDER_DEFINE

// Until the effects (terrain) library takes the type over: no objects.
class NoObjectManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return nullptr; }
  // Nothing to free, since creating and loading hand out only null.
  void DeleteObject(const Rs_Descriptor*, void*) override {}
  // Returns null without touching the file data, so code that uses such a resource must cope with
  // a missing object.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile*,
                   RsFile*) override {
    return nullptr;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return 0; }
};
NoObjectManager g_noEffectManager;
Rs_Descriptor g_effectDescriptor("Effect", "Effect", "Placeholder", 4, kRsCat_World,
                                 kRsFlag_KeepExtension, 0, 1, &g_noEffectManager);
NoObjectManager g_noWeatherManager;
Rs_Descriptor g_weatherDescriptor("Weather", "Wethr", "Placeholder", 4, kRsCat_World,
                                  kRsFlag_KeepExtension, 0, 1, &g_noWeatherManager);
NoObjectManager g_noQuadTileManager;
Rs_Descriptor g_quadTileDescriptor("QuadTileData", "qtd", "Quad Terrain Macro-Tile Data", 4,
                                   kRsCat_World, kRsFlag_KeepExtension, 0, 1, &g_noQuadTileManager);
NoObjectManager g_noPathTileManager;
Rs_Descriptor g_pathTileDescriptor("PathTileData", "PathTile", "Path Tile Data", 4, kRsCat_World,
                                   kRsFlag_KeepExtension, 0, 1, &g_noPathTileManager);

}  // namespace

#define LEVEL_PLACEHOLDER_GETTER(Type, extension) \
  Rs_Descriptor* Type##Descriptor() { return &g_##Type##Descriptor; }
LEVEL_PLACEHOLDER_TYPES(LEVEL_PLACEHOLDER_GETTER)
#undef LEVEL_PLACEHOLDER_GETTER
Rs_Descriptor* EffectDescriptor() { return &g_effectDescriptor; }
Rs_Descriptor* PathTileDataDescriptor() { return &g_pathTileDescriptor; }
Rs_Descriptor* WeatherDescriptor() { return &g_weatherDescriptor; }
Rs_Descriptor* QuadTileDataDescriptor() { return &g_quadTileDescriptor; }

void RegisterPathTileDataType() {
  // The index check lets this be called both directly and from the list macro below.
  if (g_pathTileDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_pathTileDescriptor, nullptr, nullptr, nullptr);
}

// The order of the calls is the type order, so moving a line shifts the type indices of what
// follows.
void RegisterLevelPlaceholderTypes() {
  // The render types keep their places in the type order: the material first, the
  // texture and the mesh set just before the effect.
  RegisterMaterialResourceType();
  RegisterDUIMovieType();
#define LEVEL_PLACEHOLDER_REGISTER(Type, extension)                       \
  if (!strcmp(#Type, "AmbTileData")) RegisterPathTileDataType();          \
  if (g_##Type##Descriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex) \
    Rs_Descriptor::Register(&g_##Type##Descriptor, nullptr, nullptr, nullptr);
  RegisterClimateType();
  LEVEL_PLACEHOLDER_TYPES_FIRST(LEVEL_PLACEHOLDER_REGISTER)
  RegisterOceanDataType();
  RegisterNavigationSystemGraphType();
  if (g_quadTileDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_quadTileDescriptor, nullptr, nullptr, nullptr);
  // For AmbTileData the macro's strcmp gives 0, so the path tile data is entered first and
  // AmbTileData right after it; for every other listed type that test fails and only its own
  // descriptor is entered.
  LEVEL_PLACEHOLDER_TYPES_SECOND(LEVEL_PLACEHOLDER_REGISTER)
  RegisterRndTileDataType();
  RegisterCollisionShapeType();
  RegisterHeightfieldType();
  RegisterTextureResourceType();
  RegisterMeshSetResourceType();
  // Has to stay between the mesh set and the third list, which puts the effect ahead of Cutscene.
  if (g_effectDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_effectDescriptor, nullptr, nullptr, nullptr);
  LEVEL_PLACEHOLDER_TYPES_THIRD(LEVEL_PLACEHOLDER_REGISTER)
#undef LEVEL_PLACEHOLDER_REGISTER
  RegisterNavMeshDataType();
  if (g_weatherDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_weatherDescriptor, nullptr, nullptr, nullptr);
}

// The handle is set to null first, so each early return leaves a valid answer; `out` itself must
// not be null.
void LookupDUIMovie(RsHandle* out, const char* name) {
  *out = kRsNullHandle;
  if (!name || !*name) return;
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  if (!manager) return;
  // Held until the function returns, so it covers the whole name lookup.
  platform::thread::LockGuard lock(manager->RegistryLock());
  manager->LookupNameLocked(DUIMovieDescriptor(), out, name);
}
