/*
 * Streams terrain tiles around a focus point and keeps the physics world centred near it. Update
 * compares the focus with the current centre and, when it has moved far enough, Recentre drops old
 * tiles, shifts the physics origin, fills the active square and restores parked objects. The
 * m_entries table owns the known tiles, while m_grid points at those of the active square for
 * quick lookup. In mode 1 the square follows the focus; in mode 0 it moves only by a requested
 * rebuild. Objects pushed out of the physics box are parked with world bounds until the box covers
 * them again. SetVariant swaps tile records, navigation and placed objects when the world state
 * changes.
 */
#include "terrain/TileManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/Log.h"
#include "physics/BulletWorld.h"
#include "physics/PhysicsListener.h"
#include "terrain/PathTileData.h"
#include "world/CoPhysics.h"
#include "world/DeletionHold.h"
#include "world/components/CoScopeTrigger.h"
#include "world/SceneServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/Domain.h"
#include "world/EntityMessages.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "nav/NavTileTable.h"

namespace terrain {

namespace {

bool Finite(vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// floor(t + 0.5) on a float t, for every t the float range holds.
int32_t RoundTile(float t) {
  // Halves go up: 1.5 gives 2, -0.5 gives 0 and -1.5 gives -1. NaN gives 0. The clamps stop one
  // short of the int32 limits, so that a neighbour at plus or minus one, as UpdateNearTiles
  // computes, still fits.
  const double r = std::floor(double(float(t + 0.5f)));
  if (std::isnan(r)) return 0;
  if (r < -2147483647.0) return -2147483647;
  if (r > 2147483646.0) return 2147483646;
  return int32_t(r);
}

const Name& DefaultState() {
  static const Name kBase = Name::Static("Base");
  return kBase;
}

}  // namespace

TileManager::TileManager(const LevelData* level, vec3 tileSize, int32_t activeRadius,
                         int32_t prefetchRadius, int32_t mode)
    : m_level(level),
      m_tileSize(tileSize),
      m_radius(activeRadius > 0 ? activeRadius : 0),
      m_prefetchRadius(prefetchRadius > m_radius ? prefetchRadius : m_radius),
      m_mode(mode),
      m_requestedMode(mode),
      m_startMode(mode) {
  // The level's offset is two-dimensional: its y is the world z, and the grid's own height is 0.
  if (level) m_gridOrigin = vec3{level->m_originOffset.x, 0.f, level->m_originOffset.y};
  m_usable =
      IsUsableSize(tileSize) && std::isfinite(m_gridOrigin.x) && std::isfinite(m_gridOrigin.z);
  // StartAt and Update return at once while m_usable is false, so the divisions by tile size in
  // GetTileCoord are not reached from them.
  if (!m_usable)
    LOG_ERROR(kLogCh_Sim, "Terrain tile size (%g, %g, %g) unusable: the level has no tiles",
              double(tileSize.x), double(tileSize.y), double(tileSize.z));
  // A radius of 2 gives a side of 5 and 25 cells. The cells are created once here and afterwards
  // only overwritten.
  const uint32_t side = uint32_t(2 * m_radius + 1);
  m_grid.Reserve(side * side);
  for (uint32_t i = 0; i < side * side; ++i) m_grid.Add(nullptr);
  // These stand for no near tiles yet: they differ from an ordinary centre, so the first
  // UpdateNearTiles reports its four tiles.
  for (Pair<int32_t>& n : m_near) n = {-1000, -1000};
}

TileManager::~TileManager() {
  // The far scenery goes with the manager; parked objects are not restored.
  if (m_farScope) {
    m_farScope->UnloadPlacements();
    delete m_farScope;
    m_farScope = nullptr;
  }
  // Entries are gathered before any is deleted, so the walk over the table does not meet freed
  // ones. Unlike EvictTiles, this neither unloads heightfields nor calls the listener.
  Array<Entry*> all(kMem_Terrain);
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i))
    all.Add(m_entries.EntryAt(uint32_t(i)).value);
  for (Entry* e : all) {
    DestroyTile(*e);
    delete e;
  }
}

// Each side must be above 0 and at most 65536. NaN and infinity fail as well.
bool TileManager::IsUsableSize(vec3 t) {
  const auto ok = [](float v) { return std::isfinite(v) && v > 0.f && v <= 65536.f; };
  return ok(t.x) && ok(t.y) && ok(t.z);
}

// An empty variant means the default state. Record lookups go through this name, while m_variant
// itself stays empty.
const Name& TileManager::StateName() const {
  return m_variant.IsEmpty() ? DefaultState() : m_variant;
}

vec3 TileManager::LevelScale() const { return m_level ? m_level->m_scale : m_tileSize; }

int32_t TileManager::SampleShift() const { return m_level ? m_level->m_heightSampleShift : 0; }

// The reference point is the middle of the tile, not a corner: with a size of 512 and an origin of
// 0, tile (2, -1) has its point at (1024, 0, -512).
vec3 TileManager::GetReferencePoint(int32_t x, int32_t z) const {
  return vec3{m_gridOrigin.x + float(x) * m_tileSize.x, m_gridOrigin.y,
              m_gridOrigin.z + float(z) * m_tileSize.z};
}

// Modes 0 and 1 keep the rule world = local + m_offset, which ShiftOrigin preserves whenever it
// moves the objects. In any other mode both coordinate systems are the same.
vec3 TileManager::WorldToLocal(vec3 world) const {
  return m_mode == 0 || m_mode == 1 ? world - m_offset : world;
}

vec3 TileManager::LocalToWorld(vec3 local) const {
  return m_mode == 0 || m_mode == 1 ? local + m_offset : local;
}

// Tile borders lie half a cell beyond the halfway line between reference points. With a tile of
// 512, a cell of 1 and an origin of 0, x = 256.4 gives 0.4998 and tile 0, while x = 256.5 gives
// 0.5 and tile 1.
void TileManager::GetTileCoord(vec3 p, int32_t* x, int32_t* z) const {
  const float tx = ((p.x - m_gridOrigin.x) - m_cell.x * 0.5f) / m_tileSize.x;
  const float tz = ((p.z - m_gridOrigin.z) - m_cell.y * 0.5f) / m_tileSize.z;
  *x = RoundTile(tx);
  *z = RoundTile(tz);
}

// Keeps a focus that wanders along a border from recentring again and again. A jump of more than
// one tile recentres at once; a step to the next tile must also pass the border by kRecentreMargin
// of a tile. With a width of 512 and a margin of 0.1, say, moving from tile 0 to tile 1 takes
// effect at about 256 + 51.2 = 307.2. Either axis alone is enough, and the 64-bit differences
// cannot overflow.
bool TileManager::ShouldRecentre(int32_t tx, int32_t tz, vec3 p) const {
  const int32_t cx = m_centreX, cz = m_centreZ;
  if (tx == cx && tz == cz) return false;
  if (std::llabs(int64_t(tx) - cx) > 1 || std::llabs(int64_t(tz) - cz) > 1) return true;
  const float w = m_tileSize.x, d = m_tileSize.z, m = kRecentreMargin;
  if (tx > cx && p.x > float(m_gridOrigin.x + (float(tx) - 0.5f) * w + m * w) - 0.00001f)
    return true;
  if (tx < cx && p.x < float(m_gridOrigin.x + (float(cx) - 0.5f) * w - m * w) + 0.00001f)
    return true;
  if (tz > cz && p.z > float(m_gridOrigin.z + (float(tz) - 0.5f) * d + m * d) - 0.00001f)
    return true;
  if (tz < cz && p.z < float(m_gridOrigin.z + (float(cz) - 0.5f) * d - m * d) + 0.00001f)
    return true;
  return false;
}

// Bit 0 means the point lies towards +x of q and bit 1 towards +z. Within kQuadrantMargin of q the
// old bit is kept, so small movements around the middle do not flip it and cause evictions.
uint32_t TileManager::ComputeQuadrant(vec3 p, vec3 q, uint32_t flags) const {
  if (p.x < q.x - kQuadrantMargin) flags &= ~1u;
  if (p.x > q.x + kQuadrantMargin) flags |= 1u;
  if (p.z < q.z - kQuadrantMargin) flags &= ~2u;
  if (p.z > q.z + kQuadrantMargin) flags |= 2u;
  return flags;
}

TileManager::Entry* TileManager::Find(int32_t x, int32_t z) const {
  const auto* e = m_entries.Find(Key(x, z));
  return e ? e->value : nullptr;
}

bool TileManager::IsKnown(int32_t x, int32_t z) const { return Find(x, z) != nullptr; }

uint32_t TileManager::LiveCount() const {
  uint32_t n = 0;
  for (Entry* e : m_grid)
    if (e && e->tile) ++n;
  return n;
}

bool TileManager::InsideActive(int32_t x, int32_t z, int32_t cx, int32_t cz) const {
  // 64-bit sums keep a centre near the int32 limits from wrapping.
  return int64_t(x) >= int64_t(cx) - m_radius && int64_t(x) <= int64_t(cx) + m_radius &&
         int64_t(z) >= int64_t(cz) - m_radius && int64_t(z) <= int64_t(cz) + m_radius;
}

// The active square, widened outside mode 0 by one row and one column on the sides the quadrant
// bits name. With radius 1, centre (0, 0) and flags 1, x runs from -1 to 2 and z from -2 to 1.
// Entries inside this window survive eviction.
bool TileManager::InsideWindow(int32_t x, int32_t z, int32_t cx, int32_t cz, uint32_t flags) const {
  int64_t loX = int64_t(cx) - m_radius, hiX = int64_t(cx) + m_radius;
  int64_t loZ = int64_t(cz) - m_radius, hiZ = int64_t(cz) + m_radius;
  if (m_mode != 0) {
    if (flags & 1u) ++hiX;
    else --loX;
    if (flags & 2u) ++hiZ;
    else --loZ;
  }
  return x >= loX && x <= hiX && z >= loZ && z <= hiZ;
}

// Inside the active square the grid alone decides: an entry that is in the table but not yet in
// its cell gives null. Elsewhere the table is searched. Null also means a known entry without a
// live tile.
TerrainTile* TileManager::GetTile(int32_t x, int32_t z) const {
  if (m_centreX != kUnset && InsideActive(x, z, m_centreX, m_centreZ)) {
    const Entry* e = GridCell(int32_t(int64_t(x) - m_centreX + m_radius),
                              int32_t(int64_t(z) - m_centreZ + m_radius));
    return e ? e->tile : nullptr;
  }
  const Entry* e = Find(x, z);
  return e ? e->tile : nullptr;
}

TerrainTile* TileManager::GetTileAt(vec3 position) const {
  if (!Finite(position)) return nullptr;
  int32_t x, z;
  GetTileCoord(position, &x, &z);
  return GetTile(x, z);
}

// Starts or restarts at a position at once: the pending flag makes the Update below rebuild
// whatever the mode, and sends it back to m_startMode.
void TileManager::StartAt(vec3 position) {
  if (!m_usable) return;
  m_storedPosition = position;
  m_rebuildPending = true;
  m_requestedMode = m_startMode;
  // The cell is one sample of the tile under the start.
  if (m_level) {
    int32_t x, z;
    // This lookup still uses the previous m_cell, since the new one depends on the heightfield of
    // the tile found.
    GetTileCoord(position, &x, &z);
    const TileData* data = m_level->FindTile(StateName(), x, z);
    const Heightfield* heightfield =
        data && !data->m_heightfield.IsNull() ? data->m_heightfield.Get() : nullptr;
    if (heightfield && heightfield->side) {
      // A 512 tile with 256 samples a side has a cell of 2, or 4 with a sample shift of 1. The
      // mask keeps the shift count between 0 and 15.
      const float shift = float(1 << (m_level->m_heightSampleShift & 15));
      m_cell = vec2{shift * m_tileSize.x / float(heightfield->side),
                    shift * m_tileSize.z / float(heightfield->side)};
    }
  }
  RegisterSceneTiles();
  Update(position, false);
}

// Only records the wish for a fixed grid at this position. Nothing moves until the next Update,
// which then uses the stored position and not its own focus.
void TileManager::RequestRebuildAt(vec3 position) {
  m_requestedMode = 0;
  m_storedPosition = m_staticReference = position;
  m_rebuildPending = true;
}

void TileManager::Update(vec3 focus, bool prefetch) {
  if (!m_usable) return;
  vec3 p = focus;
  // A pending rebuild overrides the focus. Without one, a manager that does not follow the focus
  // has only its near tiles to keep current.
  if (m_rebuildPending) {
    p = m_storedPosition;
  } else if (m_mode != 1) {
    UpdateNearTiles();
    return;
  }
  // A non-finite position leaves the tiles and a pending rebuild as they are, so a later Update
  // tries again. The warning is given once in the manager's life.
  if (!Finite(p)) {
    if (!m_loggedBadFocus)
      LOG_WARN(kLogCh_Sim, "Terrain focus (%g, %g, %g) is not a position: the tiles stay",
               double(p.x), double(p.y), double(p.z));
    m_loggedBadFocus = true;
    return;
  }
  m_focus = p;
  int32_t tx, tz;
  GetTileCoord(p, &tx, &tz);
  if (m_rebuildPending || m_centreX == kUnset || ShouldRecentre(tx, tz, p)) {
    Recentre(p, prefetch, tx, tz);
  } else {
    const uint32_t flags = ComputeQuadrant(p, m_offset, m_quadrant);
    // The centre stays, but the focus has crossed into another quarter of its tile: the extra row
    // and column change sides. Eviction comes first, then the new side is requested, whatever
    // `prefetch` says.
    if (flags != m_quadrant) {
      m_quadrant = flags;
      EvictTiles(flags, false, m_centreX, m_centreZ);
      if (!m_noPopulate) PrefetchTiles();
    }
  }
  if (m_rebuildPending) {
    // m_mode changes only after Recentre, because ShiftOrigin reads m_requestedMode while the
    // rebuild is pending. The second eviction must come after the change: in mode 0 InsideWindow
    // is just the active square, so the extra row and column go now.
    if (m_requestedMode != m_mode && m_mode == 0) RequestTileResources();
    m_mode = m_requestedMode;
    if (m_mode == 0) EvictTiles(m_quadrant, false, m_centreX, m_centreZ);
    m_rebuildPending = false;
  }
  UpdateNearTiles();
}

vec3 TileManager::LiveSquareCentre() const {
  return m_centreX == kUnset ? m_gridOrigin : GetReferencePoint(m_centreX, m_centreZ);
}

// The order matters. Old tiles go while their neighbours can still be found, then the origin and
// centre move, and only then are new tiles made, since TerrainTile places its body through the
// current m_offset and CreateEntry tests against the current centre. Parked objects return last,
// when the ground of the new square exists.
void TileManager::Recentre(vec3 p, bool prefetch, int32_t tx, int32_t tz) {
  const int32_t fromX = m_centreX, fromZ = m_centreZ;
  // The partition sits the move out and is placed anew over the new square.
  if (m_partition) m_partition->Suspend();
  const uint32_t flags = ComputeQuadrant(p, GetReferencePoint(tx, tz), m_quadrant);
  if (m_listener && fromX != kUnset) m_listener->OnRecentre(fromX, fromZ, tx, tz, p);
  {
    // EvictTiles takes m_lock again inside this block, so the mutex must let the same thread enter
    // twice.
    platform::thread::LockGuard<platform::thread::Mutex> lock(m_lock);
    if (fromX != kUnset) {
      DeactivateOutside(tx, tz);
      EvictTiles(flags, false, tx, tz);
    }
    // Cells are addressed relative to the centre, so none of them is valid once it moves.
    // PopulateActiveGrid fills them again.
    for (Entry*& cell : m_grid) cell = nullptr;
  }
  ShiftOrigin(tx, tz);
  m_quadrant = flags;
  if (!m_noPopulate) PopulateActiveGrid();
  ++m_recentres;
  if (m_partition) {
    m_partition->Recentre(GetReferencePoint(tx, tz));
    m_partition->Resume();
  }
  UpdateFarTile(tx, tz);
  UnparkInside();
  if (prefetch && !m_noPopulate) PrefetchTiles();
}

// Walks the old grid but tests against the new centre, so it must run before the cells are
// cleared. Only the live tile goes; the entry stays in the table if the new window still covers
// it.
void TileManager::DeactivateOutside(int32_t tx, int32_t tz) {
  for (Entry* e : m_grid)
    if (e && e->tile && e->activated && !InsideActive(e->x, e->z, tx, tz)) {
      Unstitch(*e);
      DestroyTile(*e);
    }
}

// The entry can be activated again later. Its requestedHigh flag is left set, so that activation
// does not repeat the request.
void TileManager::DestroyTile(Entry& entry) {
  delete entry.tile;
  entry.tile = nullptr;
  entry.activated = false;
}

// The first pass creates the absent entries and so issues their heightfield requests before the
// second pass begins loading tiles. It also guarantees that Find in the second pass is not null.
// With radius 1 and centre (5, 7), i = 0 and j = 2 name tile (4, 8), stored in cell 2.
void TileManager::PopulateActiveGrid() {
  const int32_t side = 2 * m_radius + 1;
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j < side; ++j) {
      const int32_t x = int32_t(int64_t(m_centreX) - m_radius + i);
      const int32_t z = int32_t(int64_t(m_centreZ) - m_radius + j);
      if (!Find(x, z)) CreateEntry(true, x, z);
    }
  for (int32_t i = 0; i < side; ++i)
    for (int32_t j = 0; j < side; ++j) {
      Entry* e = Find(int32_t(int64_t(m_centreX) - m_radius + i),
                      int32_t(int64_t(m_centreZ) - m_radius + j));
      ActivateTile(*e);
      m_grid[uint32_t(i * side + j)] = e;
    }
}

void TileManager::RequestResources(Entry& entry, int32_t level) {
  if (!entry.data || entry.data->m_heightfield.IsNull()) return;
  RsRef<Heightfield>::Request(entry.data->m_heightfield.GetHandle(), level);
}

// The caller must have checked that the tile is unknown. The entry is kept even when the level has
// no record there. Tiles in the active square request their heightfield at level 2, others at
// level 1, and `noActivate` lets PopulateActiveGrid postpone the activation.
TileManager::Entry* TileManager::CreateEntry(bool noActivate, int32_t x, int32_t z) {
  const bool inside = m_centreX != kUnset && InsideActive(x, z, m_centreX, m_centreZ);
  auto* e = new (kMem_Terrain) Entry();
  e->x = x;
  e->z = z;
  e->data = m_level ? m_level->FindTile(StateName(), x, z) : nullptr;
  m_entries.Insert(Key(x, z), e);
  const int32_t level = inside ? 2 : 1;
  e->requestedHigh = inside;
  RequestResources(*e, level);
  if (m_listener && e->data) m_listener->OnPreload(x, z, level);
  if (inside && !noActivate) ActivateTile(*e);
  return e;
}

// Does nothing on an active entry, and leaves one without a record inactive. The flag is set after
// Stitch, and Stitch links only to activated neighbours, so of two adjacent tiles the later one
// makes the links between them in both directions.
void TileManager::ActivateTile(Entry& e) {
  if (e.activated) return;
  if (!e.tile && e.data) {
    e.tile = new (kMem_Terrain)
        TerrainTile(this, e.x, e.z, e.data, vec3{m_tileSize.x, m_tileSize.y, m_tileSize.z});
    e.tile->Load(GetReferencePoint(e.x, e.z));
  }
  if (!e.requestedHigh) {
    RequestResources(e, 2);
    e.requestedHigh = true;
  }
  if (e.tile) {
    Stitch(e);
    e.tile->SpawnScopeObjects();
    e.activated = true;
    // The scope's own objects are spawned later, by FlushPendingTiles.
    e.scopePending = true;
  }
}

namespace {

btStitchedHeightfieldShape* ShapeOf(const TerrainTile* tile) {
  return tile ? tile->Shape() : nullptr;
}

}  // namespace

void TileManager::Stitch(Entry& e) {
  btStitchedHeightfieldShape* shape = ShapeOf(e.tile);
  if (!shape) return;
  auto neighbour = [this](int64_t x, int64_t z) -> btStitchedHeightfieldShape* {
    if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) return nullptr;
    const Entry* n = Find(int32_t(x), int32_t(z));
    return n && n->activated ? ShapeOf(n->tile) : nullptr;
  };
  // The shapes at −x, −z and −x−z reach this one; this one reaches +x, +z, +x+z.
  if (auto* w = neighbour(int64_t(e.x) - 1, e.z)) w->setEastNeighbor(shape, false);
  if (auto* n = neighbour(e.x, int64_t(e.z) - 1)) n->setSouthNeighbor(shape, false);
  if (auto* nw = neighbour(int64_t(e.x) - 1, int64_t(e.z) - 1))
    nw->setSouthEastNeighbor(shape, false);
  if (auto* east = neighbour(int64_t(e.x) + 1, e.z)) shape->setEastNeighbor(east, false);
  if (auto* south = neighbour(e.x, int64_t(e.z) + 1)) shape->setSouthNeighbor(south, false);
  if (auto* se = neighbour(int64_t(e.x) + 1, int64_t(e.z) + 1))
    shape->setSouthEastNeighbor(se, false);
}

// Clears the links by which the three neighbours at lower coordinates reach this shape, so none of
// them points at it once the tile is destroyed. It needs e.tile, so it has to run before
// DestroyTile. A link that already points elsewhere is left alone.
void TileManager::Unstitch(Entry& e) {
  btStitchedHeightfieldShape* shape = ShapeOf(e.tile);
  if (!shape) return;
  auto neighbour = [this](int64_t x, int64_t z) -> btStitchedHeightfieldShape* {
    if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) return nullptr;
    const Entry* n = Find(int32_t(x), int32_t(z));
    return n ? ShapeOf(n->tile) : nullptr;
  };
  if (auto* w = neighbour(int64_t(e.x) - 1, e.z); w && w->GetEastNeighbor() == shape)
    w->setEastNeighbor(nullptr, false);
  if (auto* n = neighbour(e.x, int64_t(e.z) - 1); n && n->GetSouthNeighbor() == shape)
    n->setSouthNeighbor(nullptr, false);
  if (auto* nw = neighbour(int64_t(e.x) - 1, int64_t(e.z) - 1);
      nw && nw->GetSouthEastNeighbor() == shape)
    nw->setSouthEastNeighbor(nullptr, false);
}

// Creates entries without live tiles around the active square. InsideWindow limits them to the
// extra row and column however large the prefetch radius is: radius 1 with prefetch radius 2 gives
// a 4 × 4 window less the 3 × 3 square, 7 tiles. In mode 0 the window equals the square, so none
// are created.
void TileManager::PrefetchTiles() {
  if (m_centreX == kUnset) return;
  const int32_t R = m_prefetchRadius;
  for (int32_t b = -R; b <= R; ++b)
    for (int32_t i = -R; i <= R; ++i) {
      if (std::abs(b) <= m_radius && std::abs(i) <= m_radius) continue;
      const int64_t x = int64_t(m_centreX) + b, z = int64_t(m_centreZ) + i;
      if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) continue;
      if (!InsideWindow(int32_t(x), int32_t(z), m_centreX, m_centreZ, m_quadrant)) continue;
      if (!Find(int32_t(x), int32_t(z))) CreateEntry(false, int32_t(x), int32_t(z));
    }
}

// Removes entries outside the window, or the whole table with `all`, and returns how many went.
// The centre is a parameter because Recentre evicts for the new centre while m_centreX still holds
// the old one.
uint32_t TileManager::EvictTiles(uint32_t flags, bool all, int32_t cx, int32_t cz) {
  platform::thread::LockGuard<platform::thread::Mutex> lock(m_lock);
  // Gathered before removal, because removing from the table while walking it would disturb the
  // walk.
  Array<Entry*> evicted(kMem_Terrain);
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i)) {
    Entry* e = m_entries.EntryAt(uint32_t(i)).value;
    if (all || !InsideWindow(e->x, e->z, cx, cz, flags)) evicted.Add(e);
  }
  // Table order is the hash's: eviction goes by coordinates, the same on every peer.
  std::sort(evicted.begin(), evicted.end(), [](const Entry* a, const Entry* b) {
    return a->x != b->x ? a->x < b->x : a->z < b->z;
  });
  for (Entry* e : evicted) {
    // The table and grid forget the entry first. The tile is then unlinked and destroyed before
    // its heightfield is unloaded, since its shape may read the samples in place and the tile
    // holds a reference to them.
    m_entries.Remove(Key(e->x, e->z));
    for (Entry*& cell : m_grid)
      if (cell == e) cell = nullptr;
    if (e->tile) Unstitch(*e);
    DestroyTile(*e);
    if (e->data && !e->data->m_heightfield.IsNull())
      rs_ref::Unload(e->data->m_heightfield.GetHandle(), RsRef<Heightfield>::Descriptor());
    if (e->data && m_listener) m_listener->OnEvict(e->x, e->z, m_focus);
    delete e;
  }
  if (all)
    for (Entry*& cell : m_grid) cell = nullptr;
  ReleaseDistantTileData(all);
  return evicted.Count();
}

namespace {

template <class T>
void RequestAt500(const RsRef<T>& ref) {
  if (!ref.IsNull()) RsRef<T>::Request(ref.GetHandle(), 2);
}

template <class T>
void UnloadUnheld(const RsRef<T>& ref) {
  if (!ref.IsNull() && ref.IsLoaded()) rs_ref::Unload(ref.GetHandle(), RsRef<T>::Descriptor());
}

}  // namespace

// Handles each live tile once per activation. SetVariant calls it before swapping records, so
// tiles still waiting spawn the old state's objects and can then be compared like the rest.
void TileManager::FlushPendingTiles() {
  for (Entry* e : m_grid)
    if (e && e->tile && e->scopePending) {
      e->tile->Scope().SpawnObjects();
      e->scopePending = false;
    }
}

// Covers the entire table, prefetched entries included. Update calls it when a rebuild leaves mode
// 0.
void TileManager::RequestTileResources() {
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i)) {
    const Entry* e = m_entries.EntryAt(uint32_t(i)).value;
    if (!e->data) continue;
    RequestAt500(e->data->m_placedObjects);
    RequestAt500(e->data->m_visualObjects);
  }
  if (m_level) RequestAt500(m_level->m_globalObjects);
}

void TileManager::ReleaseTileResources() {
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i)) {
    const Entry* e = m_entries.EntryAt(uint32_t(i)).value;
    if (!e->data) continue;
    UnloadUnheld(e->data->m_placedObjects);
    UnloadUnheld(e->data->m_visualObjects);
  }
  if (m_level) UnloadUnheld(m_level->m_globalObjects);
}

void TileManager::UpdateNearTiles() {
  if (m_centreX == kUnset) return;
  // Nothing is reported while centre and quadrant are those last announced.
  if (m_quadrant == m_appliedQuadrant && m_near[0].first == m_centreX &&
      m_near[0].second == m_centreZ)
    return;
  // The near tiles are the centre and the three that share the corner the focus is closest to. For
  // centre (5, 7) with only bit 0 set they are (5, 7), (6, 7), (5, 6) and (6, 6).
  const int32_t sx = (m_quadrant & 1u) ? 1 : -1, sz = (m_quadrant & 2u) ? 1 : -1;
  m_near[0] = {m_centreX, m_centreZ};
  m_near[1] = {m_centreX + sx, m_centreZ};
  m_near[2] = {m_centreX, m_centreZ + sz};
  m_near[3] = {m_centreX + sx, m_centreZ + sz};
  m_appliedQuadrant = m_quadrant;
  SceneServices::Get().SetNearTerrainTiles(m_near);
  if (m_listener) m_listener->OnNearTiles(m_near);
}

// Adds the shift to everything in the physics world that stores a position in local coordinates.
// It must use the amount the broadphase really applied, or bodies and their broadphase boxes would
// disagree.
void TileManager::ShiftPhysicsObjects(vec3 a) {
  physics::BulletWorld* bullet = m_physics ? m_physics->GetBulletWorld() : nullptr;
  if (!bullet) return;
  const btVector3 shift(a.x, a.y, a.z);
  btCollisionObjectArray& objects = bullet->world->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    btTransform& t = objects[i]->getWorldTransform();
    t.setOrigin(t.getOrigin() + shift);
    if (btRigidBody* body = btRigidBody::upcast(objects[i])) {
      // Bullet computes motion states from the interpolation transform, so leaving it behind would
      // show the body at its old local position.
      btTransform interpolation = body->getInterpolationWorldTransform();
      interpolation.setOrigin(interpolation.getOrigin() + shift);
      body->setInterpolationWorldTransform(interpolation);
      if (body->getMotionState()) body->getMotionState()->setWorldTransform(t);
    }
  }
  // Contacts cached in the pairs stay valid across the move.
  btOverlappingPairCache* pairs = bullet->broadphase->getOverlappingPairCache();
  btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  btManifoldArray manifolds;
  for (int i = 0; i < array.size(); ++i) {
    // A pair that has not yet been through the narrow phase has no algorithm and so no contacts to
    // move.
    if (!array[i].m_algorithm) continue;
    manifolds.resize(0);
    array[i].m_algorithm->getAllContactManifolds(manifolds);
    for (int m = 0; m < manifolds.size(); ++m)
      for (int c = 0; c < manifolds[m]->getNumContacts(); ++c) {
        btManifoldPoint& point = manifolds[m]->getContactPoint(c);
        point.m_positionWorldOnA += shift;
        point.m_positionWorldOnB += shift;
      }
  }
}

void TileManager::ShiftOrigin(int32_t tx, int32_t tz) {
  // A rebuild shifts too, whichever mode it switches to: the live tiles of the new
  // centre must lie in the physics box, and a static grid moves only by rebuilds.
  const bool shifts =
      m_rebuildPending ? (m_requestedMode == 0 || m_requestedMode == 1) : m_mode == 1;
  if (shifts) {
    const vec3 target = GetReferencePoint(tx, tz);
    // With an offset of 0 and a target of 512 the request is -512: an object at local 600 moves to
    // 88, the offset becomes 512, and its world position is still 600.
    const vec3 requested{m_offset.x - target.x, 0.f, m_offset.z - target.z};
    vec3 applied = requested;
    physics::BulletWorld* bullet = m_physics ? m_physics->GetBulletWorld() : nullptr;
    if (bullet) {
      btVector3 a;
      btAlignedObjectArray<btCollisionObject*> outside;
      bullet->broadphase->ShiftOrigin(btVector3(requested.x, requested.y, requested.z), a, outside);
      // The broadphase decides the final amount. Objects, parked records and m_offset all take
      // this value, not the request, so world positions hold even when the two differ.
      applied = vec3{a.x(), a.y(), a.z()};
      ShiftPhysicsObjects(applied);
    }
    ShiftParkedRecords(applied);
    m_offset = m_offset - applied;
    if (!m_rebuildPending) m_staticReference = vec3{0.f, 0.f, 0.f};
  }
  // The centre is set even when the origin does not shift. Parking follows, because it tests the
  // objects where they now lie against the box.
  m_centreX = tx;
  m_centreZ = tz;
  ParkOutsideObjects();
}

// Parked objects are out of the physics world, so ShiftPhysicsObjects does not reach them. Their
// stored bounds are in world coordinates and need no change.
void TileManager::ShiftParkedRecords(vec3 a) {
  const btVector3 shift(a.x, a.y, a.z);
  for (Parked& record : m_parked) {
    btTransform& t = record.object->getWorldTransform();
    t.setOrigin(t.getOrigin() + shift);
  }
}

int32_t TileManager::FindParked(const btCollisionObject* object) const {
  for (uint32_t i = 0; i < m_parked.Count(); ++i)
    if (m_parked[i].object == object) return int32_t(i);
  return -1;
}

bool TileManager::IsParked(const btCollisionObject* object) const {
  return FindParked(object) >= 0;
}

// Takes the object out of the world and remembers it with its bounds in world coordinates, which
// IsInsideActiveArea later compares. An object already parked is ignored. One without a broadphase
// handle is in no world, so it is recorded without being removed. The world is kept in the record
// so that the object returns to the same one.
void TileManager::ParkObject(btCollisionObject* object, vec3 minimum, vec3 maximum,
                             physics::PhysicsWorld* world) {
  if (!object || FindParked(object) >= 0) return;
  physics::PhysicsWorld* physics = world ? world : m_physics;
  if (physics && object->getBroadphaseHandle())
    physics->RemoveObject(object, btRigidBody::upcast(object) != nullptr);
  Parked record;
  record.object = object;
  record.minimum = minimum;
  record.maximum = maximum;
  record.world = physics;
  m_parked.Add(record);
  // A region overlaps nothing while parked: it is told.
  const physics::ObjectRecord* engine = physics::RecordOf(object);
  if (engine && (engine->flags & physics::kObject_Region))
    physics::PhysicsListener::NotifyParked(object);
  if (m_listener) m_listener->OnPark(object);
}

// False both for an object that is not parked and for one whose bounds are still outside the area.
// In either case nothing changes.
bool TileManager::RestoreParkedObject(btCollisionObject* object) {
  const int32_t at = FindParked(object);
  if (at < 0 || !IsInsideActiveArea(m_parked[uint32_t(at)].minimum, m_parked[uint32_t(at)].maximum))
    return false;
  RestoreRecord(uint32_t(at));
  return true;
}

namespace {

// A tile whose record names neither samples nor a shape has no ground by
// design (as past the grid); one whose data did not load cannot answer.
bool TileHasGround(const TerrainTile& tile) {
  const TileData* data = tile.Data();
  return tile.HasCollision() ||
         (data && (!data->m_heightfield.IsNull() || !data->m_terrainShape.IsNull()));
}

// The entity's physics component when `object` is its body, else null.
CoPhysics* PhysicsWithBody(Entity* entity, const btCollisionObject* object) {
  auto* physics =
      entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
  return physics && physics->GetBody() == object ? physics : nullptr;
}

void TellSimulationStatus(Entity* entity, int32_t status) {
  auto* message = new (kMem_Entity) SimulationStatusMessage;
  message->m_status = status;
  Message* sent = message;
  Message::Deliver(sent, *entity);
}

}  // namespace

void TileManager::RestoreRecord(uint32_t at) {
  // Taken out first: the entity's answer to its message may park or unpark.
  Parked record = m_parked[at];
  m_parked.RemoveAt(at);
  physics::PhysicsWorld* world = record.world ? record.world : m_physics;
  Entity* entity = record.entity.Get();
  InlineArray<btCollisionObject*, 16> objects(kMem_Temp1);
  // The component comes back whole (its world, a character's controller and
  // phantoms placed from its body); its objects then join the world here.
  if (CoPhysics* physics = PhysicsWithBody(entity, record.object))
    if (world) physics->AddToWorld(world, &objects);
  if (objects.Find(record.object) < 0) objects.Add(record.object);
  if (world)
    for (btCollisionObject* o : objects)
      if (!o->getBroadphaseHandle()) world->AddObject(o, btRigidBody::upcast(o) != nullptr);
  if (m_listener) m_listener->OnUnpark(record.object);
  // The message comes last, when the objects are back in the world. Status 0 here answers the 1
  // that ParkEntity sent.
  if (entity && !entity->IsPendingDestruction()) TellSimulationStatus(entity, 0);
}

void TileManager::ParkEntity(Entity* entity, btCollisionObject* object, vec3 minimum, vec3 maximum,
                             physics::PhysicsWorld* world) {
  if (!entity) {
    ParkObject(object, minimum, maximum, world);
    return;
  }
  if (!object || entity->IsPendingDestruction() || FindParked(object) >= 0) return;
  // One record per entity: a second body of the same entity is not parked separately.
  for (const Parked& record : m_parked)
    if (record.entity.Index() == entity->GetHandleIndex()) return;
  physics::PhysicsWorld* physics = world ? world : m_physics;
  // Checked before the message, so an entity is not told of a parking that cannot take place.
  if (!physics) return;
  TellSimulationStatus(entity, 1);
  // The message may have destroyed it: then it simply goes.
  if (entity->IsPendingDestruction()) return;
  // Every object of the body's component goes: a character's phantoms with its ghost.
  InlineArray<btCollisionObject*, 16> objects(kMem_Temp1);
  if (CoPhysics* component = PhysicsWithBody(entity, object))
    component->GetCollisionObjects(objects);
  if (objects.Find(object) < 0) objects.Add(object);
  for (btCollisionObject* o : objects)
    if (o->getBroadphaseHandle()) physics->RemoveObject(o, btRigidBody::upcast(o) != nullptr);
  Parked record;
  record.object = object;
  record.minimum = minimum;
  record.maximum = maximum;
  record.entity.Set(entity);
  record.world = physics;
  m_parked.Add(record);
  if (m_listener) m_listener->OnPark(object);
}

// Forgets the record only: the object is not put back into the world and the entity gets no
// message. RestoreParkedObject does the full return.
bool TileManager::UnparkEntity(btCollisionObject* object) {
  const int32_t at = FindParked(object);
  if (at < 0) return false;
  m_parked.RemoveAt(uint32_t(at));
  return true;
}

bool TileManager::UnparkEntity(Entity* entity) {
  if (!entity) return false;
  for (uint32_t i = 0; i < m_parked.Count(); ++i)
    if (m_parked[i].entity.Index() == entity->GetHandleIndex()) {
      m_parked.RemoveAt(i);
      return true;
    }
  return false;
}

// True means the owning entity has been dealt with and the caller must leave the object alone. A
// persistent entity is parked, another one is destroyed, and one already being destroyed is left
// to finish. False means no live entity owns the object.
bool TileManager::ParkOwnedObject(btCollisionObject* object, vec3 minimum, vec3 maximum) {
  const physics::ObjectRecord* record = physics::RecordOf(object);
  const int32_t owner = record ? record->owner : -1;
  Entity* entity = owner >= 0 ? EntityHandleTable::Instance().Resolve(owner) : nullptr;
  if (!entity) return false;
  if (entity->IsPendingDestruction()) return true;
  if (!entity->IsPersistent()) {
    // Out of the world already as far as the step goes: its detach removes it.
    entity->Destroy();
    return true;
  }
  ParkEntity(entity, object, minimum, maximum, m_physics);
  if (CoPhysics* component = PhysicsWithBody(entity, object))
    if (IsParked(object)) component->NoteParked();
  return true;
}

// Keeps one set of far scenery, that of the centre tile. If the tile is not live yet it returns
// before m_farX and m_farZ change, so a later call tries again. For tile (3, -2) the scope is
// named "03x-2_FAR".
void TileManager::UpdateFarTile(int32_t x, int32_t z) {
  if (x == m_farX && z == m_farZ) return;
  const Entry* e = Find(x, z);
  if (!e || !e->tile || !e->activated) return;
  ObjectScope* next = nullptr;
  SceneServices& scene = SceneServices::Get();
  const RsRef<ObjectData> visual = e->data ? e->data->m_visualObjects : RsRef<ObjectData>();
  // Wanted now: the viewer stands on it.
  if (!visual.IsNull() && visual.Get()) {
    char name[40];
    snprintf(name, sizeof name, "%02dx%02d_FAR", x, z);
    next = new (kMem_Terrain) ObjectScope(visual, Name(name));
    next->LoadPlacements(name, Domain::GetKnown(kKD_Terrain));
    scene.SetFarTileScenery(visual.GetHandle());
  } else {
    scene.SetFarTileScenery(0);
  }
  if (m_farScope) {
    m_farScope->UnloadPlacements();
    delete m_farScope;
  }
  m_farScope = next;
  m_farX = x;
  m_farZ = z;
}

void TileManager::RegisterSceneTiles() {
  if (!m_level) return;
  SceneServices& scene = SceneServices::Get();
  const vec3 size = LevelScale();
  // In key order: what the scene holds does not depend on the table's layout.
  Array<Pair<int32_t>> keys(kMem_Terrain);
  for (int32_t i = m_level->m_aggregateTiles.NextIndex(-1); i >= 0;
       i = m_level->m_aggregateTiles.NextIndex(i)) {
    const Pair<int>& key = m_level->m_aggregateTiles.EntryAt(uint32_t(i)).key;
    keys.Add(Pair<int32_t>{key.first, key.second});
  }
  std::sort(keys.begin(), keys.end(), [](const Pair<int32_t>& a, const Pair<int32_t>& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  for (const Pair<int32_t>& key : keys) {
    const TileData* data = m_level->FindTile(StateName(), key.first, key.second);
    if (!data) continue;
    const vec3 reference = GetReferencePoint(key.first, key.second);
    // The scene gets the middle of the tile's volume: with a height scale of 200 the point lies
    // 100 above the reference point.
    scene.AddTerrainTile(key.first, key.second,
                         vec3{reference.x, reference.y + size.y * 0.5f, reference.z}, size, *data);
  }
}

// Activating rebuilds at once, while deactivating waits for the next Update.
void TileManager::RequestActive(vec3 position, bool active) {
  if (active) StartAt(position);
  else RequestRebuildAt(position);
}

void TileManager::SetFollowViewer(bool follow) {
  // Repeating the present setting does nothing, which avoids a needless rebuild. Otherwise the
  // last accepted focus is used.
  if (follow == IsFollowingViewer()) return;
  if (follow) StartAt(m_focus);
  else RequestRebuildAt(m_focus);
}

// False only when no live tile is there. A tile without a shape answers with the height of its
// reference point.
bool TileManager::GetMaxHeightAt(vec3 position, float* height) const {
  const TerrainTile* tile = GetTileAt(position);
  if (!tile) return false;
  *height = GetReferencePoint(tile->X(), tile->Z()).y + tile->GetMaxHeight();
  return true;
}

namespace {

// Compares resource handles, not contents. Two missing records count as the same, and one missing
// record as different.
bool SameCollision(const TileData* a, const TileData* b) {
  if (!a || !b) return a == b;
  return a->m_heightfield.GetHandle() == b->m_heightfield.GetHandle() &&
         a->m_terrainShape.GetHandle() == b->m_terrainShape.GetHandle();
}

// A missing record gives the null handle here and in PlacedOf, so a record that appears without
// such a resource does not count as a change.
RsHandle PathOf(const TileData* d) { return d ? d->m_pathTileData.GetHandle() : kRsNullHandle; }

RsHandle PlacedOf(const TileData* d) { return d ? d->m_placedObjects.GetHandle() : kRsNullHandle; }

// A live tile whose placed objects changed with the world state, and what it
// had before.
struct VariantNote {
  // Holds coordinates instead of an entry pointer: the entry is looked up again after triggers and
  // scripts' objects have been switched, and is skipped if it has gone.
  TileManager::EntryView entry;
  RsRef<ObjectData> before;
};

}  // namespace

// Switches the world state in stages: tile records with ground and navigation, scope triggers,
// global objects, and last the placed objects of tiles that kept their ground. Those are compared
// rather than rebuilt. Setting the current name again does nothing.
void TileManager::SetVariant(const Name& name) {
  if (name == m_variant) return;
  const Name beforeName = m_variant;
  const Name before = StateName();
  // Must come before the lookups below, because StateName reads it. The earlier name is kept
  // twice: as given for the global objects, and resolved to the default state for navigation.
  m_variant = name;
  FlushPendingTiles();
  m_worldStateDomain = name.IsEmpty() ? nullptr : Domain::GetKnown(kKD_WorldState);
  Array<VariantNote> notes(kMem_Terrain);
  if (m_level) {
    Array<Entry*> known(kMem_Terrain);
    for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i))
      known.Add(m_entries.EntryAt(uint32_t(i)).value);
    // By coordinates: the table's order is the hash's, not the same on every peer.
    std::sort(known.begin(), known.end(), [](const Entry* a, const Entry* b) {
      return a->x != b->x ? a->x < b->x : a->z < b->z;
    });
    NavTileTable& nav = NavTileTable::Get();
    // Only a suspension begun here is ended here; one begun by the caller continues after the
    // switch.
    const bool open = !nav.IsSuspended();
    if (open) nav.SuspendHighLevelGraph();
    Array<NavTile*> rebuilt(kMem_Terrain);
    for (Entry* e : known) {
      const TileData* data = m_level->FindTile(StateName(), e->x, e->z);
      // States may share a record for a tile, and then nothing about that tile changes.
      if (data == e->data) continue;
      const TileData* old = e->data;
      const bool live = e->tile && e->activated;
      const bool pathChanged = PathOf(old) != PathOf(data);
      const bool objectsChanged = PlacedOf(old) != PlacedOf(data);
      // Stored before ActivateTile, which builds the new tile from e->data.
      e->data = data;
      RequestResources(*e, e->requestedHigh ? 2 : 1);
      if (!e->tile) continue;
      if (!SameCollision(old, data) || !live) {
        // Other ground: the tile is built again, its objects with it.
        Unstitch(*e);
        DestroyTile(*e);
        ActivateTile(*e);
      } else {
        TerrainTile& tile = *e->tile;
        if (objectsChanged) {
          // Unloaded before SetData, while the scope still names the old objects. The note keeps a
          // reference to the old data for the comparison after the switch.
          tile.Scope().UnloadStaticObjects();
          tile.Scope().UnloadPlacements();
          notes.Add(VariantNote{EntryView{e->x, e->z}, tile.Scope().GetObjectData()});
        }
        tile.SetData(data);
        if (objectsChanged) tile.SpawnScopeObjects();
      }
      // Tested again because a tile rebuilt for a missing record has been destroyed and not
      // replaced.
      if (pathChanged && e->tile)
        if (NavTile* t = e->tile->RebuildPathTile()) rebuilt.Add(t);
    }
    // The navigation covers the whole level, not only the known tiles.
    SwitchLevelPathTiles(*m_level, before, StateName());
    LinkPathTiles(rebuilt);
    if (open) nav.ResumeHighLevelGraph();
  }
  RefreshScopeTriggers();
  SwitchWorldStateObjects(beforeName, name);
  // A script may switch the state in the middle of a step: the deleting waits
  // for its end then.
  FlushDeletedEntitiesWhenSafe(true);
  for (const VariantNote& note : notes) {
    Entry* e = Find(note.entry.x, note.entry.z);
    if (!e || !e->tile) continue;
    ObjectScope& scope = e->tile->Scope();
    const RsRef<ObjectData>& now = scope.GetObjectData();
    const ObjectData* after = now.IsNull() ? nullptr : now.Get();
    Domain* domain = scope.GetDomain();
    // Without a domain there is nothing to compare with, so the whole set is spawned. Without new
    // data the domain is emptied. Otherwise only the difference between the old and new sets is
    // applied.
    if (!domain) {
      scope.SpawnObjects();
      continue;
    }
    if (!after) {
      domain->DestroyAllEntities();
      continue;
    }
    const ObjectData* was = note.before.IsNull() ? nullptr : note.before.Get();
    Array<EntityRef> remove(kMem_Terrain);
    Array<PlacedObject*> add(kMem_Terrain);
    Level::DiffObjectSets(was, *after, domain, &remove, &add);
    Level::ApplyObjectSetDiff(remove, add, domain, scope.m_origin);
  }
  if (m_level) RegisterSceneTiles();
}

void TileManager::SwitchWorldStateObjects(const Name& from, const Name& to) {
  if (!m_level) return;
  const auto* next = m_level->m_worldStateGlobalObjects.Find(to);
  // A state without global objects of its own ends here, and the domain keeps what it holds.
  if (!next || next->value.IsNull()) return;
  const auto* prior = m_level->m_worldStateGlobalObjects.Find(from);
  // Held while compared: the resources stay while their records are read.
  const RsRef<ObjectData> after = next->value;
  const RsRef<ObjectData> was = prior ? prior->value : RsRef<ObjectData>();
  const ObjectData* now = after.Get();
  if (!now) {
    LOG_WARN(kLogCh_Tile, "World state \"%s\": its global objects \"%s\" did not load", to.CStr(),
             RsRef<ObjectData>::GetShortName(after.GetHandle()));
    return;
  }
  const ObjectData* then = was.IsNull() ? nullptr : was.Get();
  Domain* domain = Domain::GetKnown(kKD_WorldState);
  Array<EntityRef> remove(kMem_Terrain);
  Array<PlacedObject*> add(kMem_Terrain);
  Level::DiffObjectSets(then, *now, domain, &remove, &add);
  Level::ApplyObjectSetDiff(remove, add, domain, vec3{0.f, 0.f, 0.f});
}

void TileManager::RefreshScopeTriggers() {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  if (!world) return;
  Array<Component*> triggers(kMem_Terrain);
  SimWorld::CollectComponents(triggers, *world, CoScopeTrigger::StaticType());
  // A refresh deletes its old scope's entities, maybe later triggers of the
  // list: the deleting waits until the walk is done.
  DeletionHold hold;
  for (Component* component : triggers) {
    const Entity* owner = component->GetOwner();
    if (!owner || owner->IsPendingDestruction()) continue;
    static_cast<CoScopeTrigger*>(component)->RefreshScope();
  }
}

// Stays empty until RefillTileCache: while m_noPopulate is set, Recentre and Update neither fill
// the grid nor prefetch.
void TileManager::EmptyTileCache() {
  m_noPopulate = true;
  EvictTiles(m_quadrant, true, m_centreX, m_centreZ);
}

// Restores the active square and spawns its objects. The prefetched row and column come back with
// a later quadrant change or prefetching recentre.
void TileManager::RefillTileCache() {
  m_noPopulate = false;
  if (m_centreX == kUnset) return;
  PopulateActiveGrid();
  FlushPendingTiles();
}

// Outside the active square this only adds an entry and requests its heightfield at level 1;
// inside, the tile becomes live. An entry outside the window goes at the next eviction.
void TileManager::LoadTileAt(vec3 position) {
  int32_t x = 0, z = 0;
  GetTileCoord(position, &x, &z);
  if (!GetTile(x, z) && !Find(x, z)) CreateEntry(false, x, z);
}

namespace {

// One count for the program: the tick of world 0 at the last release.
uint32_t g_lastDistantRelease = 0;

}  // namespace

// Unloads path tiles and collision shapes that the current state and area do not need, and returns
// how many really went. `force` widens what may go but does not lift the time limit.
uint32_t TileManager::ReleaseDistantTileData(bool force) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  if (!world || !m_level) return 0;
  const uint32_t now = world->GetTotalTicks();
  // After a release at tick 100, calls up to tick 130 return 0 and 131 runs. The unsigned
  // difference also holds when the tick counter wraps.
  if (now - g_lastDistantRelease <= 30u) return 0;
  g_lastDistantRelease = now;
  const Name& current = m_variant;
  const int32_t R = m_prefetchRadius;
  const NavTileTable& nav = NavTileTable::Get();
  const auto far = [&](int32_t x, int32_t z) {
    if (m_centreX == kUnset) return true;
    return std::llabs(int64_t(x) - m_centreX) > R || std::llabs(int64_t(z) - m_centreZ) > R;
  };
  // Whether a live tile stands on the shape.
  const auto shapeInUse = [this](RsHandle shape) {
    for (const Entry* e : m_grid)
      if (e && e->tile && e->data && e->data->m_terrainShape.GetHandle() == shape) return true;
    return false;
  };
  uint32_t released = 0;
  LevelData::TileIterator it(*m_level);
  while (it.Next()) {
    const Name& state = it.State();
    const int32_t x = it.Key().first, z = it.Key().second;
    const bool outside = far(x, z);
    // Records of the current state within the prefetch radius stay. Those of other states are
    // examined even nearby, since nothing may be using them.
    if (!force && state == current && !outside) continue;
    const TileData& record = it.Tile();
    const TileData* inUse = m_level->FindTile(StateName(), x, z);
    const bool drop = force || outside;
    const RsRef<PathTileData>& path = record.m_pathTileData;
    // A nearby record of another state may name the same resource as the one in use, so handles
    // are compared before anything is unloaded.
    if (!path.IsNull() && rs_ref::IsLoaded(path.GetHandle()) &&
        (drop || !inUse || inUse->m_pathTileData.GetHandle() != path.GetHandle())) {
      // The level's navigation holds every tile of its state: what it has
      // registered stays.
      const PathTileData* data = static_cast<const PathTileData*>(rs_ref::Loaded(path.GetHandle()));
      const NavTile* tile = data ? data->GetNavTile() : nullptr;
      bool registered = false;
      // SlotOf is asked only for coordinates inside the table's range; a tile beyond it counts as
      // not registered.
      if (tile && x >= NavTileTable::kFirst && x <= NavTileTable::kLast &&
          z >= NavTileTable::kFirst && z <= NavTileTable::kLast)
        registered = nav.TileAtSlot(NavTileTable::SlotOf(x, z)) == tile;
      if (!registered) {
        rs_ref::Unload(path.GetHandle(), RsRef<PathTileData>::Descriptor());
        // A resource may still be loaded after Unload, so it is counted only when it is really
        // gone.
        released += rs_ref::IsLoaded(path.GetHandle()) ? 0u : 1u;
      }
    }
    const RsRef<CollisionShape>& shape = record.m_terrainShape;
    if (!shape.IsNull() && rs_ref::IsLoaded(shape.GetHandle()) &&
        (drop || !inUse || inUse->m_terrainShape.GetHandle() != shape.GetHandle()) &&
        !shapeInUse(shape.GetHandle())) {
      rs_ref::Unload(shape.GetHandle(), RsRef<CollisionShape>::Descriptor());
      released += rs_ref::IsLoaded(shape.GetHandle()) ? 0u : 1u;
    }
  }
  return released;
}

void TileManager::FlagTilesForReload() {
  for (Entry* e : m_grid)
    if (e && e->tile) e->reload = true;
}

void TileManager::ReloadFlaggedTiles() {
  // The domains go first, all of them, so that the new ones may take their names.
  Array<ObjectScope*> reloaded(kMem_Terrain);
  // Ends the scope's domain and makes the scope forget it, so that SpawnObjects below does not go
  // on with a domain that is being destroyed.
  const auto collect = [&reloaded](ObjectScope& scope) {
    if (Domain* domain = scope.GetDomain()) {
      domain->DestroyAllEntities();
      domain->RequestDestroy();
      scope.ForgetDomain();
    }
    reloaded.Add(&scope);
  };
  for (Entry* e : m_grid)
    if (e && e->tile && e->reload) collect(e->tile->Scope());
  // Scopes loaded by triggers are reloaded as well; the tiles' reload flags do not govern them.
  if (SimWorld* world = SimulationManager::Instance().GetWorld(0)) {
    Array<Component*> triggers(kMem_Terrain);
    SimWorld::CollectComponents(triggers, *world, CoScopeTrigger::StaticType());
    for (Component* component : triggers) {
      const Entity* owner = component->GetOwner();
      if (!owner || owner->IsPendingDestruction()) continue;
      if (ObjectScope* scope = static_cast<CoScopeTrigger*>(component)->GetLoadedScope())
        collect(*scope);
    }
  }
  if (!reloaded.IsEmpty()) {
    Domain::CleanupDeletedDomains();
    if (SimWorld* world = SimulationManager::Instance().GetWorld(0)) world->FlushDeletedEntities();
  }
  for (ObjectScope* scope : reloaded) scope->SpawnObjects();
  // Clears the whole table, not just the grid, because a flagged tile may have left the active
  // square since.
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i))
    m_entries.EntryAt(uint32_t(i)).value->reload = false;
}

void TileManager::ParkOutsideObjects() {
  physics::BulletWorld* bullet = m_physics ? m_physics->GetBulletWorld() : nullptr;
  if (!bullet) return;
  // Gathered first: parking takes objects out of the array being walked.
  Array<btCollisionObject*> outside(kMem_Terrain);
  btCollisionObjectArray& objects = bullet->world->getCollisionObjectArray();
  for (int i = 0; i < objects.size(); ++i) {
    btCollisionObject* object = objects[i];
    // Terrain bodies carry 0x8000 and are passed over here. The record flags below exempt regions,
    // cast shapes and objects allowed outside the box.
    if (object->getCollisionFlags() & (0x2000 | 0x8000)) continue;
    const physics::ObjectRecord* record = physics::RecordOf(object);
    if (record && (record->flags & (physics::kObject_OutsideBounds | physics::kObject_Region |
                                    physics::kObject_CastShape)))
      continue;
    btVector3 lo, hi;
    object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
    // An object stays only if its whole bounding box lies inside, edges included. One that merely
    // crosses the border is parked.
    if (lo.x() >= bullet->boxMin.x() && lo.y() >= bullet->boxMin.y() &&
        lo.z() >= bullet->boxMin.z() && hi.x() <= bullet->boxMax.x() &&
        hi.y() <= bullet->boxMax.y() && hi.z() <= bullet->boxMax.z())
      continue;
    outside.Add(object);
  }
  for (btCollisionObject* object : outside) {
    btVector3 lo, hi;
    object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
    if (ParkOwnedObject(object, LocalToWorld(vec3{lo.x(), lo.y(), lo.z()}),
                        LocalToWorld(vec3{hi.x(), hi.y(), hi.z()})))
      continue;
    const physics::ObjectRecord* record = physics::RecordOf(object);
    // An object without a record or owner counts as persistent and is parked. Others are first
    // offered to the listener, already out of the world; if it declines, they go back in and are
    // parked like the rest.
    const bool persistent = !record || record->owner < 0 || record->ownerPersistent;
    if (!persistent && m_listener) {
      m_physics->RemoveObject(object, btRigidBody::upcast(object) != nullptr);
      if (m_listener->OnDestroyOutside(object)) continue;
      m_physics->AddObject(object, btRigidBody::upcast(object) != nullptr);
    }
    ParkObject(object, LocalToWorld(vec3{lo.x(), lo.y(), lo.z()}),
               LocalToWorld(vec3{hi.x(), hi.y(), hi.z()}), m_physics);
  }
}

void TileManager::UnparkInside() {
  // The index advances only past objects that stay parked, because a restored one is removed and
  // the next takes its place.
  for (uint32_t i = 0; i < m_parked.Count();) {
    if (RestoreParkedObject(m_parked[i].object)) continue;
    ++i;
  }
}

physics::TerrainAccess::Answer TileManager::GetTerrainHeight(vec3 position, float* height) const {
  const TerrainTile* tile = GetTileAt(position);
  // No tile and ground missing by design both give kNoTile. kCannotAnswer means the tile should
  // have ground but has no collision, or the point misses its grid.
  if (!tile || !TileHasGround(*tile)) return Answer::kNoTile;
  return tile->GetGroundHeight(position, height) ? Answer::kAnswered : Answer::kCannotAnswer;
}

physics::TerrainAccess::Answer TileManager::GetTerrainHeightAndNormal(vec3 position, float* height,
                                                                      vec3* normal) const {
  const TerrainTile* tile = GetTileAt(position);
  if (!tile || !TileHasGround(*tile)) return Answer::kNoTile;
  return tile->GetGroundHeightAndNormal(position, height, normal) ? Answer::kAnswered
                                                                  : Answer::kCannotAnswer;
}

int TileManager::GetSurfaceTypeAt(vec3 position) const {
  const TerrainTile* tile = GetTileAt(position);
  return tile ? tile->GetSurfaceTypeAt(position) : 2;
}

bool TileManager::IsInsideActiveArea(vec3 minimum, vec3 maximum) const {
  physics::BulletWorld* bullet = m_physics ? m_physics->GetBulletWorld() : nullptr;
  // Without a physics world there is no box to be outside of, so parked objects may return at
  // once.
  if (!bullet) return true;
  // The box is drawn in by 0.125 on each side, while parking uses the full box. An object resting
  // at the border is therefore not parked and restored in turn. A local maximum of 1000 with an
  // offset of 512 gives a world limit of 1511.875.
  const vec3 lo = LocalToWorld(vec3{bullet->boxMin.x(), bullet->boxMin.y(), bullet->boxMin.z()}) +
                  vec3{0.125f, 0.125f, 0.125f};
  const vec3 hi = LocalToWorld(vec3{bullet->boxMax.x(), bullet->boxMax.y(), bullet->boxMax.z()}) -
                  vec3{0.125f, 0.125f, 0.125f};
  return minimum.x >= lo.x && minimum.y >= lo.y && minimum.z >= lo.z && maximum.x <= hi.x &&
         maximum.y <= hi.y && maximum.z <= hi.z;
}

}  // namespace terrain
