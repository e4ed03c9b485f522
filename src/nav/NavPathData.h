#pragma once
// The path data file of a terrain tile: a header ('pHdr': width and height in
// cells, the tile's slot, three values kept for the terrain side, and three
// resource names: heightfield, second, own), then 'pLLG' with the tile's
// low-level section, 'pHLG' with its high-level section and 'pEnd'.
#include <cstdint>

#include "resources/BinaryStreamReader.h"

class File;
class NavTile;

namespace navdata {
constexpr uint32_t kTagHeader = 0x70486472u;     // 'pHdr'
constexpr uint32_t kTagLowLevel = 0x704C4C47u;   // 'pLLG'
constexpr uint32_t kTagHighLevel = 0x70484C47u;  // 'pHLG'
constexpr uint32_t kTagEnd = 0x70456E64u;        // 'pEnd'
}  // namespace navdata

// The tile, or null with one "Rsrc" line naming the file, the section, the field
// and the value; nothing of a refused tile is kept.
NavTile* ReadNavPathData(File* file, ByteOrder order, const char* fileName);
// The whole file; false when a write fell short.
bool WriteNavPathData(const NavTile& tile, File* file, ByteOrder order);
