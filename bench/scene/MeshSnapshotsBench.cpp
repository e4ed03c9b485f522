// One frame's render mesh snapshots: 10,000 resident render meshes in view, each
// given its snapshot (distance, projected size, culling fade, level with
// hysteresis, texture detail request) and submitted into the frame's lists, made
// inline. The peer is a hand-written loop over plain records that computes the
// same distance, projected size (std::sqrt), culling fade and level in floats and
// appends a draw record (matrix, mesh, material list copy, keys) to a reserved
// std::vector: what the frame costs without the streaming and detail bookkeeping.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/FrameArena.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "resources/RenderResourceTypes.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsDemoTypes.h"
#include "scene/CoRenderMesh.h"
#include "scene/MaterialList.h"
#include "scene/MeshSnapshot.h"
#include "scene/VisualTypes.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"

namespace {

constexpr int kColumns = 100;
constexpr float kRadius = 20.0f;  // large props: every one drawn at some level

vec3 PlaceOf(int i) {
  return vec3{float(i % kColumns - kColumns / 2) * 1.5f, 0.0f, 5.0f + float(i / kColumns) * 1.5f};
}

// The demo visual type's rows, as the game's table gives them.
VisualTypeDefinitions& Table() {
  static VisualTypeDefinitions* table = [] {
    auto* t = new VisualTypeDefinitions();
    VisualTypeDefinition& row = t->rows[0];
    row.diagonalCullingRange = vec2{0.01f, 0.004f};
    row.distanceCullingRange = vec2{300.0f, 400.0f};
    row.diagonalShaderLODRange = vec2{0.05f, 0.01f};
    row.distanceShaderLODRange = vec2{120.0f, 200.0f};
    const float diagonal[4] = {0.4f, 0.2f, 0.1f, 0.05f};
    const float distance[4] = {40.0f, 80.0f, 160.0f, 320.0f};
    for (int i = 0; i < 4; ++i) {
      row.diagonalLODThresholds[i] = diagonal[i];
      row.distanceLODThresholds[i] = distance[i];
    }
    t->DeriveAll();
    return t;
  }();
  return *table;
}

struct World {
  std::unique_ptr<Rs_InstanceMgr> instances;
  MeshSet* set = nullptr;
  RsHandle setHandle = kRsNullHandle;
  Mesh* meshes[3] = {};
  Material* material = nullptr;
  std::vector<CoRenderMesh*> renderMeshes;
  FrameArena arena{size_t(64) << 20, kMem_SceneGraph};
  SceneView view;
};

// A three-level set whose levels are all in memory, and the render meshes placed
// on a grid before the camera. Made for each run and taken down after it: the
// other benchmarks of this binary shut the worlds and resources down in theirs.
World* OpenWorld() {
  World* world = [] {
    auto* w = new World;
    RegisterRsDemoTypes();
    RegisterGraphicsTypes();
    RegisterMeshSetResourceType();
    w->instances = std::make_unique<Rs_InstanceMgr>();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    VisualTypeDefinitions::Install(&Table());
    w->material = new Material();
    w->material->SetShaderName(String("RenderMesh"));
    const RsHandle material = Material::RegisterInstance(w->material);
    w->set = new MeshSet();
    w->set->m_levelCount = 3;
    w->set->m_boundingBox = Box3{{-kRadius, -kRadius, -kRadius}, {kRadius, kRadius, kRadius}};
    w->set->m_boundingSphere = Sphere{{0, 0, 0}, kRadius};
    for (int n = 0; n < 3; ++n) {
      w->meshes[n] = new Mesh();
      w->meshes[n]->box = w->set->m_boundingBox;
      RsHandle mesh = kRsNullHandle;
      rs_ref::SetObject(&mesh, MeshDescriptor(), w->meshes[n]);
      w->set->m_levels[n].mesh.SetHandle(mesh);
      w->set->m_levels[n].flags = 0x10;
      RsRef<Material> m;
      m.SetHandle(material);
      w->set->m_levels[n].materials.Add(m);
    }
    rs_ref::SetObject(&w->setHandle, MeshSetDescriptor(), w->set);
    RegisterRenderComponents();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    RsRef<MeshSet> shown;
    shown.SetHandle(w->setHandle);
    for (int i = 0; i < 10000; ++i) {
      Entity* e = Entity::Create(Name("Prop"), SimulationManager::Instance().GetWorld(0));
      auto* transform = new (kMem_Entity) CoTransform();
      e->AddComponent(transform);
      transform->SetWorldPosition(PlaceOf(i));
      auto* mesh = new (kMem_Entity) CoRenderMesh();
      mesh->SetMeshSet(shown);
      e->AddComponent(mesh);
      mesh->UpdateTransform();
      w->renderMeshes.push_back(mesh);
    }
    w->view.eye = vec3{0.0f, 2.0f, 0.0f};
    w->view.SetUnitScreen(60.0f, 16.0f / 9.0f, 1280, 720);
    return w;
  }();
  return world;
}

void CloseWorld(World* w) {
  for (CoRenderMesh* mesh : w->renderMeshes) mesh->GetOwner()->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  VisualTypeDefinitions::Install(nullptr);
  w->instances->UnloadTypes(kRsCat_All, false);
  w->instances->Shutdown();
  delete w;
}

void MeshSnapshots_Ours(benchmark::State& state) {
  World* world = OpenWorld();
  World& w = *world;
  SceneFrame frame;  // no pool: the bench's own arena holds a whole frame
  frame.arena = &w.arena;
  const int count = int(state.range(0));
  uint64_t frameNumber = 1;
  for (auto _ : state) {
    frame.Reset();
    frame.arena = &w.arena;
    frame.frameNumber = frameNumber++;
    for (int i = 0; i < count; ++i) {
      DynamicMeshSnapshot* s =
          frame.CreateMeshSnapshot(*w.renderMeshes[size_t(i)], false, true, false, 0, w.view);
      if (s) s->Submit(frame, w.view, nullptr, frame.arena);
    }
    benchmark::DoNotOptimize(frame.visibleList.Count());
  }
  if (frame.visibleList.Count() != uint32_t(count)) state.SkipWithError("not every mesh was drawn");
  frame.Reset();
  frame.arena = nullptr;
  CloseWorld(world);
}

// The plain records and the draw record the peer appends.
struct PlainMesh {
  mat4 matrix;
  vec3 centre;
  float radius;
  const Mesh* levels[3];
  std::array<Material*, 8> materials;
  uint32_t materialCount;
};
struct DrawRecord {
  mat4 matrix;
  const Mesh* mesh;
  std::array<Material*, 8> materials;
  uint32_t materialCount;
  int64_t sortKey, sizeKey;
  float opacity;
  uint8_t lod;
};

float Ratio(float x, vec2 range) {
  const float width = range.y - range.x;
  if (std::fabs(width) < 1.1920929e-7f) return x - range.x >= 0.0f ? 1e9f : -1e9f;
  return (x - range.x) / width;
}
float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

void MeshSnapshots_Peer(benchmark::State& state) {
  World* world = OpenWorld();
  World& w = *world;
  const int count = int(state.range(0));
  std::vector<PlainMesh> plain(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    PlainMesh& p = plain[size_t(i)];
    p.matrix = w.renderMeshes[size_t(i)]->transform;
    p.centre = w.renderMeshes[size_t(i)]->worldCentre;
    p.radius = w.renderMeshes[size_t(i)]->worldRadius;
    for (int n = 0; n < 3; ++n) p.levels[n] = w.meshes[n];
    p.materials.fill(nullptr);
    p.materials[0] = w.material;
    p.materialCount = 1;
  }
  const VisualTypeDefinition& row = Table().rows[0];
  std::vector<DrawRecord> draws;
  draws.reserve(size_t(count));
  const vec3 eye = w.view.eye;
  const float f = w.view.sizeFactor;
  for (auto _ : state) {
    draws.clear();
    for (const PlainMesh& p : plain) {
      const vec3 d{p.centre.x - eye.x, p.centre.y - eye.y, p.centre.z - eye.z};
      const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      const float q = distance * distance - p.radius * p.radius;
      const float size = q > 0.0f ? std::fmin(p.radius * f / std::sqrt(q), 1.0f) : 1.0f;
      const float fade = std::fmin(1.0f - Clamp01(Ratio(size, row.diagonalCullingRange)),
                                   1.0f - Clamp01(Ratio(distance, row.distanceCullingRange)));
      if (fade <= 0.0f) continue;
      int lod = 0;
      while (lod < 4 && !(row.diagonalLODThresholds[lod] < size)) ++lod;
      int n = lod;
      while (n < 4 && !(row.distanceLODThresholds[n] > distance)) ++n;
      if (n > lod) lod = n;
      if (lod > 3) continue;
      if (lod > 2) lod = 2;
      DrawRecord& r = draws.emplace_back();
      r.matrix = p.matrix;
      r.mesh = p.levels[lod];
      r.materials = p.materials;
      r.materialCount = p.materialCount;
      r.sortKey = int64_t(distance * 16384.0f);
      r.sizeKey = int64_t(size * 16384.0f);
      r.opacity = fade;
      r.lod = uint8_t(lod);
    }
    benchmark::DoNotOptimize(draws.data());
  }
  if (draws.size() != size_t(count)) state.SkipWithError("not every mesh was drawn");
  CloseWorld(world);
}

}  // namespace

BENCHMARK(MeshSnapshots_Ours)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshSnapshots_Peer)->Arg(10000)->Unit(benchmark::kMicrosecond);
