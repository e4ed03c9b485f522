// Arbitrary bytes as a coarse level's macro tile, read on the recording device.
// An accepted tile with a mesh holds at least the grid and its skirts, every index
// inside them; it is written again and read back to the same counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "RecordingGraphics.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "gfx/GpuBuffer.h"
#include "scene/QuadTileData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* const graphics =
      (InitMainThread(), Log::Get().SetThreshold(kLogCh_Rsrc, -1), fuzz::RecordingGraphics());
  if (!graphics) abort();
  QuadTileData* tile = QuadTileData::Read(data, size, "fuzz.qtd");
  if (!tile) return 0;
  if (tile->HasMesh()) {
    if (tile->m_vertices->count < QuadTileData::kMinVertices || !tile->m_declaration) abort();
    Array<uint8_t> again(kMem_Temp1);
    if (QuadTileData::Write(*tile, again)) {
      QuadTileData* back = QuadTileData::Read(again.Data(), again.Count(), "again.qtd");
      if (!back || !back->HasMesh() || back->m_vertices->count != tile->m_vertices->count ||
          back->m_indices->count != tile->m_indices->count)
        abort();
      delete back;
    }
  }
  delete tile;
  return 0;
}
