/*
 * Turns a request to mark a surface into a record on the scene graph, and each visible record into
 * a draw. A request is refused until its material has loaded; after that the record's matrix is
 * fixed and its age alone moves on. For a frame, a record whose box meets the cull frustum becomes
 * a snapshot with its own matrix, material reference and opacity, so drawing never reads the
 * record. Records are heap objects owned by the scene graph's list, while snapshots and material
 * copies live in frame memory.
 */
#include "scene/Decals.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/math/Frustum.h"
#include "core/math/Quat.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/ShaderNames.h"
#include "scene/SceneGraph.h"
#include "scene/SnapshotDraw.h"

namespace {

constexpr uint32_t kRenderDecal = 42, kRenderDecalSoft = 43, kRenderDecalWet = 44;

// The -1 keeps a zero time from dividing, and Opacity reads any negative rate as no fade. A time
// of 4 gives a rate of 0.25.
float FadeRate(float time) { return time < 0.00001f ? -1.0f : 1.0f / time; }

}  // namespace

const Box3 DecalRecord::kUnitBox{{0.0f, 0.0f, -0.5f}, {1.0f, 1.0f, 0.5f}};

DecalRecord* DecalRecord::Build(RsHandle materialHandle, vec3 position, DecalRecord* record,
                                vec3 normal, float lifeTime, float fadeInTime, float fadeOutTime,
                                vec2 scale, float rotation, float decalStrength) {
  DecalRecord& r = *record;
  r.material.SetHandle(materialHandle);
  r.life = lifeTime;
  r.fadeInRate = FadeRate(fadeInTime);
  r.fadeOutRate = FadeRate(fadeOutTime);
  r.age = 0.0f;
  r.strength = decalStrength;

  // Laid flat (its square in x and z, facing up), then turned onto the normal.
  mat4 m = mat4::kIdentity;
  // Vectors are rows, so each factor on the right acts later: the square is centred on the origin
  // before it is scaled and turned. Scaled first, it would no longer be centred on its position.
  m.SetRow3(3, vec3{-0.5f, -0.5f, 0.0f});
  mat4 step;
  mat4::MakeScale(step, scale.x, scale.y, 1.0f);
  m = m * step;
  if (rotation != 0.0f) {
    mat4::MakeRotationZ(step, rotation);
    m = m * step;
  }
  mat4::MakeRotationX(step, 90.0f);
  m = m * step;
  // A normal this close to straight up needs no turn. The test also keeps the argument of acos
  // below 1.
  if (normal.y <= 0.999f) {
    const vec3 axis = vec3::Cross(normal, vec3{0.0f, 1.0f, 0.0f});
    // For a unit normal this length is the sine of the tilt; dividing by it makes the axis a unit
    // vector.
    const float length = vec3::Length(axis);
    if (length < 1e-6f) {
      // Straight down: no axis to turn about, so turn over about x.
      mat4::MakeRotationX(step, 180.0f);
    } else {
      const float y = normal.y < -1.0f ? -1.0f : normal.y;
      const float degrees = std::acos(y) * 57.29577951308232f;
      quat q;
      quat::FromAxisAngle(q, vec4{axis.x / length, axis.y / length, axis.z / length, -degrees});
      mat4::FromQuat(q, step);
    }
    m = m * step;
  }
  mat4::MakeScale(step, 1.0f, 1.0f, 1.0f);
  step.SetRow3(3, position);
  r.matrix = m * step;
  return record;
}

// With life 10, fade-in 2, fade-out 4 and strength 1, age 1 gives min(0.5, 2.25) = 0.5, and age 9
// gives min(4.5, 0.25) = 0.25. The clamp comes after the strength, so a strength of 2 reaches full
// opacity halfway through the fade-in.
float DecalRecord::Opacity() const {
  const float in = fadeInRate >= 0.0f ? fadeInRate * age : 1.0f;
  const float out = fadeOutRate >= 0.0f ? fadeOutRate * (life - age) : 1.0f;
  const float o = strength * (in < out ? in : out);
  // Written as a negation so that NaN also ends as 0.
  if (!(o > 0.0f)) return 0.0f;
  return o > 1.0f ? 1.0f : o;
}

bool IsDecalTechnique(const Material& m) {
  const ShaderNameRecord* shader = m.Shader();
  return shader && (shader->id == kRenderDecal || shader->id == kRenderDecalSoft ||
                    shader->id == kRenderDecalWet);
}

DecalSnapshot::DecalSnapshot(const DecalRecord& record)
    : matrix(record.matrix), material(record.material) {
  viewDepth = 0.0f;
  sortKey = 0;
  detailKey = 0;
  opacity = record.Opacity();
  flags = kRSF_Decal | kRSF_ExtraPass;
}

void DecalSnapshot::Submit(SceneFrame& frame, const SceneView&, TaskDispatcher*, FrameArena*) {
  frame.visibleList.Add(this);
}

void DecalSnapshot::Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) {
  const Material* shared = static_cast<const Material*>(rs_ref::Loaded(material.GetHandle()));
  if (!shared || !draw.decalMesh) return;
  const Material* drawn = shared;
  // The loaded material is shared, so the technique is changed on a copy, which the frame keeps in
  // its material list.
  if (!IsDecalTechnique(*shared)) {
    void* block = frame.Allocate(sizeof(Material));
    if (!block) return;
    auto* copy = new (block) Material(*shared);
    copy->SetShader(&g_builtInShaders[kRenderDecal]);
    frame.frameMaterials.Add(copy);
    drawn = copy;
  }
  MeshDrawParams& p = draw.params;
  std::memcpy(p.model, matrix.m, sizeof p.model);
  std::memcpy(p.previousModel, matrix.m, sizeof p.previousModel);
  p.materials.Clear();
  p.materials.Add(const_cast<Material*>(drawn));
  p.palette = p.previousPalette = nullptr;
  p.paletteSize = 0;
  p.replacement = nullptr;
  p.replacementOffsets.Clear();
  p.modifier = nullptr;
  p.materialFade = opacity;
  draw.fadeMask = opacity < 1.0f ? 0xFFFFFFFFu : 0u;
  context.DrawMesh(draw.decalMesh, p);
}

DecalSnapshot* SceneFrame::AddDecal(const DecalRecord& record) {
  Box3 box = DecalRecord::kUnitBox;
  Box3::Transform(record.matrix, box);
  if (!Frustum::TestBox(box, cullView.worldFrustum.planes)) return nullptr;
  void* block = Allocate(sizeof(DecalSnapshot));
  if (!block) return nullptr;
  auto* snapshot = new (block) DecalSnapshot(record);
  otherSnapshots.Add(snapshot);
  return snapshot;
}

bool SceneGraph::AddDecal(RsHandle materialHandle, vec3 position, vec3 normal, float life,
                          float fadeInTime, float fadeOutTime, vec2 scale, float rotation,
                          float strength) {
  const Material* m = static_cast<const Material*>(rs_ref::Loaded(materialHandle));
  if (!m) return false;
  const RsHandle diffuse = m->TextureHandle(kMatTex_Diffuse);
  if (RsHandleIsValid(diffuse) && !rs_ref::IsLoaded(diffuse)) return false;
  // Ageing keeps the order and new records go to the end, so index 0 is the oldest. A full list
  // drops to 255 here and is back at 256 after the add.
  while (m_decals.Count() >= DecalRecord::kMaxDecals) {
    delete m_decals[0];
    m_decals.RemoveAt(0);
  }
  auto* record = new (kMem_SceneGraph) DecalRecord();
  DecalRecord::Build(materialHandle, position, record, normal, life, fadeInTime, fadeOutTime, scale,
                     rotation, strength);
  m_decals.Add(record);
  return true;
}

// Survivors move down in place and keep their order: with the second of three expired, the third
// moves to index 1 and the count drops to 2. The slots cut off at the end hold moved or deleted
// pointers, so they are removed without another delete.
void SceneGraph::AgeDecals(float step) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_decals.Count(); ++i) {
    DecalRecord* r = m_decals[i];
    r->age += step;
    if (r->age >= r->life) delete r;
    else m_decals[kept++] = r;
  }
  while (m_decals.Count() > kept) m_decals.RemoveAt(m_decals.Count() - 1);
}

void SceneGraph::FreeDecals() {
  for (DecalRecord* r : m_decals) delete r;
  m_decals.Free();
}
