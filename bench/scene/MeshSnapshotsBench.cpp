// One frame's render mesh snapshots: 10,000 resident render meshes in view, each
// given its snapshot (distance, projected size, culling fade, level with
// hysteresis, texture detail request) and submitted into the frame's lists, made
// inline. The peer is a hand-written loop over plain records doing the same work
// for the same outputs: the distance, the projected size by the fast inverse
// square root, the culling fade with the scale product, the level with hysteresis
// from the fixed-point table and the frame's switches, the box distances, the
// shader-level blend, the texture-detail ask with its per-frame entry and list,
// then the submit's level settling, held mesh, material list copy, flags, list
// and constants. MeshSnapshots_PeerPlain is the earlier peer: distance, size by
// std::sqrt, fade and level in floats and a draw record appended, without the
// streaming and detail bookkeeping.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Item 0 lands at (-75, 0, 5) and item 9999 at (73.5, 0, 153.5): rows of 100 along x, 1.5 apart,
// receding along z.
vec3 PlaceOf(int i) {
  return vec3{float(i % kColumns - kColumns / 2) * 1.5f, 0.0f, 5.0f + float(i / kColumns) * 1.5f};
}

// The demo visual type's rows, as the game's table gives them.
VisualTypeDefinitions& Table() {
  // Built on the first call and kept for the whole process, so the installed pointer and the row
  // references taken from it stay valid between runs. Only row 0 is filled in.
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
    // Runs after the thresholds are written, because the fixed-point thresholds and bands that
    // MeshSnapshots_Peer compares against are not set by hand above.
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
  // Unlike the table's, this lambda has no static behind it: every call builds a new world, which
  // the caller must hand to CloseWorld.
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
    // The three levels differ only in their Mesh object. Box and material are shared, so the
    // chosen level changes which mesh is drawn and not how much data goes with it.
    for (int n = 0; n < 3; ++n) {
      w->meshes[n] = new Mesh();
      w->meshes[n]->box = w->set->m_boundingBox;
      RsHandle mesh = kRsNullHandle;
      rs_ref::SetObject(&mesh, MeshDescriptor(), w->meshes[n]);
      w->set->m_levels[n].mesh.SetHandle(mesh);
      // This bit decides the list a mesh ends up in: the peer shifts it by 20 into snapshot flag
      // bit 24, which is its test for the visible list.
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
      // Called by hand after the position and the mesh set are in place, since no simulation step
      // runs here. The peers copy the resulting world centre, radius and box.
      mesh->UpdateTransform();
      w->renderMeshes.push_back(mesh);
    }
    w->view.eye = vec3{0.0f, 2.0f, 0.0f};
    w->view.SetUnitScreen(60.0f, 16.0f / 9.0f, 1280, 720);
    return w;
  }();
  return world;
}

// Entities go first, while the resources their render meshes refer to are still there. The
// pointers in renderMeshes must not be used after the flush.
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
  // Starts at 1 and rises every iteration, so no two frames of a run share a number. The peer's
  // counter also gives its first frame the number 1.
  uint64_t frameNumber = 1;
  for (auto _ : state) {
    frame.Reset();
    // Set again after each Reset, so snapshot creation and Submit have the arena whatever Reset
    // does to the pointer.
    frame.arena = &w.arena;
    frame.frameNumber = frameNumber++;
    for (int i = 0; i < count; ++i) {
      DynamicMeshSnapshot* s =
          frame.CreateMeshSnapshot(*w.renderMeshes[size_t(i)], false, true, false, 0, w.view);
      if (s) s->Submit(frame, w.view, nullptr, frame.arena);
    }
    benchmark::DoNotOptimize(frame.visibleList.Count());
  }
  // Looks at the last frame, which is still filled because Reset runs at the start of an
  // iteration. A culled mesh would make the timings incomparable, so the run is reported as an
  // error.
  if (frame.visibleList.Count() != uint32_t(count)) state.SkipWithError("not every mesh was drawn");
  frame.Reset();
  // The frame is a local that outlives the world, and CloseWorld deletes the arena with it, so the
  // pointer is dropped first.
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

// Where x lies in the range, 0 at range.x and 1 at range.y, also when the range runs downwards:
// size 0.007 in {0.01, 0.004} gives -0.003 / -0.006 = 0.5. A range of almost no width becomes a
// hard step, as plus or minus 1e9 clamps to 1 or 0.
float Ratio(float x, vec2 range) {
  const float width = range.y - range.x;
  if (std::fabs(width) < 1.1920929e-7f) return x - range.x >= 0.0f ? 1e9f : -1e9f;
  return (x - range.x) / width;
}
float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

void MeshSnapshots_PeerPlain(benchmark::State& state) {
  World* world = OpenWorld();
  World& w = *world;
  const int count = int(state.range(0));
  std::vector<PlainMesh> plain(static_cast<size_t>(count));
  // Everything is copied out of the engine's objects before timing starts, so the loop below reads
  // one contiguous array.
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
  // Room for every mesh, so emplace_back never reallocates inside the timed loop.
  draws.reserve(size_t(count));
  const vec3 eye = w.view.eye;
  const float f = w.view.sizeFactor;
  for (auto _ : state) {
    draws.clear();
    for (const PlainMesh& p : plain) {
      const vec3 d{p.centre.x - eye.x, p.centre.y - eye.y, p.centre.z - eye.z};
      const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      // Squared length of the tangent from the eye to the bounding sphere. An eye inside the
      // sphere makes it zero or negative, for example 25 - 400 at distance 5 and radius 20, and
      // the size is then taken as the full 1.
      const float q = distance * distance - p.radius * p.radius;
      const float size = q > 0.0f ? std::fmin(p.radius * f / std::sqrt(q), 1.0f) : 1.0f;
      const float fade = std::fmin(1.0f - Clamp01(Ratio(size, row.diagonalCullingRange)),
                                   1.0f - Clamp01(Ratio(distance, row.distanceCullingRange)));
      if (fade <= 0.0f) continue;
      // The size picks a level first, and the distance search starts from it, so distance can only
      // make the level coarser. Size 0.3 stops at level 1 (0.2 < 0.3), then distance 100 moves on
      // to level 2 (160 > 100). Past all four thresholds the mesh is skipped, and level 3 is drawn
      // as 2, the coarsest of the set.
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
      // Fixed point with 14 fraction bits: a distance of 10.5 becomes 172,032.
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

// The fair peer's records. A level: its mesh, whether it is in memory and its
// material list ready, the material pointers drawn with it.
struct FairLevel {
  const Mesh* mesh;
  uint32_t meshSlot;
  bool loaded, materialsReady, skinned;
  uint32_t kinds;  // render-kind bits an instance drawn at this level takes
  std::array<Material*, 8> materials;
  uint32_t materialCount;
};
struct FairSet {
  uint32_t levelCount;
  float mip0, mip1;  // the set's two detail factors
  FairLevel levels[3];
};
// The entry lives inside its FairMesh, and the frame's uses list points at it. Frame 0 means never
// asked, which works because the first frame is number 1.
struct FairDetail {
  uint64_t frame = 0;
  float wanted[2] = {};
  uint32_t override = 0;
};
struct FairMesh {
  mat4 matrix, previous;
  Box3 box;
  vec3 centre;
  float radius, scale, fade;
  uint32_t kinds;  // the instance's render-kind bits and bit 10
  uint8_t visualType;
  int8_t requestedLOD = -1, drawnLOD = -1;
  bool drawnOnce = false, holdsUses = false, cameraAlpha = false;
  // In the same 1/16384 units as detailKey, against which it is compared directly.
  int64_t highMipDistance;
  const FairSet* set;
  vec4 tint, intensity;
  float shaderFloat, shaderFloats[2];
  vec4 shaderVectors[2];
  FairDetail detail;
};
struct FairSnapshot {
  uint32_t flags;
  float distance, viewDepth, projectedSize, opacity, shaderLOD, scale;
  int64_t sortKey, detailKey, sizeKey;
  bool visible, near;
  uint8_t lod, lodCount;
  mat4 matrix;
  // Null when the mesh has not moved, otherwise the address of previousCopy in this same record.
  // Copying or moving a snapshot would leave it pointing into the old one.
  const mat4* previous;
  mat4 previousCopy;
  Box3 bounds;
  const Mesh* mesh;
  std::array<Material*, 8> materials;
  uint32_t materialCount;
  float colour[3], constantFloat, constantOpacity, constantFloats[2], vectors[2][4];
  uint32_t fadeMask;
};
struct FairFrame {
  // The frame's switches and scales, as the engine's frame has them.
  bool lodControl, useVisualTypeLOD, detailCulling;
  uint8_t visualTypeLOD[kVisualTypeCount];
  float typeCullingScale[kVisualTypeCount];
  float cullingScale[3], shaderScale[3];
  int32_t forcedLOD;
  uint64_t number = 0;
  // The arena and the frame's mesh snapshot list: records made in place, not cleared.
  std::unique_ptr<FairSnapshot[]> snapshots;
  // The next free snapshot. Each mesh takes at most one a frame, so an array of one per mesh
  // cannot overrun.
  size_t snapshotCount = 0;
  std::vector<FairSnapshot*> visible, depth, glow;
  std::vector<FairDetail*> uses;
  // One slot per distinct mesh drawn in the frame, found by meshSlot. A filled slot stands for one
  // count in refs, which the start of the next frame gives back.
  const Mesh* held[64] = {};
  int32_t refs[3] = {};
};

// Radius over tangent length, clamped to 0..1. With r = 20, d = 52 and f = 1, q is 2704 - 400 =
// 2304, its inverse root is 1/48 and the result about 0.417.
inline float FastProjectedSize(float r, float d, float f) {
  float q = d * d - r * r;
  // Inside the sphere q would be zero or negative. The smallest normal float takes its place,
  // giving a huge inverse root that clamps to 1 for an ordinary radius. Written as a negated test
  // so that a NaN is caught as well.
  if (!(q > 1.1754944e-38f)) q = 1.1754944e-38f;
  uint32_t bits;
  std::memcpy(&bits, &q, 4);
  // Halving and negating the exponent through the integer bits gives a rough 1/sqrt(q), which the
  // two Newton steps below then refine.
  bits = 1597463174u - (bits >> 1);
  float y;
  std::memcpy(&y, &bits, 4);
  const float half = q * 0.5f;
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  const float s = r * f * y;
  return s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
}

void MeshSnapshots_Peer(benchmark::State& state) {
  World* world = OpenWorld();
  World& w = *world;
  const int count = int(state.range(0));
  FairSet set{};
  set.levelCount = w.set->m_levelCount;
  set.mip0 = w.set->m_mipConstantUV0;
  set.mip1 = w.set->m_mipConstantUV1;
  for (uint32_t n = 0; n < 3; ++n) {
    FairLevel& l = set.levels[n];
    l.mesh = w.meshes[n];
    l.meshSlot = n;
    l.loaded = l.materialsReady = true;
    l.skinned = w.meshes[n]->endValues[1] >= 0;
    // Keeps bits 0 to 10, the same range that is taken from the instance's own flags.
    l.kinds = w.set->m_levels[n].flags & 0x7FFu;
    l.materials.fill(nullptr);
    l.materials[0] = w.material;
    l.materialCount = 1;
  }
  // Sized once and never grown: the uses list holds pointers to the detail entries inside these
  // records.
  std::vector<FairMesh> meshes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const CoRenderMesh& m = *w.renderMeshes[size_t(i)];
    FairMesh& p = meshes[size_t(i)];
    p.matrix = m.transform;
    p.previous = m.previousTransform;
    p.box = m.worldBox;
    p.centre = m.worldCentre;
    p.radius = m.worldRadius;
    p.scale = m.scale;
    p.fade = m.fade;
    p.kinds = m.flags & 0x7FFu;
    p.visualType = m.visualType;
    p.highMipDistance = m.highMipDistance;
    p.set = &set;
    p.tint = m.m_tintColour;
    p.intensity = m.m_tintIntensity;
    p.shaderFloat = m.m_instanceShaderFloat;
    p.shaderFloats[0] = m.m_instanceShaderFloats[0];
    p.shaderFloats[1] = m.m_instanceShaderFloats[1];
    p.shaderVectors[0] = m.m_instanceShaderVectors[0];
    p.shaderVectors[1] = m.m_instanceShaderVectors[1];
  }
  FairFrame frame;
  {
    // The switches and scales come from a default-constructed SceneFrame, which is also what
    // MeshSnapshots_Ours starts from, so both sides cull and pick levels under the same settings.
    const SceneFrame defaults;
    const ViewOptions& o = defaults.viewOptions;
    frame.lodControl = defaults.features.Get(FeatureSwitches::kLODControl);
    frame.forcedLOD = defaults.features.ForcedLOD();
    frame.useVisualTypeLOD = o.useVisualTypeLOD != 0;
    frame.detailCulling = o.detailCulling != 0;
    for (int t = 0; t < kVisualTypeCount; ++t) {
      frame.visualTypeLOD[t] = o.visualTypeLOD[t];
      frame.typeCullingScale[t] = o.visualTypeCullingScale[t];
    }
    frame.cullingScale[0] = o.detailCullingScale;
    frame.cullingScale[1] = o.configDetailCullingScale;
    frame.cullingScale[2] = defaults.perf.m_detailCullingScale;
    frame.shaderScale[0] = o.shaderLODScale;
    frame.shaderScale[1] = o.configShaderLODScale;
    frame.shaderScale[2] = defaults.perf.m_shaderLODScale;
  }
  // Created without zeroing and reused frame after frame, so a field may hold old or unset data
  // until the loop writes it. Any new field has to be written before it is read.
  frame.snapshots.reset(new FairSnapshot[size_t(count)]);
  frame.visible.reserve(size_t(count));
  frame.depth.reserve(size_t(count));
  frame.glow.reserve(size_t(count));
  frame.uses.reserve(size_t(count));
  const VisualTypeDefinitions& table = Table();
  const vec3 eye = w.view.eye, forward = w.view.forward;
  const float sizeFactor = w.view.sizeFactor, pixelArea = w.view.pixelAreaFactor;
  auto ratio = [](float x, float r0, float r1) {
    const float width = r1 - r0;
    if (std::fabs(width) < 1.1920929e-7f) return x - r0 >= 0.0f ? 1e9f : -1e9f;
    return (x - r0) / width;
  };
  for (auto _ : state) {
    // The last frame's end: its held meshes let go, its lists emptied.
    for (const Mesh*& h : frame.held)
      if (h) {
        // The slot keeps only the mesh pointer, so its level is looked up again to lower the right
        // count. Emptying the slot makes the next frame count its first use anew.
        for (uint32_t n = 0; n < 3; ++n)
          if (set.levels[n].mesh == h) --frame.refs[n];
        h = nullptr;
      }
    frame.snapshotCount = 0;
    frame.visible.clear();
    frame.depth.clear();
    frame.glow.clear();
    frame.uses.clear();
    // Advanced before any mesh is visited, which makes every detail entry of the last frame stale
    // without touching it.
    ++frame.number;
    for (FairMesh& p : meshes) {
      const vec3 v{p.centre.x - eye.x, p.centre.y - eye.y, p.centre.z - eye.z};
      const float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      const float size = FastProjectedSize(p.radius, d, sizeFactor);
      const int64_t distanceKey = int64_t(d * 16384.0f), sizeKey = int64_t(size * 16384.0f);
      const VisualTypeDefinition& row = table.Row(p.visualType);
      float fade = 1.0f;
      if (frame.detailCulling) {
        // A larger scale keeps meshes visible for longer, as it multiplies the size and divides
        // the distance. With n = 2, size 0.007 is judged as 0.014 and distance 350 as 175, and
        // neither fades under row 0.
        const float n = frame.cullingScale[0] * frame.cullingScale[1] * frame.cullingScale[2] *
                        frame.typeCullingScale[p.visualType];
        const float a = ratio(size * n, row.diagonalCullingRange.x, row.diagonalCullingRange.y);
        const float b = ratio(d / n, row.distanceCullingRange.x, row.distanceCullingRange.y);
        const float fa = 1.0f - (a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a);
        const float fb = 1.0f - (b < 0.0f ? 0.0f : b > 1.0f ? 1.0f : b);
        fade = fa < fb ? fa : fb;
        if (fade == 0.0f) continue;
      }
      int32_t lod = p.drawnLOD;
      if (!frame.lodControl) {
        lod = 0;
      } else if (frame.useVisualTypeLOD) {
        lod = 0;
        if (frame.visualTypeLOD[p.visualType]) {
          int32_t i = 0;
          for (; i < 4; ++i) {
            // Hysteresis: a level finer than the drawn one needs the threshold plus the band,
            // while the drawn one is kept down to the threshold minus the band. For 0.2 (about
            // 3276) and a band of 100, going from level 2 to 1 takes a key above 3376, but level 1
            // is kept until 3176. In between nothing changes, so a mesh near a threshold does not
            // flicker.
            const int64_t band = row.diagonalBandsFixed[i];
            if (row.diagonalThresholdsFixed[i] + (i < p.drawnLOD ? band : -band) < sizeKey) break;
          }
          lod = i;
          for (; lod < 4; ++lod) {
            // The band's sign is the reverse of the size test, because here a smaller key means a
            // finer level: a mesh must come nearer than the threshold by the band to regain
            // detail.
            const int64_t band = row.distanceBandsFixed[lod];
            if (row.distanceThresholdsFixed[lod] + (lod < p.drawnLOD ? -band : band) > distanceKey)
              break;
          }
          if (lod < i) lod = i;
        }
      }
      // Minus one means nothing is forced. Any other value replaces the computed level, but the
      // culling above has already been applied.
      if (frame.forcedLOD != -1) lod = frame.forcedLOD;
      const FairSet& s = *p.set;
      // A level equal to the count passes and is clamped further down. With three levels, 3 is
      // drawn as level 2 and 4 is skipped.
      if (int32_t(s.levelCount) < lod || s.levelCount == 0) continue;
      // The box distances: nearest point, and the far corner for the kinds that sort by it.
      auto axis = [](float x, float lo, float hi) {
        // At most one of the two differences is positive, the one for the side x lies beyond.
        // Between lo and hi both are negative or zero and the axis adds nothing, so an eye inside
        // the box gets distance 0.
        const float e = lo - x > x - hi ? lo - x : x - hi;
        return e > 0.0f ? e * e : 0.0f;
      };
      const float nearDistance =
          std::sqrt(axis(eye.x, p.box.min.x, p.box.max.x) + axis(eye.y, p.box.min.y, p.box.max.y) +
                    axis(eye.z, p.box.min.z, p.box.max.z));
      float depth = nearDistance;
      if ((p.kinds & 0x9u) && !(p.kinds & 0x200u)) {
        // Picks on each axis the side the view points towards, which gives the corner farthest
        // along the view. The depth is then the straight distance from the eye to that corner.
        const vec3 c{(forward.x >= 0.0f ? p.box.max.x : p.box.min.x) - eye.x,
                     (forward.y >= 0.0f ? p.box.max.y : p.box.min.y) - eye.y,
                     (forward.z >= 0.0f ? p.box.max.z : p.box.min.z) - eye.z};
        depth = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
      }
      const float n2 = frame.shaderScale[0] * frame.shaderScale[1] * frame.shaderScale[2];
      // The range ends are passed in reverse, so 1 is full shader detail and 0 is none. For row 0,
      // size 0.03 and distance 160 each give 0.5, and the lower of the two wins.
      const float r1 = ratio(size * n2, row.diagonalShaderLODRange.y, row.diagonalShaderLODRange.x);
      const float r2 =
          ratio(nearDistance / n2, row.distanceShaderLODRange.y, row.distanceShaderLODRange.x);
      const float r = r1 < r2 ? r1 : r2;
      const float shaderBlend = r < 0.0f ? 0.0f : r > 1.0f ? 1.0f : r;
      float opacity = p.fade * fade;
      // 0x50000 is 20 units in 1/16384 steps. The ramp inside rises from 0 at the near plane to 1
      // at 0.6 units beyond it, and can only lower the opacity.
      if (p.cameraAlpha && distanceKey < 0x50000) {
        // Never in this scene: the props stand beyond the near fade's reach.
        const float y = (nearDistance - w.view.nearPlane) * 1.6666666f;
        opacity = y < opacity ? y : opacity;
      }
      // Taken after the culling and level tests, so a skipped mesh uses no record. One turned away
      // later in the submit part keeps its record but enters none of the draw lists.
      FairSnapshot& o = frame.snapshots[frame.snapshotCount++];
      // Assigned and not or-ed, because the record still holds the flags of an earlier frame.
      o.flags = 1u << 27;
      o.distance = nearDistance;
      o.viewDepth = depth;
      o.sortKey = int64_t(depth * 16384.0f);
      o.detailKey = int64_t(nearDistance * 16384.0f);
      o.projectedSize = size;
      o.sizeKey = sizeKey;
      o.opacity = opacity;
      o.visible = true;
      o.near = nearDistance < 126.0f;
      o.shaderLOD = shaderBlend;
      o.lodCount = uint8_t(s.levelCount);
      o.lod = uint8_t(lod < int32_t(s.levelCount) - 1 ? lod : int32_t(s.levelCount) - 1);
      o.scale = p.scale;
      o.matrix = p.matrix;
      o.previous = nullptr;
      // Compares raw bytes, so the second matrix is copied only for a mesh whose transform differs
      // from the last one.
      if (std::memcmp(p.previous.m, p.matrix.m, sizeof p.matrix.m) != 0) {
        o.previousCopy = p.previous;
        o.previous = &o.previousCopy;
      }
      o.bounds = p.box;
      p.holdsUses = o.visible && shaderBlend > 0.0f;
      // The texture detail ask: the finest of a frame's asks, listed once a frame.
      const int64_t overrideKey = p.highMipDistance;
      const float h = (p.scale * o.distance) * (p.scale * o.distance) * pixelArea;
      const float a = s.mip0 * h, b = s.mip1 * h;
      FairDetail& e = p.detail;
      // A smaller value is the finer ask, so repeated asks keep the minimum, and the override
      // stays set once any ask has set it. The loop visits each mesh once a frame, so here the
      // other branch runs and lists the entry.
      if (e.frame == frame.number) {
        e.wanted[0] = a < e.wanted[0] ? a : e.wanted[0];
        e.wanted[1] = b < e.wanted[1] ? b : e.wanted[1];
        if (overrideKey > o.detailKey) e.override = 1;
      } else {
        e.frame = frame.number;
        e.wanted[0] = a;
        e.wanted[1] = b;
        e.override = overrideKey > o.detailKey ? 1u : 0u;
        frame.uses.push_back(&e);
      }

      // Submit: the level settles, the drawn level's mesh is held for the frame,
      // its materials copied, the flags and the list, the constants.
      int32_t chosen = o.lod;
      // Only before the first draw and the first request: if the chosen level is not loaded, the
      // next coarser one may stand in. With 0 chosen, a loaded level 1 is taken, but if only level
      // 2 is loaded the choice stays 0. All levels are loaded here, so the choice does not change.
      if (!p.drawnOnce && p.requestedLOD < 0) {
        int32_t resident = -1;
        for (int32_t k = chosen; k < int32_t(s.levelCount) && resident < 0; ++k)
          if (s.levels[k].loaded) resident = k;
        if (resident >= 0 && resident <= chosen + 1) chosen = resident;
      }
      p.requestedLOD = int8_t(chosen);
      // The drawn level changes only when the new one can be drawn at once, otherwise the old
      // level stays on screen. The render-kind bits change with it, so the flags further down must
      // be built after this.
      if (chosen != p.drawnLOD && s.levels[chosen].loaded && s.levels[chosen].materialsReady) {
        p.drawnLOD = int8_t(chosen);
        p.kinds = s.levels[chosen].kinds;
      }
      if (p.drawnLOD < 0 || !s.levels[p.drawnLOD].loaded || !s.levels[p.drawnLOD].materialsReady)
        continue;
      p.drawnOnce = true;
      const FairLevel& level = s.levels[p.drawnLOD];
      o.lod = uint8_t(p.drawnLOD);
      o.mesh = level.mesh;
      const Mesh*& slot = frame.held[level.meshSlot % 64];
      // The first mesh drawn at a level takes the frame's single hold and later ones find the slot
      // filled. However many meshes there are, a frame adds at most three counts.
      if (slot != level.mesh) {
        slot = level.mesh;
        ++frame.refs[level.meshSlot];
      }
      o.materials = level.materials;
      o.materialCount = level.materialCount;
      // Moves the kind bits to their flag places: bits 1-3 to 12-14, bits 4-6 to 24-26, bit 8 to
      // 17 and bit 0 to 11. The levels' 0x10 becomes bit 24.
      o.flags |= ((p.kinds & 0xEu) << 11) | ((p.kinds & 0x70u) << 20) | ((p.kinds & 0x100u) << 9) |
                 ((p.kinds & 1u) ? 1u << 11 : 0u);
      if (o.opacity < 1.0f) o.flags |= 1u << 15;
      if (p.kinds & (1u << 10)) o.flags |= 1u << 19;
      o.flags |= level.skinned ? 1u : 2u;
      // Relies on bit 15, set just above for any opacity below 1. A mesh under 0.001 is dropped
      // from all draw lists.
      if (o.visible && (o.flags & (1u << 15)) && o.opacity < 0.001f) o.visible = false;
      if (!o.visible) continue;
      if (o.flags & (1u << 24)) {
        frame.visible.push_back(&o);
        // Kind bit 10, carried as flag 19, keeps a mesh out of the depth list unless it is nearer
        // than 126 units.
        if (o.near || !(o.flags & (1u << 19))) frame.depth.push_back(&o);
      }
      // Tested apart from bit 24, so a mesh can be in this list as well as the visible one, or in
      // this one alone.
      if (o.flags & (3u << 25)) frame.glow.push_back(&o);
      const vec4 t = p.tint, k = p.intensity;
      o.colour[0] = t.x * k.x;
      o.colour[1] = t.y * k.y;
      o.colour[2] = t.z * k.z;
      o.constantFloat = p.shaderFloat;
      o.constantOpacity = o.opacity;
      o.fadeMask = o.opacity < 1.0f ? 0xFFFFFFFFu : 0u;
      o.constantFloats[0] = p.shaderFloats[0];
      o.constantFloats[1] = p.shaderFloats[1];
      for (int c = 0; c < 2; ++c) {
        o.vectors[c][0] = p.shaderVectors[c].x;
        o.vectors[c][1] = p.shaderVectors[c].y;
        o.vectors[c][2] = p.shaderVectors[c].z;
        o.vectors[c][3] = p.shaderVectors[c].w;
      }
    }
    // Both lists are handed over so the optimizer cannot discard the work that filled them.
    benchmark::DoNotOptimize(frame.visible.data());
    benchmark::DoNotOptimize(frame.uses.data());
  }
  if (frame.visible.size() != size_t(count)) state.SkipWithError("not every mesh was drawn");
  CloseWorld(world);
}

}  // namespace

// The argument must not exceed the 10,000 entities OpenWorld creates, since each run indexes
// renderMeshes up to it. One iteration is one frame, so 1,000 microseconds means 100 ns a mesh.
BENCHMARK(MeshSnapshots_Ours)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshSnapshots_Peer)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshSnapshots_PeerPlain)->Arg(10000)->Unit(benchmark::kMicrosecond);
