// Navigation tiles beside Recast and Detour on the NavTest world (3 x 3 tiles of
// 64 cells: a heightfield with a ravine, thirty crates, a bridge).
// TileRebuild: RebuildPatches of the middle tile's first patch (rays into the
// baked Bullet world, an update set of 9) against Recast rasterising the same
// heightfield, crates and bridge over the same 96 x 96 cells (rasterise, the
// three filters, compact heightfield, erode, distance field).
// FindPatch: the tile table's FindPatch at 100,000 seeded points over the 3 x 3
// tiles against Detour's findNearestPoly (half extents 0.5, 2, 0.5) on a Recast
// mesh of the same geometry.
// PlanPath: the 1,000 requests of data/Demo/nav_requests.txt, each a high-level
// path request stepped to its delivery on the calling thread (no workers),
// against Detour's findNearestPoly for both ends, findPath and
// findStraightPath on that mesh for the same pairs.
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>
#include <recastnavigation/DetourCrowd.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NavBake.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/Patch.h"
#include "nav/HighLevelGraph.h"
#include "nav/PathSystem.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"
#include "world/NavigationMessages.h"

namespace {

constexpr int kPoints = 100000;
constexpr float kCellHeight = 0.25f;

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
  }
  return out;
}

// The world's triangles for Recast: the heightfield's cells (two each) over
// [x0, x0 + n) x [z0, z0 + n), every crate's box and the bridge.
struct Geometry {
  std::vector<float> verts;
  std::vector<int> tris;
  void Vertex(float x, float y, float z) {
    verts.push_back(x), verts.push_back(y), verts.push_back(z);
  }
  void Triangle(int a, int b, int c) { tris.push_back(a), tris.push_back(b), tris.push_back(c); }
  int Count() const { return int(verts.size() / 3); }
};

struct World {
  NavWorld world;
  std::vector<uint16_t> samples;
  uint32_t side = 0;
  float scale = 1.f;
  Geometry middle;  // 96 x 96 cells around the middle tile's first patch
  Geometry whole;
  std::vector<vec3> points;
  dtNavMesh* detour = nullptr;
  dtNavMeshQuery* query = nullptr;
  uint32_t middleId = 0;
};

void AddTerrain(const World& w, int x0, int z0, int n, Geometry* g) {
  const int base = g->Count();
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      const float h =
          (float(w.samples[size_t(z0 + z) * w.side + size_t(x0 + x)]) - 32768.f) * w.scale;
      g->Vertex(float(x0 + x), h, float(z0 + z));
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const int a = base + z * (n + 1) + x, b = a + 1, c = a + (n + 1), d = c + 1;
      // Counter-clockwise seen from above in Recast's frame.
      g->Triangle(a, c, b);
      g->Triangle(b, c, d);
    }
}

void AddBox(const NavBakeBox& box, Geometry* g) {
  const int base = g->Count();
  for (int i = 0; i < 8; ++i)
    g->Vertex(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
              i & 4 ? box.max.z : box.min.z);
  const int faces[12][3] = {{0, 4, 1}, {1, 4, 5}, {2, 3, 6}, {3, 7, 6}, {0, 2, 4}, {2, 6, 4},
                            {1, 5, 3}, {3, 5, 7}, {0, 1, 2}, {1, 3, 2}, {4, 6, 5}, {5, 6, 7}};
  for (const auto& f : faces) g->Triangle(base + f[0], base + f[1], base + f[2]);
}

void AddMeshes(const World& w, Geometry* g) {
  for (const NavTile* t : w.world.Tiles())
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i) {
      const NavMeshGraph* m = t->GetNavMeshPatch(i)->GetNavMeshGraph();
      const int base = g->Count();
      for (const vec3& v : m->Vertices())
        g->Vertex(v.x + m->GetOrigin().x, v.y + m->GetOrigin().y, v.z + m->GetOrigin().z);
      for (const NavMeshTriangle& tri : m->Triangles())
        g->Triangle(base + tri.vertices[0], base + tri.vertices[2], base + tri.vertices[1]);
    }
}

struct RecastBuild {
  rcContext context{false};
  rcHeightfield* solid = nullptr;
  rcCompactHeightfield* compact = nullptr;
  ~RecastBuild() {
    rcFreeHeightField(solid);
    rcFreeCompactHeightfield(compact);
  }
};

// Up to the distance field; true when every step succeeded.
bool Rasterise(const Geometry& g, const float* bmin, const float* bmax, int width, int height,
               RecastBuild* out) {
  out->solid = rcAllocHeightfield();
  if (!rcCreateHeightfield(&out->context, *out->solid, width, height, bmin, bmax, 1.f, kCellHeight))
    return false;
  const int walkableHeight = int(2.f / kCellHeight), walkableClimb = int(0.9f / kCellHeight);
  std::vector<unsigned char> areas(g.tris.size() / 3, 0);
  rcMarkWalkableTriangles(&out->context, 45.f, g.verts.data(), g.Count(), g.tris.data(),
                          int(areas.size()), areas.data());
  if (!rcRasterizeTriangles(&out->context, g.verts.data(), g.Count(), g.tris.data(), areas.data(),
                            int(areas.size()), *out->solid, walkableClimb))
    return false;
  rcFilterLowHangingWalkableObstacles(&out->context, walkableClimb, *out->solid);
  rcFilterLedgeSpans(&out->context, walkableHeight, walkableClimb, *out->solid);
  rcFilterWalkableLowHeightSpans(&out->context, walkableHeight, *out->solid);
  out->compact = rcAllocCompactHeightfield();
  if (!rcBuildCompactHeightfield(&out->context, walkableHeight, walkableClimb, *out->solid,
                                 *out->compact))
    return false;
  if (!rcErodeWalkableArea(&out->context, 1, *out->compact)) return false;
  return rcBuildDistanceField(&out->context, *out->compact);
}

dtNavMesh* BuildDetour(const Geometry& g, const float* bmin, const float* bmax, int width,
                       int height) {
  RecastBuild b;
  if (!Rasterise(g, bmin, bmax, width, height, &b)) return nullptr;
  if (!rcBuildRegions(&b.context, *b.compact, 0, 8, 20)) return nullptr;
  rcContourSet* contours = rcAllocContourSet();
  rcPolyMesh* poly = rcAllocPolyMesh();
  rcPolyMeshDetail* detail = rcAllocPolyMeshDetail();
  dtNavMesh* mesh = nullptr;
  if (rcBuildContours(&b.context, *b.compact, 1.3f, 12, *contours) &&
      rcBuildPolyMesh(&b.context, *contours, 6, *poly) &&
      rcBuildPolyMeshDetail(&b.context, *poly, *b.compact, 6.f, 1.f, *detail)) {
    for (int i = 0; i < poly->npolys; ++i) poly->flags[i] = 1;
    dtNavMeshCreateParams params;
    memset(&params, 0, sizeof params);
    params.verts = poly->verts;
    params.vertCount = poly->nverts;
    params.polys = poly->polys;
    params.polyAreas = poly->areas;
    params.polyFlags = poly->flags;
    params.polyCount = poly->npolys;
    params.nvp = poly->nvp;
    params.detailMeshes = detail->meshes;
    params.detailVerts = detail->verts;
    params.detailVertsCount = detail->nverts;
    params.detailTris = detail->tris;
    params.detailTriCount = detail->ntris;
    params.walkableHeight = 2.f;
    params.walkableRadius = 1.f;
    params.walkableClimb = 0.9f;
    rcVcopy(params.bmin, poly->bmin);
    rcVcopy(params.bmax, poly->bmax);
    params.cs = 1.f;
    params.ch = kCellHeight;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (dtCreateNavMeshData(&params, &data, &size)) {
      mesh = dtAllocNavMesh();
      if (dtStatusFailed(mesh->init(data, size, DT_TILE_FREE_DATA))) {
        dtFreeNavMesh(mesh);
        mesh = nullptr;
      }
    }
  }
  rcFreeContourSet(contours);
  rcFreePolyMesh(poly);
  rcFreePolyMeshDetail(detail);
  return mesh;
}

World* Make() {
  auto* w = new World();
  std::string error;
  if (!w->world.Load(NAV_WORLDS_DIR "/NavTest", &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return w;
  }
  w->world.BuildPhysics();
  const std::string source = ReadAll(NAV_SOURCES_DIR "/NavTest/NavTest.navsrc");
  NavBakeSource parsed;
  ParseNavBakeSource("NavTest.navsrc", source, &parsed, &error);
  const std::string png = ReadAll(NAV_SOURCES_DIR "/NavTest/NavTest.png");
  uint32_t height = 0;
  ReadGreyPng16(std::vector<uint8_t>(png.begin(), png.end()), &w->side, &height, &w->samples,
                &error);
  w->scale = parsed.heightScale;
  AddTerrain(*w, 32, 32, 96, &w->middle);
  AddTerrain(*w, 0, 0, 192, &w->whole);
  for (const NavBakeBox& b : parsed.boxes) {
    AddBox(b, &w->whole);
    if (b.max.x >= 32.f && b.min.x <= 128.f && b.max.z >= 32.f && b.min.z <= 128.f)
      AddBox(b, &w->middle);
  }
  AddMeshes(*w, &w->middle);
  AddMeshes(*w, &w->whole);
  const NavTile* centre = NavTileTable::Get().TileAtSlot(NavTileTable::SlotOf(1, 1));
  if (centre && centre->GridEntry(0, 0)) w->middleId = centre->GridEntry(0, 0)->GetId();
  const float bmin[3] = {0.f, -20.f, 0.f}, bmax[3] = {192.f, 20.f, 192.f};
  w->detour = BuildDetour(w->whole, bmin, bmax, 192, 192);
  if (w->detour) {
    w->query = dtAllocNavMeshQuery();
    w->query->init(w->detour, 2048);
  }
  uint32_t seed = 2026u;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (int i = 0; i < kPoints; ++i)
    w->points.push_back(vec3{uniform() * 192.f, uniform() * 2.f - 1.f, uniform() * 192.f});
  return w;
}

World& Shared() {
  static World* world = Make();
  return *world;
}

void TileRebuild_Ours(benchmark::State& state) {
  World& w = Shared();
  NavTile* centre = NavTileTable::Get().TileAtSlot(NavTileTable::SlotOf(1, 1));
  if (!centre || !w.middleId) {
    state.SkipWithError("NavTest world not loaded");
    return;
  }
  Array<uint32_t> ids(kMem_Container);
  ids.Add(w.middleId);
  for (auto _ : state) {
    NavTile::RebuildStats stats;
    centre->RebuildPatches(ids, w.world.Physics(), &stats);
    benchmark::DoNotOptimize(stats.spread);
  }
}
BENCHMARK(TileRebuild_Ours)->Unit(benchmark::kMillisecond);

void TileRebuild_PeerRecast(benchmark::State& state) {
  World& w = Shared();
  const float bmin[3] = {32.f, -20.f, 32.f}, bmax[3] = {128.f, 20.f, 128.f};
  for (auto _ : state) {
    RecastBuild build;
    const bool ok = Rasterise(w.middle, bmin, bmax, 96, 96, &build);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(TileRebuild_PeerRecast)->Unit(benchmark::kMillisecond);

void FindPatch_Ours(benchmark::State& state) {
  World& w = Shared();
  const NavTileTable& table = NavTileTable::Get();
  for (auto _ : state) {
    uint32_t found = 0;
    for (const vec3& p : w.points) found += table.FindPatch(p) != nullptr;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(FindPatch_Ours)->Unit(benchmark::kMillisecond);

void FindPatch_PeerDetour(benchmark::State& state) {
  World& w = Shared();
  if (!w.query) {
    state.SkipWithError("no Detour mesh");
    return;
  }
  dtQueryFilter filter;
  const float extents[3] = {0.5f, 2.f, 0.5f};
  for (auto _ : state) {
    uint32_t found = 0;
    for (const vec3& p : w.points) {
      const float centre[3] = {p.x, p.y, p.z};
      dtPolyRef ref = 0;
      float nearest[3];
      w.query->findNearestPoly(centre, extents, &filter, &ref, nearest);
      found += ref != 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(FindPatch_PeerDetour)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

struct RequestPair {
  vec3 start, end;
};

std::vector<RequestPair> ReadRequests() {
  std::vector<RequestPair> out;
  const std::string text = ReadAll(NAV_WORLDS_DIR "/../Demo/nav_requests.txt");
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    unsigned step;
    RequestPair p{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
    if (line.empty() || line[0] == '#') continue;
    if (sscanf(line.c_str(), "%u %f %f %f %f", &step, &p.start.x, &p.start.z, &p.end.x, &p.end.z) ==
        5)
      out.push_back(p);
  }
  return out;
}

class Delivered : public PathResultListener {
 public:
  void OnHighLevelPathResult(const PathResult& r) override {
    done = true;
    found += r.success;
    delete r.highLevelPath;
  }
  bool done = false;
  uint32_t found = 0;
};

}  // namespace

void PlanPath_Ours(benchmark::State& state) {
  World& w = Shared();
  const std::vector<RequestPair> pairs = ReadRequests();
  if (pairs.size() != 1000) {
    state.SkipWithError("data/Demo/nav_requests.txt not read");
    return;
  }
  PathSystem::SetWorkerCount(0);
  PathSystem& paths = PathSystem::Get();
  paths.Init();
  uint64_t steps = 0, found = 0;
  for (auto _ : state) {
    for (const RequestPair& p : pairs) {
      Delivered l;
      paths.RequestHighLevelPath(&l, p.start, p.end, new HLGCostModifier(0.f, 8.f, false));
      while (!l.done) {
        paths.EndOfStep(w.world.Physics());
        ++steps;
      }
      found += l.found;
    }
  }
  paths.Shutdown();
  state.counters["steps_to_delivery"] = double(steps) / double(state.iterations() * pairs.size());
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(PlanPath_Ours)->Unit(benchmark::kMillisecond);

void PlanPath_PeerDetour(benchmark::State& state) {
  World& w = Shared();
  const std::vector<RequestPair> pairs = ReadRequests();
  if (!w.query || pairs.size() != 1000) {
    state.SkipWithError("no Detour mesh or requests");
    return;
  }
  dtQueryFilter filter;
  const float extents[3] = {0.5f, 2.f, 0.5f};
  constexpr int kMaxPolys = 2048;
  static dtPolyRef corridor[kMaxPolys];
  static float straight[kMaxPolys * 3];
  uint64_t found = 0;
  for (auto _ : state) {
    for (const RequestPair& p : pairs) {
      const float a[3] = {p.start.x, 0.f, p.start.z}, b[3] = {p.end.x, 0.f, p.end.z};
      dtPolyRef ra = 0, rb = 0;
      float na[3], nb[3];
      w.query->findNearestPoly(a, extents, &filter, &ra, na);
      w.query->findNearestPoly(b, extents, &filter, &rb, nb);
      int n = 0, m = 0;
      if (!ra || !rb) continue;
      w.query->findPath(ra, rb, na, nb, &filter, corridor, &n, kMaxPolys);
      if (n > 0)
        w.query->findStraightPath(na, nb, corridor, n, straight, nullptr, nullptr, &m, kMaxPolys);
      found += m > 0;
    }
  }
  state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(PlanPath_PeerDetour)->Unit(benchmark::kMillisecond);

// OrderedAgents: 500 walkers (a test capsule of radius 0.5, top speed 4, a
// navigation) ordered by path between seeded points of NavTest at least 80
// apart; after 150 steps, when their paths have arrived, one row is one world
// step: their navigation ticks, state machines, movement passes and
// locomotion. The peer is DetourCrowd on the Recast mesh of the same geometry
// with 500 agents of the same radius and top speed sent to the same points,
// its obstacle avoidance and separation off; one row is one dtCrowd::update.
// The counters tell how the walkers' orders stood at the end (a failed walker
// would stand still and take no further part).

namespace {

// Each path that arrives asks for its first segments at once, and the graph
// queue holds 128 requests: the orders go out 4 a step, so none is refused.
constexpr int kWarmSteps = 150;
constexpr int kOrdersPerStep = 4;

// The test capsules stand where their locomotion puts them: like a character
// on the ground they take the height of the navigation ground under them (the
// peer's agents take that of their polygon in its update).
void KeepWalkersToGround(const std::vector<EntityRef>& walkers) {
  for (const EntityRef& ref : walkers) {
    Entity* e = const_cast<EntityRef&>(ref).Get();
    if (!e) continue;
    auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
    vec3 p = t->GetWorldPosition();
    Patch* patch = nullptr;
    uint32_t node = 0;
    if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) continue;
    const float y = patch->GetGraph()->GetHeight(node, p);
    if (y != p.y) {
      p.y = y;
      t->SetWorldPosition(p);
    }
  }
}

// How the orders that ended during a run ended.
struct EndCounts : public RTTIObject {
  void OnMessage(Message* message) override {
    if (message->GetType()->IsA(CachedTypeOf<NavigationEndMessage>()))
      ++results[static_cast<NavigationEndMessage*>(message)->m_result & 3];
  }
  int results[4] = {};
};

struct AgentRoute {
  vec3 from, to;
};

// Seeded pairs of clear points at least 80 apart (the same for both sides).
const std::vector<AgentRoute>& AgentRoutes(int count) {
  static std::vector<AgentRoute> routes;
  if (int(routes.size()) == count) return routes;
  routes.clear();
  Shared();
  uint32_t seed = 909u;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  while (int(routes.size()) < count) {
    const vec3 a{4.f + uniform() * 184.f, 0.f, 4.f + uniform() * 184.f};
    const vec3 b{4.f + uniform() * 184.f, 0.f, 4.f + uniform() * 184.f};
    if (vec3::Length(b - a) < 80.f) continue;
    if (!PathSystem::Get().IsClearAt(a, 1.f) || !PathSystem::Get().IsClearAt(b, 1.f)) continue;
    routes.push_back({a, b});
  }
  return routes;
}

// World 0 on two "Sim" workers (the avoidance rows' passes use them), with the
// path system on two "Path" workers.
SimWorld* BenchWorld() {
  Shared();
  static bool ready = [] {
    InitWorldGlobals();
    RegisterLocomotionTestClasses();
    CoObstacleAvoidance::Install();
    SimWorld::SetSimWorkerCount(2);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return true;
  }();
  (void)ready;
  PathSystem::SetWorkerCount(2);
  if (!PathSystem::Get().IsInitialised()) PathSystem::Get().Init();
  return SimulationManager::Instance().GetWorld(0);
}

void OrderedAgents_Ours(benchmark::State& state) {
  SimWorld* world = BenchWorld();
  const std::vector<AgentRoute>& routes = AgentRoutes(int(state.range(0)));
  std::vector<EntityRef> walkers;
  EndCounts ends;
  for (const AgentRoute& r : routes) {
    Entity* e = Entity::Create(Name("Walker"), world);
    e->AddMessageListener(&ends);
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_braking = -4.f;
    body->SetLocalPosition(r.from);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    walkers.push_back(EntityRef(e));
  }
  for (int i = 0; i < kWarmSteps; ++i) {
    for (int k = i * kOrdersPerStep; k < (i + 1) * kOrdersPerStep && k < int(walkers.size()); ++k)
      if (Entity* e = walkers[size_t(k)].Get())
        GetNavigation(e)->PathToPosition(routes[size_t(k)].to, -1.f, -1.f, true);
    world->Step();
    KeepWalkersToGround(walkers);
  }
  for (auto _ : state) {
    world->Step();
    KeepWalkersToGround(walkers);
  }
  int moving = 0;
  for (EntityRef& w : walkers)
    if (Entity* e = w.Get()) {
      moving += GetNavigation(e)->GetPath() != nullptr;
      e->Destroy();
    }
  state.counters["following"] = double(moving);
  state.counters["arrived"] = double(ends.results[0]);
  state.counters["failed"] = double(ends.results[1]);
  state.counters["cancelled"] = double(ends.results[2]);
  world->Step();
}
BENCHMARK(OrderedAgents_Ours)->Arg(500)->Iterations(200)->Unit(benchmark::kMicrosecond);

void OrderedAgents_PeerDetourCrowd(benchmark::State& state) {
  World& w = Shared();
  const std::vector<AgentRoute>& routes = AgentRoutes(int(state.range(0)));
  dtCrowd* crowd = dtAllocCrowd();
  crowd->init(int(routes.size()), 0.5f, w.detour);
  dtCrowdAgentParams params;
  memset(&params, 0, sizeof params);
  params.radius = 0.5f;
  params.height = 1.8f;
  params.maxAcceleration = 8.f;
  params.maxSpeed = 4.f;
  params.collisionQueryRange = 2.5f;
  params.pathOptimizationRange = 30.f;
  params.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO;
  params.separationWeight = 0.f;
  const float half[3] = {1.f, 4.f, 1.f};
  const dtQueryFilter* filter = crowd->getFilter(0);
  for (const AgentRoute& r : routes) {
    const float from[3] = {r.from.x, 0.f, r.from.z}, to[3] = {r.to.x, 0.f, r.to.z};
    float near[3];
    dtPolyRef start = 0, end = 0;
    w.query->findNearestPoly(from, half, filter, &start, near);
    const int idx = crowd->addAgent(start ? near : from, &params);
    w.query->findNearestPoly(to, half, filter, &end, near);
    if (idx >= 0 && end) crowd->requestMoveTarget(idx, end, near);
  }
  for (int i = 0; i < kWarmSteps; ++i) crowd->update(1.f / 30.f, nullptr);
  for (auto _ : state) crowd->update(1.f / 30.f, nullptr);
  dtFreeCrowd(crowd);
}
BENCHMARK(OrderedAgents_PeerDetourCrowd)->Arg(500)->Iterations(200)->Unit(benchmark::kMicrosecond);

// AvoidanceStep: 200 walkers (the ordered walkers above, each with obstacle
// avoidance and a capsule body in world 0's physics for the neighbour search)
// in two groups of 100, 8 abreast, ordered by path 46 units head on across the
// open ground west of the ravine. After 100 steps, when the paths have arrived,
// one row is one world step with threaded navigation on two "Sim" workers (the
// navigation ticks, the avoidance passes in batches, the goal checks, the
// movement passes and locomotion) and the bodies following their walkers; the
// groups meet within the timed steps. The peer is DetourCrowd on the Recast
// mesh of the same level with 200 agents of the same radius and top speed at
// the same places and targets, obstacle avoidance (quality 1: 5 divisions, 2
// rings, depth 2) and separation on; one row is one dtCrowd::update.

constexpr int kCrossWarmSteps = 100;

std::vector<AgentRoute> CrossingRoutes(int count) {
  std::vector<AgentRoute> routes;
  const int perGroup = (count + 1) / 2;
  for (int i = 0; i < count; ++i) {
    const bool east = i < perGroup;
    const int k = east ? i : i - perGroup;
    const vec3 at = east ? vec3{10.f + 2.f * float(k % 8), 0.f, 48.f + 2.5f * float(k / 8)}
                         : vec3{60.f + 2.f * float(k % 8), 0.f, 49.f + 2.5f * float(k / 8)};
    routes.push_back({at, vec3{east ? at.x + 46.f : at.x - 46.f, 0.f, at.z}});
  }
  return routes;
}

Transform CrossingBodyAt(vec3 feet) {
  return Transform{vec3{feet.x, feet.y + 0.9f, feet.z}, quat{0.f, 0.f, 0.f, 1.f}};
}

void AvoidanceStep_Ours(benchmark::State& state) {
  SimWorld* world = BenchWorld();
  physics::PhysicsWorld* physics = world->GetPhysicsWorld();
  if (!physics || !physics->HasBulletWorld()) {
    state.SkipWithError("world 0 has no physics for the walkers' bodies");
    return;
  }
  const std::vector<AgentRoute> routes = CrossingRoutes(int(state.range(0)));
  world->SetThreadedNavigation(true);
  std::vector<EntityRef> walkers;
  std::vector<physics::PhysicsBody*> bodies;
  EndCounts ends;
  for (const AgentRoute& r : routes) {
    Entity* e = Entity::Create(Name("Walker"), world);
    e->AddMessageListener(&ends);
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_height = 1.8f;
    body->m_braking = -4.f;
    body->SetLocalPosition(r.from);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    e->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
    bodies.push_back(physics->CreateBody(new btCapsuleShape(0.5f, 0.8f), 0.f,
                                         CrossingBodyAt(r.from), kLAYER_Character,
                                         e->GetHandleIndex()));
    GetNavigation(e)->PathToPosition(r.to, -1.f, -1.f, true);
    walkers.push_back(EntityRef(e));
  }
  const auto step = [&] {
    world->Step();
    KeepWalkersToGround(walkers);
    for (size_t i = 0; i < walkers.size(); ++i)
      if (Entity* e = walkers[i].Get())
        bodies[i]->SetPlacement(CrossingBodyAt(GetNavigation(e)->GetPosition()));
  };
  for (int i = 0; i < kCrossWarmSteps; ++i) step();
  uint32_t neighbours = 0;
  for (auto _ : state) step();
  int moving = 0;
  for (size_t i = 0; i < walkers.size(); ++i) {
    if (Entity* e = walkers[i].Get()) {
      moving += GetNavigation(e)->GetPath() != nullptr;
      neighbours += e->GetComponent<CoObstacleAvoidance>()->m_neighbours.Count();
      e->Destroy();
    }
    physics->DestroyBody(bodies[i]);
  }
  state.counters["following"] = double(moving);
  state.counters["neighbours"] = double(neighbours) / double(walkers.size());
  state.counters["arrived"] = double(ends.results[0]);
  state.counters["failed"] = double(ends.results[1]);
  world->Step();
  world->SetThreadedNavigation(false);
}
BENCHMARK(AvoidanceStep_Ours)->Arg(200)->Iterations(100)->Unit(benchmark::kMicrosecond);

void AvoidanceStep_PeerDetourCrowd(benchmark::State& state) {
  World& w = Shared();
  const std::vector<AgentRoute> routes = CrossingRoutes(int(state.range(0)));
  dtCrowd* crowd = dtAllocCrowd();
  crowd->init(int(routes.size()), 0.5f, w.detour);
  dtObstacleAvoidanceParams quality = *crowd->getObstacleAvoidanceParams(1);
  quality.velBias = 0.5f;
  quality.adaptiveDivs = 5;
  quality.adaptiveRings = 2;
  quality.adaptiveDepth = 2;
  crowd->setObstacleAvoidanceParams(1, &quality);
  dtCrowdAgentParams params;
  memset(&params, 0, sizeof params);
  params.radius = 0.5f;
  params.height = 1.8f;
  params.maxAcceleration = 8.f;
  params.maxSpeed = 4.f;
  params.collisionQueryRange = 12.f * params.radius;
  params.pathOptimizationRange = 30.f;
  params.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                       DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
  params.obstacleAvoidanceType = 1;
  params.separationWeight = 2.f;
  const float half[3] = {1.f, 4.f, 1.f};
  const dtQueryFilter* filter = crowd->getFilter(0);
  for (const AgentRoute& r : routes) {
    const float from[3] = {r.from.x, 0.f, r.from.z}, to[3] = {r.to.x, 0.f, r.to.z};
    float near[3];
    dtPolyRef start = 0, end = 0;
    w.query->findNearestPoly(from, half, filter, &start, near);
    const int idx = crowd->addAgent(start ? near : from, &params);
    w.query->findNearestPoly(to, half, filter, &end, near);
    if (idx >= 0 && end) crowd->requestMoveTarget(idx, end, near);
  }
  for (int i = 0; i < kCrossWarmSteps; ++i) crowd->update(1.f / 30.f, nullptr);
  for (auto _ : state) crowd->update(1.f / 30.f, nullptr);
  dtFreeCrowd(crowd);
}
BENCHMARK(AvoidanceStep_PeerDetourCrowd)->Arg(200)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
