/*
 * Turns a path data file into a NavTile and back, both directions taking the fields in the same
 * fixed order. Reading checks the header before a tile exists, then passes one reader to the tile
 * for its low-level and high-level sections, each behind its own tag. The low-level section has to
 * come first, because it makes the patches whose exits the high-level section fills in.
 */
#include "nav/NavPathData.h"

#include "core/String.h"
#include "nav/NavTile.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"

namespace {

bool ReadTag(PathDataReader& in, uint32_t expected, const char* name) {
  uint32_t tag = 0;
  if (!in.U32(name, &tag)) return false;
  return tag == expected ? true : in.Fail(name, "is the wrong tag", tag);
}

bool ReadName(PathDataReader& in, const char* field, String* out) {
  char buffer[256];
  const int32_t n = in.Stream().ReadString(sizeof buffer, buffer);
  // A negative result is widened with its sign, so -1 is logged as 18446744073709551615.
  if (n < 0) return in.Fail(field, "does not read", uint64_t(int64_t(n)));
  *out = String(buffer);
  return true;
}

}  // namespace

NavTile* ReadNavPathData(File* file, ByteOrder order, const char* fileName) {
  BinaryStreamReader stream(file, order);
  PathDataReader in(stream, fileName);
  in.SetSection("pHdr");
  if (!ReadTag(in, navdata::kTagHeader, "header tag")) return nullptr;
  uint32_t width = 0, height = 0, index = 0, values[3] = {};
  if (!in.U32("width in cells", &width) || !in.U32("height in cells", &height) ||
      !in.U32("tile index", &index) || !in.U32("value", &values[0]) ||
      !in.U32("value", &values[1]) || !in.U32("value", &values[2]))
    return nullptr;
  // This limit keeps the int32_t casts below from turning negative; the comma runs Fail for its
  // log line and still yields null.
  if (width > 0x7FFFFFFFu) return in.Fail("width in cells", "too large", width), nullptr;
  if (height > 0x7FFFFFFFu) return in.Fail("height in cells", "too large", height), nullptr;
  if (!NavTile::CheckHeader(in, int32_t(height), int32_t(width), index)) return nullptr;
  String names[3];
  if (!ReadName(in, "heightfield name", &names[0]) || !ReadName(in, "second name", &names[1]) ||
      !ReadName(in, "own name", &names[2]))
    return nullptr;
  const int32_t kept[3] = {int32_t(values[0]), int32_t(values[1]), int32_t(values[2])};
  auto* tile =
      new NavTile(int32_t(height), int32_t(width), index, kept, names[0], names[1], names[2]);
  // Each && stops at the first failure, so no section is read after a wrong tag.
  bool ok = ReadTag(in, navdata::kTagLowLevel, "low-level tag") && tile->ReadLowLevel(in);
  in.SetSection("pHLG");
  ok = ok && ReadTag(in, navdata::kTagHighLevel, "high-level tag") && tile->ReadHighLevel(in);
  in.SetSection("pEnd");
  ok = ok && ReadTag(in, navdata::kTagEnd, "end tag");
  // The tile owns whatever was read before the failure, so deleting it frees a half-read one.
  if (!ok) {
    delete tile;
    return nullptr;
  }
  return tile;
}

bool WriteNavPathData(const NavTile& tile, File* file, ByteOrder order) {
  BinaryStreamWriter out(file, order);
  const int32_t* v = tile.GetHeaderValues();
  // WriteString counts as failed only below 0, and the chain ends at the first failed write.
  return out.WriteU32(navdata::kTagHeader) && out.WriteU32(uint32_t(tile.GetWidthInCells())) &&
         out.WriteU32(uint32_t(tile.GetHeightInCells())) && out.WriteU32(tile.GetIndex()) &&
         out.WriteU32(uint32_t(v[0])) && out.WriteU32(uint32_t(v[1])) &&
         out.WriteU32(uint32_t(v[2])) && out.WriteString(tile.GetHeightfieldName().CStr()) >= 0 &&
         out.WriteString(tile.GetSecondName().CStr()) >= 0 &&
         out.WriteString(tile.GetOwnName().CStr()) >= 0 && out.WriteU32(navdata::kTagLowLevel) &&
         tile.WriteLowLevel(out) && out.WriteU32(navdata::kTagHighLevel) &&
         tile.WriteHighLevel(out) && out.WriteU32(navdata::kTagEnd);
}
