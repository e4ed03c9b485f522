// terraintool: builds a level's terrain tiles from a terrain source, and dumps or
// checks a tile's heightfield.
//
// A source is lines of "Key values" ('#' starts a comment): Name, Tiles (columns
// rows), TileSize, Samples (a side), Scale (x y z), Plateau (sample), and any
// number of Hill X Z PEAK RADIUS. Sample (i, j) of tile (x, z) lies at world
// (x × size − size/2 + 0.5 + i × size/samples, same in z), where the level's
// tiles put it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ToolCli.h"
#include "core/Thread.h"
#include "physics/StitchedHeightfield.h"
#include "resources/Rs_Descriptor.h"
#include "scene/QuadIndexList.h"
#include "scene/TerrainRenderer.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "world/level/TerrainMaterial.h"
#include "world/level/TileRenderData.h"

namespace {

// The verbs fall into two groups: build writes files, and the others read or compute and print
// what they found. The argument counts named here are enforced in main and in Lists, so a change
// to one needs the other.
const char kUsage[] =
    "Usage: terraintool build SOURCE.terrain -o ROOT\n"
    "       terraintool dump FILE.Htfld\n"
    "       terraintool check FILE.Htfld [--side N]\n"
    "       terraintool check FILE.rtd\n"
    "       terraintool lists [--dump SIDE MASK]\n"
    "       terraintool material FILE.TMtrl\n"
    "\n"
    "  build  writes ROOT/Worlds/NAME/Tiles/Tile_X_Z.Htfld, .StObj (the prebuilt terrain\n"
    "         shape), .rtd (render data) and .TileData for every tile, and the terrain\n"
    "         materials from Materials/ beside the source into ROOT/Terrain/Materials\n"
    "  dump   prints the side, the lowest and highest samples and the corners\n"
    "  check  exit 0 when the file is a square of 16-bit samples (of side N), or tile\n"
    "         render data that reads whole\n"
    "  lists  the stitched grid lists' index counts by side and mask, the macro tile's\n"
    "         list, and whether every list covers its grid once with one winding;\n"
    "         --dump prints one list's indices\n"
    "  material  a terrain material's specular power and index and its environment map\n"
    "\n"
    "Example: terraintool build data/Unmunged/Terrain/Vale.terrain -o build-release/terrain\n";

// Centre and radius are in world units, but peak is a raw 16-bit sample value. It is the level the
// top reaches, not a rise added to the plateau.
struct Hill {
  double x, z, peak, radius;
};

// The zero defaults stand for "not given", and ParseSource tests for them at the end. Plateau and
// hills may be left out, which gives flat ground at sample 0.
struct Source {
  std::string name;
  int columns = 0, rows = 0;
  double tileSize = 0;
  int samples = 0;
  double scale[3] = {0, 0, 0};
  double plateau = 0;
  std::vector<Hill> hills;
};

// Reads one line at a time and stops at the first bad one, with the line number in why. The output
// may be partly filled by then, so it is of use only when the result is true.
bool ParseSource(const std::string& text, Source* out, std::string* why) {
  size_t at = 0;
  int line = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (size_t hash = l.find('#'); hash != std::string::npos) l.resize(hash);
    char key[32];
    int used = 0;
    // %n stores how many characters the key took, so rest starts right behind it. Blank lines and
    // lines that held just a comment convert nothing and are skipped.
    if (sscanf(l.c_str(), " %31s%n", key, &used) != 1) continue;
    const char* rest = l.c_str() + used;
    bool ok = true;
    if (!strcmp(key, "Name")) {
      char name[64];
      ok = sscanf(rest, " %63s", name) == 1;
      if (ok) out->name = name;
      // The name becomes a folder under Worlds, so slashes, dots and other signs are refused.
      for (char c : out->name) ok = ok && (isalnum(static_cast<unsigned char>(c)) || c == '_');
    } else if (!strcmp(key, "Tiles")) {
      ok = sscanf(rest, "%d %d", &out->columns, &out->rows) == 2 && out->columns > 0 &&
           out->rows > 0 && out->columns <= 64 && out->rows <= 64;
    } else if (!strcmp(key, "TileSize")) {
      ok = sscanf(rest, "%lf", &out->tileSize) == 1 && out->tileSize > 0 && out->tileSize <= 65536;
    } else if (!strcmp(key, "Samples")) {
      ok = sscanf(rest, "%d", &out->samples) == 1 && out->samples > 0 && out->samples <= 4096;
    } else if (!strcmp(key, "Scale")) {
      // Only the Y scale has limits, since it sets the heights here; X and Z are just copied into
      // the .TileData record.
      ok = sscanf(rest, "%lf %lf %lf", &out->scale[0], &out->scale[1], &out->scale[2]) == 3 &&
           out->scale[1] > 0 && out->scale[1] <= 65536;
    } else if (!strcmp(key, "Plateau")) {
      ok = sscanf(rest, "%lf", &out->plateau) == 1 && out->plateau >= 0 && out->plateau <= 65535;
    } else if (!strcmp(key, "Hill")) {
      Hill h;
      // The radius must be above 0 because SampleAt divides by it.
      ok = sscanf(rest, "%lf %lf %lf %lf", &h.x, &h.z, &h.peak, &h.radius) == 4 && h.peak >= 0 &&
           h.peak <= 65535 && h.radius > 0 && std::isfinite(h.x) && std::isfinite(h.z);
      if (ok) out->hills.push_back(h);
    } else {
      *why = "line " + std::to_string(line) + ": unknown key " + key;
      return false;
    }
    if (!ok) {
      *why = "line " + std::to_string(line) + ": bad " + key;
      return false;
    }
  }
  // Columns and rows are accepted together or not at all, so testing columns covers both.
  if (out->name.empty() || !out->columns || !out->samples || out->tileSize <= 0 ||
      out->scale[1] <= 0) {
    *why = "Name, Tiles, TileSize, Samples and Scale are needed";
    return false;
  }
  return true;
}

// Each hill is a cosine bump that meets the plateau smoothly at its radius. With plateau 1000,
// peak 5000 and radius 100, the centre gives 5000, distance 50 gives 3000 and distance 100 gives
// 1000. Overlapping hills do not add up: the highest one wins, and a peak below the plateau
// changes nothing. The result depends on the world position alone, so neighbouring tiles agree.
uint16_t SampleAt(const Source& s, double wx, double wz) {
  double v = s.plateau;
  for (const Hill& h : s.hills) {
    const double d = std::hypot(wx - h.x, wz - h.z);
    if (d >= h.radius) continue;
    const double rise = (h.peak - s.plateau) * 0.5 * (1.0 + std::cos(M_PI * d / h.radius));
    if (s.plateau + rise > v) v = s.plateau + rise;
  }
  const long r = std::lround(v);
  return uint16_t(r < 0 ? 0 : (r > 65535 ? 65535 : r));
}

// Makes each missing folder along the path, from the outermost inwards. Starting at 1 skips the
// empty name before a leading slash. A folder that exists is fine, but a plain file in its place
// fails.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      struct stat st;
      if (stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return false;
      } else if (mkdir(part.c_str(), 0777) != 0) {
        return false;
      }
    }
  return true;
}

// The tile's terrain shape without its heights (a tile gives it its samples when
// it comes live): n + 1 points a side at the sample spacing, standing on the
// whole 16-bit range of the height scale.
bool WriteTerrainShape(const Source& s, const std::string& path) {
  // One sample step in world height. The range from -32768k to 32767k is 65535 steps, exactly the
  // Y scale: for a scale of 200 it runs from about -100.0015 to 99.9985.
  const float k = float(s.scale[1] / 65535.0);
  CollisionShape shape;
  // The extra point on each side makes the shape span samples x spacing, the full tile size.
  // Without it, a gap of one spacing would remain before the next tile.
  KQSampledHeightFieldShape* terrain = KQSampledHeightFieldShape::Create(
      s.samples + 1, s.samples + 1, float(s.scale[1]), -32768.f * k, 32767.f * k, nullptr);
  if (!terrain) return false;
  const float spacing = float(s.tileSize / s.samples);
  terrain->setLocalScaling(btVector3(spacing, 1.f, spacing));
  shape.m_terrainShape = terrain;
  shape.m_ownedShapes.Add(terrain);
  Array<uint8_t> bytes(kMem_Temp1);
  return CollisionShapeRsMgr::Write(shape, bytes) &&
         tool::ReplaceFile(path.c_str(), bytes.Data(), bytes.Count());
}

// The demo terrain materials, by layer: name, diffuse extent, auto-projected.
struct DemoLayer {
  const char* name;
  float extent;
  bool autoProject;
};
// The position in this table is the layer number that DemoLayerAt returns and that the quadtree
// nodes store, so reordering the rows changes what those numbers mean.
constexpr DemoLayer kDemoLayers[4] = {
    {"Grass", 8.0f, false}, {"Dirt", 8.0f, false}, {"Rock", 16.0f, true}, {"Snow", 12.0f, false}};

// The layer a point of the ground blends most: snow high up, rock on steep
// slopes, dirt on gentle ones, grass on the flat.
uint32_t DemoLayerAt(const Source& s, double wx, double wz) {
  const double k = s.scale[1] / 65535.0;
  const double h = SampleAt(s, wx, wz) * k;
  // The slope is a difference over 4 world units, two to each side of the point. With a Y scale of
  // 200, samples that differ by 400 are about 1.22 apart in height, which gives a slope of 0.305
  // and so rock.
  const double gx = (double(SampleAt(s, wx + 2, wz)) - SampleAt(s, wx - 2, wz)) * k / 4;
  const double gz = (double(SampleAt(s, wx, wz + 2)) - SampleAt(s, wx, wz - 2)) * k / 4;
  const double slope = std::hypot(gx, gz);
  // Height is tested before slope, so a steep face above 110 is still snow. The slope limits go
  // from steep to gentle, because the first match returns.
  if (h > 110.0) return 3;
  if (slope > 0.3) return 2;
  if (slope > 0.1) return 1;
  return 0;
}

// Writes the low byte first whatever the machine's own byte order is. PutFloat and PutName build
// on it.
void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
}
// The float's bits are copied with memcpy, since reading them through a cast pointer is undefined
// in C++.
void PutFloat(std::vector<uint8_t>& out, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  PutWord(out, v);
}
// A reference as the resource system streams it: the name with its terminator.
void PutName(std::vector<uint8_t>& out, const std::string& name) {
  // The stored length counts the terminator: "Grass" is written as 6, its five letters and a zero
  // byte.
  PutWord(out, uint32_t(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

// A tile's render data: a 4-level material quadtree over the demo layers, no
// textures yet, and the edge strips from the samples just outside the tile.
std::vector<uint8_t> DemoRenderData(const Source& s, double x0, double z0, int n) {
  const double spacing = s.tileSize / n;
  std::vector<uint8_t> out;
  PutWord(out, 1);  // version
  PutWord(out, 4);  // levels
  PutFloat(out, 1.0f / float(n));
  for (int texture = 0; texture < 3; ++texture) PutName(out, "");
  PutWord(out, 4);
  for (const DemoLayer& layer : kDemoLayers) {
    PutName(out, std::string("Terrain/Materials/") + layer.name + ".TMtrl");
    PutFloat(out, layer.extent);
    out.push_back(layer.autoProject ? 1 : 0);
    for (int axis = 0; axis < 3; ++axis) PutFloat(out, 0.0f);
  }
  // Four depths hold 1, 4, 16 and 64 cells, 85 nodes in all, written from the root down. Each node
  // is six words.
  for (uint32_t depth = 0; depth < 4; ++depth) {
    const uint32_t cells = 1u << depth;
    const double cell = s.tileSize / cells;
    for (uint32_t code = 0; code < cells * cells; ++code) {
      uint32_t cx = 0, cz = 0;
      // The code interleaves the cell's coordinates, with x in the even bits and z in the odd
      // ones. At depth 2, code 6 is binary 0110, which gives cx 2 and cz 1.
      for (uint32_t bit = 0; bit < depth; ++bit) {
        cx |= ((code >> (2 * bit)) & 1) << bit;
        cz |= ((code >> (2 * bit + 1)) & 1) << bit;
      }
      // Probes 9 x 9 points and marks every layer found. The probes include the cell's borders, so
      // cells that touch look at the same points along their shared edge.
      bool present[4] = {};
      for (int j = 0; j <= 8; ++j)
        for (int i = 0; i <= 8; ++i)
          present[DemoLayerAt(s, x0 + (cx + i / 8.0) * cell, z0 + (cz + j / 8.0) * cell)] = true;
      // Word 0 is the number of layers, words 1 to 4 list them in rising order, and word 5 counts
      // the auto-projected ones. A cell with grass and rock becomes 2, 0, 2, 0, 0, 1. There are
      // four layers at most, so the list cannot run into word 5.
      uint32_t words[6] = {};
      for (uint32_t layer = 0; layer < 4; ++layer)
        if (present[layer]) {
          words[1 + words[0]] = layer;
          ++words[0];
          if (kDemoLayers[layer].autoProject) ++words[5];
        }
      for (uint32_t w : words) PutWord(out, w);
    }
  }
  PutWord(out, 0x62303564);  // "d50b"
  PutWord(out, uint32_t(n));
  // Uses the same positions as the samples Build writes, but takes indices from -1 to n + 1. The
  // strips therefore hold the values the neighbouring tiles have at those points.
  auto at = [&](int i, int j) { return SampleAt(s, x0 + i * spacing, z0 + j * spacing); };
  // The reader has no markers to go by, so the order below is the format. The sides give 6n
  // samples and the corners 9: for n = 64 that is 393 samples, or 786 bytes.
  std::vector<uint16_t> edges;
  for (int i = 0; i < n; ++i) edges.push_back(at(i, -1));
  for (int j = n; j <= n + 1; ++j)
    for (int i = 0; i < n; ++i) edges.push_back(at(i, j));
  // The two columns past the far side alternate row by row, unlike the two rows above, which are
  // written one after the other.
  for (int j = 0; j < n; ++j) {
    edges.push_back(at(n, j));
    edges.push_back(at(n + 1, j));
  }
  for (int j = 0; j < n; ++j) edges.push_back(at(-1, j));
  edges.push_back(at(-1, -1));
  edges.push_back(at(n, -1));
  edges.push_back(at(n + 1, -1));
  edges.push_back(at(-1, n));
  edges.push_back(at(-1, n + 1));
  for (int j = n; j <= n + 1; ++j)
    for (int i = n; i <= n + 1; ++i) edges.push_back(at(i, j));
  for (uint16_t e : edges) {
    out.push_back(uint8_t(e & 0xFF));
    out.push_back(uint8_t(e >> 8));
  }
  return out;
}

// Files are written as the tiles are computed, so a failure part way leaves the earlier tiles on
// disk. The collision shape type is registered first because WriteTerrainShape writes through its
// manager.
int Build(const char* sourcePath, const char* root) {
  InitMainThread();
  if (!InstallCollisionShapeResourceType())
    return tool::Fail("the collision shape type did not register");
  std::string text, why;
  if (!tool::ReadInputFile(sourcePath, &text)) return 1;
  Source s;
  if (!ParseSource(text, &s, &why)) return tool::Fail("%s: %s", sourcePath, why.c_str());
  const std::string relative = "Worlds/" + s.name + "/Tiles/";
  const std::string folder = std::string(root) + "/" + relative;
  if (!MakeFolders(folder)) return tool::Fail("%s: cannot make the folder", folder.c_str());
  const int n = s.samples;
  const double spacing = s.tileSize / n;
  // One buffer serves all the tiles; each tile overwrites every sample in it.
  std::vector<uint8_t> bytes(size_t(n) * n * 2);
  for (int z = 0; z < s.rows; ++z)
    for (int x = 0; x < s.columns; ++x) {
      // With a tile size of 512, tile 0 starts at -255.5 and tile 1 at 256.5. At 256 samples the
      // spacing is 2, so tile 0 ends at 254.5 and the next tile continues one spacing later
      // without repeating a sample.
      const double x0 = x * s.tileSize - s.tileSize / 2 + 0.5,
                   z0 = z * s.tileSize - s.tileSize / 2 + 0.5;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const uint16_t v = SampleAt(s, x0 + i * spacing, z0 + j * spacing);
          // Low byte first, row by row along z, the same layout that Dump reads back.
          bytes[size_t(j * n + i) * 2] = uint8_t(v & 0xFF);
          bytes[size_t(j * n + i) * 2 + 1] = uint8_t(v >> 8);
        }
      const std::string base = "Tile_" + std::to_string(x) + "_" + std::to_string(z);
      if (!tool::ReplaceFile((folder + base + ".Htfld").c_str(), bytes.data(), bytes.size()))
        return tool::Fail("%s%s.Htfld: cannot write", folder.c_str(), base.c_str());
      if (!WriteTerrainShape(s, folder + base + ".StObj"))
        return tool::Fail("%s%s.StObj: cannot write", folder.c_str(), base.c_str());
      // Render data is written only when the side is a multiple of 64. The same test chooses the
      // RndTileData line in the record below, so a record does not name an .rtd file that this run
      // skipped.
      if (n % 64 == 0) {
        const std::vector<uint8_t> render = DemoRenderData(s, x0, z0, n);
        if (!tool::ReplaceFile((folder + base + ".rtd").c_str(), render.data(), render.size()))
          return tool::Fail("%s%s.rtd: cannot write", folder.c_str(), base.c_str());
      }
      char record[640];
      // The last four strings are either all empty or together form one RndTileData line.
      // ParseSource limits the name to 63 characters, so even with the path in it three times the
      // text fits into 640 bytes.
      snprintf(
          record, sizeof record,
          "TileData\n{\n\tScale = <%g, %g, %g>;\n\tCenter = <%g, 0, %g>;\n\tIndex = <%d, %d>;\n"
          "\tTerrainShape = @%s%s.StObj;\n\tHeightfield = @%s%s.Htfld;\n%s%s%s%s}\n",
          s.scale[0], s.scale[1], s.scale[2], x * s.tileSize, z * s.tileSize, x, z,
          relative.c_str(), base.c_str(), relative.c_str(), base.c_str(),
          n % 64 == 0 ? "\tRndTileData = @" : "", n % 64 == 0 ? relative.c_str() : "",
          n % 64 == 0 ? base.c_str() : "", n % 64 == 0 ? ".rtd;\n" : "");
      if (!tool::ReplaceFile((folder + base + ".TileData").c_str(), record, strlen(record)))
        return tool::Fail("%s%s.TileData: cannot write", folder.c_str(), base.c_str());
    }
  // The materials the render data names, from beside the source.
  std::string sourceFolder = sourcePath;
  // "data/Vale.terrain" gives the folder "data", and a bare file name gives ".".
  const size_t slash = sourceFolder.rfind('/');
  sourceFolder = slash == std::string::npos ? "." : sourceFolder.substr(0, slash);
  const std::string materials = std::string(root) + "/Terrain/Materials/";
  if (!MakeFolders(materials)) return tool::Fail("%s: cannot make the folder", materials.c_str());
  // The materials are copied byte for byte under the same names DemoRenderData stores. One that
  // cannot be read ends the build with exit code 1, after the tiles are already written.
  for (const DemoLayer& layer : kDemoLayers) {
    const std::string from = sourceFolder + "/Materials/" + layer.name + ".TMtrl";
    std::string material;
    if (!tool::ReadInputFile(from.c_str(), &material)) return 1;
    if (!tool::ReplaceFile((materials + layer.name + ".TMtrl").c_str(), material.data(),
                           material.size()))
      return tool::Fail("%s%s.TMtrl: cannot write", materials.c_str(), layer.name);
  }
  printf("%s: %d x %d tiles of %d samples\n", s.name.c_str(), s.columns, s.rows, n);
  return 0;
}

// The side of a heightfield file's bytes, 0 when they are no square of samples.
uint32_t SideOf(size_t bytes) {
  // 131072 bytes are 65536 samples and give side 256. 130 bytes are 65 samples, whose nearest
  // square below is 64, so the answer is 0.
  if (bytes == 0 || bytes % 2) return 0;
  const uint64_t n = bytes / 2;
  // The square root is only a first guess, as a double may round up or down. The two loops move it
  // to the largest side whose square fits, and the exact test follows in integers.
  uint64_t side = uint64_t(std::sqrt(double(n)));
  while (side * side > n) --side;
  while ((side + 1) * (side + 1) <= n) ++side;
  return side * side == n && side <= 65535 ? uint32_t(side) : 0;
}

// Serves both dump and check. A negative wantSide means any side will do, and check stops after
// the size tests, since any 16-bit value is a legal sample.
int Dump(const char* path, bool check, long wantSide) {
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  const uint32_t side = SideOf(bytes.size());
  if (!side) return tool::Fail("%s: %zu bytes are not 2 x side x side samples", path, bytes.size());
  if (wantSide >= 0 && side != uint32_t(wantSide))
    return tool::Fail("%s: side %u, not %ld", path, side, wantSide);
  // Each byte goes through uint8_t first, because a plain char may be signed and a byte such as
  // 0xFF would then spread ones over the high bits.
  auto at = [&](uint32_t i, uint32_t j) {
    const size_t k = (size_t(j) * side + i) * 2;
    return unsigned(uint8_t(bytes[k])) | unsigned(uint8_t(bytes[k + 1])) << 8;
  };
  if (check) {
    printf("%s: ok, side %u\n", path, side);
    return 0;
  }
  // Both limits start at the opposite end of the range, so the first sample replaces them.
  unsigned lo = 65535, hi = 0;
  for (uint32_t j = 0; j < side; ++j)
    for (uint32_t i = 0; i < side; ++i)
      lo = at(i, j) < lo ? at(i, j) : lo, hi = at(i, j) > hi ? at(i, j) : hi;
  printf("side %u\nlowest %u\nhighest %u\ncorners %u %u %u %u\n", side, lo, hi, at(0, 0),
         at(side - 1, 0), at(0, side - 1), at(side - 1, side - 1));
  return 0;
}

std::vector<uint16_t> GridList(uint32_t side, uint32_t mask) {
  // The buffer is sized by the count for mask 0 and trimmed afterwards to what AppendQuadTree
  // wrote by moving the cursor. No other mask may therefore need more indices than mask 0 does.
  std::vector<uint16_t> out(QuadIndexList::CountFor(side - 1, 0));
  uint16_t* cursor = out.data();
  QuadIndexList::AppendQuadTree(cursor, 0, 0, side - 1, side, mask);
  out.resize(size_t(cursor - out.data()));
  return out;
}

// Twice the summed area, or -1 when a triangle turns the other way or is empty.
int64_t WoundArea(const std::vector<uint16_t>& list, uint32_t side) {
  int64_t total = 0;
  for (size_t i = 0; i + 2 < list.size(); i += 3) {
    // An index becomes a grid point by remainder and division. On side 3, the triangle 0, 3, 1 is
    // (0,0), (0,1), (1,0); its cross product is -1, so it adds 1, twice its area of a half. Zero
    // or a positive value ends the check with -1.
    const int64_t ax = list[i] % side, az = list[i] / side, bx = list[i + 1] % side,
                  bz = list[i + 1] / side, cx = list[i + 2] % side, cz = list[i + 2] / side;
    const int64_t a = (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
    if (a >= 0) return -1;
    total -= a;
  }
  return total;
}

int Lists(int argc, char** argv) {
  if (argc == 5 && !strcmp(argv[2], "--dump")) {
    char* end = nullptr;
    const long side = strtol(argv[3], &end, 10);
    // The end pointer is used for both numbers, so the first result is kept in ok before the
    // second parse overwrites it.
    bool ok = end && !*end;
    const long mask = strtol(argv[4], &end, 10);
    ok = ok && end && !*end && mask >= 0 && mask < 16;
    bool known = false;
    // Only sides the terrain renderer uses are accepted, since those are the ones the index lists
    // are meant for.
    for (uint32_t s : TerrainRenderer::kGridSide) known = known || long(s) == side;
    if (!ok || !known)
      return tool::BadUsage("--dump needs a side (65 33 17 9 5 3) and a mask 0..15");
    const std::vector<uint16_t> list = GridList(uint32_t(side), uint32_t(mask));
    for (size_t i = 0; i < list.size(); ++i) printf("%s%u", i ? " " : "", unsigned(list[i]));
    printf("\n");
    return 0;
  }
  if (argc != 2) return tool::BadUsage("lists takes only --dump SIDE MASK");
  bool area = true, winding = true;
  uint32_t lists = 0;
  for (uint32_t side : TerrainRenderer::kGridSide)
    for (uint32_t mask = 0; mask < 16; ++mask) {
      const std::vector<uint16_t> list = GridList(side, mask);
      printf("%u mask %u: %zu\n", side, mask, list.size());
      const int64_t twice = WoundArea(list, side);
      winding = winding && twice >= 0;
      // The triangles must add up to the whole grid: for side 5 that is 2 x 4 x 4 = 32 in doubled
      // area. A hole makes the sum smaller and an overlap makes it larger. A list with bad winding
      // returns -1 and so fails both tests.
      area = area && twice == 2 * int64_t(side - 1) * (side - 1);
      ++lists;
    }
  std::vector<uint16_t> macro(QuadIndexList::kMacroIndices);
  // The list holds the grid first and the skirts after it, so the skirt count is what remains of
  // the total.
  const uint32_t total = QuadIndexList::BuildMacroTileList(macro.data());
  printf("macro %u grid %u skirts %u\n", total, QuadIndexList::kMacroGridIndices,
         total - QuadIndexList::kMacroGridIndices);
  printf("lists %u area %s winding %s\n", lists, area ? "ok" : "wrong", winding ? "ok" : "wrong");
  // The exit code follows the two tests, so a script can use this verb as a check without reading
  // the output.
  return area && winding ? 0 : 1;
}

int PrintMaterial(const char* path) {
  tool::LogToStderr();
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  // The material type has to be registered before its descriptor is used to load the text.
  RegisterTerrainMaterialType();
  const Rs_Descriptor* type = TerrainMaterialDescriptor();
  auto* material =
      static_cast<TerrainMaterial*>(Rs_LoadTextResource(text.data(), uint32_t(text.size()), type));
  if (!material) return tool::Fail("%s: not a terrain material", path);
  printf("%s: Roughness %g power %g index %d (%g)\n", path, double(material->GetRoughness()),
         double(material->m_specularPower), material->m_specularIndex,
         double(material->m_specularIndexEighths));
  printf("environment map %s (%g)\n", material->m_usesEnvironmentMap ? "on" : "off",
         double(material->GetEnvironmentMapIntensity()));
  printf("physics material %d\n", int(material->m_physicsMaterial));
  // The object was made through the resource type, so it goes back to that type's manager and is
  // not deleted directly.
  type->GetManager()->DeleteObject(type, material);
  return 0;
}

bool EndsWith(const char* text, const char* suffix) {
  // The length test comes first, so a text shorter than the suffix does not lead to a pointer
  // before its start.
  const size_t n = strlen(text), k = strlen(suffix);
  return n >= k && !strcmp(text + n - k, suffix);
}

int CheckRenderData(const char* path) {
  tool::LogToStderr();
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  RndTileData* data =
      RndTileData::Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
  // Read hands back null when the bytes do not form complete render data. Otherwise the object
  // belongs to this function, which deletes it after printing.
  if (!data) return tool::Fail("%s: not tile render data", path);
  printf("%s: ok, levels %u, nodes %u, layers %u, strips %u\n", path, data->m_levels,
         data->m_nodes.Count(), data->m_blendLayers.Count(), data->m_stripLength);
  delete data;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("terraintool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  // Handled before the argument count test because lists can stand alone, while each other verb
  // needs at least a file.
  if (argc >= 2 && !strcmp(argv[1], "lists")) return Lists(argc, argv);
  if (argc < 3) return tool::BadUsage();
  const std::string verb = argv[1];
  if (verb == "material" && argc == 3) return PrintMaterial(argv[2]);
  // Must come before the general check below, which would take an .rtd file for height samples.
  if (verb == "check" && argc == 3 && EndsWith(argv[2], ".rtd")) return CheckRenderData(argv[2]);
  if (verb == "build") {
    if (argc != 5 || strcmp(argv[3], "-o") != 0)
      return tool::BadUsage("build needs SOURCE -o ROOT");
    return Build(argv[2], argv[4]);
  }
  if (verb == "dump" && argc == 3) return Dump(argv[2], false, -1);
  if (verb == "check") {
    // Stays -1 when --side is absent, which Dump reads as no wish. A negative number from the user
    // is refused, so it cannot be mistaken for that.
    long side = -1;
    if (argc == 5 && !strcmp(argv[3], "--side")) {
      char* end = nullptr;
      side = strtol(argv[4], &end, 10);
      if (!end || *end || side < 0) return tool::BadUsage("--side needs a number");
    } else if (argc != 3) {
      return tool::BadUsage();
    }
    return Dump(argv[2], true, side);
  }
  return tool::BadUsage("unknown verb");
}
