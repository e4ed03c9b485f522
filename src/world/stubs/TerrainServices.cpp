#include "world/stubs/TerrainServices.h"

#include "world/stubs/StubLog.h"

namespace {
bool g_hasGround = false;
float g_groundHeight = 0.0f;
}  // namespace

void terrain::SetFlatGround(float height) {
  g_hasGround = true;
  g_groundHeight = height;
}

void terrain::ClearGround() { g_hasGround = false; }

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

int TerrainTile::GetSurfaceTypeAt(vec3) const { return 2; }

float TerrainTile::GetMaxHeight() const { return 0.0f; }

TerrainTile* TileManager::GetTile(vec3) const { return nullptr; }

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

TileManager::~TileManager() { StubLog::Record("TileManager", "TileManager deleted"); }

void TileManager::Start(vec3 position) {
  m_started = true;
  StubLog::Record("TileManager", "TileManager::Start (%g, %g, %g)", double(position.x),
                  double(position.y), double(position.z));
}

void TileManager::SetActive(bool active) {
  m_active = active;
  StubLog::Record("TileManager", "TileManager::SetActive %d", int(active));
}

void TileManager::RequestActive(vec3 position, bool active) {
  m_viewer = position;
  m_requestedActive = active;
  m_pending = true;
  StubLog::Record("TileManager", "TileManager::RequestActive (%g, %g, %g) %d", double(position.x),
                  double(position.y), double(position.z), int(active));
}

void TileManager::Update(vec3 viewer, bool force) {
  m_viewer = viewer;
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
  if (!follow && m_followViewer) m_lockedCentre = m_viewer;
  m_followViewer = follow;
}
