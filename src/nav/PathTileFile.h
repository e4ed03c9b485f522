#pragma once
// The path tile file of a terrain tile: 'rdHp', a version (written as all ones,
// never checked), the tile's unique id and coordinates, its interior flag,
// three floats and two grid dimensions for its path graph, and the names of its
// terrain collision shape and heightfield; then 'GLLp' with the graph's
// low-level part, 'GLHp' with its high-level part and 'dnEp'. Every 32-bit
// value is little-endian unless the stream says otherwise.
#include <cstdint>

#include "core/String.h"
#include "resources/BinaryStreamReader.h"

class BinaryStreamWriter;
class File;
class NavTile;
class PathDataReader;

namespace pathtile {
constexpr uint32_t kTagHeader = 0x70486472u;     // bytes "rdHp"
constexpr uint32_t kTagLowLevel = 0x704C4C47u;   // bytes "GLLp"
constexpr uint32_t kTagHighLevel = 0x70484C47u;  // bytes "GLHp"
constexpr uint32_t kTagEnd = 0x70456E64u;        // bytes "dnEp"
constexpr uint32_t kVersion = 0xFFFFFFFFu;
}  // namespace pathtile

// What the file says before its graph: the graph is made from it.
struct PathTileHeader {
  uint32_t uniqueId = 0;
  int32_t tileX = int32_t(0x80000000u);
  int32_t tileZ = int32_t(0x80000000u);
  bool interior = false;
  float values[3] = {-1.f, -1.f, -1.f};
  // Width and height in cells.
  uint32_t dimensions[2] = {0, 0};
  String shapeName;
  String heightfieldName;
};

// The path graph of one path tile: the two parts it reads and writes itself.
class PathTileGraph {
 public:
  virtual ~PathTileGraph() = default;
  virtual bool ReadLowLevel(PathDataReader& in) = 0;
  virtual bool ReadHighLevel(PathDataReader& in) = 0;
  virtual bool WriteLowLevel(BinaryStreamWriter& out) const = 0;
  virtual bool WriteHighLevel(BinaryStreamWriter& out) const = 0;
};

// The header up to the two names; false with the reader's line.
bool ReadPathTileHeader(PathDataReader& in, PathTileHeader* out);
// The three tags and the two parts between them into `graph`; false with the
// reader's line at the first tag or part that does not hold.
bool ReadPathTileGraph(PathDataReader& in, PathTileGraph* graph);
// The whole file; false when a write fell short.
bool WritePathTileFile(const PathTileHeader& header, const PathTileGraph& graph,
                       BinaryStreamWriter& out);

// The navigation tile a header makes (null, with the reader's line, for sizes
// or an id no tile can have): the dimensions in cells, the unique id as its
// slot, the three floats kept as they are.
NavTile* MakeNavTile(PathDataReader& in, const PathTileHeader& header, const String& ownName);
// The header that writes `tile` back, at the tile coordinates given.
PathTileHeader NavTileHeader(const NavTile& tile, int32_t tileX, int32_t tileZ);

// A whole file read into a navigation tile (tools and tests); null, with one
// "Rsrc" line naming the file, for a file that does not hold. `header` may be null.
NavTile* ReadNavTileFile(File* file, ByteOrder order, const char* fileName, PathTileHeader* header);
bool WriteNavTileFile(const NavTile& tile, int32_t tileX, int32_t tileZ, File* file,
                      ByteOrder order);
