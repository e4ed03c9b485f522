/*
 * Turns a heightfield into a static physics body and answers height, normal and surface queries
 * against it. LoadFrom picks the shape: a prebuilt one that EnsureShapeSamples can feed with
 * samples, or one that BuildShape makes from a converted copy. ConvertSamples records the lowest
 * and highest heights on both paths. Samples are stored moved down by half the 16-bit range, so
 * the body's origin is raised by the same amount and queries come out in world heights. The
 * destructor undoes this in order: scope entities, body, shape, samples. The collision references
 * are taken once in the constructor, so new ground needs a new tile.
 */
#include "terrain/TerrainTile.h"

#include <cmath>

#include "core/Log.h"
#include "physics/BulletWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicalSurfaceMap.h"
#include "terrain/PathTileData.h"
#include "terrain/TileManager.h"
#include "physics/ShapeCopy.h"
#include "platform/Thread.h"
#include "world/Domain.h"
#include "world/SimulationManager.h"

namespace terrain {

namespace {

// Halves away from zero.
int32_t RoundCount(float value) { return int32_t(std::lround(double(value))); }

// The engine's record of a terrain body: a fixed layer that may lie outside the
// world box (a tile reaches past it) and is never parked.
Name ScopeName(int32_t x, int32_t z) {
  // Pads to three characters with the sign counted, so tile (3, -2) is named "003x-02".
  // SpawnScopeObjects pads to two, giving "03x-2" for the same tile.
  char text[32];
  snprintf(text, sizeof text, "%03dx%03d", x, z);
  return Name(text);
}

// The record hangs on the body's user pointer and belongs to the tile, whose destructor deletes it
// just before the body.
physics::ObjectRecord* NewTerrainRecord() {
  auto* record = new (kMem_Terrain) physics::ObjectRecord();
  record->filter = uint32_t(kLAYER_Fixed);
  record->flags = physics::kObject_OutsideBounds;
  return record;
}

}  // namespace

TerrainTile::TerrainTile(TileManager* manager, int32_t x, int32_t z, const TileData* data,
                         vec3 extent)
    : m_manager(manager),
      m_scope(data ? data->m_placedObjects : RsRef<ObjectData>(), ScopeName(x, z)),
      m_x(x),
      m_z(z),
      m_data(data),
      m_extent(extent) {
  // Both references are copied here and SetData leaves them alone. The destructor compares the
  // heightfield handle with the one a prebuilt shape holds, so it must still be the handle the
  // shape was given.
  if (data) {
    m_heightfield = data->m_heightfield;
    m_terrainShape = data->m_terrainShape;
  }
}

TerrainTile::~TerrainTile() {
  // The scope's entities go before its domain does.
  if (Domain* domain = m_scope.GetDomain()) domain->DestroyAllEntities();
  // The body leaves the world before it is deleted, and its shape goes only afterwards, because
  // the body points at the shape until then.
  if (m_body) {
    if (physics::PhysicsWorld* world = m_manager ? m_manager->GetPhysicsWorld() : nullptr)
      world->RemoveObject(m_body, true);
    delete physics::RecordOf(m_body);
    delete m_body;
  }
  // An owned shape is deleted. A prebuilt one belongs to its resource, so it only loses its link
  // to this tile's heightfield or to this tile's m_samples. A block that the prebuilt shape owns
  // itself matches neither test and stays with it.
  if (m_ownsShape) {
    delete m_shape;
  } else if (auto* sampled = dynamic_cast<KQSampledHeightFieldShape*>(m_shape);
             sampled && !m_heightfield.IsNull() &&
             sampled->GetHeightResource() == m_heightfield.GetHandle()) {
    // The prebuilt shape outlives the tile; the heightfield may not.
    physics::ClearHeightResource(sampled);
  } else if (m_shape && m_shape->GetSamples() == m_samples) {
    m_shape->SetSamples(nullptr);
  }
  if (m_samples) MemoryManager::Instance().Free(m_samples);
}

// Finds the lowest and highest sample and, with `out`, writes the signed copy. With an extent.y of
// 100, sample 0 is height 0 and is stored as -32768, while 65535 is height 100 and is stored as
// 32767. A null `out` updates only m_lowest and m_highest.
void TerrainTile::ConvertSamples(const Heightfield& heightfield, int16_t* out) {
  const uint32_t count = uint32_t(heightfield.side) * heightfield.side;
  uint16_t lo = 0xFFFF, hi = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t s = heightfield.samples[i];
    lo = s < lo ? s : lo;
    hi = s > hi ? s : hi;
    // The shape reads signed samples: the whole range moves down by half.
    if (out) out[i] = int16_t(int32_t(s) - 32768);
  }
  m_lowest = float(lo) / 65535.f * m_extent.y;
  m_highest = float(hi) / 65535.f * m_extent.y;
}

bool TerrainTile::EnsureShapeSamples(btStitchedHeightfieldShape* shape,
                                     const Heightfield& heightfield) {
  // One lock shared by all tiles, since two tiles or another thread may ask for the same prebuilt
  // shape at once.
  static platform::thread::Mutex lock{false};
  platform::thread::LockGuard<platform::thread::Mutex> guard(lock);
  const int32_t n = heightfield.side;
  // Each size check comes before anything is changed, so LoadFrom can still fall back to
  // BuildShape after a false.
  if (!shape || !heightfield.samples || n < 1 || shape->SampleWidth() != n ||
      shape->SampleLength() != n)
    return false;
  auto* sampled = dynamic_cast<KQSampledHeightFieldShape*>(shape);
  // The tile's own heightfield: the shape reads its samples where they are.
  if (sampled && !m_heightfield.IsNull() && m_heightfield.Get() == &heightfield) {
    const physics::PhysicsWorld* world = m_manager ? m_manager->GetPhysicsWorld() : nullptr;
    if (physics::SetHeightResource(m_heightfield.GetHandle(), heightfield.samples, uint32_t(n),
                                   sampled, world)) {
      // The shape needs no copy here, but GetMaxHeight, Lowest and Highest still need the range,
      // so only the scan is run.
      ConvertSamples(heightfield, nullptr);
      return true;
    }
  }
  if (sampled && sampled->OwnsSamples()) {
    // The shape frees what it holds: the heights go into a block of its own.
    int16_t* block = const_cast<int16_t*>(sampled->GetSamples());
    if (!block) {
      block = static_cast<int16_t*>(physics::AllocShapeBlock(size_t(n) * size_t(n) * 2));
      if (!block) return false;
    }
    ConvertSamples(heightfield, block);
    shape->SetSamples(block);
    return true;
  }
  if (!m_samples)
    m_samples = static_cast<int16_t*>(
        MemoryManager::Instance().Alloc(size_t(n) * size_t(n) * 2, 16, kMem_Terrain));
  ConvertSamples(heightfield, m_samples);
  // This tile's block: the shape lets go of it with the tile.
  shape->SetSamples(m_samples);
  return true;
}

// Makes a shape with n + 1 points a side over n × n samples. The height limits are lowered by
// `shift`, half the sample range, to match the stored samples: with an extent.y of 100, shift is
// about 50.0008, so a tile spanning 0 to 100 gets limits of about -50 to 50. If Create fails,
// m_samples stays allocated until the destructor frees it.
bool TerrainTile::BuildShape(const Heightfield& heightfield, const char* name) {
  const int32_t n = m_samplesX;
  if (heightfield.side != n || n < 1 || !heightfield.samples) {
    LOG_WARN(kLogCh_Tile, "Tile %03dx%03d: heightfield \"%s\" has side %u, not %d: no collision",
             m_x, m_z, name, unsigned(heightfield.side), n);
    return false;
  }
  const uint32_t count = uint32_t(n) * uint32_t(n);
  m_samples = static_cast<int16_t*>(MemoryManager::Instance().Alloc(count * 2, 16, kMem_Terrain));
  ConvertSamples(heightfield, m_samples);
  const float scale = m_extent.y;
  const float shift = 32768.f / 65535.f * scale;
  m_shape = btStitchedHeightfieldShape::Create(n + 1, n + 1, m_samples, scale, m_lowest - shift,
                                               m_highest - shift);
  if (!m_shape) return false;
  m_shape->setLocalScaling(btVector3(m_spacingX, 1.f, m_spacingZ));
  return true;
}

bool TerrainTile::Load(vec3 reference) {
  const Heightfield* heightfield = m_heightfield.IsNull() ? nullptr : m_heightfield.Get();
  const char* name =
      m_heightfield.IsNull() ? "" : RsRef<Heightfield>::GetShortName(m_heightfield.GetHandle());
  return LoadFrom(heightfield, name ? name : "", reference);
}

// Only the static shape is guarded against a second load. Placements are loaded on each call, so a
// caller that spawns again, such as TileManager::SetVariant, unloads them first.
void TerrainTile::SpawnScopeObjects() {
  const RsRef<ObjectData>& placed = m_scope.GetObjectData();
  if (placed.IsNull()) return;
  const ObjectData* data = placed.Get();
  if (!data) return;
  char name[32];
  snprintf(name, sizeof name, "%02ix%02i", m_x, m_z);
  Domain* terrain = Domain::GetKnown(kKD_Terrain);
  if (!m_scope.AreStaticObjectsLoaded())
    m_scope.LoadStaticObjects(data->m_staticShape, SimulationManager::Instance().GetWorld(0),
                              terrain, name);
  m_scope.LoadPlacements(name, terrain);
}

NavTile* TerrainTile::RebuildPathTile() {
  // Reads m_data, so SetData must already have stored the new record.
  const LevelData* level = m_manager ? m_manager->GetLevelData() : nullptr;
  return level ? ReplaceTilePathTile(*level, m_x, m_z, m_data) : nullptr;
}

void TerrainTile::SetData(const TileData* data) {
  m_data = data;
  m_scope.SetObjectData(data ? data->m_placedObjects : RsRef<ObjectData>());
}

// The tile width, rounded, is also the sample count expected a side: a width of 512 needs a
// heightfield with side 512 and gives a spacing of 1. Each failure leaves m_body null and still
// returns true, so callers must use HasCollision to learn whether there is ground.
bool TerrainTile::LoadFrom(const Heightfield* heightfield, const char* name, vec3 reference) {
  m_scope.m_origin = reference;
  m_samplesX = m_samplesZ = RoundCount(m_manager ? m_manager->GetTileSize().x : m_extent.x);
  m_spacingX = m_samplesX > 0 ? m_extent.x / float(m_samplesX) : 1.f;
  m_spacingZ = m_samplesZ > 0 ? m_extent.z / float(m_samplesZ) : 1.f;
  const bool extent =
      m_extent.x * m_extent.x + m_extent.y * m_extent.y + m_extent.z * m_extent.z >= 0.00001f;
  if (!extent || !heightfield) {
    // A record that names no samples has no ground by design: nothing to say.
    if (m_heightfield.IsNull() && m_terrainShape.IsNull() && m_data) return true;
    LOG_WARN(kLogCh_Tile, "Tile %03dx%03d: no heightfield%s%s: no collision", m_x, m_z,
             *name ? " " : "", name ? name : "");
    return true;
  }
  // A prebuilt shape serves when the level samples at full density and the
  // tile's data was built at the level's scale.
  const CollisionShape* prebuilt = nullptr;
  // With other scales or a sample shift the prebuilt shape would not match this level's ground, so
  // BuildShape makes one from the samples instead.
  if (m_manager && m_manager->SampleShift() == 0 && !m_terrainShape.IsNull() && m_data &&
      m_data->m_scale == m_manager->LevelScale())
    prebuilt = m_terrainShape.Get();
  auto* stitched =
      prebuilt ? dynamic_cast<btStitchedHeightfieldShape*>(prebuilt->m_terrainShape) : nullptr;
  if (stitched && EnsureShapeSamples(stitched, *heightfield)) {
    m_shape = stitched;
    m_ownsShape = false;
  } else if (!BuildShape(*heightfield, name ? name : "")) {
    return true;
  }
  // The shape's samples sit half the range low: its centre height is moved back.
  const float shift = 32768.f / 65535.f * m_extent.y;
  // CentreHeight is added here and taken off again in GetGroundHeightAndNormal, so it cancels out
  // and a query yields reference.y + shift + the shape's raw height. The half unit in x and z is
  // the same one GetSurfaceTypeAt allows for.
  const vec3 world{reference.x + 0.5f, reference.y + m_shape->CentreHeight() + shift,
                   reference.z + 0.5f};
  const vec3 at = m_manager ? m_manager->WorldToLocal(world) : world;
  btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, m_shape);
  info.m_startWorldTransform.setIdentity();
  info.m_startWorldTransform.setOrigin(btVector3(at.x, at.y, at.z));
  m_body = new btRigidBody(info);
  // TileManager::ParkOutsideObjects skips bodies that carry the 0x8000 flag, so the ground itself
  // is not parked when it reaches past the physics box.
  m_body->setCollisionFlags(m_body->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT |
                            0x8000);
  m_body->setUserPointer(NewTerrainRecord());
  if (physics::PhysicsWorld* physics = m_manager ? m_manager->GetPhysicsWorld() : nullptr)
    physics->AddObject(m_body, true);
  return true;
}

bool TerrainTile::GetGroundHeightAndNormal(vec3 position, float* height, vec3* normal) const {
  if (!m_body || !m_shape) return false;
  const vec3 local = m_manager ? m_manager->WorldToLocal(position) : position;
  int cx = 0, cy = 0;
  float fx = 0.f, fy = 0.f;
  const btTransform& transform = m_body->getWorldTransform();
  physics::LocateHeightfieldCell(transform, btVector3(local.x, local.y, local.z), *m_shape, &cx,
                                 &cy, &fx, &fy);
  const float gx = float(cx) + fx, gy = float(cy) + fy;
  // Written as a negated test so that NaN coordinates are refused too. Both far edges are
  // included.
  if (!(gx >= 0.f && gy >= 0.f && gx <= m_shape->GridWidth() && gy <= m_shape->GridLength()))
    return false;
  // The far edge belongs to the last cell.
  if (cx >= m_samplesX) cx = m_samplesX - 1, fx = 1.f;
  if (cy >= m_samplesZ) cy = m_samplesZ - 1, fy = 1.f;
  btVector3 n(0.f, 1.f, 0.f);
  const float raw = physics::InterpolateCellHeightAndNormal(*m_shape, cx, cy, fx, fy, &n);
  const float localHeight = transform.getOrigin().y() + raw - m_shape->CentreHeight();
  *height = m_manager ? m_manager->LocalToWorld(vec3{0.f, localHeight, 0.f}).y : localHeight;
  if (normal) *normal = vec3{n.x(), n.y(), n.z()};
  return true;
}

bool TerrainTile::GetGroundHeight(vec3 position, float* height) const {
  return GetGroundHeightAndNormal(position, height, nullptr);
}

float TerrainTile::GetMaxHeight() const { return m_shape ? m_highest : 0.f; }

// Answers 2 without a map and 0 for a point off the tile or a type outside 0 to 25. With an extent
// of 512 and a reference of 0, the tile covers x from -255.5 up to but not including 256.5, so x =
// 0.5 gives u = 0.5 and, on a map 256 wide, column 128.
int TerrainTile::GetSurfaceTypeAt(vec3 position) const {
  const physics::PhysicalSurfaceMap* map =
      m_data && !m_data->m_physicsMaterial.IsNull() ? m_data->m_physicsMaterial.Get() : nullptr;
  if (!map) return 2;
  const uint32_t width = map->m_coverage.m_width, depth = map->m_coverage.m_height;
  const vec3 reference = m_manager ? m_manager->GetReferencePoint(m_x, m_z) : vec3{0.f, 0.f, 0.f};
  const float u = (position.x - (reference.x - 0.5f * m_extent.x + 0.5f)) / m_extent.x;
  const float v = (position.z - (reference.z - 0.5f * m_extent.z + 0.5f)) / m_extent.z;
  if (!(u >= 0.f && u < 1.f && v >= 0.f && v < 1.f)) return 0;
  const int type = map->GetSurfaceType(uint32_t(u * float(width)), uint32_t(v * float(depth)));
  return type >= 0 && type < 26 ? type : 0;
}

}  // namespace terrain
