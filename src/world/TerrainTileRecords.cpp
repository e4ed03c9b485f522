/*
 * Keeps heap-allocated tile records in an array of pointers, one per x and z key, beside four near
 * keys and one far scenery handle. Each operation holds the same lock for its whole body. Find
 * hands out a pointer that is used after the lock is let go, which is why records are freed in
 * Clear alone.
 */
#include "world/TerrainTileRecords.h"

using RecordsLock = platform::thread::LockGuard<platform::thread::Mutex>;

void TerrainTileRecords::Add(int32_t x, int32_t z, vec3 centre, vec3 size, const TileData& data) {
  RecordsLock lock(m_lock);
  TerrainTileRenderRecord* record = nullptr;
  for (TerrainTileRenderRecord* r : m_records)
    if (r->x == x && r->z == z) record = r;
  // A known key is overwritten in place, so keys stay unique and a pointer Find gave out for it
  // still points at the live record. Only a new key allocates.
  if (!record) {
    record = new (kMem_Terrain) TerrainTileRenderRecord;
    m_records.Add(record);
  }
  record->x = x;
  record->z = z;
  record->centre = centre;
  record->size = size;
  record->data = data;
}

const TerrainTileRenderRecord* TerrainTileRecords::Find(int32_t x, int32_t z) const {
  RecordsLock lock(m_lock);
  for (const TerrainTileRenderRecord* r : m_records)
    if (r->x == x && r->z == z) return r;
  return nullptr;
}

uint32_t TerrainTileRecords::Count() const {
  RecordsLock lock(m_lock);
  return m_records.Count();
}

// `four` must point at four pairs or more. They are copied under one lock, so GetNear cannot
// return a mix of two posts.
void TerrainTileRecords::SetNear(const Pair<int32_t>* four) {
  RecordsLock lock(m_lock);
  for (int i = 0; i < 4; ++i) m_near[i] = four[i];
}

void TerrainTileRecords::GetNear(Pair<int32_t>* four) const {
  RecordsLock lock(m_lock);
  for (int i = 0; i < 4; ++i) four[i] = m_near[i];
}

void TerrainTileRecords::SetFarScenery(uint32_t visualHandle) {
  RecordsLock lock(m_lock);
  m_farScenery = visualHandle;
}

uint32_t TerrainTileRecords::FarScenery() const {
  RecordsLock lock(m_lock);
  return m_farScenery;
}

// Also run by the destructor. The array holds plain pointers, so the records are deleted before it
// is emptied, and pointers obtained from Find dangle from then on. The near keys go back to their
// starting value.
void TerrainTileRecords::Clear() {
  RecordsLock lock(m_lock);
  m_farScenery = 0;
  for (TerrainTileRenderRecord* r : m_records) delete r;
  m_records.Clear();
  for (Pair<int32_t>& n : m_near) n = {-1000, -1000};
}
