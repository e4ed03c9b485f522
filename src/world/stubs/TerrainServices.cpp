/*
 * Answers ground height, surface material and active-area questions from a list of laid tiles and
 * one optional flat ground, and builds a level's navigation tiles from their path data. Height
 * queries go from the tile manager to a tile and end at the flat ground; surface queries end at
 * the tile's map. Parking takes objects out of the physics world and keeps a record of each until
 * it is restored or dropped. Path data arrives through the resource manager below, takes its
 * heightfield from a neighbouring file, and is registered and linked in two passes. Many calls
 * also leave a line on the stub log.
 */
#include "world/stubs/TerrainServices.h"

#include <cstring>

#include <cmath>

#include "physics/BulletHeaders.h"
#include "physics/PhysicalSurfaceMap.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/stubs/StubLog.h"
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

namespace {
// Tells whether g_groundHeight means anything: clearing the ground leaves the old height stored
// but unreachable.
bool g_hasGround = false;
float g_groundHeight = 0.0f;
}  // namespace

void terrain::SetFlatGround(float height) {
  g_hasGround = true;
  g_groundHeight = height;
}

void terrain::ClearGround() { g_hasGround = false; }

// The position is ignored because the ground is the same everywhere. On false the output is left
// untouched, so callers must check the result before reading it.
bool terrain::GetGroundHeight(vec3, float* height) {
  if (!g_hasGround) return false;
  *height = g_groundHeight;
  return true;
}

HeightfieldPool& HeightfieldPool::Get() {
  static HeightfieldPool pool;
  return pool;
}

void HeightfieldPool::Configure(uint32_t tileSize, uint32_t count) {
  m_blocks = count;
  // Multiplied in 64 bits so a large tile cannot wrap. A size of 512 gives 524288 bytes, the
  // default block; 65536 would give 8589934592, which the next line clamps to 4294967295.
  const uint64_t bytes = uint64_t(tileSize) * tileSize * 2;
  m_blockBytes = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
  StubLog::Record("HeightfieldPool", "HeightfieldPool::Configure %u blocks of %u bytes", count,
                  m_blockBytes);
}

void HeightfieldPool::RestoreDefault() {
  m_blocks = kDefaultBlocks;
  m_blockBytes = kDefaultBlockBytes;
  StubLog::Record("HeightfieldPool", "HeightfieldPool::RestoreDefault");
}

int TerrainTile::GetSurfaceTypeAt(vec3 position) const {
  if (!m_surfaceMap) return kPMT_Dirt;
  const uint32_t width = m_surfaceMap->m_coverage.m_width;
  const uint32_t height = m_surfaceMap->m_coverage.m_height;
  // The map's cells spread over the tile: x across its width, z across its depth.
  const float u = (position.x - m_minimum.x) / m_size.x, v = (position.z - m_minimum.z) / m_size.z;
  // Written as a negated test so that NaN, which a zero-sized tile can produce as 0/0, also falls
  // back to dirt rather than reaching the integer conversion below.
  if (!(u >= 0.f && u <= 1.f && v >= 0.f && v <= 1.f)) return kPMT_Dirt;
  // The far edge belongs to the last cell. With a width of 256, u = 0.5 gives cell 128, while u =
  // 1 would give 256, one past the end, and is held to 255. A width of zero gives 0.
  const uint32_t x = u >= 1.f ? (width ? width - 1 : 0) : uint32_t(u * float(width));
  const uint32_t y = v >= 1.f ? (height ? height - 1 : 0) : uint32_t(v * float(height));
  return m_surfaceMap->GetSurfaceType(x, y);
}

// Any point of the tile would do for the flat ground, so its minimum corner is asked. Ground at -3
// reports 0, as does no ground at all.
float TerrainTile::GetMaxHeight() const {
  float ground = 0.0f;
  return terrain::GetGroundHeight(m_minimum, &ground) && ground > 0.0f ? ground : 0.0f;
}

bool TerrainTile::GetHeightAt(vec3 position, float* height) const {
  return terrain::GetGroundHeight(position, height);
}

bool TerrainTile::GetHeightAndNormalAt(vec3 position, float* height, vec3* normal) const {
  if (!terrain::GetGroundHeight(position, height)) return false;
  *normal = vec3{0.0f, 1.0f, 0.0f};
  return true;
}

// Height plays no part. The lower edges are inside and the upper ones outside, so a point on the
// border of two adjoining tiles belongs to just one of them, the tile on the higher side.
TerrainTile* TileManager::GetTile(vec3 position) const {
  for (TerrainTile* tile : m_tiles) {
    const vec3 lo = tile->m_minimum, hi = tile->m_minimum + tile->m_size;
    if (position.x >= lo.x && position.x < hi.x && position.z >= lo.z && position.z < hi.z)
      return tile;
  }
  return nullptr;
}

// Pure arithmetic on the grid: the result may name a slot with no tile, or be negative. With
// 512-wide tiles and the origin at 0, x = 700 gives (700 - 256) / 512 = 0.87, rounded to column 1.
// The tile dimensions on x and z must not be zero.
void TileManager::GetTileCoord(vec3 position, int32_t* column, int32_t* row) const {
  *column = int32_t(
      std::lround((position.x - m_gridOrigin.x - 0.5f * m_tileDimensions.x) / m_tileDimensions.x));
  *row = int32_t(
      std::lround((position.z - m_gridOrigin.z - 0.5f * m_tileDimensions.z) / m_tileDimensions.z));
}

TerrainTile* TileManager::GetTile(int32_t column, int32_t row) const {
  for (TerrainTile* tile : m_tiles)
    if (tile->m_column == column && tile->m_row == row) return tile;
  return nullptr;
}

// The manager owns the tile it returns. Laying a slot again deletes the earlier tile, so pointers
// to it die and its surface map setting is not carried over. With the origin at x = -1024 and
// 512-wide tiles, column 2 starts at x = 0.
TerrainTile* TileManager::AddTile(int32_t column, int32_t row) {
  if (TerrainTile* old = GetTile(column, row)) {
    m_tiles.Remove(old);
    delete old;
  }
  const vec3 minimum{m_gridOrigin.x + float(column) * m_tileDimensions.x, m_gridOrigin.y,
                     m_gridOrigin.z + float(row) * m_tileDimensions.z};
  TerrainTile* tile = new (kMem_Terrain) TerrainTile(column, row, minimum, m_tileDimensions);
  m_tiles.Add(tile);
  return tile;
}

// Keeps two failures apart: kNoTile when neither a tile nor flat ground covers the point,
// kCannotAnswer when a tile is there but has no ground to report.
physics::TerrainAccess::Answer TileManager::GetTerrainHeight(vec3 position, float* height) const {
  const TerrainTile* tile = GetTile(position);
  // Until tiles stream, laid flat ground reaches past the laid tiles.
  if (!tile)
    return terrain::GetGroundHeight(position, height) ? Answer::kAnswered : Answer::kNoTile;
  return tile->GetHeightAt(position, height) ? Answer::kAnswered : Answer::kCannotAnswer;
}

physics::TerrainAccess::Answer TileManager::GetTerrainHeightAndNormal(vec3 position, float* height,
                                                                      vec3* normal) const {
  const TerrainTile* tile = GetTile(position);
  if (!tile) {
    if (!terrain::GetGroundHeight(position, height)) return Answer::kNoTile;
    *normal = vec3{0.0f, 1.0f, 0.0f};
    return Answer::kAnswered;
  }
  return tile->GetHeightAndNormalAt(position, height, normal) ? Answer::kAnswered
                                                              : Answer::kCannotAnswer;
}

// Finds the tile by rounded grid slot, not by the containment test the height queries use. A slot
// without a tile reads as dirt, like a tile without a map.
int TileManager::GetSurfaceTypeAt(vec3 position) const {
  int32_t column = 0, row = 0;
  GetTileCoord(position, &column, &row);
  const TerrainTile* tile = GetTile(column, row);
  return tile ? tile->GetSurfaceTypeAt(position) : int(kPMT_Dirt);
}

// The Bullet box is in physics coordinates, so both corners are moved to game coordinates before
// the comparison. An area from 0 to 100 on an axis accepts boxes from 0.125 to 99.875. Without a
// physics world the answer is false, which also keeps parked objects from being restored.
bool TileManager::IsInsideActiveArea(vec3 minimum, vec3 maximum) const {
  if (!m_physicsWorld || !m_physicsWorld->GetBulletWorld()) return false;
  const btVector3& lo = m_physicsWorld->GetBulletWorld()->boxMin;
  const btVector3& hi = m_physicsWorld->GetBulletWorld()->boxMax;
  const vec3 areaMin =
      m_physicsWorld->PhysicsToWorld(vec3{lo.x(), lo.y(), lo.z()}) + vec3{0.125f, 0.125f, 0.125f};
  const vec3 areaMax =
      m_physicsWorld->PhysicsToWorld(vec3{hi.x(), hi.y(), hi.z()}) - vec3{0.125f, 0.125f, 0.125f};
  return minimum.x >= areaMin.x && minimum.y >= areaMin.y && minimum.z >= areaMin.z &&
         maximum.x <= areaMax.x && maximum.y <= areaMax.y && maximum.z <= areaMax.z;
}

// The index holds only until m_parked next changes.
int TileManager::FindParked(const btCollisionObject* object) const {
  for (uint32_t i = 0; i < m_parked.Count(); ++i)
    if (m_parked[i].object == object) return int(i);
  return -1;
}

bool TileManager::IsParked(const btCollisionObject* object) const {
  return FindParked(object) >= 0;
}

namespace {

// The entity's physics component when `object` is its body, else null.
CoPhysics* PhysicsOwning(Entity* entity, const btCollisionObject* object) {
  // The cast relies on the kKC_Physics slot holding a CoPhysics. Comparing bodies keeps an object
  // that is not the component's body from dragging the whole component along when it is parked or
  // restored.
  auto* physics =
      entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
  return physics && physics->GetBody() == object ? physics : nullptr;
}

}  // namespace

void TileManager::ParkEntity(Entity* entity, btCollisionObject* object, vec3 minimum, vec3 maximum,
                             physics::PhysicsWorld* world) {
  // Parking twice would leave two records for one object, and a restore removes only one of them.
  if (!entity || entity->IsPendingDestruction() || FindParked(object) >= 0) return;
  StubLog::Record("TileManager", "TileManager::ParkEntity %s", entity->GetName().CStr());
  // Every object of the body's component goes: a character's phantoms with its ghost.
  InlineArray<btCollisionObject*, 16> objects(kMem_Temp1);
  if (CoPhysics* physics = PhysicsOwning(entity, object)) physics->GetCollisionObjects(objects);
  // The object may be missing from the list, when no component owns it or the component does not
  // report it; it must still leave the world.
  if (objects.Find(object) < 0) objects.Add(object);
  // An object without a broadphase handle is not in the world, so there is nothing to remove. The
  // upcast tells the world whether it is handling a rigid body or another kind of collision
  // object.
  for (btCollisionObject* o : objects)
    if (o->getBroadphaseHandle()) world->RemoveObject(o, btRigidBody::upcast(o) != nullptr);
  // One record stands for the whole component, keyed by the object passed in. The component's
  // other objects are not found by IsParked; they are gathered again through the entity on
  // restore.
  Parked& record = *m_parked.AddDefault();
  record.entity.Set(entity);
  record.object = object;
  record.world = world;
  record.minimum = minimum;
  record.maximum = maximum;
}

void TileManager::ParkObject(btCollisionObject* object, vec3 minimum, vec3 maximum,
                             physics::PhysicsWorld* world) {
  if (!object || FindParked(object) >= 0) return;
  StubLog::Record("TileManager", "TileManager::ParkObject");
  world->RemoveObject(object, btRigidBody::upcast(object) != nullptr);
  // The entity reference stays empty, so a restore brings back this object alone.
  Parked& record = *m_parked.AddDefault();
  record.object = object;
  record.world = world;
  record.minimum = minimum;
  record.maximum = maximum;
  const physics::ObjectRecord* engine = physics::RecordOf(object);
  // Told last, when the object has left the world and its record exists.
  if (engine && (engine->flags & physics::kObject_Region))
    physics::PhysicsListener::NotifyParked(object);
}

// False means either that no record exists or that its box is not yet inside the active area; in
// the second case the record stays, so the call can be repeated later.
bool TileManager::RestoreParkedObject(btCollisionObject* object) {
  const int at = FindParked(object);
  if (at < 0 || !IsInsideActiveArea(m_parked[uint32_t(at)].minimum, m_parked[uint32_t(at)].maximum))
    return false;
  StubLog::Record("TileManager", "TileManager::RestoreParkedObject");
  Parked& record = m_parked[uint32_t(at)];
  // The component comes back whole (its world, a character's controller and
  // phantoms placed from its body); its objects then join the world here.
  InlineArray<btCollisionObject*, 16> objects(kMem_Temp1);
  if (CoPhysics* physics = PhysicsOwning(record.entity.Get(), object))
    physics->AddToWorld(record.world, &objects);
  // Covers a bare object, and an entity whose component no longer has this body.
  if (objects.Find(object) < 0) objects.Add(object);
  // Objects that already have a broadphase handle are skipped, so none is added to the world
  // twice.
  for (btCollisionObject* o : objects)
    if (!o->getBroadphaseHandle()) record.world->AddObject(o, btRigidBody::upcast(o) != nullptr);
  // Removed last, because `record` refers into this array and is read until here.
  m_parked.RemoveAt(uint32_t(at));
  return true;
}

// Matches by handle index and only forgets the record: the object is not put back into the world.
// A null entity matches nothing.
bool TileManager::UnparkEntity(Entity* entity) {
  for (uint32_t i = 0; i < m_parked.Count(); ++i)
    if (entity && m_parked[i].entity.Index() == entity->GetHandleIndex()) {
      StubLog::Record("TileManager", "TileManager::UnparkEntity %s", entity->GetName().CStr());
      m_parked.RemoveAt(i);
      return true;
    }
  return false;
}

bool TileManager::UnparkEntity(btCollisionObject* object) {
  const int at = FindParked(object);
  if (at < 0) return false;
  StubLog::Record("TileManager", "TileManager::UnparkEntity object");
  m_parked.RemoveAt(uint32_t(at));
  return true;
}

TileManager::TileManager(vec3 tileDimensions, bool hasActiveGrid, Level* level,
                         int32_t activeRadius, int32_t visualRadius)
    : m_tileDimensions(tileDimensions),
      m_hasActiveGrid(hasActiveGrid),
      m_level(level),
      m_activeRadius(activeRadius),
      m_visualRadius(visualRadius) {
  StubLog::Record("TileManager", "TileManager (%g, %g, %g) active grid %d radii %d %d",
                  double(tileDimensions.x), double(tileDimensions.y), double(tileDimensions.z),
                  int(hasActiveGrid), int(activeRadius), int(visualRadius));
}

// Deletes the laid tiles. Parked objects are not returned to the world; only their records go.
TileManager::~TileManager() {
  for (TerrainTile* tile : m_tiles) delete tile;
  StubLog::Record("TileManager", "TileManager deleted");
}

void TileManager::Start(vec3 position) {
  m_started = true;
  StubLog::Record("TileManager", "TileManager::Start (%g, %g, %g)", double(position.x),
                  double(position.y), double(position.z));
}

// Takes effect at once, but a request still pending from RequestActive overrides it at the next
// Update.
void TileManager::SetActive(bool active) {
  m_active = active;
  StubLog::Record("TileManager", "TileManager::SetActive %d", int(active));
}

// Only the latest request counts if several come before an Update.
void TileManager::RequestActive(vec3 position, bool active) {
  m_viewer = position;
  m_requestedActive = active;
  m_pending = true;
  StubLog::Record("TileManager", "TileManager::RequestActive (%g, %g, %g) %d", double(position.x),
                  double(position.y), double(position.z), int(active));
}

void TileManager::Update(vec3 viewer, bool force) {
  m_viewer = viewer;
  // Without a pending request the active state stays as it was.
  if (m_pending) m_active = m_requestedActive;
  m_pending = false;
  StubLog::Record("TileManager", "TileManager::Update (%g, %g, %g) force %d", double(viewer.x),
                  double(viewer.y), double(viewer.z), int(force));
}

void TileManager::FlushPendingTiles() {
  StubLog::Record("TileManager", "TileManager::FlushPendingTiles");
}

void TileManager::ReleaseTileResources() {
  StubLog::Record("TileManager", "TileManager::ReleaseTileResources");
}

void TileManager::RequestGridResources() {
  StubLog::Record("TileManager", "TileManager::RequestGridResources");
}

void TileManager::SetGameState(const Name& state) {
  StubLog::Record("TileManager", "TileManager::SetGameState %s", state.CStr());
}

void TileManager::SetFollowViewer(bool follow) {
  // Locks only on the change from following to not following. If the viewer stands at x = 100 then
  // and walks on to 300, a second call with false keeps the centre at 100.
  if (!follow && m_followViewer) m_lockedCentre = m_viewer;
  m_followViewer = follow;
}

// ------------------------------------------------------------- path tile data

PathTileData::~PathTileData() {
  // The tile may point at this object's heightfield member, so it is detached before being
  // deleted.
  if (tile) tile->SetHeightfield(nullptr);
  delete tile;
}

bool PathTileData::TakeHeightfield() {
  if (!tile || tile->GetHeightfieldName().Length() == 0) return false;
  // The samples pointer doubles as the done mark. It is set only on success, so a failed attempt
  // is tried again at the next call.
  if (heightfield.samples) return true;
  // Beside the path data: its folder and the header's name, read as it lies.
  const char* own = resourceName.CStr();
  const char* slash = strrchr(own, '/');
  // Keeps the folder with its slash: for "levels/a/tile.x" the last slash is at index 8, so 9
  // characters remain, "levels/a/". A name without a slash leaves an empty folder.
  String name(own, slash ? int(slash - own) + 1 : 0);
  name.Append(tile->GetHeightfieldName());
  float scale = 1.f;
  // The header value holds the bits of a float, so they are copied rather than converted:
  // 0x3F800000 becomes 1.0, not 1065353216.
  memcpy(&scale, &tile->GetHeaderValues()[2], 4);
  Array<uint8_t> bytes(kMem_Terrain);
  File* file = File::Open(name.CStr(), File::kRoot_Read, File::kOpen_Read | File::kOpen_ShareRead);
  const bool read = file && ReadWholeFile(&bytes, file) >= 0;
  delete file;
  // The tile is given nothing unless the file was read, the scale is neither NaN nor infinite, and
  // the samples parsed.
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

// Ties PathTileData to the resource system. Whatever the outcome, a load yields an object; its
// null tile is the sign of failure that users must test.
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
    if (data)
      object->tile = ReadNavPathData(data, ByteOrder::kBigEndian, *name ? name : "PathTileData");
    return object;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    // Cleared before the early returns, so the caller gets a defined value even when nothing is
    // written.
    if (outReadInfo) outReadInfo[0] = 0;
    const auto* path = static_cast<const PathTileData*>(object);
    if (!path || !path->tile || !main) return;
    // Big-endian to match LoadObject, whatever the host's own byte order.
    if (!WriteNavPathData(*path->tile, main, ByteOrder::kBigEndian))
      LOG_ERROR(kLogCh_Rsrc, "PathTileData: writing the path data failed");
  }
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override {
    // Counts the object itself, not the tile or the samples it holds.
    return uint32_t(sizeof(PathTileData));
  }
};

PathTileDataRsManager g_pathTileManager;
Rs_Descriptor g_pathTileDescriptor("PathTileData", "PathTile", "Path data of a terrain tile",
                                   uint32_t(sizeof(PathTileData)), kRsCat_World,
                                   kRsFlag_KeepExtension, 0, 1, &g_pathTileManager);

}  // namespace

Rs_Descriptor* PathTileDataDescriptor() { return &g_pathTileDescriptor; }

// May be called repeatedly: once the descriptor has a type index, further calls do nothing.
void RegisterPathTileDataType() {
  if (g_pathTileDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_pathTileDescriptor, nullptr, nullptr, nullptr);
}

// Works in two passes, since a tile can link only to neighbours already in the table. The count
// returned covers the tiles the table accepted, not those found.
uint32_t terrain::RegisterPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize) {
  if (PathSystem::Get().IsDisabled() || !data.HasTiles()) return 0;
  NavTileTable& table = NavTileTable::Get();
  Array<NavTile*> registered(kMem_Level);
  static const Name kBase = Name::Static("Base");
  // Both ranges include their maximum, and rows form the outer loop, which fixes the registration
  // order.
  for (int32_t r = data.m_zRange.min; r <= data.m_zRange.max; ++r)
    for (int32_t c = data.m_xRange.min; c <= data.m_xRange.max; ++c) {
      const TileData* tile = data.FindTile(kBase, c, r);
      if (!tile || tile->m_pathTileData.IsNull()) continue;
      PathTileData* path = tile->m_pathTileData.Get();
      if (!path || !path->tile) continue;
      // The result is ignored on purpose: a tile without a heightfield is still registered.
      path->TakeHeightfield();
      // The position counts from the range's minimum, while the table is given the absolute slot.
      // With columns starting at -2 and 512-wide tiles, column 1 lies 3 * 512 = 1536 from the grid
      // origin.
      const vec3 at = gridOrigin + vec3{float(c - data.m_xRange.min) * tileSize.x, 0.f,
                                        float(r - data.m_zRange.min) * tileSize.y};
      if (table.RegisterTile(path->tile, c, r, at)) registered.Add(path->tile);
    }
  // If the caller has already suspended the graph, it is left suspended for the caller to resume;
  // only a suspension begun here is ended here.
  const bool open = !table.IsSuspended();
  if (open) table.SuspendHighLevelGraph();
  for (NavTile* t : registered) {
    table.EnterNeighbours(t);
    t->Link();
  }
  if (open) table.ResumeHighLevelGraph();
  return registered.Count();
}
