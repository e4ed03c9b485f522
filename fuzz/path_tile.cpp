// Arbitrary bytes as a terrain tile's path tile file. An accepted one holds a
// navigation tile whose sizes the header gave; it is written again and read
// back to the same header and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "core/Thread.h"
#include "nav/NavTile.h"
#include "terrain/PathTileData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (InitMainThread(), Log::Get().SetThreshold(kLogCh_Rsrc, -1),
       Log::Get().SetThreshold(kLogCh_Tile, -1), InstallPathTileResourceType() != nullptr);
  if (!ready) abort();
  PathTileData* tile = PathTileManager::Read(data, size, "fuzz.PathTile");
  if (!tile) return 0;
  const NavTile* nav = tile->GetNavTile();
  if (!nav || uint32_t(nav->GetWidthInCells()) != tile->m_dimensions[0] ||
      uint32_t(nav->GetHeightInCells()) != tile->m_dimensions[1] ||
      nav->GetIndex() != tile->m_uniqueId)
    abort();
  Array<uint8_t> again(kMem_Temp1);
  if (!PathTileManager::Write(*tile, again)) abort();
  PathTileData* back = PathTileManager::Read(again.Data(), again.Count(), "again.PathTile");
  if (!back || back->m_uniqueId != tile->m_uniqueId || back->m_interior != tile->m_interior ||
      back->m_tileCoord.first != tile->m_tileCoord.first ||
      back->m_tileCoord.second != tile->m_tileCoord.second ||
      memcmp(back->m_values, tile->m_values, sizeof tile->m_values) != 0 ||
      back->GetNavTile()->GetTerrainPatchCount() != nav->GetTerrainPatchCount())
    abort();
  Array<uint8_t> third(kMem_Temp1);
  if (!PathTileManager::Write(*back, third) || third.Count() != again.Count() ||
      memcmp(third.Data(), again.Data(), again.Count()) != 0)
    abort();
  delete back;
  delete tile;
  return 0;
}
