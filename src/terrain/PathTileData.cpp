/*
 * Reads and writes path tile resources and places their navigation tiles in the shared
 * NavTileTable. LoadObject passes its bytes to Read, which decodes a header, sets the shape and
 * heightfield references by name and lets a factory make the graph; Write goes the other way.
 * RegisterLevelPathTiles enters a level's "Base" tiles, and SwitchLevelPathTiles later exchanges
 * the cells that differ between two named sets. On both paths a tile takes its heights before it
 * is registered, and linking waits until the whole batch is registered, so that neighbours can
 * find each other.
 */
#include "terrain/PathTileData.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/level/LevelData.h"

REFLECT_DEFINE_STRUCT(PathTileData, "class PathTileData")
REFLECT_DEFINE_STRUCT(TileDataLite, "struct TileDataLite")
REFLECT_DEFINE_STRUCT(PathInput, "struct PathInput")

void PathTileData::DeclareAttributes(AttributeList& list) {
  // The list does not cover the whole object: the header values, dimensions, shape and heightfield
  // references and the graph pass through Read and Write. Of the members listed, Read fills the
  // id, the coordinate and the interior flag.
  REFLECT_MEMBER(list, PathTileData, m_uniqueId, "UniqueID");
  REFLECT_MEMBER(list, PathTileData, m_tileCoord, "TileCoord");
  REFLECT_MEMBER(list, PathTileData, m_interior, "InteriorTile");
  REFLECT_MEMBER(list, PathTileData, m_nTile, "NTile");
  REFLECT_MEMBER(list, PathTileData, m_neTile, "NETile");
  REFLECT_MEMBER(list, PathTileData, m_nwTile, "NWTile");
  REFLECT_MEMBER(list, PathTileData, m_eTile, "ETile");
  REFLECT_MEMBER(list, PathTileData, m_wTile, "WTile");
  REFLECT_MEMBER(list, PathTileData, m_sTile, "STile");
  REFLECT_MEMBER(list, PathTileData, m_seTile, "SETile");
  REFLECT_MEMBER(list, PathTileData, m_swTile, "SWTile");
  REFLECT_MEMBER(list, PathTileData, m_centerTile, "CenterTile");
  REFLECT_MEMBER(list, PathTileData, m_globalObjects, "GlobalObjects");
}

void TileDataLite::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TileDataLite, m_terrainShape, "TerrainShape");
  REFLECT_MEMBER(list, TileDataLite, m_heightfield, "Heightfield");
  REFLECT_MEMBER(list, TileDataLite, m_paintedPathValidity, "PaintedPathValidity");
}

void PathInput::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, PathInput, m_interiorTile, "InteriorTile");
  REFLECT_MEMBER(list, PathInput, m_scale, "Scale");
  REFLECT_MEMBER(list, PathInput, m_tileCoord, "TileCoord");
  REFLECT_MEMBER(list, PathInput, m_pathObjects, "PathObjects");
  REFLECT_MEMBER(list, PathInput, m_waterPlaneHeight, "WaterPlaneHeight");
  REFLECT_MEMBER(list, PathInput, m_nTile, "NTile");
  REFLECT_MEMBER(list, PathInput, m_neTile, "NETile");
  REFLECT_MEMBER(list, PathInput, m_nwTile, "NWTile");
  REFLECT_MEMBER(list, PathInput, m_eTile, "ETile");
  REFLECT_MEMBER(list, PathInput, m_wTile, "WTile");
  REFLECT_MEMBER(list, PathInput, m_sTile, "STile");
  REFLECT_MEMBER(list, PathInput, m_seTile, "SETile");
  REFLECT_MEMBER(list, PathInput, m_swTile, "SWTile");
  REFLECT_MEMBER(list, PathInput, m_centerTile, "CenterTile");
}

namespace {

// Null selects MakeNavTileGraph. The release store and acquire load let one thread set the factory
// while another reads tiles; graphs already made are not affected.
std::atomic<PathTileGraphFactory> g_pathGraphFactory{nullptr};

PathTileGraph* MakeNavTileGraph(PathDataReader& in, const PathTileHeader& header,
                                const char* ownName) {
  return MakeNavTile(in, header, String(ownName ? ownName : ""));
}

// The full instance name of a reference, as the resource system writes it.
const char* ReferenceName(RsHandle handle) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  const char* name = manager && RsHandleIsValid(handle)
                         ? manager->GetInstanceName(RsHandleIndex(handle))
                         : nullptr;
  // Empty rather than null, so that Write can build a String from it. Read takes an empty name to
  // mean no reference.
  return name ? name : "";
}

}  // namespace

PathTileData::~PathTileData() {
  // A navigation tile reads the copied samples until it goes.
  delete m_graph;
}

// Null without a graph, and also when a factory made a graph of some other kind; callers skip such
// tiles.
NavTile* PathTileData::GetNavTile() const { return dynamic_cast<NavTile*>(m_graph); }

// True once the navigation tile reads from this object's own copy of the samples. A repeated call
// keeps the first copy and its scale, whatever heightScale it is given.
bool PathTileData::TakeHeightfield(float heightScale) {
  NavTile* tile = GetNavTile();
  if (!tile || m_heightfield.IsNull()) return false;
  if (!m_samples.IsEmpty()) return true;
  const Heightfield* heightfield = m_heightfield.Get();
  if (!heightfield || !heightfield->samples || heightfield->side == 0) {
    LOG_WARN(kLogCh_Tile, "Path tile (%d, %d): no heightfield \"%s\"; heights read 0",
             m_tileCoord.first, m_tileCoord.second, ReferenceName(m_heightfield.GetHandle()));
    return false;
  }
  // Unsigned on purpose: a side of 65535 gives 4294836225, which fits in 32 unsigned bits but not
  // in a signed int.
  const uint32_t count = uint32_t(heightfield->side) * heightfield->side;
  m_samples.Resize(count);
  memcpy(m_samples.Data(), heightfield->samples, count * sizeof(uint16_t));
  // The navigation tile reads through this pointer from here on, so m_samples must not be resized
  // while the tile lives.
  m_navHeightfield.unsignedSamples = m_samples.Data();
  m_navHeightfield.unsignedSide = heightfield->side;
  m_navHeightfield.heightScale = heightScale;
  tile->SetHeightfield(&m_navHeightfield);
  return true;
}

PathTileManager& PathTileManager::Get() {
  static PathTileManager manager;
  return manager;
}

void PathTileManager::SetGraphFactory(PathTileGraphFactory factory) {
  g_pathGraphFactory.store(factory, std::memory_order_release);
}

PathTileData* PathTileManager::Read(const uint8_t* bytes, size_t size, const char* name) {
  if (!name || !*name) name = "PathTileData";
  // The size is passed in 32 bits, so a larger input is cut to 0xFFFFFFFF bytes instead of
  // wrapping to a small number.
  MemFile file(name, bytes, uint32_t(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), true);
  BinaryStreamReader stream(&file, ByteOrder::kLittleEndian);
  PathDataReader in(stream, name);
  PathTileHeader header;
  if (!ReadPathTileHeader(in, &header)) return nullptr;
  auto* data = new (kMem_TitleMisc) PathTileData();
  data->m_tileCoord = {header.tileX, header.tileZ};
  data->m_uniqueId = header.uniqueId;
  data->m_interior = header.interior;
  memcpy(data->m_values, header.values, sizeof header.values);
  memcpy(data->m_dimensions, header.dimensions, sizeof header.dimensions);
  if (header.shapeName.Length() > 0) data->m_terrainShape.SetName(header.shapeName.CStr());
  if (header.heightfieldName.Length() > 0) {
    data->m_heightfield.SetName(header.heightfieldName.CStr());
    // A missing heightfield does not fail the load; the tile stays usable with flat heights.
    if (data->m_heightfield.IsNull())
      LOG_WARN(kLogCh_Tile, "Path tile \"%s\": no heightfield \"%s\"; heights read 0", name,
               header.heightfieldName.CStr());
  }
  PathTileGraphFactory factory = g_pathGraphFactory.load(std::memory_order_acquire);
  data->m_graph = (factory ? factory : &MakeNavTileGraph)(in, header, name);
  // The graph is stored in data before its contents are read, so deleting data after a failure
  // also frees a half-read graph.
  if (!data->m_graph || !ReadPathTileGraph(in, data->m_graph)) {
    delete data;
    return nullptr;
  }
  return data;
}

// Appends to out and does not clear it. The tile is first built in a memory file, so a failure
// leaves out as it was.
bool PathTileManager::Write(const PathTileData& data, Array<uint8_t>& out) {
  if (!data.m_graph) return false;
  PathTileHeader header;
  header.uniqueId = data.m_uniqueId;
  header.tileX = data.m_tileCoord.first;
  header.tileZ = data.m_tileCoord.second;
  header.interior = data.m_interior;
  memcpy(header.values, data.m_values, sizeof header.values);
  memcpy(header.dimensions, data.m_dimensions, sizeof header.dimensions);
  header.shapeName = String(ReferenceName(data.m_terrainShape.GetHandle()));
  header.heightfieldName = String(ReferenceName(data.m_heightfield.GetHandle()));
  MemFile* file = MemFile::Create("path tile");
  BinaryStreamWriter writer(file, ByteOrder::kLittleEndian);
  const bool ok = WritePathTileFile(header, *data.m_graph, writer);
  if (ok) out.Append(file->Data(), uint32_t(file->GetSize()));
  delete file;
  return ok;
}

void* PathTileManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_TitleMisc) PathTileData();
}

void PathTileManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<PathTileData*>(object);
}

void* PathTileManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                                  MemFile* data, RsFile* source) {
  const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
  if (!data) return nullptr;
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize() - position;
  return Read(data->Data() + position, size > 0 ? size_t(size) : 0, name);
}

void PathTileManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                 void* object, uint32_t* outReadInfo, File*, File* main) {
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  Array<uint8_t> bytes(kMem_Temp1);
  if (!Write(*static_cast<const PathTileData*>(object), bytes) ||
      main->Write(bytes.Data(), int32_t(bytes.Count())) != int32_t(bytes.Count()))
    LOG_ERROR(kLogCh_Rsrc, "PathTileData: writing the path tile failed");
}

uint32_t PathTileManager::GetObjectMemory(const Rs_Descriptor*, const void*) {
  // Counts the object alone, not its graph or the copied samples.
  return uint32_t(sizeof(PathTileData));
}

namespace {

Rs_Descriptor g_realPathTile("PathTileData", "PathTile", "Path Tile Data",
                             uint32_t(sizeof(PathTileData)), kRsCat_World, kRsFlag_KeepExtension, 0,
                             1, &PathTileManager::Get());

}  // namespace

Rs_Descriptor* InstallPathTileResourceType() {
  // Runs once, and a failed handover stays null for later calls.
  static Rs_Descriptor* const type = [] {
    RegisterLevelTypes();
    Rs_Descriptor* d = PathTileDataDescriptor();
    return d->GetTypeIndex() != Rs_Descriptor::kNoTypeIndex && d->TakeSettingsFrom(g_realPathTile)
               ? d
               : nullptr;
  }();
  return type;
}

uint32_t RegisterLevelPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize) {
  if (PathSystem::Get().IsDisabled() || !data.HasTiles()) return 0;
  NavTileTable& table = NavTileTable::Get();
  Array<NavTile*> registered(kMem_Level);
  static const Name kBase = Name::Static("Base");
  // Heights as the terrain tiles answer them: a sample's share of the level's height.
  const float heightScale = data.m_scale.y / 65535.f;
  for (int32_t r = data.m_zRange.min; r <= data.m_zRange.max; ++r)
    for (int32_t c = data.m_xRange.min; c <= data.m_xRange.max; ++c) {
      const TileData* tile = data.FindTile(kBase, c, r);
      if (!tile || tile->m_pathTileData.IsNull()) continue;
      PathTileData* path = tile->m_pathTileData.Get();
      NavTile* nav = path ? path->GetNavTile() : nullptr;
      if (!nav) continue;
      // The result is ignored because a tile without heights is registered all the same.
      path->TakeHeightfield(heightScale);
      // Cells are placed from the level's lowest column and row, and tileSize.y is the size along
      // z. With a lowest column of -2 and tiles 128 wide, column 1 lies 3 x 128 = 384 from the
      // origin.
      const vec3 at = gridOrigin + vec3{float(c - data.m_xRange.min) * tileSize.x, 0.f,
                                        float(r - data.m_zRange.min) * tileSize.y};
      if (table.RegisterTile(nav, c, r, at)) registered.Add(nav);
    }
  // Only a graph found open is suspended and resumed, so a suspension made by the caller outlasts
  // this call.
  const bool open = !table.IsSuspended();
  if (open) table.SuspendHighLevelGraph();
  for (NavTile* t : registered) {
    table.EnterNeighbours(t);
    t->Link();
  }
  if (open) table.ResumeHighLevelGraph();
  return registered.Count();
}

// Puts the path tile of after into one cell and returns it only if it was newly registered; the
// caller must then pass it to LinkPathTiles. Null can also mean that the old tile was taken out
// and nothing replaced it, as with a null after. The high-level graph is not suspended here;
// SwitchLevelPathTiles does that around its calls.
NavTile* ReplaceTilePathTile(const LevelData& data, int32_t c, int32_t r, const TileData* after) {
  NavTileTable& table = NavTileTable::Get();
  if (PathSystem::Get().IsDisabled() || !table.HasGrid()) return nullptr;
  if (c < NavTileTable::kFirst || c > NavTileTable::kLast || r < NavTileTable::kFirst ||
      r > NavTileTable::kLast)
    return nullptr;
  const RsHandle now = after ? after->m_pathTileData.GetHandle() : kRsNullHandle;
  PathTileData* path = RsHandleIsValid(now) ? after->m_pathTileData.Get() : nullptr;
  NavTile* nav = path ? path->GetNavTile() : nullptr;
  NavTile* old = table.TileAtSlot(NavTileTable::SlotOf(c, r));
  // The cell already holds this tile, so its links are left alone.
  if (old && old == nav) return nullptr;
  if (old) {
    old->Unlink();
    table.UnregisterTile(old);
  }
  if (!nav) return nullptr;
  // The same scale as in RegisterLevelPathTiles, so that heights agree between tiles: sample 65535
  // stands for the full m_scale.y.
  path->TakeHeightfield(data.m_scale.y / 65535.f);
  const vec3 origin = table.GetOrigin(), size = table.GetTileSize();
  // Measured from the table's first column and row, not the level's range. With a first row of -1
  // and tiles 64 deep, row 2 lies 3 x 64 = 192 along z.
  const vec3 at = origin + vec3{float(c - table.GetFirstColumn()) * size.x, 0.f,
                                float(r - table.GetFirstRow()) * size.z};
  return table.RegisterTile(nav, c, r, at) ? nav : nullptr;
}

// Call it after every tile of the batch is registered; a neighbour not yet in the table could not
// be entered.
void LinkPathTiles(const Array<NavTile*>& tiles) {
  NavTileTable& table = NavTileTable::Get();
  for (NavTile* t : tiles) {
    table.EnterNeighbours(t);
    t->Link();
  }
}

// Returns the number of cells changed, not of tiles added: if three cells differ and one has no
// path tile in the new set, the result is 3 though at most two tiles are linked.
uint32_t SwitchLevelPathTiles(const LevelData& data, const Name& from, const Name& to) {
  NavTileTable& table = NavTileTable::Get();
  if (PathSystem::Get().IsDisabled() || !data.HasTiles() || !table.HasGrid()) return 0;
  Array<NavTile*> added(kMem_Level);
  uint32_t changed = 0;
  bool open = false;
  for (int32_t r = data.m_zRange.min; r <= data.m_zRange.max; ++r)
    for (int32_t c = data.m_xRange.min; c <= data.m_xRange.max; ++c) {
      if (c < NavTileTable::kFirst || c > NavTileTable::kLast || r < NavTileTable::kFirst ||
          r > NavTileTable::kLast)
        continue;
      const TileData* before = data.FindTile(from, c, r);
      const TileData* after = data.FindTile(to, c, r);
      const RsHandle was = before ? before->m_pathTileData.GetHandle() : kRsNullHandle;
      const RsHandle now = after ? after->m_pathTileData.GetHandle() : kRsNullHandle;
      // Cells that share one resource in both sets, or have none in either, keep their tile and
      // links.
      if (was == now) continue;
      // A live tile rebuilt its own already.
      const NavTile* held = table.TileAtSlot(NavTileTable::SlotOf(c, r));
      PathTileData* path = RsHandleIsValid(now) ? after->m_pathTileData.Get() : nullptr;
      if (held && path && held == path->GetNavTile()) continue;
      // The graph is suspended at the first real change, so a switch that changes nothing does not
      // touch it.
      if (changed++ == 0) {
        open = !table.IsSuspended();
        if (open) table.SuspendHighLevelGraph();
      }
      if (NavTile* nav = ReplaceTilePathTile(data, c, r, after)) added.Add(nav);
    }
  // Linked before the graph resumes, so that it does not reopen on tiles without their links.
  LinkPathTiles(added);
  if (open) table.ResumeHighLevelGraph();
  return changed;
}
