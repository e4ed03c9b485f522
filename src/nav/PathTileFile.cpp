/*
 * Streams a tile's path file in one fixed field order and converts between its header and a
 * NavTile. Loading runs from the header to MakeNavTile and then to the two graph parts, which the
 * new tile reads into itself; saving takes a header from the tile and writes the same sequence.
 * The tags only mark where sections begin and no lengths are stored, so a field added on one side
 * has to be added at the same place on the other. The && chains carry this order and stop at the
 * first failure.
 */
#include "nav/PathTileFile.h"

#include <cstring>

#include "nav/NavTile.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"

namespace {

bool ReadTag(PathDataReader& in, uint32_t expected, const char* name) {
  uint32_t tag = 0;
  if (!in.U32(name, &tag)) return false;
  return tag == expected ? true : in.Fail(name, "is the wrong tag", tag);
}

// The name passes through a fixed stack buffer and is copied into the String before that goes
// away. A negative length is the failure; zero is accepted and gives an empty name.
bool ReadName(PathDataReader& in, const char* field, String* out) {
  char buffer[File::kMaxPath];
  const int32_t n = in.Stream().ReadString(sizeof buffer, buffer);
  if (n < 0) return in.Fail(field, "does not read", uint64_t(int64_t(n)));
  *out = String(buffer);
  return true;
}

// Copies the bit pattern instead of converting the value: -1.0f gives 0xBF800000, where a cast
// would give -1. With FloatOf as its inverse, the three header floats survive a load and save
// unchanged.
int32_t BitsOf(float f) {
  int32_t bits = 0;
  memcpy(&bits, &f, 4);
  return bits;
}

float FloatOf(int32_t bits) {
  float f = 0.f;
  memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// Fields are stored as they arrive, so after a false return `out` may be partly filled.
bool ReadPathTileHeader(PathDataReader& in, PathTileHeader* out) {
  in.SetSection("header");
  uint32_t version = 0, x = 0, z = 0, interior = 0;
  if (!ReadTag(in, pathtile::kTagHeader, "header tag") || !in.U32("version", &version) ||
      !in.U32("unique id", &out->uniqueId) || !in.U32("tile x", &x) || !in.U32("tile z", &z) ||
      !in.U32("interior flag", &interior))
    return false;
  if (interior > 1) return in.Fail("interior flag", "is neither 0 nor 1", interior);
  for (float& v : out->values)
    if (!in.F32("graph value", &v)) return false;
  if (!in.U32("grid width", &out->dimensions[0]) || !in.U32("grid height", &out->dimensions[1]))
    return false;
  // Coordinates travel as unsigned words: tile -1 is stored as 0xFFFFFFFF and the cast brings it
  // back.
  out->tileX = int32_t(x);
  out->tileZ = int32_t(z);
  out->interior = interior == 1;
  return ReadName(in, "terrain shape", &out->shapeName) &&
         ReadName(in, "heightfield", &out->heightfieldName);
}

bool ReadPathTileGraph(PathDataReader& in, PathTileGraph* graph) {
  in.SetSection("low-level graph");
  if (!ReadTag(in, pathtile::kTagLowLevel, "low-level tag") || !graph->ReadLowLevel(in))
    return false;
  in.SetSection("high-level graph");
  if (!ReadTag(in, pathtile::kTagHighLevel, "high-level tag") || !graph->ReadHighLevel(in))
    return false;
  in.SetSection("end");
  return ReadTag(in, pathtile::kTagEnd, "end tag");
}

// The first failed write ends the chain, and what was written before it stays in the output.
// Floats count as written when the result is above 0, strings already at 0.
bool WritePathTileFile(const PathTileHeader& h, const PathTileGraph& graph,
                       BinaryStreamWriter& out) {
  return out.WriteU32(pathtile::kTagHeader) && out.WriteU32(pathtile::kVersion) &&
         out.WriteU32(h.uniqueId) && out.WriteU32(uint32_t(h.tileX)) &&
         out.WriteU32(uint32_t(h.tileZ)) && out.WriteU32(h.interior ? 1u : 0u) &&
         out.WriteFloat(h.values[0]) > 0 && out.WriteFloat(h.values[1]) > 0 &&
         out.WriteFloat(h.values[2]) > 0 && out.WriteU32(h.dimensions[0]) &&
         out.WriteU32(h.dimensions[1]) && out.WriteString(h.shapeName.CStr()) >= 0 &&
         out.WriteString(h.heightfieldName.CStr()) >= 0 && out.WriteU32(pathtile::kTagLowLevel) &&
         graph.WriteLowLevel(out) && out.WriteU32(pathtile::kTagHighLevel) &&
         graph.WriteHighLevel(out) && out.WriteU32(pathtile::kTagEnd);
}

NavTile* MakeNavTile(PathDataReader& in, const PathTileHeader& h, const String& ownName) {
  const uint32_t width = h.dimensions[0], height = h.dimensions[1];
  // Both sizes are tested while still unsigned, because the casts below would turn larger values
  // negative.
  if (width > 0x7FFFFFFFu) return in.Fail("grid width", "too large", width), nullptr;
  if (height > 0x7FFFFFFFu) return in.Fail("grid height", "too large", height), nullptr;
  // NavTile takes height before width, the reverse of the file's order; swapping them would go
  // unnoticed on square tiles.
  if (!NavTile::CheckHeader(in, int32_t(height), int32_t(width), h.uniqueId)) return nullptr;
  const int32_t kept[3] = {BitsOf(h.values[0]), BitsOf(h.values[1]), BitsOf(h.values[2])};
  return new NavTile(int32_t(height), int32_t(width), h.uniqueId, kept, h.heightfieldName,
                     h.shapeName, ownName);
}

PathTileHeader NavTileHeader(const NavTile& tile, int32_t tileX, int32_t tileZ) {
  PathTileHeader h;
  h.uniqueId = tile.GetIndex();
  h.tileX = tileX;
  h.tileZ = tileZ;
  for (int i = 0; i < 3; ++i) h.values[i] = FloatOf(tile.GetHeaderValues()[i]);
  h.dimensions[0] = uint32_t(tile.GetWidthInCells());
  h.dimensions[1] = uint32_t(tile.GetHeightInCells());
  h.shapeName = tile.GetSecondName();
  h.heightfieldName = tile.GetHeightfieldName();
  return h;
}

NavTile* ReadNavTileFile(File* file, ByteOrder order, const char* fileName,
                         PathTileHeader* header) {
  BinaryStreamReader stream(file, order);
  PathDataReader in(stream, fileName);
  PathTileHeader h;
  if (!ReadPathTileHeader(in, &h)) return nullptr;
  NavTile* tile = MakeNavTile(in, h, String(fileName ? fileName : ""));
  if (!tile) return nullptr;
  // The tile belongs to this function until both parts and the end tag have been read, so a
  // failure here has to delete it.
  if (!ReadPathTileGraph(in, tile)) {
    delete tile;
    return nullptr;
  }
  // Filled only on success; a failed read leaves the caller's header untouched.
  if (header) *header = h;
  return tile;
}

bool WriteNavTileFile(const NavTile& tile, int32_t tileX, int32_t tileZ, File* file,
                      ByteOrder order) {
  BinaryStreamWriter out(file, order);
  return WritePathTileFile(NavTileHeader(tile, tileX, tileZ), tile, out);
}
