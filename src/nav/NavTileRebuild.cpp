// Region updates: terrain cells rebuilt from the heightfield and the physics
// world, clearance spread again, and exits between neighbouring terrain
// patches cut afresh.
#include <algorithm>
#include <cmath>

#include "nav/NavGraphCostModifier.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavTile.h"
#include "nav/PathingRayHitCollector.h"
#include "nav/TerrainGraph.h"
#include "physics/PhysicsWorld.h"
#include "physics/StitchedHeightfield.h"

namespace {

// NormalY gives the upward part of a unit normal, so a value below this means ground steeper than
// 45 degrees.
constexpr float kCos45 = 0.70710677f;
constexpr float kRayReach = 512.f;
constexpr int32_t kSpreadSteps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// Binary search, so the ids must be sorted ascending. A null set contains nothing, which keeps a
// spread without a set inside its own patch.
bool InSet(const Array<uint32_t>* set, uint32_t id) {
  if (!set) return false;
  return std::binary_search(set->begin(), set->end(), id);
}

void InsertSorted(Array<uint32_t>& set, uint32_t id) {
  uint32_t* at = std::lower_bound(set.begin(), set.end(), id);
  if (at != set.end() && *at == id) return;
  set.InsertAt(uint32_t(at - set.begin()), id);
}

// Heights above the cell centre of the hits along one ray.
struct RayHeights {
  float values[KQAllPathingRayHitCollector::kMaxHits];
  uint32_t count = 0;
};

// Walks the hits upwards to the centre at height 0, adding one for an up-ray hit (a solid entered)
// and taking one off for a down-ray hit (a solid left). A positive sum means a solid is still open
// at the centre. With up {-2} and down {1} the sum is 1, enclosed; with down {-1} it falls back to
// 0. Needs up sorted ascending and down sorted descending.
bool EnclosedFromBelow(const RayHeights& up, const RayHeights& down) {
  int32_t count = 0;
  int32_t i = 0, j = int32_t(down.count) - 1;
  bool dropDown = true;
  for (int guard = 0; guard < 64; ++guard) {
    const bool upDone = i >= int32_t(up.count), downDone = j < 0;
    if (upDone && downDone) break;
    const float u = upDone ? 1e9f : up.values[i];
    const float d = downDone ? 1e9f : down.values[j];
    if (std::fabs(u - d) < 0.003f) {
      if (dropDown) --j;
      else ++i;
      dropDown = !dropDown;
      continue;
    }
    if (u > d) {
      if (d > 0.f) break;
      --count, --j;
    } else {
      if (u > 0.f) break;
      ++count, ++i;
    }
  }
  return count > 0;
}

// The same count walked downwards from the highest hit: down-ray hits open a solid, up-ray hits
// close it. It needs the same sort order as EnclosedFromBelow.
bool EnclosedFromAbove(const RayHeights& up, const RayHeights& down) {
  int32_t count = 0;
  int32_t i = int32_t(up.count) - 1, j = 0;
  bool dropUp = true;
  for (int guard = 0; guard < 64; ++guard) {
    const bool upDone = i < 0, downDone = j >= int32_t(down.count);
    if (upDone && downDone) break;
    const float u = upDone ? -1e9f : up.values[i];
    const float d = downDone ? -1e9f : down.values[j];
    if (std::fabs(u - d) < 0.003f) {
      if (dropUp) --i;
      else ++j;
      dropUp = !dropUp;
      continue;
    }
    if (d < u) {
      if (u < 0.f) break;
      --count, --i;
    } else {
      if (d < 0.f) break;
      ++count, ++j;
    }
  }
  return count >= 1;
}

// Casts one vertical ray and keeps the hit heights; true when a hit lies in
// (-0.00001, limit] (up) or (-0.00001, limit) (down) above the centre.
bool CastRay(btCollisionWorld* world, vec3 c, bool upwards, int32_t ignored, RayHeights* out) {
  const btVector3 low(c.x, c.y - kRayReach, c.z), high(c.x, c.y + kRayReach, c.z);
  KQAllPathingRayHitCollector collector(ignored);
  if (upwards) world->rayTest(low, high, collector);
  else world->rayTest(high, low, collector);
  bool blocks = false;
  for (const PathingRayHit& hit : collector.m_hits) {
    if (ignored >= 0 && hit.entity == ignored) continue;
    // Fractions run from the ray's own start, so at 0.5 both rays are at the centre, and at 0.75
    // they are at 256 and -256.
    const float h = upwards ? -kRayReach + 2.f * kRayReach * hit.fraction
                            : kRayReach - 2.f * kRayReach * hit.fraction;
    if (out->count < KQAllPathingRayHitCollector::kMaxHits) out->values[out->count++] = h;
    if (h > -0.00001f && (upwards ? h <= hit.heightLimit : h < hit.heightLimit)) blocks = true;
  }
  return blocks;
}

}  // namespace

// ------------------------------------------------------------ terrain rebuild

bool NavHeightfield::Contains(int32_t x, int32_t z) const {
  return x >= 0 && z >= 0 && x < int32_t(Width()) && z < int32_t(Length());
}

// Takes the slope from the samples on both sides, or from one side at the border. Heights of 2 and
// 4 to the west and east give gx = (4 - 2) / 2 = 1, and with gz = 0 the result is 1 / sqrt(2), a
// 45 degree slope.
float NavHeightfield::NormalY(int32_t x, int32_t z) const {
  if (Width() == 0 || Length() == 0) return 1.f;
  const int32_t w = int32_t(Width()), l = int32_t(Length());
  const int32_t x0 = x > 0 ? x - 1 : 0, x1 = x + 1 < w ? x + 1 : w - 1;
  const int32_t z0 = z > 0 ? z - 1 : 0, z1 = z + 1 < l ? z + 1 : l - 1;
  const float gx = x1 > x0 ? (HeightAt(x1, z) - HeightAt(x0, z)) / float(x1 - x0) : 0.f;
  const float gz = z1 > z0 ? (HeightAt(x, z1) - HeightAt(x, z0)) / float(z1 - z0) : 0.f;
  return 1.f / std::sqrt(gx * gx + gz * gz + 1.f);
}

// Keeps the slope bits and sets class 29, the open value, with the protected flag. StampObstacles
// then casts no rays at the cell, clearance spreading stops at it and ResetClearance passes over
// it.
void TerrainGraph::ProtectCell(uint32_t cell) {
  uint8_t& byte = m_cells[cell];
  byte = uint8_t((byte & (3u << kSlopeShift)) | kProtected | 29u);
  m_passableCount.store(-1, std::memory_order_relaxed);
}

// Starts the cells over from stored blocks, slope and minimum height. Protection flags and spread
// distances are wiped too, so ProtectTerrainUnderOpenSides and SpreadClearance have to run after
// it.
void TerrainGraph::RebuildBase(float minimumHeight) {
  bool stored[kCellCount];
  for (uint32_t i = 0; i < kCellCount; ++i) stored[i] = ClassOf(m_cells[i]) == kClassStoredBlocked;
  for (uint32_t i = 0; i < kCellCount; ++i) m_cells[i] = 29;
  for (uint32_t i = 0; i < kCellCount; ++i)
    if (stored[i]) {
      BlockCell(i);
      m_cells[i] = uint8_t((m_cells[i] & ~kClassMask) | kClassStoredBlocked);
    }
  const NavHeightfield* hf = m_heightfield && m_heightfield->samples ? m_heightfield : nullptr;
  for (uint32_t i = 0; i < kCellCount; ++i) {
    const int32_t x = m_cellOffsetX + int32_t(i & 31), z = m_cellOffsetZ + int32_t(i >> 5);
    if (hf && !hf->Contains(x, z)) {
      BlockCell(i);
      continue;
    }
    const float ny = hf ? hf->NormalY(x, z) : 1.f;
    if (ny < kCos45) {
      BlockCell(i);
    } else {
      // Squares the share of 45 degrees: 20 degrees gives 0.79 and step 0, 30 gives 1.78 and step
      // 1, 40 gives 3.16 and step 3. Exactly 45 would give 4 and is held at 3 to fit the two slope
      // bits.
      const float degrees = std::acos(ny > 1.f ? 1.f : ny) * 57.29577951308232f;
      const float r = degrees / 45.f;
      int32_t slope = int32_t(r * r * 4.f);
      if (slope > 3) slope = 3;
      m_cells[i] = uint8_t((m_cells[i] & ~(3u << kSlopeShift)) | uint32_t(slope) << kSlopeShift);
    }
    if (!hf) continue;
    const float height = (hf->HeightAt(x, z) + hf->HeightAt(x + 1, z) + hf->HeightAt(x, z + 1) +
                          hf->HeightAt(x + 1, z + 1)) *
                         0.25f;
    if (height < minimumHeight) BlockCell(i);
  }
  m_passableCount.store(-1, std::memory_order_relaxed);
}

// Blocks cells by ray tests, then removes thin ones; without a physics world only the second pass
// runs. Junction cells have to be protected before this, or the rays could block them.
void TerrainGraph::StampObstacles(physics::PhysicsWorld* world, int32_t ignoredEntity) {
  btCollisionWorld* bullet = world ? world->GetDynamicsWorld() : nullptr;
  if (bullet) {
    for (uint32_t i = 0; i < kCellCount; ++i) {
      if (!IsNodeValid(i) || IsProtected(m_cells[i])) continue;
      const vec3 c = world->WorldToPhysics(GetNodePosition(i));
      RayHeights up, down;
      if (CastRay(bullet, c, true, ignoredEntity, &up)) {
        BlockCell(i);
        continue;
      }
      if (CastRay(bullet, c, false, ignoredEntity, &down)) {
        BlockCell(i);
        continue;
      }
      // No surface lies in the blocking band here, yet the centre can still be inside a tall solid
      // whose faces are farther off. The enclosure tests catch that and need this order.
      std::sort(up.values, up.values + up.count);
      std::sort(down.values, down.values + down.count, [](float a, float b) { return a > b; });
      if (EnclosedFromBelow(up, down) || EnclosedFromAbove(up, down)) BlockCell(i);
    }
  }
  // Thin cells: a cell blocked here already counts for the cells after it.
  for (uint32_t i = 0; i < kCellCount; ++i) {
    const int32_t column = int32_t(i & 31), row = int32_t(i >> 5);
    if (column < 1 || column > 30 || row < 1 || row > 30 || !IsNodeValid(i)) continue;
    const int32_t open =
        IsNodeValid(i - 32) + IsNodeValid(i + 32) + IsNodeValid(i - 1) + IsNodeValid(i + 1);
    // Fewer than two open sides is a dead end. A one-cell corridor in columns 5 to 10, closed at
    // 5, fills up cell by cell as the scan goes east; closed at 10 instead, it loses only cell 10.
    if (open < 2) BlockCell(i);
  }
  m_passableCount.store(-1, std::memory_order_relaxed);
}

// Lifts spread distances back to 29 and keeps blocked cells, protected cells and slopes. Spreading
// never raises a class, so without this a patch would keep the distances of an obstacle that has
// gone.
void TerrainGraph::ResetClearance() {
  for (uint32_t i = 0; i < kCellCount; ++i) {
    const uint8_t byte = m_cells[i];
    if (ClassOf(byte) < 29 && !IsProtected(byte)) m_cells[i] = uint8_t((byte & ~kClassMask) | 29u);
  }
}

namespace {

// Walks outwards from one blocked cell and writes the distance to it into the open cells.
struct Spreader {
  const Array<uint32_t>* set;

  // From (column, row) of `graph` onwards in direction d, distances measured
  // from the source (in the same graph's coordinates).
  void Run(TerrainGraph* graph, int32_t srcColumn, int32_t srcRow, int32_t column, int32_t row,
           int32_t d) {
    for (;;) {
      if (column < 0 || column > 31 || row < 0 || row > 31) {
        const int32_t dx = column < 0 ? -1 : (column > 31 ? 1 : 0);
        const int32_t dz = row < 0 ? -1 : (row > 31 ? 1 : 0);
        const auto* patch = static_cast<const TerrainPatch*>(graph->GetPatch());
        const TerrainPatch* next = patch ? patch->NeighbourPatch(dx, dz) : nullptr;
        if (!next || !InSet(set, next->GetId())) return;
        graph = next->GetTerrainGraph();
        // Source and cell shift together, so the distance stays right across the border: with the
        // source at column 30, column 32 becomes column 0 of the next patch and the source -2.
        column -= dx * 32, srcColumn -= dx * 32;
        row -= dz * 32, srcRow -= dz * 32;
      }
      // Counts the cells in between: a cell touching the source, diagonally too, gets 0, and one 4
      // columns and 5 rows away gets sqrt(3 x 3 + 4 x 4) = 5.
      int32_t ax = std::abs(column - srcColumn) - 1, az = std::abs(row - srcRow) - 1;
      if (ax < 0) ax = 0;
      if (az < 0) az = 0;
      const int32_t distance = int32_t(std::floor(std::sqrt(float(ax * ax + az * az))));
      const uint32_t cell = uint32_t(row * 32 + column);
      uint8_t* cells = graph->MutableCells();
      const uint8_t byte = cells[cell];
      // A class below the new distance comes from a nearer source, so the run ends there. Open
      // cells hold 29, which also ends a run once the distance reaches 30.
      if (distance >= 32 || TerrainGraph::IsProtected(byte) ||
          TerrainGraph::ClassOf(byte) >= TerrainGraph::kClassBlocked ||
          TerrainGraph::ClassOf(byte) < distance)
        return;
      cells[cell] = uint8_t((byte & ~TerrainGraph::kClassMask) | uint32_t(distance));
      // Runs along z go straight on; only runs along x branch, below. A cell is thus reached along
      // the source's row first and then along its own column, which limits the recursion depth.
      if (d == 0 || d == 2) {
        column += kSpreadSteps[d][0];
        row += kSpreadSteps[d][1];
        continue;
      }
      for (int32_t k = -1; k <= 1; ++k) {
        const int32_t e = (d + k + 4) % 4;
        Run(graph, srcColumn, srcRow, column + kSpreadSteps[e][0], row + kSpreadSteps[e][1], e);
      }
      return;
    }
  }
};

}  // namespace

// Cells with a class above 29 are the sources. The patches of the set need their blocks and resets
// finished first, because a run may write into neighbouring patches.
void TerrainGraph::SpreadClearance(const Array<uint32_t>* set) {
  Spreader spreader{set};
  for (uint32_t i = 0; i < kCellCount; ++i) {
    if (ClassOf(m_cells[i]) <= 29) continue;
    const int32_t column = int32_t(i & 31), row = int32_t(i >> 5);
    for (int32_t d = 0; d < 4; ++d)
      spreader.Run(this, column, row, column + kSpreadSteps[d][0], row + kSpreadSteps[d][1], d);
  }
}

// Protects the terrain cells of `tile` that lie under mesh sides flagged open. The mesh may belong
// to another tile, so its points are taken through world space.
void NavMeshGraph::ProtectTerrainUnderOpenSides(NavTile* tile, const NavMeshPatch* patch) {
  const NavMeshGraph* g = patch->GetNavMeshGraph();
  const vec3 origin = g->GetOrigin(), tileOrigin = tile->GetWorldOrigin();
  auto mark = [&](float x, float z) {
    // The added 1 makes truncation act as a floor just below zero: an offset of -0.5 gives 0.5,
    // then 0, then cell -1, which is refused. Casting -0.5 directly would land in cell 0.
    const float fx = 1.f + x - tileOrigin.x, fz = 1.f + z - tileOrigin.z;
    if (!(fx > -1e9f && fx < 1e9f && fz > -1e9f && fz < 1e9f)) return;
    const int32_t cx = int32_t(fx) - 1, cz = int32_t(fz) - 1;
    if (cx < 0 || cz < 0) return;
    Patch* entry = tile->GridEntry(cx / 32, cz / 32);
    if (!entry) return;
    static_cast<TerrainPatch*>(entry)->GetTerrainGraph()->ProtectCell(
        uint32_t((cz % 32) * 32 + cx % 32));
  };
  for (const NavMeshTriangle& t : g->Triangles())
    for (int e = 0; e < 3; ++e) {
      if (t.sides[e].open != 1) continue;
      const vec3 a = origin + g->Vertices()[t.vertices[e]];
      const vec3 b = origin + g->Vertices()[t.vertices[(e + 1) % 3]];
      const float length = vec3::Length(b - a);
      const vec3 u = length < 0.00001f ? b - a : (b - a) * (1.f / length);
      // Ten samples per whole unit and one for the start: a length of 2.35 gives 21 samples, from
      // 0 to 2.0.
      const int32_t n = int32_t(std::floor(length)) * 10 + 1;
      for (int32_t k = 0; k < n; ++k) {
        const vec3 p = a + u * (float(k) * 0.1f);
        mark(p.x, p.z);
        mark(p.x + 0.5f * u.z, p.z + 0.5f * u.x);
        mark(p.x - 0.5f * u.z, p.z - 0.5f * u.x);
      }
    }
}

// -------------------------------------------------------------------- exits

void NavTile::BuildExitsAlongX(TerrainPatch* west, TerrainPatch* east,
                               const TerrainGraphCostModifier& modifier) {
  // The last column of the west patch faces the first column of the east one. A run of rows open
  // on both sides becomes a pair of exits with the same row, start and end, so both patches
  // describe one opening.
  const TerrainGraph* k = west->GetTerrainGraph();
  const TerrainGraph* j = east->GetTerrainGraph();
  auto open = [&](int32_t r) {
    return k->IsNodeValid(uint32_t(r * 32 + 31)) && j->IsNodeValid(uint32_t(r * 32));
  };
  auto cost = [&](int32_t r) {
    int32_t a = 0, b = 0;
    if (!modifier.GetCellCost(k, uint32_t(r * 32 + 31), &a)) return INT64_MAX;
    if (!modifier.GetCellCost(j, uint32_t(r * 32), &b)) return INT64_MAX;
    return int64_t(a) + int64_t(b);
  };
  for (int32_t r = 0; r <= 30; ++r) {
    if (!open(r)) continue;
    const int32_t a = r;
    int32_t b = r;
    while (b + 1 <= 31 && open(b + 1)) ++b;
    // Starts from the middle row, rounded down: rows 4 to 9 give 4 + 5 / 2 = 6. Another row wins
    // only when it is cheaper, so on even ground the exit stays in the middle.
    int32_t c = a + (b - a) / 2;
    int64_t best = cost(c);
    for (int32_t t = a; t <= b - 1; ++t) {
      const int64_t v = cost(t);
      if (double(v) < double(best) - 0.001) best = v, c = t;
    }
    const vec3 p0 =
        (k->GetNodePosition(uint32_t(a * 32 + 31)) + j->GetNodePosition(uint32_t(a * 32))) * 0.5f;
    const vec3 p1 =
        (k->GetNodePosition(uint32_t(b * 32 + 31)) + j->GetNodePosition(uint32_t(b * 32))) * 0.5f;
    // Node positions are cell centres, so half a unit at both ends widens the opening to the full
    // cells.
    const vec3 start = p0 + vec3{0.f, 0.f, -0.5f}, end = p1 + vec3{0.f, 0.f, 0.5f};
    PatchExit& ek = west->AddExit(uint32_t(c * 32 + 31));
    PatchExitDetail& dk = west->GetTile()->Detail(navid::LocalOf(ek.id));
    // Sides count 0 for -z, 2 for +x, 4 for +z and 6 for -x, so the partner exit's side is this
    // one plus 4, modulo 8.
    dk.side = 2;
    dk.otherId = east->GetId();
    dk.start = start - west->GetTile()->GetWorldOrigin();
    dk.end = end - west->GetTile()->GetWorldOrigin();
    dk.nodeParameter = west->NodeParameter(dk, ek.node);
    PatchExit& ej = east->AddExit(uint32_t(c * 32));
    PatchExitDetail& dj = east->GetTile()->Detail(navid::LocalOf(ej.id));
    dj.side = 6;
    dj.otherId = west->GetId();
    dj.start = start - east->GetTile()->GetWorldOrigin();
    dj.end = end - east->GetTile()->GetWorldOrigin();
    dj.nodeParameter = east->NodeParameter(dj, ej.node);
    r = b;
  }
}

void NavTile::BuildExitsAlongZ(TerrainPatch* north, TerrainPatch* south,
                               const TerrainGraphCostModifier& modifier) {
  // The same cut between rows: 992 is 31 x 32, the first cell of the north patch's last row, which
  // faces row 0 of the south patch.
  const TerrainGraph* k = north->GetTerrainGraph();
  const TerrainGraph* i = south->GetTerrainGraph();
  auto open = [&](int32_t c) {
    return k->IsNodeValid(uint32_t(992 + c)) && i->IsNodeValid(uint32_t(c));
  };
  auto cost = [&](int32_t c) {
    int32_t a = 0, b = 0;
    if (!modifier.GetCellCost(k, uint32_t(992 + c), &a)) return INT64_MAX;
    if (!modifier.GetCellCost(i, uint32_t(c), &b)) return INT64_MAX;
    return int64_t(a) + int64_t(b);
  };
  for (int32_t col = 0; col <= 30; ++col) {
    if (!open(col)) continue;
    const int32_t a = col;
    int32_t b = col;
    while (b + 1 <= 31 && open(b + 1)) ++b;
    int32_t c = a + (b - a) / 2;
    int64_t best = cost(c);
    for (int32_t t = a; t <= b - 1; ++t) {
      const int64_t v = cost(t);
      if (double(v) < double(best) - 0.001) best = v, c = t;
    }
    const vec3 p0 =
        (k->GetNodePosition(uint32_t(992 + a)) + i->GetNodePosition(uint32_t(a))) * 0.5f;
    const vec3 p1 =
        (k->GetNodePosition(uint32_t(992 + b)) + i->GetNodePosition(uint32_t(b))) * 0.5f;
    const vec3 start = p0 + vec3{-0.5f, 0.f, 0.f}, end = p1 + vec3{0.5f, 0.f, 0.f};
    PatchExit& ek = north->AddExit(uint32_t(992 + c));
    PatchExitDetail& dk = north->GetTile()->Detail(navid::LocalOf(ek.id));
    dk.side = 4;
    dk.otherId = south->GetId();
    dk.start = start - north->GetTile()->GetWorldOrigin();
    dk.end = end - north->GetTile()->GetWorldOrigin();
    dk.nodeParameter = north->NodeParameter(dk, ek.node);
    PatchExit& ei = south->AddExit(uint32_t(c));
    PatchExitDetail& di = south->GetTile()->Detail(navid::LocalOf(ei.id));
    di.side = 0;
    di.otherId = north->GetId();
    di.start = start - south->GetTile()->GetWorldOrigin();
    di.end = end - south->GetTile()->GetWorldOrigin();
    di.nodeParameter = south->NodeParameter(di, ei.node);
    col = b;
  }
}

// ------------------------------------------------------------- region update

void NavTile::RebuildPatches(const Array<uint32_t>& ids, physics::PhysicsWorld* world,
                             RebuildStats* stats) {
  // The work goes step by step over the whole group, not patch by patch. Blocks and resets are
  // finished everywhere before clearance spreads, since a later reset would wipe distances already
  // written, and clearance is finished before exits are cut, since it feeds their cell checks and
  // costs.
  RebuildStats local;
  Array<TerrainPatch*> listed(kMem_Container);
  for (uint32_t id : ids) {
    if (navid::TileOf(id) != m_index) continue;
    const uint32_t index = navid::LocalOf(id);
    if (index >= uint32_t(m_width * m_height) || !m_grid[index]) continue;
    auto* p = static_cast<TerrainPatch*>(m_grid[index]);
    if (listed.Find(p) < 0) listed.Add(p);
  }
  // Ascending ids: the exit slots follow this walk on every peer.
  std::sort(listed.begin(), listed.end(),
            [](const TerrainPatch* a, const TerrainPatch* b) { return a->GetId() < b->GetId(); });
  const float minimumHeight = world ? world->GetMinimumPathHeight() : -1e30f;
  for (TerrainPatch* p : listed) p->GetTerrainGraph()->RebuildBase(minimumHeight);
  // The junctions of the meshes around, and of the tile's own meshes, whose
  // cells the base rebuild has just cleared.
  for (int32_t k = 0; k < 8; ++k)
    if (NavTile* next = m_neighbours[k])
      for (NavMeshPatch* m : next->m_navMeshPatches)
        NavMeshGraph::ProtectTerrainUnderOpenSides(this, m);
  for (NavMeshPatch* m : m_navMeshPatches) NavMeshGraph::ProtectTerrainUnderOpenSides(this, m);

  Array<uint32_t> set(kMem_Container);
  for (TerrainPatch* p : listed) InsertSorted(set, p->GetId());
  for (TerrainPatch* p : listed) p->GetTerrainGraph()->StampObstacles(world, m_terrainEntity);
  local.rebuilt = listed.Count();
  Array<TerrainPatch*> members(kMem_Container);
  for (TerrainPatch* p : listed) members.Add(p);
  // Distances reach across borders, so the patches around a rebuilt one are cleared and spread
  // again, without new rays. One listed patch with eight neighbours gives rebuilt 1, reset 8 and
  // spread 9.
  for (TerrainPatch* p : listed)
    for (int32_t dz = -1; dz <= 1; ++dz)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        TerrainPatch* q = PatchAtBlock(p->GetBlockX() + dx, p->GetBlockZ() + dz);
        if (!q || InSet(&set, q->GetId())) continue;
        q->GetTerrainGraph()->ResetClearance();
        InsertSorted(set, q->GetId());
        members.Add(q);
        ++local.reset;
      }
  std::sort(members.begin(), members.end(),
            [](const TerrainPatch* a, const TerrainPatch* b) { return a->GetId() < b->GetId(); });
  for (TerrainPatch* p : members) p->GetTerrainGraph()->SpreadClearance(&set);
  local.spread = members.Count();

  const TerrainGraphCostModifier modifier(0.f, 20.f);
  for (TerrainPatch* k : members) {
    NavTile* tile = k->GetTile();
    TerrainPatch* j = tile->PatchAtBlock(k->GetBlockX() + 1, k->GetBlockZ());
    // A border is visited once, from its west or north patch, and only when both patches are in
    // the set. Old exits are removed on both sides first, or the new ones would be added beside
    // them. A full 3 x 3 block has 12 such borders.
    if (j && InSet(&set, j->GetId())) {
      k->RemoveExitsOnSide(2);
      j->RemoveExitsOnSide(6);
      BuildExitsAlongX(k, j, modifier);
    }
    TerrainPatch* i = tile->PatchAtBlock(k->GetBlockX(), k->GetBlockZ() + 1);
    if (i && InSet(&set, i->GetId())) {
      k->RemoveExitsOnSide(4);
      i->RemoveExitsOnSide(0);
      BuildExitsAlongZ(k, i, modifier);
    }
  }
  for (TerrainPatch* p : members) {
    p->GetTerrainGraph()->CellsChanged();
    p->RenumberExits();
    p->ComputeExitCosts();
    p->LinkExits(nullptr);
  }
  if (stats) *stats = local;
}
