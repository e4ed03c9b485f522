/*
 * Describes LevelData to the reflection system, derives its lookup tables after reading, answers
 * tile and scope queries, and moves the object to and from text as a resource. The text read in
 * names tiles by reference; OnRead turns those references into tables of TileData copies, one for
 * the base level and one for each state, and works out the tile ranges. The queries and
 * TileIterator use only these derived tables, so OnRead has to have run before them.
 * RegisterLevelTypes makes the classes and resource types known.
 */
#include "world/level/LevelData.h"

#include <cstring>

#include "core/Log.h"
#include "world/TextureAttributeModifier.h"
#include "physics/PhysicsMaterial.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "world/components/CoFlashTexture.h"
#include "world/components/CoIncluder.h"
#include "world/components/CoOccluder.h"
#include "world/components/CoPlayerStart.h"
#include "world/level/Level.h"
#include "world/level/SaveData.h"

RTTI_DEFINE_CLASS(LevelData, RTTIObject, kMem_Level)

namespace {

// T is deduced from all three values, so they must share one type, and that type is what the
// attribute's Any holds: an unsigned member needs 2u, 1u, 8u rather than plain literals.
template <class T>
void SetLimits(Attribute* attribute, T def, T min, T max) {
  attribute->SetDefault(Any(def));
  attribute->SetRange(Any(min), Any(max));
}

// Read from text, never written.
void ReadOnlyInText(Attribute* attribute) {
  attribute->SetFlags(attribute->GetFlags() & ~uint32_t(kAF_Persistent));
}

// Derived on reading: written, and marked as not for editing.
void Derived(Attribute* attribute) {
  attribute->SetFlags((attribute->GetFlags() & ~uint32_t(kAF_Reserved02)) | kAF_ReadOnly);
}

}  // namespace

void LevelData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, LevelData, m_tiling, "Tiling")->SetDefault(Any(kTTT_None));
  SetLimits(REFLECT_MEMBER(list, LevelData, m_activeWindowSize, "ActiveWindowSize"), 0, 0, 10);
  SetLimits(REFLECT_MEMBER(list, LevelData, m_visualWindowSize, "VisualWindowSize"), 0, 0, 11);
  SetLimits(REFLECT_MEMBER(list, LevelData, m_precacheWindowSize, "PrecacheWindowSize"), 0, 0, 12);
  SetLimits(REFLECT_MEMBER(list, LevelData, m_maxNumPlayers, "MaxNumPlayers"), 2u, 1u, 8u);
  SetLimits(REFLECT_MEMBER(list, LevelData, m_maxNumFactions, "MaxNumFactions"), 2u, 1u, 4u);
  ReadOnlyInText(REFLECT_MEMBER(list, LevelData, m_tiles, "Tiles"));
  ReadOnlyInText(REFLECT_MEMBER(list, LevelData, m_overrideTiles, "OverrideTiles"));
  REFLECT_MEMBER(list, LevelData, m_defaultTiles, "DefaultTiles");
  REFLECT_MEMBER(list, LevelData, m_terrainHeightOffset, "TerrainHeightOffset");
  REFLECT_MEMBER(list, LevelData, m_scale, "Scale");
  REFLECT_MEMBER(list, LevelData, m_tileSize, "TileSize");
  REFLECT_MEMBER(list, LevelData, m_originOffset, "OriginOffset");
  REFLECT_MEMBER(list, LevelData, m_waterPlaneHeight, "WaterPlaneHeight")->SetDefault(Any(-100.0f));
  REFLECT_MEMBER(list, LevelData, m_maxFlyHeight, "MaxFlyHeight")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, LevelData, m_globalObjects, "GlobalObjects");
  REFLECT_MEMBER(list, LevelData, m_worldStateGlobalObjects, "WorldStateGlobalObjects");
  REFLECT_MEMBER(list, LevelData, m_podScopes, "PodScopes");
  REFLECT_MEMBER(list, LevelData, m_climate, "Climate");
  REFLECT_MEMBER(list, LevelData, m_quadTileLevel0, "QuadTileLevel0");
  REFLECT_MEMBER(list, LevelData, m_quadTileLevel1, "QuadTileLevel1");
  REFLECT_MEMBER(list, LevelData, m_quadTileLevel2, "QuadTileLevel2");
  REFLECT_MEMBER(list, LevelData, m_quadTileLevel3, "QuadTileLevel3");
  REFLECT_MEMBER(list, LevelData, m_navigationSystemGraph, "NavigationSystemGraph");
  REFLECT_MEMBER(list, LevelData, m_defaultAudioEnvironment, "DefaultAudioEnvironment");
  REFLECT_MEMBER(list, LevelData, m_ocean, "Ocean");
  // These results are written in place of Tiles and OverrideTiles. WasCached travels with them, so
  // reading that text back skips the aggregation, whose input is not there any more.
  Derived(REFLECT_MEMBER(list, LevelData, m_aggregateTiles, "AggregateTiles"));
  Derived(REFLECT_MEMBER(list, LevelData, m_aggregateOverrideTiles, "AggregateOverrideTiles"));
  Derived(REFLECT_MEMBER(list, LevelData, m_xRange, "XRange"));
  Derived(REFLECT_MEMBER(list, LevelData, m_zRange, "ZRange"));
  Derived(REFLECT_MEMBER(list, LevelData, m_wasCached, "WasCached"));
}

LevelData::LevelData() = default;
LevelData::~LevelData() = default;

// Serves the base table and each state's table alike. The ranges are only ever widened here, so
// the caller has to reset them before the first call.
void LevelData::AggregateTiles(const TileRefTable& refs, TileTable& out) {
  for (int32_t i = refs.NextIndex(-1); i >= 0; i = refs.NextIndex(i)) {
    const auto& entry = refs.EntryAt(uint32_t(i));
    const int x = entry.key.first, z = entry.key.second;
    if (x < m_xRange.min) m_xRange.min = x;
    if (x > m_xRange.max) m_xRange.max = x;
    if (z < m_zRange.min) m_zRange.min = z;
    if (z > m_zRange.max) m_zRange.max = z;
    // An empty reference is passed over without a message, while one that names a tile that did
    // not load is logged.
    const TileData* tile = entry.value.IsNull() ? nullptr : entry.value.Get();
    if (!tile) {
      // The tile still widens the ranges but has no copy: the level is not whole.
      if (!entry.value.IsNull()) {
        const char* name = rs_ref::GetShortName(entry.value.GetHandle());
        LOG_ERROR(kLogCh_Rsrc, "LevelData: tile (%d, %d) \"%s\" not loaded", x, z,
                  name ? name : "?");
      }
      continue;
    }
    TileData copy = *tile;
    // A tile without a static shape of its own takes the one from its object data. Only the copy
    // is changed, so the shared tile resource stays as it was loaded.
    if (!copy.m_placedObjects.IsNull() && copy.m_staticShape.IsNull()) {
      const ObjectData* objects = copy.m_placedObjects.Get();
      if (objects && !objects->m_staticShape.IsNull()) copy.m_staticShape = objects->m_staticShape;
    }
    out.Insert(entry.key, copy);
  }
}

void LevelData::OnRead(InputDataStream&) {
  if (m_wasCached) return;
  if (m_tiling == kTTT_None) {
    // The tile size is a 2D value whose y is the extent along z, hence scale.z.
    m_tileSize.x = m_scale.x;
    m_tileSize.y = m_scale.z;
  }
  // Starts with min above max, so the first tile sets both ends: tiles (3, -1) and (5, 2) give x 3
  // to 5 and z -1 to 2. With no tiles the ranges stay inverted, which marks the level as having
  // none.
  m_xRange = {2147483647, -2147483647 - 1};
  m_zRange = {2147483647, -2147483647 - 1};
  m_aggregateTiles.Clear();
  AggregateTiles(m_tiles, m_aggregateTiles);
  m_aggregateOverrideTiles.Clear();
  // Starting from -1 gives the first used slot, and a negative result ends the walk.
  for (int32_t i = m_overrideTiles.NextIndex(-1); i >= 0; i = m_overrideTiles.NextIndex(i)) {
    const auto& entry = m_overrideTiles.EntryAt(uint32_t(i));
    TileTable copies(kMem_Level);
    // Tiles that exist only in some state widen the same ranges, so the grid covers every state.
    AggregateTiles(entry.value, copies);
    m_aggregateOverrideTiles.Insert(entry.key, copies);
  }
  m_wasCached = true;
}

// A state's own tile wins over the base tile at the same place. Override tiles that did not load
// were never copied into the table, so for those the base tile is found. The result points into
// the tables and lasts only as long as they are unchanged.
const TileData* LevelData::FindTile(const Name& state, int x, int z) const {
  const Pair<int> key{x, z};
  if (const auto* states = m_aggregateOverrideTiles.Find(state))
    if (const auto* tile = states->value.Find(key)) return &tile->value;
  if (const auto* tile = m_aggregateTiles.Find(key)) return &tile->value;
  return nullptr;
}

namespace {
// Made before main: made on first use it would take the table's copy when level
// text had already interned "Base", and hold that copy to the end of the process.
const Name kBase = Name::Static("Base");
}  // namespace

// Looks for the scope's set under the given state and then under "Base"; an empty state means
// "Base" from the start. An entry holding an empty reference counts as missing, so it falls back
// as well.
void LevelData::FindPodScope(RsRef<ObjectData>& out, const Name& state, const Name& scope) const {
  const Name& s = state.IsEmpty() ? kBase : state;
  // Cleared first, so `out` is empty on each path that finds nothing.
  out.SetHandle(kRsNullHandle);
  const auto* sets = m_podScopes.Find(scope);
  if (!sets) return;
  if (const auto* set = sets->value.Find(s); set && !set->value.IsNull()) {
    out = set->value;
    return;
  }
  // Base has just been tried, so a second lookup would not find more.
  if (s == kBase) return;
  if (const auto* set = sets->value.Find(kBase); set && !set->value.IsNull()) out = set->value;
}

LevelData::TileIterator::TileIterator(const LevelData& data)
    : m_data(data), m_table(&data.m_aggregateTiles) {}

// Walks the base table first and then each state's table, with m_state naming the state of the
// current one. The loop, rather than a single step, is what gets past states whose table is empty.
// After the end, m_ended keeps further calls returning false. It holds pointers into the level's
// tables, which must not change during the walk.
bool LevelData::TileIterator::Next() {
  if (m_ended) return false;
  for (;;) {
    if (m_table) {
      m_position = m_table->NextIndex(m_position);
      if (m_position >= 0) return true;
    }
    const TilesByState& states = m_data.m_aggregateOverrideTiles;
    m_statePosition = states.NextIndex(m_statePosition);
    if (m_statePosition < 0) {
      m_table = nullptr;
      m_ended = true;
      return false;
    }
    const auto& entry = states.EntryAt(uint32_t(m_statePosition));
    m_state = entry.key;
    m_table = &entry.value;
    m_position = -1;
  }
}

// --- text and resource ---

void WriteLevelDataText(OutputDataStream& stream, const LevelData& level) {
  WriteObject(stream, &level);
}

// The caller owns the returned object.
LevelData* ReadLevelDataText(const char* text, uint32_t length) {
  // The stream would take a length of 0 as "up to the terminator".
  if (!text || length == 0) return nullptr;
  TextInputDataStream stream(text, length);
  RTTIObject* object = nullptr;
  if (!ReadObject(stream, object)) return nullptr;
  // The text names its own class, so the object may be of another type; it is checked before the
  // cast, and a wrong one is deleted here because nobody else holds it.
  if (!object->GetType()->IsA(LevelData::StaticType())) {
    LOG_ERROR(kLogCh_Rsrc, "'%s' is not a LevelData", object->GetType()->GetName().CStr());
    delete object;
    return nullptr;
  }
  return static_cast<LevelData*>(object);
}

namespace {

LevelDataRsManager g_levelDataManager;
Rs_Descriptor g_levelDataDescriptor("LevelData", "Level", "Level Data", uint32_t(sizeof(LevelData)),
                                    kRsCat_World, kRsFlag_KeepExtension, 1, 0, &g_levelDataManager);

const RTTIClassEntry kLevelClasses[] = {
    RTTI_CLASS_ENTRY(LevelData),
    RTTI_CLASS_ENTRY(CoIncluder),
    RTTI_CLASS_ENTRY(CoOccluder),
    RTTI_CLASS_ENTRY(CoPlayerStart),
    RTTI_CLASS_ENTRY(CoFlashTexture),
    RTTI_CLASS_ENTRY(Level),
    RTTI_CLASS_ENTRY(TextureAttributeModifier),
};

}  // namespace

void* LevelDataRsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                     uint32_t*, MemFile* data, RsFile*) {
  if (!data) return nullptr;
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize();
  // Reading starts at the current position, not at the beginning: at 16 of 100 bytes, 84 are
  // parsed. A position at the very end leaves no text and gives null.
  if (position < 0 || position >= size) return nullptr;
  return ReadLevelDataText(reinterpret_cast<const char*>(data->Data() + position),
                           uint32_t(size - position));
}

void LevelDataRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                    void* object, uint32_t* outReadInfo, File*, File* main) {
  // Set before the early return, so the caller gets a defined value even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  TextOutputDataStream stream;
  WriteLevelDataText(stream, *static_cast<const LevelData*>(object));
  const String& text = stream.GetText();
  // A short write counts as a failure too, since the count has to match the full length.
  if (main->Write(text.CStr(), text.Length()) != int32_t(text.Length()))
    LOG_ERROR(kLogCh_Rsrc, "LevelData: writing the text failed");
}

Rs_Descriptor* LevelDataDescriptor() { return &g_levelDataDescriptor; }

void RegisterLevelTypes() {
  // The initializer of a function-local static runs once, so repeated calls do not register
  // anything again.
  static const bool done = [] {
    EnumRegistry::Register("kTTT_None", kTTT_None);
    EnumRegistry::Register("kTTT_RecenterOrigin", kTTT_RecenterOrigin);
    RegisterClasses("level", kLevelClasses);
    // The sequence of these calls is the sequence in which the types are registered, so keep it
    // when adding one: the types rely on their place in the type order.
    RegisterLevelPlaceholderTypes();
    RegisterPhysicsMaterialTypes();
    RegisterObjectDataType();
    RegisterTileDataType();
    RegisterSaveDataType();
    if (g_levelDataDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_levelDataDescriptor, &LevelData::GetAttributes,
                              &RsTextFunctions<LevelData>::Write,
                              &RsTextFunctions<LevelData>::Read);
    return true;
  }();
  (void)done;
}
