/*
 * Turns a text description of a tile grid into navigation tiles held in the process-wide tile
 * table, and stores them to a folder or reads them back. Bake runs in stages that each need the
 * one before: tiles with their slice of the height image, nav meshes, links, physics world,
 * terrain rebuild, exits, costs and exit links. Write stores the outcome, and Load reads it
 * through the same parser that reads bake sources, so the grid file must stay in that syntax. Both
 * Bake and Load begin by clearing the shared table, which drops the tiles of any other world
 * registered there. Errors come back as text with a false result.
 */
#include "NavBake.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "NavSource.h"
#include "ToolCli.h"
#include "nav/NavMeshGraph.h"
#include "nav/PathTileFile.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/Patch.h"
#include "nav/TerrainGraph.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "physics/StitchedHeightfield.h"
#include "resources/MemFile.h"

namespace {

// False means the file could not be opened; an empty file succeeds and leaves the string empty.
// The mode is binary because tiles, samples and images come through here as well as text.
bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  fclose(f);
  return true;
}

bool Finite(float f) { return std::isfinite(f); }

// The whole word must be a number: "1.5x" stops at the x and is refused, and so are "nan" and
// "inf", which strtof accepts. The empty word needs its own test, since strtof would leave the end
// pointer on the terminator and yield 0. The output is untouched on failure.
bool ParseNumber(const std::string& word, float* out) {
  char* end = nullptr;
  const float f = strtof(word.c_str(), &end);
  if (word.empty() || *end || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

// Base 10, so a leading zero does not mean octal, and "1.5" is refused at the dot. The limit of a
// million either way keeps the narrowing to 32 bits exact.
bool ParseInt(const std::string& word, int32_t* out) {
  char* end = nullptr;
  const long v = strtol(word.c_str(), &end, 10);
  if (word.empty() || *end || v < -1000000 || v > 1000000) return false;
  *out = int32_t(v);
  return true;
}

// Carries the return point and the message from libpng's error callback back to ReadGreyPng16,
// which owns it on its stack.
struct PngState {
  jmp_buf jump;
  char message[200] = "";
};

// libpng requires that an error handler does not return, so this one jumps. The text is copied
// into the state first, cut to 199 characters, so that it can be reported after the jump.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  snprintf(state->message, sizeof state->message, "%s", message);
  longjmp(state->jump, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// A read cursor over the bytes in memory; the vector is borrowed and must outlive the decode.
struct PngInput {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};
void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below is reached only when the bytes suffice.
  if (in->at + n > in->bytes->size()) png_error(png, "the file ends early");
  memcpy(out, in->bytes->data() + in->at, n);
  in->at += n;
}

}  // namespace

// Width and height are written only on success, but the sample vector may already be resized when
// a damaged image fails part way. Rows keep the order of the image, first row first.
bool ReadGreyPng16(const std::vector<uint8_t>& bytes, uint32_t* width, uint32_t* height,
                   std::vector<uint16_t>* samples, std::string* error) {
  // The size is tested first because the signature check reads eight bytes.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8)) {
    *error = "not a PNG file";
    return false;
  }
  PngState state;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
  if (!png) {
    *error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  PngInput input{&bytes};
  std::vector<png_bytep> rows;
  // The first pass returns 0 and goes on. Any png_error after this point, from libpng or from the
  // checks below, comes back here with 1 and leaves through this one cleanup path.
  if (setjmp(state.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = state.message;
    return false;
  }
  png_set_read_fn(png, &input, &PngRead);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // No libpng conversions are requested, so this test is what makes a row exactly two bytes a
  // sample, as the buffer below assumes.
  if (png_get_bit_depth(png, info) != 16 || png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY)
    png_error(png, "not a 16-bit grey image");
  // Checked before allocating: at the limit the raw rows alone take 8192 x 8192 x 2 bytes, or 128
  // MiB.
  if (w > 8192 || h > 8192) png_error(png, "larger than 8192 samples a side");
  samples->assign(size_t(w) * h, 0);
  std::vector<uint8_t> raw(size_t(w) * h * 2);
  rows.resize(h);
  // libpng wants one pointer a row; they all point into a single block, so the samples can
  // afterwards be read straight through.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = raw.data() + size_t(y) * w * 2;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // PNG stores 16-bit samples high byte first, so the bytes 0x12 0x34 become 0x1234 whatever the
  // machine's own byte order.
  for (size_t i = 0; i < samples->size(); ++i)
    (*samples)[i] = uint16_t(raw[2 * i] << 8 | raw[2 * i + 1]);
  *width = w;
  *height = h;
  return true;
}

// Everything is gathered in a local source and copied out at the end, so a failed parse leaves the
// output alone. Repeating a keyword replaces the earlier value, except that box and mesh lines add
// up. Order between lines does not matter.
bool ParseNavBakeSource(const char* path, const std::string& text, NavBakeSource* out,
                        std::string* error) {
  NavBakeSource s;
  bool haveTiles = false;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Holds the line counter by reference, so the message names the line being read, and returns
  // false so that callers can return its result directly.
  auto fail = [&](const std::string& why) {
    *error = std::string(path) + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // A hash starts a comment anywhere on the line, even inside a word, and words split at blanks.
    // File names in a source can therefore contain neither.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& key = w[0];
    // Demands the exact word count, so a surplus word is an error rather than ignored. The start
    // index lets the mesh line skip its file name.
    auto floats = [&](size_t from, size_t count, float* outValues) {
      if (w.size() != from + count) return false;
      for (size_t i = 0; i < count; ++i)
        if (!ParseNumber(w[from + i], &outValues[i])) return false;
      return true;
    };
    if (key == "origin") {
      float v[2];
      if (!floats(1, 2, v)) return fail("origin takes X Z");
      s.originX = v[0], s.originZ = v[1];
    } else if (key == "tilesize") {
      if (w.size() < 2 || w.size() > 3 || !ParseInt(w[1], &s.tileWidth) ||
          (w.size() == 3 && !ParseInt(w[2], &s.tileHeight)))
        return fail("tilesize takes W [H] in cells");
      // One number means a square tile: "tilesize 64" gives 64 x 64 cells.
      if (w.size() == 2) s.tileHeight = s.tileWidth;
      if (s.tileWidth <= 0 || s.tileWidth % 32 || s.tileHeight <= 0 || s.tileHeight % 32 ||
          s.tileWidth > 1024 || s.tileHeight > 1024)
        return fail("tilesize must be a multiple of 32 from 32 to 1024");
    } else if (key == "tiles") {
      int32_t v[4];
      if (w.size() != 5) return fail("tiles takes C0 C1 R0 R1");
      for (int i = 0; i < 4; ++i)
        if (!ParseInt(w[size_t(i) + 1], &v[i])) return fail("tiles takes C0 C1 R0 R1");
      // Both ends are inclusive, so "tiles 0 0 0 0" is a single tile and the widest range, -16 to
      // 15, gives 32 columns or rows.
      if (v[0] > v[1] || v[2] > v[3] || v[0] < -16 || v[1] > 15 || v[2] < -16 || v[3] > 15)
        return fail("tiles must lie in -16 to 15, first before last");
      s.firstColumn = v[0], s.lastColumn = v[1], s.firstRow = v[2], s.lastRow = v[3];
      haveTiles = true;
    } else if (key == "heightfield") {
      float scale;
      if (w.size() != 3 || !ParseNumber(w[2], &scale))
        return fail("heightfield takes FILE.png SCALE");
      s.heightfield = w[1];
      s.heightScale = scale;
      // The image is not opened until Bake, which uses this line number to report a size that does
      // not fit the grid.
      s.heightfieldLine = number;
    } else if (key == "minimum") {
      float v;
      if (!floats(1, 1, &v)) return fail("minimum takes a height");
      s.minimumHeight = v;
    } else if (key == "box") {
      float v[6];
      if (!floats(1, 6, v)) return fail("box takes x0 y0 z0 x1 y1 z1, all finite");
      // Strictly below on each axis, so a box without thickness is refused too.
      if (!(v[0] < v[3] && v[1] < v[4] && v[2] < v[5]))
        return fail("box needs its first corner below its second");
      s.boxes.push_back(NavBakeBox{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
    } else if (key == "mesh") {
      float v[4];
      if (!floats(2, 4, v)) return fail("mesh takes FILE.gltf x y z OPEN-HEIGHT");
      s.meshes.push_back(NavBakeMesh{w[1], {v[0], v[1], v[2]}, v[3]});
    } else {
      return fail("unknown keyword \"" + key + "\"");
    }
  }
  if (!haveTiles) {
    number = 0;
    return fail("no tiles line");
  }
  s.sourcePath = path;
  *out = s;
  return true;
}

// Writes lines that ParseNavBakeSource reads back. Nine significant digits are enough to restore a
// float exactly. Heightfield and mesh lines are left out, and Load takes the heights from the
// tiles' own sample files.
std::string FormatNavGrid(const NavBakeSource& s) {
  char buffer[512];
  std::string out;
  snprintf(buffer, sizeof buffer,
           "origin %.9g %.9g\ntilesize %d %d\ntiles %d %d %d %d\nminimum %.9g\n", double(s.originX),
           double(s.originZ), s.tileWidth, s.tileHeight, s.firstColumn, s.lastColumn, s.firstRow,
           s.lastRow, double(s.minimumHeight));
  out += buffer;
  for (const NavBakeBox& b : s.boxes) {
    snprintf(buffer, sizeof buffer, "box %.9g %.9g %.9g %.9g %.9g %.9g\n", double(b.min.x),
             double(b.min.y), double(b.min.z), double(b.max.x), double(b.max.y), double(b.max.z));
    out += buffer;
  }
  return out;
}

NavWorld::NavWorld() = default;
NavWorld::~NavWorld() { Reset(); }

// Write and Load both build file names from this, so column 2, row -1 must give "Tile_2_-1" on
// either side; changing the form orphans folders already baked.
std::string NavWorld::TileName(int32_t column, int32_t row) {
  return "Tile_" + std::to_string(column) + "_" + std::to_string(row);
}

// The order matters. The table lets go of the tiles before they are deleted, the physics world
// goes before the triangle meshes its shapes point to, and the heightfields go before the samples
// they point to.
void NavWorld::Reset() {
  NavTileTable::Get().Clear();
  for (NavTile* t : m_tiles) delete t;
  m_tiles.clear();
  m_physics.reset();
  for (btTriangleMesh* m : m_meshes) delete m;
  m_meshes.clear();
  m_heightfields.clear();
  m_samples.clear();
}

// Sets the table's grid and creates no tile; Bake and Load do that afterwards. It has no failing
// path.
bool NavWorld::MakeTiles(std::string* error) {
  (void)error;
  const NavBakeSource& s = m_source;
  NavTileTable::Get().SetGrid({s.originX, 0.f, s.originZ},
                              {float(s.tileWidth), 0.f, float(s.tileHeight)}, s.firstColumn,
                              s.lastColumn, s.firstRow, s.lastRow);
  return true;
}

// Call once every tile is registered, since a tile is joined to its neighbours here. The
// high-level graph stays suspended until the last tile is linked.
void NavWorld::LinkAll() {
  NavTileTable& table = NavTileTable::Get();
  table.SuspendHighLevelGraph();
  for (NavTile* t : m_tiles) {
    table.EnterNeighbours(t);
    t->Link();
  }
  table.ResumeHighLevelGraph();
}

// Needs the tiles and their nav meshes in place. Bake calls it; Load does not, so after a load
// Physics() is null until the caller builds it. Heightfields get no body here.
void NavWorld::BuildPhysics() {
  const NavBakeSource& s = m_source;
  // The grid's extent with 64 units to spare on each side: two columns of 64 cells from origin 0
  // span x from -64 to 192.
  const vec3 lo{s.originX - 64.f, -2048.f, s.originZ - 64.f};
  const vec3 hi{s.originX + float(s.Columns() * s.tileWidth) + 64.f, 2048.f,
                s.originZ + float(s.Rows() * s.tileHeight) + 64.f};
  m_physics = std::make_unique<physics::PhysicsWorld>(lo, hi, false);
  m_physics->SetMinimumPathHeight(s.minimumHeight);
  for (const NavBakeBox& b : s.boxes) {
    // Bullet boxes are given by half extents about their centre: corners (0,0,0) and (4,2,6)
    // become half extents (2,1,3) placed at (2,1,3).
    const vec3 half = (b.max - b.min) * 0.5f;
    auto* shape = new btBoxShape(btVector3(half.x, half.y, half.z));
    shape->setMargin(0.f);
    Transform placement{(b.min + b.max) * 0.5f, quat::kIdentity};
    m_physics->CreateBody(shape, 0.f, placement, 0, -1);
  }
  for (NavTile* t : m_tiles)
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i) {
      const NavMeshGraph* g = t->GetNavMeshPatch(i)->GetNavMeshGraph();
      if (g->Triangles().IsEmpty()) continue;
      auto* mesh = new btTriangleMesh();
      // Graph vertices are relative to the graph's origin. They are moved to world space here,
      // which is why the body below has an identity placement.
      const vec3 o = g->GetOrigin();
      for (const NavMeshTriangle& tri : g->Triangles()) {
        btVector3 v[3];
        for (int k = 0; k < 3; ++k) {
          const vec3 p = o + g->Vertices()[tri.vertices[k]];
          v[k] = btVector3(p.x, p.y, p.z);
        }
        mesh->addTriangle(v[0], v[1], v[2]);
      }
      // The Bullet shape keeps a pointer to this mesh without owning it, so the mesh is kept here
      // until Reset has destroyed the physics world.
      m_meshes.push_back(mesh);
      auto* shape = new btBvhTriangleMeshShape(mesh, true, true);
      m_physics->CreateBody(shape, 0.f, Transform{{0.f, 0.f, 0.f}, quat::kIdentity}, 0, -1);
    }
}

namespace {

// One open side of a mesh triangle. The ends follow the triangle's winding, so along a border the
// b of one side meets the a of the next; the run search relies on that.
struct OpenSide {
  uint32_t triangle;
  vec3 a, b;  // world
  vec3 centroid;
};

// One exit pair a run of open sides: the mesh's at the middle side's
// triangle (side 8), the terrain's at the cell just outside its middle (side 9).
void BuildMeshExits(NavTile* tile, NavMeshPatch* mesh) {
  const NavMeshGraph* g = mesh->GetNavMeshGraph();
  const vec3 o = g->GetOrigin();
  std::vector<OpenSide> sides;
  for (uint32_t t = 0; t < g->Triangles().Count(); ++t) {
    const NavMeshTriangle& tri = g->Triangles()[t];
    vec3 c = (g->Vertices()[tri.vertices[0]] + g->Vertices()[tri.vertices[1]] +
              g->Vertices()[tri.vertices[2]]) *
             (1.f / 3.f);
    for (int e = 0; e < 3; ++e)
      if (tri.sides[e].open == 1)
        sides.push_back(OpenSide{t, o + g->Vertices()[tri.vertices[e]],
                                 o + g->Vertices()[tri.vertices[(e + 1) % 3]], o + c});
  }
  // Ends are compared by position with a small tolerance rather than by vertex number.
  auto same = [](vec3 p, vec3 q) { return vec3::Length(p - q) < 0.001f; };
  std::vector<bool> used(sides.size(), false);
  for (size_t s = 0; s < sides.size(); ++s) {
    if (used[s]) continue;
    // Back to the run's first side, then forward along it.
    size_t first = s;
    // On a closed border the walk would never find a beginning, so it stops on coming back to s.
    // With four sides in a ring and s = 0 it goes 3, 2, 1 and stops, and the run becomes 1, 2, 3,
    // 0.
    for (size_t guard = 0; guard < sides.size(); ++guard) {
      size_t prev = sides.size();
      for (size_t k = 0; k < sides.size(); ++k)
        if (!used[k] && k != first && same(sides[k].b, sides[first].a)) prev = k;
      if (prev == sides.size() || prev == s) break;
      first = prev;
    }
    std::vector<size_t> run{first};
    used[first] = true;
    // The scan starts over after each side added and ends when no unused side begins where the run
    // stops. Marking sides as used keeps a ring from going round twice.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t k = 0; k < sides.size(); ++k)
        if (!used[k] && same(sides[k].a, sides[run.back()].b)) {
          run.push_back(k);
          used[k] = true;
          grew = true;
          break;
        }
    }
    // Half the count rounded down: a run of three takes its second side, a run of four its third.
    const OpenSide& middle = sides[run[run.size() / 2]];
    const vec3 mid = (middle.a + middle.b) * 0.5f;
    vec3 along = middle.b - middle.a;
    // A quarter turn of the side in (x, z) gives a perpendicular whose direction may be inward.
    // The test against the triangle's centroid flips it: if the centroid lies at greater x than
    // the side and this gives (1,0,0), the product is negative and it becomes (-1,0,0).
    vec3 out{along.z, 0.f, -along.x};
    const float len = std::sqrt(out.x * out.x + out.z * out.z);
    if (len > 0.f) out = out * (1.f / len);
    if ((mid.x - middle.centroid.x) * out.x + (mid.z - middle.centroid.z) * out.z < 0.f)
      out = out * -1.f;
    // Half a unit off the border, so the lookup lands beside the mesh and not on the seam. The
    // tile found there can differ from the mesh's own when the border runs along a tile edge.
    const vec3 q = mid + out * 0.5f;
    NavTile* other = NavTileTable::Get().TileAt(q);
    TerrainPatch* terrain = other ? other->TerrainPatchAt(q) : nullptr;
    // A run with no terrain outside it gets no exit on either side; its sides stay marked, so it
    // is not tried again.
    if (!terrain) continue;
    uint32_t cell = 0;
    if (!terrain->GetTerrainGraph()->GetNodeAt2D(q.x, q.z, &cell)) continue;
    // The exit spans the whole run, although its node is chosen at the middle side.
    const vec3 start = sides[run.front()].a, end = sides[run.back()].b;
    PatchExit& em = mesh->AddExit(middle.triangle);
    PatchExitDetail& dm = tile->Detail(navid::LocalOf(em.id));
    dm.side = 8;
    dm.otherId = terrain->GetId();
    // Each detail is stored relative to the tile that holds it, so the same world points can give
    // different numbers in the two halves of the pair.
    dm.start = start - tile->GetWorldOrigin();
    dm.end = end - tile->GetWorldOrigin();
    // Computed last because it takes the detail, whose side and ends must be filled in by then.
    dm.nodeParameter = mesh->NodeParameter(dm, em.node);
    PatchExit& et = terrain->AddExit(cell);
    PatchExitDetail& dt = other->Detail(navid::LocalOf(et.id));
    dt.side = 9;
    dt.otherId = mesh->GetId();
    dt.start = start - other->GetWorldOrigin();
    dt.end = end - other->GetWorldOrigin();
    dt.nodeParameter = terrain->NodeParameter(dt, et.node);
  }
}

}  // namespace

// A failure returns with the tiles made so far still held and registered; the next Bake, Load or
// the destructor clears them. Summary lines are appended, and what the caller's list already holds
// is kept.
bool NavWorld::Bake(const NavBakeSource& source, const std::string& baseDir,
                    std::vector<std::string>* lines, std::string* error) {
  Reset();
  m_source = source;
  const NavBakeSource& s = m_source;
  // Samples sit on cell corners, so there is one more than there are cells: two tiles of 64 need
  // 129 samples across.
  const uint32_t needW = uint32_t(s.Columns() * s.tileWidth + 1);
  const uint32_t needH = uint32_t(s.Rows() * s.tileHeight + 1);
  std::vector<uint16_t> png;
  if (!s.heightfield.empty()) {
    std::string bytes;
    const std::string path =
        s.heightfield[0] == '/' ? s.heightfield : baseDir + "/" + s.heightfield;
    if (!ReadWhole(path, &bytes)) {
      *error = path + ": cannot read";
      return false;
    }
    uint32_t w = 0, h = 0;
    std::string why;
    if (!ReadGreyPng16(std::vector<uint8_t>(bytes.begin(), bytes.end()), &w, &h, &png, &why)) {
      *error = path + ": " + why;
      return false;
    }
    if (w != needW || h != needH) {
      *error = s.sourcePath + ":" + std::to_string(s.heightfieldLine) + ": " + path + ": " +
               std::to_string(w) + " x " + std::to_string(h) +
               " samples, not (tiles x tile size) + 1 = " + std::to_string(needW) + " x " +
               std::to_string(needH);
      return false;
    }
  }
  MakeTiles(error);
  NavTileTable& table = NavTileTable::Get();
  for (int32_t r = s.firstRow; r <= s.lastRow; ++r)
    for (int32_t c = s.firstColumn; c <= s.lastColumn; ++c) {
      const std::string name = TileName(c, r);
      // The third value is the heightfield's scale (its float bits).
      int32_t scaleBits = 0;
      // The scale travels in an integer header field as its raw bits, so Load restores exactly the
      // same float.
      memcpy(&scaleBits, &s.heightScale, 4);
      const int32_t values[3] = {c, r, png.empty() ? 0 : scaleBits};
      auto* tile = new NavTile(s.tileHeight, s.tileWidth, NavTileTable::SlotOf(c, r), values,
                               String(png.empty() ? "" : (name + ".HfSmp").c_str()), String(""),
                               String((name + ".PathTile").c_str()));
      // Owned from here on, so the early returns below leave the tile for Reset to delete.
      m_tiles.push_back(tile);
      if (!png.empty()) {
        auto samples = std::make_unique<physics::HeightfieldSamples>();
        samples->width = uint32_t(s.tileWidth + 1);
        samples->length = uint32_t(s.tileHeight + 1);
        // The tile's first sample in the image, counted from the first column and row: with
        // columns starting at -1 and 64 cells a tile, column 0 starts at sample 64.
        const uint32_t x0 = uint32_t((c - s.firstColumn) * s.tileWidth);
        const uint32_t z0 = uint32_t((r - s.firstRow) * s.tileHeight);
        // One sample past the cell count is copied, so neighbouring tiles share their border
        // samples and meet without a step. The shift maps the image's 0 to -32768, 32768 to 0 and
        // 65535 to 32767.
        for (uint32_t z = 0; z < samples->length; ++z)
          for (uint32_t x = 0; x < samples->width; ++x)
            samples->samples.Add(int16_t(int32_t(png[size_t(z0 + z) * needW + x0 + x]) - 32768));
        auto hf = std::make_unique<NavHeightfield>();
        hf->samples = samples.get();
        hf->heightScale = s.heightScale;
        tile->SetHeightfield(hf.get());
        // Moving the owners does not move what they own, so the pointers already given to the
        // heightfield and the tile stay good.
        m_samples.push_back(std::move(samples));
        m_heightfields.push_back(std::move(hf));
      }
      uint8_t cells[1024];
      // All patches start out with the same cells; RebuildPatches below works on them once the
      // physics world exists.
      memset(cells, 29, sizeof cells);
      for (int32_t bz = 0; bz < tile->GetHeight(); ++bz)
        for (int32_t bx = 0; bx < tile->GetWidth(); ++bx) tile->AddTerrainPatch(bx, bz, cells);
      const vec3 at{s.originX + float((c - s.firstColumn) * s.tileWidth), 0.f,
                    s.originZ + float((r - s.firstRow) * s.tileHeight)};
      if (!table.RegisterTile(tile, c, r, at)) {
        *error = name + ": not registered";
        return false;
      }
      // The heightfield's graphs were made before the tile had one.
      if (!png.empty()) tile->SetHeightfield(m_heightfields.back().get());
    }
  for (const NavBakeMesh& m : s.meshes) {
    const std::string path = m.path[0] == '/' ? m.path : baseDir + "/" + m.path;
    std::string bytes;
    if (!ReadWhole(path, &bytes)) {
      *error = path + ": cannot read";
      return false;
    }
    NavMeshSource mesh;
    std::string why;
    if (!LoadNavMeshGltf(path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                         &mesh, &why)) {
      *error = why;
      return false;
    }
    // The placement point alone picks the owning tile, even if the mesh reaches into its
    // neighbours.
    NavTile* tile = table.TileAt(m.position);
    if (!tile) {
      *error = path + ": placed outside every tile";
      return false;
    }
    NavMeshBuildOptions options;
    options.name = m.path;
    // The graph's origin is relative to its tile, while the open height is compared with the
    // vertices as they stand in the glTF file, before any placement.
    options.origin = m.position - tile->GetWorldOrigin();
    options.hasOpenHeight = true;
    options.openHeight = m.openHeight;
    auto* graph = new NavMeshGraph();
    if (!BuildNavMesh(mesh, options, graph, &why)) {
      delete graph;
      *error = path + ": " + why;
      return false;
    }
    NavMeshPatch* patch = tile->AddNavMeshPatch(graph);
    const physics::Box2 bounds = patch->GetBounds();
    // Every tile is searched, not just the owner, because the mesh may reach over a tile border.
    for (NavTile* t : m_tiles)
      for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i)
        if (t->GetTerrainPatch(i)->GetBounds().Intersects(bounds))
          t->GetTerrainPatch(i)->Overlaps().Add(patch->GetId());
  }
  // Links need every tile and mesh patch in place, and the rebuild below needs the physics world,
  // so neither call can move up or down.
  LinkAll();
  BuildPhysics();
  for (NavTile* t : m_tiles) {
    Array<uint32_t> ids(kMem_Container);
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i)
      ids.Add(t->GetTerrainPatch(i)->GetId());
    t->RebuildPatches(ids, m_physics.get(), nullptr);
  }
  // Runs after every tile is rebuilt, since a mesh exit picks a terrain cell that may belong to
  // another tile.
  for (NavTile* t : m_tiles)
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i)
      BuildMeshExits(t, t->GetNavMeshPatch(i));
  // A mesh can add exits to a neighbouring tile's terrain, so numbering waits until all meshes are
  // done. Linking is a further pass, so that no exit is joined to a patch whose exits are still to
  // be renumbered.
  for (NavTile* t : m_tiles) {
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i) {
      t->GetTerrainPatch(i)->RenumberExits();
      t->GetTerrainPatch(i)->ComputeExitCosts();
    }
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i) {
      t->GetNavMeshPatch(i)->RenumberExits();
      t->GetNavMeshPatch(i)->ComputeExitCosts();
    }
  }
  for (NavTile* t : m_tiles) {
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i)
      t->GetTerrainPatch(i)->LinkExits(nullptr);
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i)
      t->GetNavMeshPatch(i)->LinkExits(nullptr);
    uint32_t patches = 0;
    // Adds 0 or 1, so the count covers terrain patches with at least one passable cell.
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i)
      patches += t->GetTerrainPatch(i)->GetTerrainGraph()->CountPassableCells() > 0;
    char line[160];
    snprintf(line, sizeof line, "tile %d %d slot %u patches %u meshes %u exits %u",
             NavTileTable::SlotColumn(t->GetIndex()), NavTileTable::SlotRow(t->GetIndex()),
             t->GetIndex(), patches, t->GetNavMeshPatchCount(), t->GetUsedExitCount());
    lines->push_back(line);
  }
  return true;
}

// Stops at the first file that fails and leaves those already written. An existing folder is fine;
// one that could not be made shows up as a failed write.
bool NavWorld::Write(const std::string& dir, std::string* error) const {
  mkdir(dir.c_str(), 0777);
  for (const NavTile* t : m_tiles) {
    const std::string base =
        dir + "/" +
        TileName(NavTileTable::SlotColumn(t->GetIndex()), NavTileTable::SlotRow(t->GetIndex()));
    MemFile* file = MemFile::Create("path");
    const bool ok =
        WriteNavTileFile(*t, NavTileTable::SlotColumn(t->GetIndex()),
                         NavTileTable::SlotRow(t->GetIndex()), file, ByteOrder::kLittleEndian) &&
        tool::ReplaceFile((base + ".PathTile").c_str(), file->Data(), size_t(file->GetSize()));
    // Freed before the result is looked at, so both outcomes release it.
    delete file;
    if (!ok) {
      *error = base + ".PathTile: cannot write";
      return false;
    }
    if (t->GetHeightfield() && t->GetHeightfield()->samples) {
      Array<uint8_t> bytes(kMem_Container);
      t->GetHeightfield()->samples->Write(bytes);
      if (!tool::ReplaceFile((base + ".HfSmp").c_str(), bytes.Data(), bytes.Count())) {
        *error = base + ".HfSmp: cannot write";
        return false;
      }
    }
  }
  // Written after every tile file has succeeded, and the first thing Load reads.
  const std::string grid = FormatNavGrid(m_source);
  if (!tool::ReplaceFile((dir + "/Nav.grid").c_str(), grid.data(), grid.size())) {
    *error = dir + "/Nav.grid: cannot write";
    return false;
  }
  return true;
}

// Fails only for an unreadable or malformed grid file. A tile that is missing, refused or cannot
// be registered is passed over, and the world loads with a gap there.
bool NavWorld::Load(const std::string& dir, std::string* error) {
  Reset();
  std::string text;
  const std::string gridPath = dir + "/Nav.grid";
  if (!ReadWhole(gridPath, &text)) {
    *error = gridPath + ": cannot read";
    return false;
  }
  if (!ParseNavBakeSource(gridPath.c_str(), text, &m_source, error)) return false;
  MakeTiles(error);
  const NavBakeSource& s = m_source;
  NavTileTable& table = NavTileTable::Get();
  for (int32_t r = s.firstRow; r <= s.lastRow; ++r)
    for (int32_t c = s.firstColumn; c <= s.lastColumn; ++c) {
      const std::string base = dir + "/" + TileName(c, r);
      std::string bytes;
      if (!ReadWhole(base + ".PathTile", &bytes)) continue;
      MemFile file("path", bytes.data(), uint32_t(bytes.size()), true);
      NavTile* tile =
          ReadNavTileFile(&file, ByteOrder::kLittleEndian, (base + ".PathTile").c_str(), nullptr);
      if (!tile) continue;  // refused with its line: the world loads without it
      std::string hgt;
      // Missing samples are no error: the tile is kept without a heightfield.
      if (tile->GetHeightfieldName().Length() > 0 &&
          ReadWhole(dir + "/" + tile->GetHeightfieldName().CStr(), &hgt)) {
        auto samples = std::make_unique<physics::HeightfieldSamples>();
        float scale = 1.f;
        // Undoes the bit copy made in Bake. Bits that are not a finite number, or samples that do
        // not read, likewise leave the tile without heights.
        memcpy(&scale, &tile->GetHeaderValues()[2], 4);
        if (Finite(scale) && samples->Read(reinterpret_cast<const uint8_t*>(hgt.data()), hgt.size(),
                                           tile->GetHeightfieldName().CStr())) {
          auto hf = std::make_unique<NavHeightfield>();
          hf->samples = samples.get();
          hf->heightScale = scale;
          tile->SetHeightfield(hf.get());
          m_samples.push_back(std::move(samples));
          m_heightfields.push_back(std::move(hf));
        }
      }
      const vec3 at{s.originX + float((c - s.firstColumn) * s.tileWidth), 0.f,
                    s.originZ + float((r - s.firstRow) * s.tileHeight)};
      if (!table.RegisterTile(tile, c, r, at)) {
        // The tile is not in m_tiles yet, so Reset would not find it and it is deleted here.
        delete tile;
        continue;
      }
      m_tiles.push_back(tile);
    }
  LinkAll();
  return true;
}
