// navtool: builds nav meshes from glTF triangles and answers the navigation
// graphs' queries on them and on terrain cells, one line an answer.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NavSource.h"
#include "ToolCli.h"
#include "core/Array.h"
#include "gfx/GraphicsManager.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavigationSystemGraph.h"
#include "nav/TerrainGraph.h"
#include "platform/gpu/PngWriter.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

// Returns an exit code of 0 or more when it handled the verb, and -1 when main should go on
// looking.
int TileVerb(int argc, char** argv);

namespace {

// Holds the verbs of both source files, because main registers this one text for all usage and
// help output. A new verb needs its line here as well as its test in main or TileVerb.
const char kUsage[] =
    "Usage: navtool VERB ...\n"
    "  mesh SRC.gltf -o OUT.nvm [--name N] [--origin x,y,z] [--open-y H]\n"
    "                 builds a nav mesh from the file's triangles; boundary sides are\n"
    "                 walls, or open where both ends lie within 0.5 of height H\n"
    "  info FILE.nvm  counts, bounds, grid and block size\n"
    "  find FILE.nvm x,y,z              the triangle that holds the point\n"
    "  walk FILE.nvm x,y,z x,y,z [--radius R]   whether the straight walk is clear\n"
    "  convert IN.nvm -o OUT.nvm --big|--little  rewrites in that byte order\n"
    "  penalty C A B  clearance penalty of clearance C, radius A, falloff B\n"
    "  costs R K      the terrain class costs of radius R and falloff K\n"
    "  terrain FILE.cells hash | edges CELL | clear X,Z R | wallvec CELL\n"
    "                 | walk X,Z X,Z [--radius R] [--trace] | png OUT.png\n"
    "  search FILE.cells|FILE.nvm A B [--radius R] [--falloff K] [--budget N] [--nodes]\n"
    "                 a path between cells c,r (or points x,y,z on a mesh)\n"
    "  cost FILE.cells A B   the cost between two cells c,r\n"
    "  route GRAPH ID ID     the route over a waypoint graph (.NavGraph text) between two\n"
    "                 waypoint identifiers (polyline x 65536 + index)\n"
    "  graph IN -o OUT [--big] | graph IN --dump\n"
    "                 a waypoint graph (text or stored form) in its stored form, or its counts\n"
    "  bake SRC.navsrc -o DIR    bakes navigation tiles from a bake source\n"
    "  dump FILE.PathTile|DIR     tiles, patches, exits and cost matrices\n"
    "  check FILE.PathTile        whether a tile's path data reads\n"
    "  find DIR x,y,z             the tile, patch and node at a point\n"
    "  cell DIR x,z               the terrain cell's class, slope and protection\n"
    "  rebuild DIR --box x0,z0,x1,z1 [--png BEFORE AFTER]\n"
    "                 rebuilds the patches under the box in memory\n"
    "  link DIR --unlink C,R      unlinks a tile and links it again\n"
    "  clear DIR near x,y,z [--facing x,y,z] [--radius R] [--rings B C] [--step A]\n"
    "                 [--height E] [--angle F] [--trace]\n"
    "  clear DIR along x,y,z --to x,y,z [--radius R] [--step S]\n"
    "                 clear points around or along\n"
    "Example: navtool mesh data/Unmunged/Nav/Cases/Square.gltf -o Square.nvm\n";

// The whole text must be one finite number. `end == text` catches empty text, `*end` catches
// trailing characters as in "1.5m", and `out` is written only on success.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const float f = strtof(text, &end);
  if (end == text || *end || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

// "a,b" or "a,b,c".
bool ParseFloats(const char* text, float* out, int count) {
  std::string s(text);
  for (int i = 0; i < count; ++i) {
    const size_t comma = s.find(',');
    // The comma must be there for every number but the last, so both too few and too many numbers
    // fail. For count 2, "4" fails at the first number and "4,5,6" at the second.
    if ((comma == std::string::npos) != (i == count - 1)) return false;
    if (!ParseFloat(s.substr(0, comma).c_str(), &out[i])) return false;
    s = comma == std::string::npos ? std::string() : s.substr(comma + 1);
  }
  return true;
}

// Parses into a local array first, so `out` keeps its old value when the text is bad.
bool ParseVec3(const char* text, vec3* out) {
  float f[3];
  if (!ParseFloats(text, f, 3)) return false;
  *out = vec3{f[0], f[1], f[2]};
  return true;
}

// A cell as a single index from 0 to 1023, which is row * 32 + column. ParseCellPair reads the
// same index written as column and row. A number too big for long is clamped by strtol and so
// fails the range test.
bool ParseCell(const char* text, uint32_t* cell) {
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text || *end || value < 0 || value >= 1024) return false;
  *cell = uint32_t(value);
  return true;
}

// The record's first word is the version, 1000: it tells the file's byte order.
bool LoadMesh(const char* path, NavMeshGraph* graph, ByteOrder* order = nullptr) {
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return false;
  // The byte order is read from the first four bytes, so a shorter file is turned away before they
  // are touched.
  if (bytes.size() < 4) {
    tool::Fail("%s: not a nav mesh", path);
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // 1000 is 0x3E8, stored as E8 03 00 00 in little-endian order and 00 00 03 E8 in big-endian. A
  // zero first byte with a non-zero last one therefore means big-endian, and all else is tried as
  // little-endian and left for Read to judge.
  const ByteOrder fileOrder =
      data[0] == 0 && data[3] != 0 ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian;
  if (order) *order = fileOrder;
  MemFile file(path, data, uint32_t(bytes.size()), true);
  BinaryStreamReader reader(&file, fileOrder);
  if (!graph->Read(reader, path)) {
    tool::Fail("%s: not a nav mesh that holds together", path);
    return false;
  }
  return true;
}

// The record is built in memory and the file on disk is replaced only if the whole write
// succeeded. The && keeps ReplaceFile from running after a failed write, so the old file is not
// swapped for half a record.
bool SaveMesh(const NavMeshGraph& graph, const char* path, ByteOrder order) {
  MemFile* file = MemFile::Create(path);
  BinaryStreamWriter writer(file, order);
  const bool ok =
      graph.Write(writer) && tool::ReplaceFile(path, file->Data(), size_t(file->GetSize()));
  // The memory file is this function's own and goes on both paths, before the failure is reported.
  delete file;
  if (!ok) tool::Fail("%s: cannot write", path);
  return ok;
}

int BuildMesh(int argc, char** argv) {
  const char* source = nullptr;
  const char* out = nullptr;
  NavMeshBuildOptions options;
  bool named = false;
  for (int i = 2; i < argc; ++i) {
    // Options that take a value are matched only when one follows. A lone --name at the end falls
    // to the dash test below and becomes bad usage.
    const bool more = i + 1 < argc;
    if (!strcmp(argv[i], "-o") && more) out = argv[++i];
    else if (!strcmp(argv[i], "--name") && more) options.name = argv[++i], named = true;
    else if (!strcmp(argv[i], "--origin") && more) {
      if (!ParseVec3(argv[++i], &options.origin)) return tool::BadUsage("--origin takes x,y,z");
    } else if (!strcmp(argv[i], "--open-y") && more) {
      if (!ParseFloat(argv[++i], &options.openHeight))
        return tool::BadUsage("--open-y takes a height");
      options.hasOpenHeight = true;
    } else if (argv[i][0] == '-' || source) return tool::BadUsage();
    else source = argv[i];
  }
  if (!source || !out) return tool::BadUsage("mesh needs SRC and -o OUT");
  // The output name is checked before the source is read, so a wrong extension costs no build.
  if (!tool::CheckOutputName(out, ".nvm")) return 1;
  std::string bytes;
  if (!tool::ReadInputFile(source, &bytes)) return 1;
  // Without --name the mesh is named after the file: folders are dropped and the rest is cut at
  // the first dot, so "a/Square.v2.gltf" gives "Square". `named` is tracked apart from the text,
  // so an empty --name is kept as given.
  if (!named) {
    const char* slash = strrchr(source, '/');
    std::string stem = slash ? slash + 1 : source;
    options.name = stem.substr(0, stem.find('.'));
  }
  NavMeshSource triangles;
  std::string error;
  // The loader's error already names the file and is printed as it is. BuildNavMesh knows only
  // triangles, so its error below gets the source path in front.
  if (!LoadNavMeshGltf(source, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                       &triangles, &error))
    return tool::Fail("%s", error.c_str());
  NavMeshGraph graph;
  if (!BuildNavMesh(triangles, options, &graph, &error))
    return tool::Fail("%s: %s", source, error.c_str());
  // A new mesh is stored little-endian. The convert verb makes the big-endian form.
  return SaveMesh(graph, out, ByteOrder::kLittleEndian) ? 0 : 1;
}

int Info(const char* path) {
  NavMeshGraph graph;
  if (!LoadMesh(path, &graph)) return 1;
  // The name's text pointer can be null, which printf must not be given for %s, so an empty string
  // stands in.
  printf("version %u name %s vertices %u triangles %u walls %u lists %u\n", NavMeshGraph::kVersion,
         graph.GetName().CStr() ? graph.GetName().CStr() : "", graph.Vertices().Count(),
         graph.Triangles().Count(), graph.Walls().Count(), graph.WallLists().Count());
  const Box3& b = graph.Bounds();
  printf("bounds %g %g %g %g %g %g\n", double(b.min.x), double(b.min.y), double(b.min.z),
         double(b.max.x), double(b.max.y), double(b.max.z));
  printf("grid %d x %d cell %g\n", graph.GridWidth(), graph.GridHeight(),
         double(graph.GridCellSize()));
  printf("block %u bytes\n", graph.BlockSize());
  return 0;
}

int Find(const char* path, const char* point) {
  vec3 p;
  if (!ParseVec3(point, &p)) return tool::BadUsage("find takes x,y,z");
  NavMeshGraph graph;
  if (!LoadMesh(path, &graph)) return 1;
  uint32_t node = 0;
  // A point on no triangle is still an answer: it prints "no node" and the exit code is 0.
  if (graph.FindNode(p, &node)) printf("node %u\n", node);
  else printf("no node\n");
  return 0;
}

// Both graphs' walks print alike.
void PrintWalk(bool clear, int32_t cost, vec3 stop) {
  // The cost is shown only for a clear walk and the stopping point only for a blocked one.
  if (clear) printf("walk clear cost %d\n", cost);
  else printf("walk stopped at %g %g %g\n", double(stop.x), double(stop.y), double(stop.z));
}

// Reads the options from `first` on and refuses all but --radius and, when `trace` is not null,
// --trace. `hasAgent` tells callers whether a radius was given at all, so they can pass no agent
// instead of one with a default width.
bool ParseRadius(int argc, char** argv, int first, NavAgentParams* agent, bool* hasAgent,
                 bool* trace) {
  for (int i = first; i < argc; ++i) {
    if (!strcmp(argv[i], "--radius") && i + 1 < argc) {
      if (!ParseFloat(argv[++i], &agent->movementWidth)) return false;
      *hasAgent = true;
    } else if (trace && !strcmp(argv[i], "--trace")) {
      *trace = true;
    } else {
      return false;
    }
  }
  return true;
}

int Walk(int argc, char** argv) {
  vec3 from, to;
  NavAgentParams agent;
  bool hasAgent = false;
  // The count is tested first, and || stops there, so argv[3] and argv[4] are read only when they
  // exist.
  if (argc < 5 || !ParseVec3(argv[3], &from) || !ParseVec3(argv[4], &to) ||
      !ParseRadius(argc, argv, 5, &agent, &hasAgent, nullptr))
    return tool::BadUsage("walk takes FILE x,y,z x,y,z [--radius R]");
  NavMeshGraph graph;
  if (!LoadMesh(argv[2], &graph)) return 1;
  int32_t cost = 0;
  vec3 stop = from;
  // Without --radius the graph gets a null agent, which is not the same request as an agent of
  // radius 0.
  const bool clear = graph.WalkStraight(from, to, hasAgent ? &agent : nullptr, &cost, &stop);
  PrintWalk(clear, cost, stop);
  return 0;
}

int Convert(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  // -1 means neither order was named, and the check below insists on one. If both are given, the
  // later wins.
  int order = -1;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "--big")) order = int(ByteOrder::kBigEndian);
    else if (!strcmp(argv[i], "--little")) order = int(ByteOrder::kLittleEndian);
    else if (argv[i][0] == '-' || in) return tool::BadUsage();
    else in = argv[i];
  }
  if (!in || !out || order < 0) return tool::BadUsage("convert takes IN -o OUT --big|--little");
  if (!tool::CheckOutputName(out, ".nvm")) return 1;
  NavMeshGraph graph;
  // The input's byte order is found by LoadMesh and not needed here. Converting to the order a
  // file already has simply writes it again.
  if (!LoadMesh(in, &graph)) return 1;
  return SaveMesh(graph, out, ByteOrder(order)) ? 0 : 1;
}

int Penalty(int argc, char** argv) {
  float c, a, b;
  if (argc != 5 || !ParseFloat(argv[2], &c) || !ParseFloat(argv[3], &a) || !ParseFloat(argv[4], &b))
    return tool::BadUsage("penalty takes C A B");
  printf("penalty %d\n", NavMeshGraph::ClearancePenalty(0, c, a, b));
  return 0;
}

int Costs(int argc, char** argv) {
  float r, k;
  if (argc != 4 || !ParseFloat(argv[2], &r) || !ParseFloat(argv[3], &k))
    return tool::BadUsage("costs takes R K");
  const TerrainGraphCostModifier modifier(r, k);
  printf("classes");
  for (int i = 0; i < TerrainGraphCostModifier::kClassCount; ++i)
    printf(" %d", modifier.GetClassCosts()[i]);
  printf("\n");
  return 0;
}

int Terrain(int argc, char** argv) {
  if (argc < 4) return tool::BadUsage("terrain takes FILE.cells and a query");
  const char* path = argv[2];
  const char* query = argv[3];
  static const char* const kQueries[] = {"hash", "edges", "clear", "wallvec", "walk", "png"};
  bool known = false;
  // The query name is checked before the file is opened, so an unknown one is reported as bad
  // usage even when the file is missing.
  for (const char* q : kQueries) known = known || !strcmp(q, query);
  if (!known) return tool::BadUsage("unknown terrain query");
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  uint8_t cells[1024];
  std::string error;
  if (!ParseTerrainCells(path, text, cells, &error)) return tool::Fail("%s", error.c_str());
  TerrainGraph graph(cells, 0, 0, vec3{0.f, 0.f, 0.f});
  // The graph is placed at the origin before any query, so the X,Z arguments below are measured
  // from there.
  graph.Place(0, 0, vec2{0.f, 0.f});

  if (!strcmp(query, "hash")) {
    if (argc != 4) return tool::BadUsage("hash takes nothing");
    printf("hash %u\n", graph.GetContentHash());
  } else if (!strcmp(query, "edges")) {
    uint32_t cell;
    if (argc != 5 || !ParseCell(argv[4], &cell)) return tool::BadUsage("edges takes a cell 0-1023");
    printf("edges");
    // The four directions are tested in turn and only the numbers of those with an edge are
    // printed, so an enclosed cell prints the bare word.
    for (uint32_t d = 0; d < 4; ++d)
      if (graph.HasEdge(cell, d)) printf(" %u", d);
    printf("\n");
  } else if (!strcmp(query, "clear")) {
    float xz[2], r;
    uint32_t cell;
    if (argc != 6 || !ParseFloats(argv[4], xz, 2) || !ParseFloat(argv[5], &r))
      return tool::BadUsage("clear takes X,Z R");
    const vec3 p{xz[0], 0.f, xz[1]};
    // FindNode has to succeed first because it fills in `cell`, which IsClearAt needs. A point off
    // the grid therefore answers false.
    const bool clear = graph.FindNode(p, &cell) && graph.IsClearAt(p, r, cell);
    printf("clear %s\n", clear ? "true" : "false");
  } else if (!strcmp(query, "wallvec")) {
    uint32_t cell;
    if (argc != 5 || !ParseCell(argv[4], &cell))
      return tool::BadUsage("wallvec takes a cell 0-1023");
    int32_t distance = 0;
    vec2 v{0.f, 0.f};
    // The vector is asked for at the cell's own node position, so the answer depends on the cell
    // number alone.
    if (graph.GetWallVector(graph.GetNodePosition(cell), cell, &distance, &v))
      printf("wallvec %d %g %g\n", distance, double(v.x), double(v.y));
    else printf("wallvec none\n");
  } else if (!strcmp(query, "walk")) {
    float a[2], b[2];
    NavAgentParams agent;
    bool hasAgent = false, trace = false;
    if (argc < 6 || !ParseFloats(argv[4], a, 2) || !ParseFloats(argv[5], b, 2) ||
        !ParseRadius(argc, argv, 6, &agent, &hasAgent, &trace))
      return tool::BadUsage("walk takes X,Z X,Z [--radius R] [--trace]");
    const vec3 from{a[0], 0.f, a[1]}, to{b[0], 0.f, b[1]};
    int32_t cost = 0;
    vec3 stop = from;
    Array<uint32_t> cellsPassed(kMem_Navigation);
    // The list of passed cells is handed over only for --trace. Without it the walk gets null and
    // records nothing.
    const bool clear = graph.WalkStraightTraced(from, to, hasAgent ? &agent : nullptr, &cost, &stop,
                                                trace ? &cellsPassed : nullptr);
    if (trace) {
      printf("cells");
      for (uint32_t c : cellsPassed) printf(" %u", c);
      printf("\n");
    }
    PrintWalk(clear, cost, stop);
  } else {
    if (argc != 5) return tool::BadUsage("png takes OUT.png");
    if (!tool::CheckOutputName(argv[4], ".png")) return 1;
    // One pixel for each of the 32 by 32 cells. The pitch is in bytes, 32 * 4, while the last two
    // arguments are in pixels.
    std::vector<uint32_t> pixels(32 * 32, 0);
    graph.FillDebugColours(pixels.data(), 32 * 4, 32, 32);
    if (!pgpu::WritePngBgra(argv[4], 32, 32, pixels.data(), 32 * 4, &error))
      return tool::Fail("%s: %s", argv[4], error.c_str());
  }
  return 0;
}

// Takes column then row, as in "5,2", and gives 2 * 32 + 5 = 69. Fractions are refused, and the 0
// to 31 range is checked before the casts, so column 32 cannot slip into the next row.
bool ParseCellPair(const char* text, uint32_t* cell) {
  float f[2];
  if (!ParseFloats(text, f, 2) || f[0] != std::floor(f[0]) || f[1] != std::floor(f[1]) ||
      f[0] < 0 || f[0] > 31 || f[1] < 0 || f[1] > 31)
    return false;
  *cell = uint32_t(f[1]) * 32 + uint32_t(f[0]);
  return true;
}

// The length test comes first, so the subtraction below never steps before the start of a short
// name.
bool EndsWith(const char* s, const char* suffix) {
  const size_t n = strlen(s), m = strlen(suffix);
  return n >= m && !strcmp(s + n - m, suffix);
}

// Reads FILE.cells into `cells` and a placed graph.
bool LoadCells(const char* path, uint8_t (&cells)[1024]) {
  std::string text, error;
  if (!tool::ReadInputFile(path, &text)) return false;
  if (!ParseTerrainCells(path, text, cells, &error)) {
    tool::Fail("%s", error.c_str());
    return false;
  }
  return true;
}

// A null path still reports how many nodes the search expanded. `steps` is 0 for a search done in
// one go, and then its line is left out.
void PrintSearch(NavGraphSearch* search, NavGraphPath* path, bool nodes, int32_t steps) {
  if (!path) {
    printf("no path expansions %u\n", search->GetIterations());
    return;
  }
  printf("path %u nodes cost %d expansions %u\n", path->points.Count(), path->points.Last().cost,
         search->GetIterations());
  if (steps > 0) printf("steps %d\n", steps);
  if (nodes) {
    printf("nodes");
    for (const NavGraphPathPoint& p : path->points) printf(" %u", p.node);
    printf("\n");
  }
}

int Search(int argc, char** argv) {
  if (argc < 5) return tool::BadUsage("search takes FILE A B");
  const char* path = argv[2];
  float radius = NavigationGraph::kDefaultRadius, falloff = NavigationGraph::kDefaultFalloff;
  // 0 stands for no budget. The option itself takes 1 or more, so the two cannot be confused.
  int32_t budget = 0;
  bool nodes = false;
  for (int i = 5; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!strcmp(argv[i], "--radius") && more) {
      if (!ParseFloat(argv[++i], &radius)) return tool::BadUsage("--radius takes a number");
    } else if (!strcmp(argv[i], "--falloff") && more) {
      if (!ParseFloat(argv[++i], &falloff)) return tool::BadUsage("--falloff takes a number");
    } else if (!strcmp(argv[i], "--budget") && more) {
      char* end = nullptr;
      const long b = strtol(argv[++i], &end, 10);
      // The empty text needs its own test, because strtol leaves `end` on the terminator for it.
      // The upper bound keeps the value well inside int32_t.
      if (!*argv[i] || *end || b < 1 || b > 1000000)
        return tool::BadUsage("--budget takes 1 or more");
      budget = int32_t(b);
    } else if (!strcmp(argv[i], "--nodes")) {
      nodes = true;
    } else {
      return tool::BadUsage();
    }
  }
  uint8_t cells[1024];
  // Only one of these two is filled, by the file's extension. They own the graph that the plain
  // pointer below refers to, so they live to the end of the function.
  std::unique_ptr<TerrainGraph> terrain;
  std::unique_ptr<NavMeshGraph> mesh;
  const NavigationGraph* graph = nullptr;
  uint32_t a = NavigationGraph::kNoNode, b = NavigationGraph::kNoNode;
  vec3 from{0.f, 0.f, 0.f}, to{0.f, 0.f, 0.f};
  if (EndsWith(path, ".nvm")) {
    if (!ParseVec3(argv[3], &from) || !ParseVec3(argv[4], &to))
      return tool::BadUsage("a mesh search takes points x,y,z");
    mesh = std::make_unique<NavMeshGraph>();
    if (!LoadMesh(path, mesh.get())) return 1;
    graph = mesh.get();
    // A point on no triangle leaves its end at kNoNode: the search refuses it.
    mesh->FindNode(from, &a);
    mesh->FindNode(to, &b);
  } else {
    if (!ParseCellPair(argv[3], &a) || !ParseCellPair(argv[4], &b))
      return tool::BadUsage("a terrain search takes cells c,r (0-31)");
    if (!LoadCells(path, cells)) return 1;
    terrain = std::make_unique<TerrainGraph>(cells, 0, 0, vec3{0.f, 0.f, 0.f});
    terrain->Place(0, 0, vec2{0.f, 0.f});
    graph = terrain.get();
    // On terrain the search's end points are the cells' own node positions. On a mesh they are the
    // points as typed.
    from = terrain->GetNodePosition(a);
    to = terrain->GetNodePosition(b);
  }
  // The graph makes the modifier that suits its own kind, so the code from here on is the same for
  // terrain and mesh. It is owned here and outlives the stepping that uses it.
  std::unique_ptr<NavGraphCostModifier> modifier(graph->CreateCostModifier(radius, falloff));
  // The search is borrowed from the graph, and each path from here on must reach ReleaseSearch
  // below.
  NavGraphSearch* search = graph->AcquireSearch();
  std::unique_ptr<NavGraphPath> found;
  int32_t steps = 0;
  if (budget == 0) {
    found.reset(search->FindPath(a, b, from, to, modifier.get()));
  } else if (search->StartSearch(a, b, from, to, modifier.get())) {
    for (bool done = false; !done;) {
      // Each round gets the full budget again, since StepSearch takes it by pointer and may use it
      // up. `steps` counts the rounds, including the one that finishes.
      int32_t left = budget;
      done = search->StepSearch(&left);
      ++steps;
    }
    found.reset(search->BuildPath());
  }
  // Printed before the release, because the expansion count is read from the search itself.
  PrintSearch(search, found.get(), nodes, steps);
  graph->ReleaseSearch(search);
  return 0;
}

int Cost(int argc, char** argv) {
  uint32_t a, b;
  if (argc != 5 || !ParseCellPair(argv[3], &a) || !ParseCellPair(argv[4], &b))
    return tool::BadUsage("cost takes FILE.cells c,r c,r");
  uint8_t cells[1024];
  if (!LoadCells(argv[2], cells)) return 1;
  TerrainGraph graph(cells, 0, 0, vec3{0.f, 0.f, 0.f});
  graph.Place(0, 0, vec2{0.f, 0.f});
  NavGraphSearch* search = graph.AcquireSearch();
  int32_t cost = 0;
  // No cost modifier is passed, so unlike the search verb this one takes no radius or falloff.
  if (search->FindCostBetweenNodes(a, b, nullptr, &cost)) printf("cost %d\n", cost);
  else printf("no cost\n");
  graph.ReleaseSearch(search);
  return 0;
}

// Declared ahead because Route uses it before its definition. The caller owns the graph it
// returns, and null means it could not be loaded.
NavigationSystemGraph* LoadWaypointGraph(const char* path);

// Takes a full 32-bit identifier. 131075 is 2 * 65536 + 3, so polyline 2, index 3. The leading
// minus is refused by hand because strtoull accepts one and wraps the value round.
bool ParseId(const char* text, uint32_t* id) {
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 10);
  if (end == text || *end || text[0] == '-' || value > 0xFFFFFFFFull) return false;
  *id = uint32_t(value);
  return true;
}

int Route(int argc, char** argv) {
  uint32_t a, b;
  if (argc != 5 || !ParseId(argv[3], &a) || !ParseId(argv[4], &b))
    return tool::BadUsage("route takes GRAPH ID ID");
  std::unique_ptr<NavigationSystemGraph> graph(LoadWaypointGraph(argv[2]));
  if (!graph) return tool::Fail("%s: not a waypoint graph", argv[2]);
  // Made from the graph and declared after it, so it is destroyed first and never outlives what it
  // searches.
  std::unique_ptr<AStarSearch<NavigationSystemGraph>> search(MakeRouteSearch(graph.get()));
  if (!search->Search(a, b, nullptr)) {
    printf("no route\n");
    return 0;
  }
  printf("route");
  // The path lists the search's record numbers, not waypoints. Each has to be looked up for the
  // node it stands for.
  for (uint32_t record : search->GetPath()) printf(" %u", search->Record(record).node);
  printf(" cost %d\n", search->GetPathCost());
  return 0;
}

NavigationSystemGraph* LoadWaypointGraph(const char* path) {
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return nullptr;
  // The graph type is registered before the load that depends on it. `path` goes along with the
  // bytes as their name.
  RegisterNavigationSystemGraphType();
  return LoadNavigationSystemGraph(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   uint32_t(bytes.size()), path);
}

int Graph(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  bool big = false, dump = false;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!strcmp(argv[i], "--big")) big = true;
    else if (!strcmp(argv[i], "--dump")) dump = true;
    else if (argv[i][0] == '-' || in) return tool::BadUsage();
    else in = argv[i];
  }
  // Exactly one of --dump and -o must be given. The comparison is true, and so refused, both when
  // the two are present and when neither is.
  if (!in || dump == (out != nullptr))
    return tool::BadUsage("graph takes IN -o OUT [--big] or IN --dump");
  std::unique_ptr<NavigationSystemGraph> graph(LoadWaypointGraph(in));
  if (!graph) return tool::Fail("%s: not a waypoint graph", in);
  if (dump) {
    printf("lines %u points %u junctions %u stride %u\n", graph->m_polylines.Count(),
           graph->WaypointCount(), graph->CountJunctions(), graph->LineStride());
    return 0;
  }
  MemFile* file = MemFile::Create(out);
  BinaryStreamWriter writer(file, big ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian);
  // As in SaveMesh, the output file is replaced only once the whole graph has been written to
  // memory.
  const bool ok =
      graph->Write(writer) && tool::ReplaceFile(out, file->Data(), size_t(file->GetSize()));
  delete file;
  return ok ? 0 : tool::Fail("%s: cannot write", out);
}

}  // namespace

int main(int argc, char** argv) {
  // Set first, because the help and bad-usage calls that follow print this text.
  tool::SetUsage("navtool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  // Log lines go to stderr, which leaves stdout to the answers for anything that reads them.
  tool::LogToStderr();
  // glTF materials name material resources.
  RegisterGraphicsTypes();
  const char* verb = argv[1];
  // The tile verbs get the first look, after the argument count is known to be enough for argv[1].
  // Any result of 0 or more is already the exit code.
  const int tileVerb = TileVerb(argc, argv);
  if (tileVerb >= 0) return tileVerb;
  if (!strcmp(verb, "mesh")) return BuildMesh(argc, argv);
  if (!strcmp(verb, "info") && argc == 3) return Info(argv[2]);
  // Reached only when the path is not a folder, since TileVerb has taken that form of the verb.
  if (!strcmp(verb, "find") && argc == 4) return Find(argv[2], argv[3]);
  if (!strcmp(verb, "walk")) return Walk(argc, argv);
  if (!strcmp(verb, "convert")) return Convert(argc, argv);
  if (!strcmp(verb, "penalty")) return Penalty(argc, argv);
  if (!strcmp(verb, "costs")) return Costs(argc, argv);
  if (!strcmp(verb, "terrain")) return Terrain(argc, argv);
  if (!strcmp(verb, "search")) return Search(argc, argv);
  if (!strcmp(verb, "cost")) return Cost(argc, argv);
  if (!strcmp(verb, "route")) return Route(argc, argv);
  if (!strcmp(verb, "graph")) return Graph(argc, argv);
  // Unknown verbs end here, and so do known ones whose argument count did not match their test
  // above.
  return tool::BadUsage();
}
