#pragma once
// LevelData: the description of one playable world, read from its text file as
// the "LevelData" resource: tile size and scale, window sizes, the terrain tiles
// by coordinate (base and per game state), the global and per-state object sets,
// the pod scopes and the environment resources. Reading it derives flat copies of
// every tile record ("AggregateTiles", "AggregateOverrideTiles") and the tile
// ranges; a written level carries those copies instead of its tile references
// and is not derived again. Read on the resource side, then used on the main
// thread.
#include <cstdint>

#include "core/HashTable.h"
#include "core/Name.h"
#include "core/Pair.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/level/LevelTables.h"
#include "world/level/ObjectData.h"
#include "world/level/TileData.h"

enum TerrainTilingType : int {
  kTTT_None = 0,
  kTTT_RecenterOrigin = 1,
};
DECLARE_TYPE_SPELLING(TerrainTilingType, "enum TerrainTilingType");

using TileRefTable = LevelTable<Pair<int>, RsRef<TileData>>;
using TileRefsByState = LevelTable<Name, TileRefTable>;
using TileTable = LevelTable<Pair<int>, TileData>;
using TilesByState = LevelTable<Name, TileTable>;
using ObjectSetsByState = LevelTable<Name, RsRef<ObjectData>>;
using ObjectSetsByScope = LevelTable<Name, ObjectSetsByState>;

// clang-format off
template <> struct ValueCodec<TileRefTable> : level_tables::TableCodec<Pair<int>, RsRef<TileData>> {};
template <> struct ValueCodec<TileRefsByState> : level_tables::TableCodec<Name, TileRefTable> {};
template <> struct ValueCodec<TileTable> : level_tables::TableCodec<Pair<int>, TileData> {};
template <> struct ValueCodec<TilesByState> : level_tables::TableCodec<Name, TileTable> {};
template <> struct ValueCodec<ObjectSetsByState> : level_tables::TableCodec<Name, RsRef<ObjectData>> {};
template <> struct ValueCodec<ObjectSetsByScope> : level_tables::TableCodec<Name, ObjectSetsByState> {};
// clang-format on

class LevelData : public RTTIObject {
  RTTI_DECLARE_CLASS(LevelData)

 public:
  // Priority of the loads the derivation waits for.
  static constexpr uint32_t kLoadPriority = 1000;

  LevelData();
  ~LevelData() override;
  LevelData(const LevelData&) = delete;
  LevelData& operator=(const LevelData&) = delete;

  // Derives the tile copies and ranges unless "WasCached" is already true.
  void OnRead(InputDataStream& stream) override;
  // The tile copy of (x, z) in `state`: its override when the state has one,
  // else the base copy; null when neither exists.
  const TileData* FindTile(const Name& state, int x, int z) const;
  // The object set of `scope` in `state`, falling back to "Base" (the empty
  // state stands for "Base"); `out` none when there is neither.
  void FindPodScope(RsRef<ObjectData>& out, const Name& state, const Name& scope) const;
  // True when the derived ranges hold at least one tile.
  bool HasTiles() const { return m_xRange.min <= m_xRange.max && m_zRange.min <= m_zRange.max; }

  // Walks every tile copy: the base copies with the empty state, then each
  // state's override copies. Tables in table order.
  class TileIterator {
   public:
    explicit TileIterator(const LevelData& data);
    // Steps to the next copy; false after the last (and at once without tiles).
    bool Next();
    const Name& State() const { return m_state; }
    const TileTable* Table() const { return m_table; }
    const Pair<int>& Key() const { return m_table->EntryAt(uint32_t(m_position)).key; }
    const TileData& Tile() const { return m_table->EntryAt(uint32_t(m_position)).value; }

   private:
    const LevelData& m_data;
    Name m_state;
    const TileTable* m_table = nullptr;
    int32_t m_position = -1;
    int32_t m_statePosition = -1;  // in the per-state table; -1 while on the base
    bool m_ended = false;
  };

  TerrainTilingType m_tiling = kTTT_None;
  int32_t m_activeWindowSize = 0;
  int32_t m_visualWindowSize = 0;
  int32_t m_precacheWindowSize = 0;
  uint32_t m_maxNumPlayers = 2;
  uint32_t m_maxNumFactions = 2;
  TileRefTable m_tiles{kMem_Level};
  TileRefsByState m_overrideTiles{kMem_Level};
  TileRefTable m_defaultTiles{kMem_Level};
  float m_terrainHeightOffset = 0.0f;
  vec3 m_scale{1.0f, 1.0f, 1.0f};
  vec2 m_tileSize{1.0f, 1.0f};
  vec2 m_originOffset{0.0f, 0.0f};
  float m_waterPlaneHeight = -100.0f;
  float m_maxFlyHeight = 0.0f;
  RsRef<ObjectData> m_globalObjects;
  ObjectSetsByState m_worldStateGlobalObjects{kMem_Level};
  ObjectSetsByScope m_podScopes{kMem_Level};
  RsRef<Climate> m_climate;
  Array<RsRef<QuadTileData>> m_quadTileLevel0{kMem_Terrain};
  Array<RsRef<QuadTileData>> m_quadTileLevel1{kMem_Terrain};
  Array<RsRef<QuadTileData>> m_quadTileLevel2{kMem_Terrain};
  Array<RsRef<QuadTileData>> m_quadTileLevel3{kMem_Terrain};
  RsRef<NavigationSystemGraph> m_navigationSystemGraph;
  RsRef<AudioEnvironment> m_defaultAudioEnvironment;
  RsRef<OceanData> m_ocean;
  TileTable m_aggregateTiles{kMem_Level, 512};
  TilesByState m_aggregateOverrideTiles{kMem_Level, 256};
  Range<int> m_xRange{0, 0};
  Range<int> m_zRange{0, 0};
  bool m_wasCached = false;
  // Nothing changes it: 2 to its power is 1.
  int32_t m_heightSampleShift = 0;

 private:
  // Copies every loadable tile of `refs` into `out`, widening the ranges.
  void AggregateTiles(const TileRefTable& refs, TileTable& out);
};

// The "LevelData" resource: its stored form is the level's text.
class LevelDataRsManager : public RsObjectManager<LevelData> {
 public:
  LevelDataRsManager() : RsObjectManager<LevelData>(kMem_Level) {}
  // Null when the text holds no LevelData.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
};

Rs_Descriptor* LevelDataDescriptor();
RS_DESCRIPTOR_OF(LevelData, LevelDataDescriptor());

// The level's text: "LevelData" and its attributes.
void WriteLevelDataText(OutputDataStream& stream, const LevelData& level);
// A new LevelData from text (derived as it is read), or null when the text
// names no LevelData.
LevelData* ReadLevelDataText(const char* text, uint32_t length);

// Registers the level classes (and the small world components levels place),
// the tiling enumeration and the level resource types (once). Start-up.
void RegisterLevelTypes();
