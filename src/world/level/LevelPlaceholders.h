#pragma once
// Resource types that level data refers to but whose own systems do not exist
// yet. Each is registered under its real type name, so references to it read and
// write by name and count like any other; loading one gives an empty object and
// logs once per type. Each is replaced by its system's real type.
#include <atomic>
#include <cstdint>

#include "core/Log.h"
#include "nav/NavigationSystemGraph.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/RenderResourceTypes.h"
#include "resources/TextureType.h"
#include "ui/FlashResources.h"

// clang-format off
// Type name, file extension. The Flash movie's real type registers before the
// first list. The effect's real type registers between the
// second and third lists. The ocean's and the navigation graph's real types
// register between the two halves, the path tile data's before the ambient tile
// data, and the navigation mesh's before the weather,
// where their placeholders stood, so the type indices stay as they were.
#define LEVEL_PLACEHOLDER_TYPES_FIRST(X)           \
  X(AudioEnvironment, "AudioEnv")
#define LEVEL_PLACEHOLDER_TYPES_SECOND(X)          \
  X(AmbTileData, "AmbTile")
#define LEVEL_PLACEHOLDER_TYPES_THIRD(X)           \
  X(Cutscene, "Cutscene")
#define LEVEL_PLACEHOLDER_TYPES(X) \
  LEVEL_PLACEHOLDER_TYPES_FIRST(X) LEVEL_PLACEHOLDER_TYPES_SECOND(X) LEVEL_PLACEHOLDER_TYPES_THIRD(X)
// clang-format on

#define LEVEL_PLACEHOLDER_DECLARE(Type, extension) \
  class Type {                                     \
   public:                                         \
    uint32_t placeholder = 0;                      \
  };                                               \
  DECLARE_TYPE_SPELLING(Type, "class " #Type);     \
  Rs_Descriptor* Type##Descriptor();               \
  RS_DESCRIPTOR_OF(Type, Type##Descriptor());
LEVEL_PLACEHOLDER_TYPES(LEVEL_PLACEHOLDER_DECLARE)
#undef LEVEL_PLACEHOLDER_DECLARE

// A terrain tile's path tile and its navigation graph. The type keeps its place
// in the type order here; the terrain library's manager reads its file once it
// is installed, and until then a path tile loads as nothing.
class PathTileData;
DECLARE_TYPE_SPELLING(PathTileData, "class PathTileData");
Rs_Descriptor* PathTileDataDescriptor();
RS_DESCRIPTOR_OF(PathTileData, PathTileDataDescriptor());
void RegisterPathTileDataType();

// A coarse terrain level's macro tile (scene/QuadTileData.h). The type keeps its
// place before the path tile data; the scene library hands it its manager, and
// until then a macro tile loads as nothing.
class QuadTileData;
DECLARE_TYPE_SPELLING(QuadTileData, "class QuadTileData");
Rs_Descriptor* QuadTileDataDescriptor();
RS_DESCRIPTOR_OF(QuadTileData, QuadTileDataDescriptor());

// A terrain tile's render data (world/level/TileRenderData.h); registered after
// the ambient tile data, where its placeholder stood.
class RndTileData;
DECLARE_TYPE_SPELLING(RndTileData, "class RndTileData");
Rs_Descriptor* RndTileDataDescriptor();
RS_DESCRIPTOR_OF(RndTileData, RndTileDataDescriptor());
void RegisterRndTileDataType();

// A tile's static collision (world/level/CollisionShape.h) and a tile's height
// samples (world/level/Heightfield.h); registered after the second list, where
// their placeholders stood.
class CollisionShape;
DECLARE_TYPE_SPELLING(CollisionShape, "class CollisionShape");
Rs_Descriptor* CollisionShapeDescriptor();
RS_DESCRIPTOR_OF(CollisionShape, CollisionShapeDescriptor());
void RegisterCollisionShapeType();
class Heightfield;
DECLARE_TYPE_SPELLING(Heightfield, "class Heightfield");
Rs_Descriptor* HeightfieldDescriptor();
RS_DESCRIPTOR_OF(Heightfield, HeightfieldDescriptor());
void RegisterHeightfieldType();

// An effect (effects/Effect.h). Registered here, between the heightfield and the
// cutscene placeholders, so its type index stays where it was; the effects
// library hands the type its manager and text form at start-up. Without the
// effects library an effect loads as nothing.
class Effect;
DECLARE_TYPE_SPELLING(Effect, "class Effect");
Rs_Descriptor* EffectDescriptor();
RS_DESCRIPTOR_OF(Effect, EffectDescriptor());

// A place's weather across the day (world/level/Climate.h); registered before
// the first list, where its placeholder stood.
class Climate;
DECLARE_TYPE_SPELLING(Climate, "class Climate");
Rs_Descriptor* ClimateDescriptor();
RS_DESCRIPTOR_OF(Climate, ClimateDescriptor());

// A weather (scene/Weather.h). Registered after the cutscene placeholder, where
// its placeholder stood; the scene library hands the type its manager and text
// form at start-up. Without it a weather loads as nothing.
class Weather;
DECLARE_TYPE_SPELLING(Weather, "class Weather");
Rs_Descriptor* WeatherDescriptor();
RS_DESCRIPTOR_OF(Weather, WeatherDescriptor());

// The ocean of a level (world/level/OceanData.h).
class OceanData;
DECLARE_TYPE_SPELLING(OceanData, "class OceanData");
Rs_Descriptor* OceanDataDescriptor();
RS_DESCRIPTOR_OF(OceanData, OceanDataDescriptor());

// Builds empty objects of T; the first one built is logged.
template <class T>
class PlaceholderRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override {
    if (!m_logged.exchange(true))
      LOG_WARN(kLogCh_Rsrc, "'%s' is not implemented yet: its resources load as empty objects",
               descriptor->GetName());
    return new (kMem_GameRsrc) T();
  }
  void DeleteObject(const Rs_Descriptor*, void* object) override { delete static_cast<T*>(object); }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor* descriptor, const uint32_t*, uint32_t*,
                   MemFile*, RsFile*) override {
    return CreateObject(descriptor);
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override { return sizeof(T); }

 private:
  std::atomic<bool> m_logged{false};
};

// Enters every placeholder type in the resource type registry (once), and the
// render types that level data refers to (texture, material, mesh set) and the
// Flash movie, each in the place its placeholder held.
void RegisterLevelPlaceholderTypes();

// The handle of the "DUIMovie" resource of that name (no reference taken), or the
// null handle for an unknown or empty name; an empty name answers at once,
// without the resource registry's lock. Any thread.
void LookupDUIMovie(RsHandle* out, const char* name);
