/*
 * Loads a terrain tile's path data as a resource and brings a level's loaded tiles into the
 * navigation table. The resource manager builds a PathTileData around the tile it reads;
 * RegisterPathTiles later walks the level's slots, fetches heights through TakeHeightfield,
 * registers the tiles and then links them. The PathTileData owns its tile and deletes it, so the
 * pointer given to the table is good only while the resource lives.
 */
#include "world/stubs/PathTileData.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "nav/NavPathData.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "resources/File.h"
#include "resources/FileSystem.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "world/level/LevelData.h"
#include "world/level/TileData.h"

PathTileData::~PathTileData() {
  // The tile may hold a pointer to this object's heightfield member, so that link is cut before
  // the tile is deleted.
  if (tile) tile->SetHeightfield(nullptr);
  delete tile;
}

bool PathTileData::TakeHeightfield() {
  if (!tile || tile->GetHeightfieldName().Length() == 0) return false;
  // The pointer is set only on success, so it also marks the work as done; after a failure the
  // next call tries the file again.
  if (heightfield.samples) return true;
  // Beside the path data: its folder and the header's name, read as it lies.
  const char* own = resourceName.CStr();
  const char* slash = strrchr(own, '/');
  // Keeps the folder with its slash: "a/b.x" gives "a/". Without a slash the length is 0 and the
  // header's name stands alone.
  String name(own, slash ? int(slash - own) + 1 : 0);
  name.Append(tile->GetHeightfieldName());
  float scale = 1.f;
  // Copies the bits unchanged; a numeric cast would convert the stored value instead of reading it
  // as a float.
  memcpy(&scale, &tile->GetHeaderValues()[2], 4);
  Array<uint8_t> bytes(kMem_Terrain);
  File* file = File::Open(name.CStr(), File::kRoot_Read, File::kOpen_Read | File::kOpen_ShareRead);
  const bool read = file && ReadWholeFile(&bytes, file) >= 0;
  delete file;
  if (!read || !std::isfinite(scale) || !samples.Read(bytes.Data(), bytes.Count(), name.CStr())) {
    LOG_WARN(kLogCh_Tile, "Path data \"%s\": no heightfield \"%s\"; heights read 0", own,
             name.CStr());
    return false;
  }
  heightfield.samples = &samples;
  heightfield.heightScale = scale;
  tile->SetHeightfield(&heightfield);
  return true;
}

namespace {

class PathTileDataRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new (kMem_GameRsrc) PathTileData(); }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<PathTileData*>(object);
  }
  // A refused file gives an empty object: the level loads without that tile.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile* source) override {
    auto* object = new (kMem_GameRsrc) PathTileData();
    const char* name = ResourceNameIn(source, Rs_ConstructingIndex());
    // The file's own path keeps its case, which the heightfield beside it needs.
    object->resourceName = String(source && source->GetPath() ? source->GetPath() : name);
    // Without data the tile stays null, a case that TakeHeightfield, SaveObject and
    // RegisterPathTiles each check for.
    if (data)
      object->tile = ReadNavPathData(data, ByteOrder::kBigEndian, *name ? name : "PathTileData");
    return object;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    // Written ahead of the null checks, so the caller's value is set even when nothing is saved.
    if (outReadInfo) outReadInfo[0] = 0;
    const auto* path = static_cast<const PathTileData*>(object);
    if (!path || !path->tile || !main) return;
    if (!WriteNavPathData(*path->tile, main, ByteOrder::kBigEndian))
      LOG_ERROR(kLogCh_Rsrc, "PathTileData: writing the path data failed");
  }
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override {
    return uint32_t(sizeof(PathTileData));
  }
};

PathTileDataRsManager g_pathTileManager;
Rs_Descriptor g_pathTileDescriptor("PathTileData", "PathTile", "Path data of a terrain tile",
                                   uint32_t(sizeof(PathTileData)), kRsCat_World,
                                   kRsFlag_KeepExtension, 0, 1, &g_pathTileManager);

}  // namespace

Rs_Descriptor* PathTileDataDescriptor() { return &g_pathTileDescriptor; }

void RegisterPathTileDataType() {
  // The type index tells whether the type is registered already, so a repeated call does nothing.
  if (g_pathTileDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_pathTileDescriptor, nullptr, nullptr, nullptr);
}

uint32_t RegisterPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize) {
  if (PathSystem::Get().IsDisabled() || !data.HasTiles()) return 0;
  NavTileTable& table = NavTileTable::Get();
  Array<NavTile*> registered(kMem_Level);
  static const Name kBase = Name::Static("Base");
  for (int32_t r = data.m_zRange.min; r <= data.m_zRange.max; ++r)
    for (int32_t c = data.m_xRange.min; c <= data.m_xRange.max; ++c) {
      const TileData* tile = data.FindTile(kBase, c, r);
      if (!tile || tile->m_pathTileData.IsNull()) continue;
      PathTileData* path = tile->m_pathTileData.Get();
      if (!path || !path->tile) continue;
      // The result is not needed: a tile without heights is still registered.
      path->TakeHeightfield();
      // Offsets count from the range's minimum: with a minimum of -2 and tiles 100 wide, column 1
      // lies 300 along x from gridOrigin. The y of tileSize runs along z.
      const vec3 at = gridOrigin + vec3{float(c - data.m_xRange.min) * tileSize.x, 0.f,
                                        float(r - data.m_zRange.min) * tileSize.y};
      if (table.RegisterTile(path->tile, c, r, at)) registered.Add(path->tile);
    }
  // Suspends and resumes only when the caller has not suspended the graph already, so an outer
  // suspension stays in force.
  const bool open = !table.IsSuspended();
  if (open) table.SuspendHighLevelGraph();
  // Linking waits until the whole level is registered, because a tile's neighbour may come later
  // in slot order.
  for (NavTile* t : registered) {
    table.EnterNeighbours(t);
    t->Link();
  }
  if (open) table.ResumeHighLevelGraph();
  return registered.Count();
}
