/*
 * Maintains a stack of nested quad levels around a focus, the pools of vertex buffers their tiles
 * use and a hash table from tile key to level. Build fills m_levels in ascending level order,
 * which UpdateFocus and EmitTiles rely on: the first level decides whether the stack moves, and
 * each level's covered area becomes the hole of the next. AcquireTileBuffer records a key and
 * exchanges buffers through the per-level rings, which UpdateFocus trims a little at a time.
 * ReleaseBuffers takes down the levels and buffers, and the destructor calls it.
 */
#include "scene/TerrainRenderer.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "scene/SceneFrame.h"
#include "scene/QuadIndexList.h"
#include "scene/QuadTileData.h"

bool TerrainRenderer::s_streamingFrozen = false;

// ---- TileBufferRing ----

TileBufferRing::~TileBufferRing() { m_slots.Free(); }

void TileBufferRing::Push(TerrainTileBuffer* buffer) {
  if (!buffer) return;
  const uint32_t capacity = m_slots.Count();
  // Also true for a ring that has never held anything (0 == 0), so the slots exist before the
  // modulo below divides by their count.
  if (m_count == capacity) {
    // Unrolled into a ring twice the size, oldest first.
    Array<TerrainTileBuffer*> grown(kMem_Terrain);
    grown.Resize(capacity ? capacity * 2 : 32);
    // With capacity 32 and m_first 5, slot 5 lands at 0 and slot 4 at 31, so resetting m_first to
    // 0 keeps the order.
    for (uint32_t i = 0; i < m_count; ++i) grown[i] = m_slots[(m_first + i) % capacity];
    m_slots = static_cast<Array<TerrainTileBuffer*>&&>(grown);
    m_first = 0;
  }
  m_slots[(m_first + m_count) % m_slots.Count()] = buffer;
  ++m_count;
}

TerrainTileBuffer* TileBufferRing::PopNewest() {
  if (m_count == 0) return nullptr;
  // The count drops first, so the index names the last live slot: first 30, count 4 and capacity
  // 32 give (30 + 3) % 32 = 1.
  --m_count;
  TerrainTileBuffer*& slot = m_slots[(m_first + m_count) % m_slots.Count()];
  TerrainTileBuffer* buffer = slot;
  slot = nullptr;
  return buffer;
}

TerrainTileBuffer* TileBufferRing::PopOldest() {
  if (m_count == 0) return nullptr;
  TerrainTileBuffer*& slot = m_slots[m_first];
  TerrainTileBuffer* buffer = slot;
  slot = nullptr;
  m_first = (m_first + 1) % m_slots.Count();
  --m_count;
  return buffer;
}

// ---- TerrainRenderer ----

TerrainRenderer::TerrainRenderer(GraphicsManager* graphics) : m_graphics(graphics) {}

// The rings free their slot arrays but not the buffers in them, so these must be drained before
// the members are destroyed.
TerrainRenderer::~TerrainRenderer() { ReleaseBuffers(); }

bool TerrainRenderer::Build(const BuildArguments& arguments) {
  InstallQuadTileDataType();
  m_arguments = arguments;
  m_focusCell[0] = m_focusCell[1] = INT32_MIN;
  const float size = float(arguments.size);
  int32_t level = 2;
  float current = 512.0f;
  // A size of 2048 ends with current 2048 at level 4; a size of 512 or less stays at level 2.
  while (current < size) {
    current *= 2.0f;
    ++level;
  }
  if (IsStreamingTileSize(arguments.extra[0])) {
    // One dynamic level of cell T, e = log2(T) − 7, then the static pairs.
    level = 0;
    while ((1 << (level + 7)) < arguments.extra[0]) ++level;
    current = 2.0f * 65536.0f;  // no further dynamic level
    auto* dynamic = new (kMem_Terrain) QuadLevelDynamic(level, level, 7);
    dynamic->Initialise();
    m_levels.Add(dynamic);
    // For T = 1024 the search stops at 3, as 1 << 10 is 1024: level 3 is dynamic and the static
    // pairs start at 4.
    m_firstLevel = level++;
  } else {
    m_firstLevel = level;
  }
  while (size >= current) {
    // A dynamic level above 5 is beyond what the set-up handles: it stops there.
    if (level > 5) break;
    auto* dynamic = new (kMem_Terrain) QuadLevelDynamic(level, -1, 7);
    dynamic->Initialise();
    m_levels.Add(dynamic);
    current *= 2.0f;
    ++level;
  }
  for (; level < kLevelCount; ++level) {
    auto* pair = new (kMem_Terrain) QuadLevelStatic(level, level + 1, 6);
    pair->Initialise();
    m_levels.Add(pair);
  }

  if (m_graphics && m_graphics->GetDevice()) {
    // One scratch block serves every grid and mask. Its 49152 bytes hold 24576 16-bit indices,
    // which is 64 x 64 quads of six indices, the largest grid.
    auto* scratch =
        static_cast<uint16_t*>(MemoryManager::Instance().Alloc(kScratchBytes, 16, kMem_Terrain));
    if (scratch) {
      for (int grid = 0; grid < kGridSizes; ++grid)
        for (uint8_t mask : kMaskOrder) {
          uint16_t* cursor = scratch;
          const uint32_t quads = kGridSide[grid] - 1;
          QuadIndexList::AppendQuadTree(cursor, 0, 0, quads, kGridSide[grid], mask);
          const uint32_t count = uint32_t(cursor - scratch);
          const BufferDescription indices{scratch, count, 0, kPRIM_TriangleList};
          // Stored by mask, not by build order, so StitchBuffer can look a buffer up directly.
          // Without a device the entries stay null.
          m_stitch[grid][mask] = m_graphics->CreateIndexBufferFromData(indices);
        }
      MemoryManager::Instance().Free(scratch);
    }
  }

  // A table that is already large enough is kept together with its keys.
  if (m_keys.Count() < 1171) GrowKeys(2048);
  if (m_graphics && !m_registered) {
    m_graphics->AddResetCallback({nullptr, &TerrainRenderer::ResetCallback, this});
    m_registered = true;
  }
  return true;
}

void TerrainRenderer::ResetCallback(void* user) {
  static_cast<TerrainRenderer*>(user)->OnDeviceReset();
}

void TerrainRenderer::OnDeviceReset() {
  for (QuadLevel* level : m_levels) level->RebuildDeviceResources();
}

void TerrainRenderer::UpdateFocus(const SceneFrame& frame) {
  if (!s_streamingFrozen) {
    if (!m_focusLocked) m_focus = frame.cullView.eye;
    const float dx = m_focus.x - m_arguments.originX, dz = m_focus.z - m_arguments.originZ;
    // A focus far outside any terrain keeps the cell it had.
    if (std::isfinite(dx) && std::isfinite(dz) && std::fabs(dx) < 1e9f && std::fabs(dz) < 1e9f) {
      // The range test above keeps these conversions defined: 1e9 fits an int32_t, while
      // converting a NaN or a float beyond the type's range is undefined.
      const int32_t x = int32_t(std::round(dx)), z = int32_t(std::round(dz));
      m_focusCell[0] = x;
      m_focusCell[1] = z;
      if (!m_levels.IsEmpty() && m_levels[0]->FocusCellChanged(x, z)) {
        bool refused = false;
        // Every level is asked before any is moved, so one refusal leaves the whole stack in place
        // instead of letting nested levels drift apart.
        for (QuadLevel* level : m_levels) refused = refused || !level->CanMoveTo(x, z);
        if (!refused)
          for (QuadLevel* level : m_levels) level->MoveTo(x, z);
      }
    }
  }
  if (++m_frameCounter >= kTrimPeriod) {
    m_frameCounter = 0;
    // The rings take turns, so each is trimmed once in 1800 frames, and ring r keeps at most r + 1
    // buffers. The oldest go first because AcquireTileBuffer reuses the newest. This runs even
    // while streaming is frozen.
    m_trimmedRing = (m_trimmedRing + 1) % kLevelCount;
    TileBufferRing& ring = m_rings[m_trimmedRing];
    while (ring.Count() > m_trimmedRing + 1) FreeTileBuffer(ring.PopOldest());
  }
}

void TerrainRenderer::EmitTiles(RenderContext* context, SceneFrame& frame, FrameArena* arena) {
  mat4 projectToWorld;
  mat4::InverseOrIdentity(frame.cullView.worldToProject, projectToWorld);
  Frustum frustum;
  Frustum::FromMatrix(projectToWorld, frustum);
  QuadArea hole;
  for (QuadLevel* level : m_levels) {
    level->Emit(context, &frame, m_stitch, hole, &frustum, arena);
    const QuadArea covered = level->CoveredArea();
    // A covered area from -8 to 8 becomes a hole from -4 to 4 for the next level, so the levels
    // must be visited in their stored order.
    hole = {covered.minX * 0.5f, covered.minZ * 0.5f, covered.maxX * 0.5f, covered.maxZ * 0.5f};
  }
}

uint32_t TerrainRenderer::Hash(int32_t x, int32_t z) const {
  // Unsigned arithmetic lets negative coordinates wrap harmlessly. In a table of 2048, keys (1, 2)
  // and (3, 2) both hash to 1026 and are told apart by probing.
  const uint32_t h = uint32_t(z) + uint32_t(x) * 1024u + 1048576u;
  return h & (m_keys.Count() - 1);
}

// `entries` must be a power of two, since Hash masks with the count less one, and must exceed the
// number of live keys. Each key is inserted anew because its home slot depends on the table size.
void TerrainRenderer::GrowKeys(uint32_t entries) {
  Array<KeyEntry> old(static_cast<Array<KeyEntry>&&>(m_keys));
  m_keys = Array<KeyEntry>(kMem_Terrain);
  m_keys.Resize(entries);
  m_keyCount = 0;
  for (const KeyEntry& e : old)
    if (e.level >= 0) {
      uint32_t i = Hash(e.x, e.z);
      while (m_keys[i].level >= 0) i = (i + 1) & (entries - 1);
      m_keys[i] = e;
      ++m_keyCount;
    }
}

int32_t TerrainRenderer::LevelOfKey(int32_t x, int32_t z) const {
  if (m_keys.IsEmpty()) return -1;
  const uint32_t mask = m_keys.Count() - 1;
  for (uint32_t i = Hash(x, z), n = 0; n < m_keys.Count(); i = (i + 1) & mask, ++n) {
    const KeyEntry& e = m_keys[i];
    // A free slot ends the search, which is correct only while no probe chain has a gap;
    // RemoveTileKey keeps it so.
    if (e.level < 0) return -1;
    if (e.x == x && e.z == z) return e.level;
  }
  return -1;
}

void TerrainRenderer::RemoveTileKey(int32_t x, int32_t z) {
  if (m_keys.IsEmpty()) return;
  const uint32_t mask = m_keys.Count() - 1;
  uint32_t i = Hash(x, z);
  for (uint32_t n = 0; n < m_keys.Count(); i = (i + 1) & mask, ++n) {
    if (m_keys[i].level < 0) return;
    if (m_keys[i].x == x && m_keys[i].z == z) break;
  }
  if (m_keys[i].level < 0 || m_keys[i].x != x || m_keys[i].z != z) return;
  // Linear probing: the entries after the hole move up where their probe allows.
  m_keys[i].level = -1;
  --m_keyCount;
  // If two keys share home slot 10 and sit at 10 and 11, removing the first must bring the second
  // to 10, or a lookup would stop at the gap. Each entry is freed before it is placed again, so it
  // may also return to its own slot.
  for (uint32_t j = (i + 1) & mask; m_keys[j].level >= 0; j = (j + 1) & mask) {
    const KeyEntry moved = m_keys[j];
    m_keys[j].level = -1;
    uint32_t k = Hash(moved.x, moved.z);
    while (m_keys[k].level >= 0) k = (k + 1) & mask;
    m_keys[k] = moved;
  }
}

void TerrainRenderer::AcquireTileBuffer(int32_t level, int32_t x, int32_t z,
                                        TerrainTileBuffer** buffer) {
  if (!buffer || level < 0 || level >= kLevelCount) return;
  // A buffer that already fits returns before the table is touched, so the key is not recorded on
  // this path.
  if (*buffer && (*buffer)->level == level) return;
  // The table keeps a free slot in four, so probing always ends.
  if ((m_keyCount + 1) * 4 > m_keys.Count() * 3)
    GrowKeys(m_keys.IsEmpty() ? 2048 : m_keys.Count() * 2);
  // Read after the growth above, which changes the mask. A table of 2048 grows once it holds 1536
  // keys: 1537 x 4 exceeds 6144.
  const uint32_t mask = m_keys.Count() - 1;
  uint32_t i = Hash(x, z);
  while (m_keys[i].level >= 0 && !(m_keys[i].x == x && m_keys[i].z == z)) i = (i + 1) & mask;
  if (m_keys[i].level < 0) ++m_keyCount;
  // A key that is already present just takes the new level; the count rises only when a free slot
  // was found.
  m_keys[i] = {x, z, level};
  ReturnTileBuffer(*buffer);
  TerrainTileBuffer* next = m_rings[level].PopNewest();
  *buffer = next ? next : NewTileBuffer(level);
}

void TerrainRenderer::ReturnTileBuffer(TerrainTileBuffer* buffer) {
  if (!buffer) return;
  // Such a level would index outside m_rings, so the buffer is freed instead of pooled.
  if (buffer->level < 0 || buffer->level >= kLevelCount) {
    FreeTileBuffer(buffer);
    return;
  }
  m_rings[buffer->level].Push(buffer);
}

TerrainTileBuffer* TerrainRenderer::NewTileBuffer(int32_t level) {
  auto* buffer = new (kMem_Terrain) TerrainTileBuffer;
  buffer->level = level;
  if (m_graphics && m_graphics->GetDevice()) {
    // Room for 65 x 65 = 4225 vertices, the largest stitch grid, with no initial data. Without a
    // device the tile buffer is still returned, its vertices null.
    const BufferDescription vertices{nullptr, kGridSide[0] * kGridSide[0], 0,
                                     kVERTTYPE_QuadTerrain};
    buffer->vertices =
        m_graphics->CreateVertexBufferFromData(vertices, kVBKind_Static, kMem_TerrainVB);
  }
  return buffer;
}

void TerrainRenderer::FreeTileBuffer(TerrainTileBuffer* buffer) {
  if (!buffer) return;
  if (m_graphics) m_graphics->ReleaseVertexBuffer(buffer->vertices);
  delete buffer;
}

void TerrainRenderer::ReleaseBuffers() {
  // The levels go before the rings are drained, so a buffer handed back while a level is deleted
  // is still freed below.
  for (QuadLevel* level : m_levels) delete level;
  m_levels.Free();
  if (m_graphics) {
    for (VertexBuffer*& vertices : m_vertices) m_graphics->ReleaseVertexBuffer(vertices);
    for (auto& grid : m_stitch)
      for (IndexBuffer*& indices : grid) m_graphics->ReleaseIndexBuffer(indices);
  }
  for (TileBufferRing& ring : m_rings)
    while (TerrainTileBuffer* buffer = ring.PopOldest()) FreeTileBuffer(buffer);
  if (m_graphics && m_registered)
    m_graphics->RemoveResetCallback(nullptr, &TerrainRenderer::ResetCallback, this);
  // Cleared so that a second call, such as the destructor's after an explicit release, does not
  // remove the callback again.
  m_registered = false;
  // The device lock is its holder's (the scene graph's terrain teardown) to give back.
}
