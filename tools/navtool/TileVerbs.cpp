// navtool's tile verbs: bake a source into a folder of tiles, and answer what
// the loaded tiles hold (dump, find, cell), rebuild a region in memory, unlink
// and relink a tile, and search for clear points.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NavBake.h"
#include "ToolCli.h"
#include "nav/NavMeshGraph.h"
#include "nav/PathTileFile.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "nav/TerrainGraph.h"
#include "platform/gpu/PngWriter.h"
#include "resources/MemFile.h"

namespace {

// A path that stat cannot read counts as no folder. Dump then tries it as a file, and TileVerb's
// find falls through to the mesh verb of the same name.
bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads exactly `count` finite numbers with commas between them. The values found before a bad
// word are already in `out` when this returns false, so callers drop the whole array on failure.
bool Floats(const char* text, float* out, int count) {
  std::string s(text);
  for (int i = 0; i < count; ++i) {
    const size_t comma = s.find(',');
    // A comma must follow each number but the last. With count 3, "1,2" fails at the second number
    // for want of a comma, and "1,2,3,4" fails at the third for having one.
    if ((comma == std::string::npos) != (i == count - 1)) return false;
    const std::string word = s.substr(0, comma);
    char* end = nullptr;
    const float f = strtof(word.c_str(), &end);
    // The empty word needs its own test: strtof stops at once on its terminator, so `*end` alone
    // would let "1,,3" through. Text too large for a float comes back as infinity and is refused
    // here too.
    if (word.empty() || *end || !std::isfinite(f)) return false;
    out[i] = f;
    s = comma == std::string::npos ? std::string() : s.substr(comma + 1);
  }
  return true;
}

// "maps/a.navsrc" gives "maps", and a bare "a.navsrc" gives ".", so Bake has a folder to hand on
// even for a source in the working directory.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Prints terrain patches in grid order, row by row, then the mesh patches by index. The order
// depends only on the tile's own layout, so dumps of equal tiles can be compared line by line.
void PrintTile(const NavTile& t) {
  printf("tile slot %u cells %d x %d patches %u meshes %u slots %u\n", t.GetIndex(),
         t.GetWidthInCells(), t.GetHeightInCells(), t.GetTerrainPatchCount(),
         t.GetNavMeshPatchCount(), t.GetExitSlotCount());
  // The cast to TerrainPatch is made only when IsTerrain holds. A mesh patch has no grid block and
  // prints -1 -1 in its place.
  auto patch = [&](const Patch* p) {
    const auto* terrain = p->IsTerrain() ? static_cast<const TerrainPatch*>(p) : nullptr;
    printf("patch %u block %d %d exits %u\n", p->GetLocalIndex(),
           terrain ? terrain->GetBlockX() : -1, terrain ? terrain->GetBlockZ() : -1,
           p->GetExits().Count());
    for (uint32_t id : p->GetExits()) {
      // A patch lists its exits by id. The local part of the id is the slot that indexes both the
      // exit and its detail in the tile, and the other side is printed by its local part alone.
      const uint32_t slot = navid::LocalOf(id);
      const PatchExit& e = t.Exit(slot);
      const PatchExitDetail& d = t.Detail(slot);
      printf("exit %u patch %u node %u side %d other %u segment %g %g %g %g %g %g\n", slot,
             p->GetLocalIndex(), e.node, d.side, navid::LocalOf(d.otherId), double(d.start.x),
             double(d.start.y), double(d.start.z), double(d.end.x), double(d.end.y),
             double(d.end.z));
    }
    // The matrix goes out as one flat line in stored order, with no breaks between its rows.
    printf("matrix %u", p->GetLocalIndex());
    for (uint32_t k = 0; k < p->GetCostCount(); ++k) printf(" %d", p->GetCosts()[k]);
    printf("\n");
  };
  for (int32_t bz = 0; bz < t.GetHeight(); ++bz)
    for (int32_t bx = 0; bx < t.GetWidth(); ++bx)
      if (const Patch* p = t.GridEntry(bx, bz)) patch(p);
  for (uint32_t i = 0; i < t.GetNavMeshPatchCount(); ++i) patch(t.GetNavMeshPatch(i));
}

int Bake(int argc, char** argv) {
  const char* source = nullptr;
  const char* out = nullptr;
  for (int i = 2; i < argc; ++i) {
    // An -o with nothing after it fails this test and reaches the dash test below, so it ends as
    // bad usage instead of reading past the arguments.
    if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (argv[i][0] == '-' || source) return tool::BadUsage();
    else source = argv[i];
  }
  if (!source || !out) return tool::BadUsage("bake needs SRC.navsrc and -o DIR");
  std::string text;
  if (!tool::ReadInputFile(source, &text)) return 1;
  NavBakeSource src;
  std::string error;
  if (!ParseNavBakeSource(source, text, &src, &error)) return tool::Fail("%s", error.c_str());
  NavWorld world;
  std::vector<std::string> lines;
  // The source's own folder goes along with the parsed source. Nothing is written until the whole
  // bake has succeeded.
  if (!world.Bake(src, Folder(source), &lines, &error)) return tool::Fail("%s", error.c_str());
  if (!world.Write(out, &error)) return tool::Fail("%s", error.c_str());
  // The bake's report lines are held back until the tiles are on disk, so a failed write prints
  // none of them.
  for (const std::string& line : lines) printf("%s\n", line.c_str());
  printf("baked %zu tiles\n", world.Tiles().size());
  return 0;
}

// Reports its own failures, so callers return 1 without adding a message. The world must stay in
// scope for as long as its tiles are queried.
bool LoadWorld(const char* dir, NavWorld* world) {
  if (!tool::CheckFolder(dir)) return false;
  std::string error;
  if (!world->Load(dir, &error)) {
    tool::Fail("%s", error.c_str());
    return false;
  }
  return true;
}

// A folder is loaded as a whole world and each of its tiles printed. A single file is read as a
// lone tile, outside any world, and that tile is this function's to delete.
int Dump(const char* path) {
  if (IsFolder(path)) {
    NavWorld world;
    if (!LoadWorld(path, &world)) return 1;
    for (const NavTile* t : world.Tiles()) PrintTile(*t);
    return 0;
  }
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  MemFile file("path", bytes.data(), uint32_t(bytes.size()), true);
  NavTile* tile = ReadNavTileFile(&file, ByteOrder::kLittleEndian, path, nullptr);
  if (!tile) return tool::Fail("%s: not path data that holds together", path);
  PrintTile(*tile);
  delete tile;
  return 0;
}

// Reads the tile just as Dump does but prints one line. The exits here are the used ones, while
// Dump's slots figure is the count of slots, used or not.
int Check(const char* path) {
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  MemFile file("path", bytes.data(), uint32_t(bytes.size()), true);
  NavTile* tile = ReadNavTileFile(&file, ByteOrder::kLittleEndian, path, nullptr);
  if (!tile) return tool::Fail("%s: refused", path);
  printf("ok slot %u patches %u meshes %u exits %u\n", tile->GetIndex(),
         tile->GetTerrainPatchCount(), tile->GetNavMeshPatchCount(), tile->GetUsedExitCount());
  delete tile;
  return 0;
}

int FindPoint(const char* dir, const char* point) {
  float p[3];
  // The point is parsed before the world loads, so a mistyped one is reported as bad usage without
  // reading any tile.
  if (!Floats(point, p, 3)) return tool::BadUsage("find takes x,y,z");
  NavWorld world;
  if (!LoadWorld(dir, &world)) return 1;
  Patch* patch = nullptr;
  uint32_t node = 0;
  // The query goes through the shared tile table, not through `world`, so the load above has to
  // come first.
  NavTileTable::Get().FindPatchAndNode(vec3{p[0], p[1], p[2]}, &patch, &node);
  // A point on no patch is an answer and not an error: it prints "no patch" and exits with 0.
  if (!patch) {
    printf("no patch\n");
    return 0;
  }
  printf("tile %u patch %u kind %s node %u\n", patch->GetTile()->GetIndex(), patch->GetLocalIndex(),
         patch->IsTerrain() ? "terrain" : "mesh", node);
  return 0;
}

int Cell(const char* dir, const char* point) {
  float p[2];
  if (!Floats(point, p, 2)) return tool::BadUsage("cell takes x,z");
  NavWorld world;
  if (!LoadWorld(dir, &world)) return 1;
  // The cell lookup works in the ground plane, so the height is only a filler.
  const vec3 at{p[0], 0.f, p[1]};
  NavTile* tile = NavTileTable::Get().TileAt(at);
  TerrainPatch* patch = tile ? tile->TerrainPatchAt(at) : nullptr;
  uint32_t cell = 0;
  // No tile, no terrain patch and no cell at the point all give the same "no cell" answer. The
  // order of the tests keeps a null patch from being used.
  if (!patch || !patch->GetTerrainGraph()->GetNodeAt2D(at.x, at.z, &cell)) {
    printf("no cell\n");
    return 0;
  }
  const uint8_t byte = patch->GetTerrainGraph()->GetCell(cell);
  printf("class %u slope %u protected %u\n", TerrainGraph::ClassOf(byte),
         TerrainGraph::SlopeOf(byte), TerrainGraph::IsProtected(byte) ? 1u : 0u);
  return 0;
}

// Counts used exits over all the tiles, so Rebuild can compare the total before and after its
// work.
uint32_t TotalExits(const NavWorld& world) {
  uint32_t n = 0;
  for (const NavTile* t : world.Tiles()) n += t->GetUsedExitCount();
  return n;
}

bool WriteCellsPng(const NavWorld& world, const char* path) {
  const NavBakeSource& s = world.Source();
  // The picture spans the source's whole rectangle of tiles. Three columns of tiles 64 wide make
  // it 192 pixels wide.
  const uint32_t w = uint32_t(s.Columns() * s.tileWidth), h = uint32_t(s.Rows() * s.tileHeight);
  // Pixels start as opaque black, which is what remains wherever no terrain patch draws.
  std::vector<uint32_t> pixels(size_t(w) * h, 0xFF000000u);
  for (const NavTile* t : world.Tiles()) {
    // Columns are counted from the source's first, which can be negative, so the subtraction comes
    // before the cast. With firstColumn -2 and tileWidth 64, a tile in column -1 starts at pixel
    // 64.
    const uint32_t x0 =
        uint32_t((NavTileTable::SlotColumn(t->GetIndex()) - s.firstColumn) * s.tileWidth);
    const uint32_t z0 =
        uint32_t((NavTileTable::SlotRow(t->GetIndex()) - s.firstRow) * s.tileHeight);
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i) {
      const TerrainGraph* g = t->GetTerrainPatch(i)->GetTerrainGraph();
      // The graph fills from its own cell offset inside the tile.
      g->FillDebugColours(pixels.data() + size_t(z0) * w + x0, w * 4, w - x0, h - z0);
    }
  }
  std::string error;
  if (!pgpu::WritePngBgra(path, w, h, pixels.data(), w * 4, &error)) {
    tool::Fail("%s: %s", path, error.c_str());
    return false;
  }
  return true;
}

// Works on the loaded tiles only: the world is never written back, so the folder's files keep
// their old contents.
int Rebuild(int argc, char** argv) {
  if (argc < 5) return tool::BadUsage("rebuild takes DIR --box x0,z0,x1,z1 [--png A B]");
  const char* dir = argv[2];
  float box[4];
  const char* before = nullptr;
  const char* after = nullptr;
  bool haveBox = false;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--box") && i + 1 < argc) {
      if (!Floats(argv[++i], box, 4)) return tool::BadUsage("--box takes x0,z0,x1,z1");
      haveBox = true;
    } else if (!strcmp(argv[i], "--png") && i + 2 < argc) {
      before = argv[++i];
      after = argv[++i];
    } else {
      return tool::BadUsage();
    }
  }
  if (!haveBox) return tool::BadUsage("rebuild needs --box");
  NavWorld world;
  if (!LoadWorld(dir, &world)) return 1;
  // RebuildPatches takes the world's physics, so it has to be built before the loop over the
  // tiles.
  world.BuildPhysics();
  // The first picture and the first exit count must be taken before any tile is rebuilt, or both
  // would show the finished state.
  if (before && !WriteCellsPng(world, before)) return 1;
  const uint32_t exitsBefore = TotalExits(world);
  const physics::Box2 region{box[0], box[1], box[2], box[3]};
  NavTile::RebuildStats total;
  for (NavTile* t : world.Tiles()) {
    Array<uint32_t> ids(kMem_Container);
    t->CollectPatchesInBoxes(&region, 1, &ids);
    // A tile with no patch under the box is skipped and adds nothing to the totals. The id list is
    // made anew for each tile because it holds only that tile's patches.
    if (ids.IsEmpty()) continue;
    NavTile::RebuildStats stats;
    t->RebuildPatches(ids, world.Physics(), &stats);
    total.rebuilt += stats.rebuilt;
    total.reset += stats.reset;
    total.spread += stats.spread;
  }
  printf("rebuilt %u reset %u spread %u\n", total.rebuilt, total.reset, total.spread);
  printf("exits before %u after %u\n", exitsBefore, TotalExits(world));
  if (after && !WriteCellsPng(world, after)) return 1;
  return 0;
}

// Exits of the tile's neighbours that lead into it, and how many are linked.
uint32_t LinkedToward(const NavWorld& world, const NavTile* tile, uint32_t* total) {
  uint32_t linked = 0;
  *total = 0;
  for (const NavTile* t : world.Tiles()) {
    // The tile's own exits are left out: only what other tiles hold toward it is counted.
    if (t == tile) continue;
    for (uint32_t slot = 0; slot < t->GetExitSlotCount(); ++slot) {
      const PatchExit& e = t->Exit(slot);
      // An exit leads into the tile when the tile part of its other side's id is this tile's
      // index. Unused slots are skipped before their detail is read.
      if (!e.IsUsed() || navid::TileOf(t->Detail(slot).otherId) != tile->GetIndex()) continue;
      ++*total;
      linked += e.linkedExit != navid::kNone;
    }
  }
  return linked;
}

// Prints the count of linked exits toward the tile three times: as loaded, after unlinking, and
// after linking again. The second shows that the neighbours let go, the third that they were
// joined again.
int Link(int argc, char** argv) {
  if (argc != 5 || strcmp(argv[3], "--unlink"))
    return tool::BadUsage("link takes DIR --unlink C,R");
  float cr[2];
  if (!Floats(argv[4], cr, 2)) return tool::BadUsage("--unlink takes C,R");
  NavWorld world;
  if (!LoadWorld(argv[2], &world)) return 1;
  const int32_t c = int32_t(cr[0]), r = int32_t(cr[1]);
  // The range test comes before SlotOf, so only a column and row that the table covers are turned
  // into a slot.
  if (c < NavTileTable::kFirst || c > NavTileTable::kLast || r < NavTileTable::kFirst ||
      r > NavTileTable::kLast)
    return tool::Fail("tile %d,%d: outside -16 to 15", c, r);
  NavTileTable& table = NavTileTable::Get();
  NavTile* tile = table.TileAtSlot(NavTileTable::SlotOf(c, r));
  if (!tile) return tool::Fail("tile %d,%d: not loaded", c, r);
  uint32_t total = 0;
  uint32_t linked = LinkedToward(world, tile, &total);
  printf("toward %u linked %u of %u\n", tile->GetIndex(), linked, total);
  // The high-level graph is suspended around the unlink, and again around the relink, and is
  // resumed before each count is taken. Every suspend here has its resume.
  table.SuspendHighLevelGraph();
  tile->Unlink();
  table.ResumeHighLevelGraph();
  linked = LinkedToward(world, tile, &total);
  printf("unlinked toward %u linked %u of %u\n", tile->GetIndex(), linked, total);
  table.SuspendHighLevelGraph();
  // The tile is entered with its neighbours before Link is called, both inside the same suspended
  // stretch.
  table.EnterNeighbours(tile);
  tile->Link();
  table.ResumeHighLevelGraph();
  linked = LinkedToward(world, tile, &total);
  printf("relinked toward %u linked %u of %u\n", tile->GetIndex(), linked, total);
  return 0;
}

// Gathers the angles tried on one ring into a line and prints it when the ring changes. Angles 0
// and 45 on ring 1, then 0 on ring 2, print "ring 1 angles 0 45" as soon as ring 2 begins. The
// last ring has no successor, so the caller must call Flush itself.
struct NearTrace {
  float ring = -1.f;
  std::string line;
  static void On(void* user, float ring, float angle, bool) {
    auto* self = static_cast<NearTrace*>(user);
    if (ring != self->ring) {
      self->Flush();
      self->ring = ring;
      char head[64];
      snprintf(head, sizeof head, "ring %g angles", double(ring));
      self->line = head;
    }
    char word[32];
    snprintf(word, sizeof word, " %g", double(angle));
    self->line += word;
  }
  // Prints nothing for an empty line, so the flush before the first ring and one after a search
  // with no trace are both silent.
  void Flush() {
    if (!line.empty()) printf("%s\n", line.c_str());
    line.clear();
  }
};

int Clear(int argc, char** argv) {
  if (argc < 5) return tool::BadUsage("clear takes DIR near|along ...");
  const char* dir = argv[2];
  const bool near = !strcmp(argv[3], "near");
  if (!near && strcmp(argv[3], "along")) return tool::BadUsage("clear takes near or along");
  // `b` is the facing direction for near and the target point for along. The default only ever
  // serves as a facing, since along insists on --to.
  float a[3], b[3] = {1.f, 0.f, 0.f};
  if (!Floats(argv[4], a, 3)) return tool::BadUsage("clear takes a point x,y,z");
  // The step is in degrees for near, 45 by default, and a distance for along, 1 by default.
  float radius = 0.f, step = near ? 45.f : 1.f, height = 1.f, angle = 180.f, first = 1.f,
        last = 8.f;
  bool trace = false, haveTo = false;
  for (int i = 5; i < argc; ++i) {
    // Takes the next argument and moves the loop's own `i` forward. That is why --rings can call
    // it twice in a row to read two values.
    auto number = [&](float* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const float f = strtof(argv[++i], &end);
      if (*end || !std::isfinite(f)) return false;
      *out = f;
      return true;
    };
    bool ok = true;
    if (!strcmp(argv[i], "--radius")) ok = number(&radius);
    else if (!strcmp(argv[i], "--step")) ok = number(&step);
    else if (!strcmp(argv[i], "--height")) ok = number(&height);
    else if (!strcmp(argv[i], "--angle")) ok = number(&angle);
    else if (!strcmp(argv[i], "--rings")) ok = number(&first) && number(&last);
    else if (!strcmp(argv[i], "--trace")) trace = true;
    else if ((!strcmp(argv[i], "--facing") || !strcmp(argv[i], "--to")) && i + 1 < argc)
      ok = Floats(argv[++i], b, 3), haveTo = true;
    else ok = false;
    if (!ok) return tool::BadUsage();
  }
  if (!near && !haveTo) return tool::BadUsage("clear along needs --to x,y,z");
  NavWorld world;
  if (!LoadWorld(dir, &world)) return 1;
  PathSystem& paths = PathSystem::Get();
  vec3 out;
  bool found;
  if (near) {
    NearTrace tracer;
    if (trace) paths.SetNearTrace(&NearTrace::On, &tracer);
    found = paths.FindClearPointNear({b[0], b[1], b[2]}, {a[0], a[1], a[2]}, &out, radius, first,
                                     last, step, height, angle);
    // The path system is shared and outlives this block, so the trace is taken off before the
    // tracer it points to goes out of scope.
    paths.SetNearTrace(nullptr, nullptr);
    // Prints the last ring, which no later ring has pushed out.
    tracer.Flush();
  } else {
    found = paths.FindClearPointAlong({b[0], b[1], b[2]}, {a[0], a[1], a[2]}, &out, radius, step);
    printf("tested %u\n", paths.GetAlongTested());
  }
  printf("%s %g %g %g\n", found ? "found" : "none", double(out.x), double(out.y), double(out.z));
  return 0;
}

}  // namespace

// -1 when the verb is not one of these.
int TileVerb(int argc, char** argv) {
  // Reads argv[1] unchecked, so the caller must already know there is a verb.
  const char* verb = argv[1];
  if (!strcmp(verb, "bake")) return Bake(argc, argv);
  if (!strcmp(verb, "dump") && argc == 3) return Dump(argv[2]);
  if (!strcmp(verb, "check") && argc == 3) return Check(argv[2]);
  // The same verb also exists for mesh files. Only a folder is taken here, and anything else
  // returns -1 so that main can try the mesh form.
  if (!strcmp(verb, "find") && argc == 4 && IsFolder(argv[2])) return FindPoint(argv[2], argv[3]);
  if (!strcmp(verb, "cell") && argc == 4) return Cell(argv[2], argv[3]);
  if (!strcmp(verb, "rebuild")) return Rebuild(argc, argv);
  if (!strcmp(verb, "link")) return Link(argc, argv);
  if (!strcmp(verb, "clear")) return Clear(argc, argv);
  return -1;
}
