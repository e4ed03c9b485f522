#pragma once
// The per-frame records of drawn meshes: what the game side decided (level,
// fades, distances, materials, matrices) copied so the render thread never reads
// the instance or its owner. Made in the frame's arena by its factories.
#include <cstdint>
#include <utility>

#include "core/Array.h"
#include "core/math/Mat4.h"
#include "gfx/Mesh.h"
#include "resources/RsRef.h"
#include "scene/RenderSettings.h"
#include "scene/MeshInstance.h"
#include "scene/SceneFrame.h"
#include "scene/SnapshotDraw.h"

class CoRenderMesh;
class Material;
class MeshInstance;
class RenderContext;
class Weather;
struct SkinningResult;

// What the gathering found of one static instance.
struct InstanceGatherRecord {
  enum : uint8_t { kVisible = 1, kShadowVisible = 2, kShaderLODRange = 4, kNear = 8 };
  uint8_t flags = 0;
  int8_t lod = -1;  // -1 releases the instance
  float projectedSize = 0.0f;
  float nearDistance = 0.0f;
  float farCornerDistance = 0.0f;
  float alpha = 1.0f;
  float shaderLODFactor = 1.0f;
  uint32_t tint = 0;
};

struct ShadowCasterRecord {
  MeshSnapshot* snapshot = nullptr;
  vec3 centre{0.0f, 0.0f, 0.0f};
  vec3 end{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

class MeshSnapshot : public RenderSnapshot {
 public:
  // Closer than this, a snapshot receives shadows.
  static constexpr float kNearDistance = 126.0f;
  static constexpr int64_t kNearDistanceKey = 126 * 16384;
  // The smallest size key that still casts a shadow (0.028 x 16384).
  static constexpr int64_t kShadowCasterSizeKey = 458;
  // How far an attached mesh sits behind (or, fading, in front of) its parent.
  static constexpr float kAttachedDepthBias = 0.0001220703125f;

  MeshSnapshot() = default;
  ~MeshSnapshot() override {
    if (RsHandleIsValid(ownMeshRef)) rs_ref::RemoveRef(ownMeshRef);
  }

  // The sort key from the drawn mesh's box in the view (visible snapshots with a
  // mesh only). A fading attached mesh goes in front of its parent, so the parent
  // does not hide it while it fades in.
  void ComputeViewDepth(const SceneView& view);

  bool visible = false;
  bool near = false;  // closer than kNearDistance: receives shadows
  uint8_t lod = 0;
  uint8_t lodCount = 0;
  float instanceScale = 100000.0f;
  float distance = 1e9f;
  float projectedSize = 0.0f;
  mat4 worldMatrix = mat4::kIdentity;
  int64_t sizeKey = 0;
  InlineArray<Material*, 8> materials{kMem_SceneGraph};
  ShadowCasterRecord* shadowCaster = nullptr;
  // Counted by the frame (or by ownMeshRef) for the frame's life: see HoldMesh.
  RsWeakRef<Mesh> mesh;
  int32_t lightIndex = -1;
  uint32_t lightPassMask = 0;
  float* windBlock = nullptr;

  // ---- Local lights (MeshSnapshotLights.cpp) ----
  // Binds the snapshot's chosen lights to the shader constants, skipping what the
  // frame's bound-light cache shows bound already; true when anything was bound.
  // Without lights it resets the constants. Render thread.
  bool BindLocalLights(RenderContext& context, SceneFrame& frame);
  // Before a draw: shadow receiving from the near flag, and the local lights when
  // the pass lights per mesh (masks 2 and 4) or the snapshot asks for its own.
  void BindForDraw(RenderContext& context, SceneFrame& frame);
  // The visible, near, LOD and LOD-count bytes as one word.
  uint32_t LightStateWord() const;
  // The bones this frame moved the mesh with (null: drawn as modelled).
  virtual const SkinningResult* Skinning() const { return nullptr; }

 protected:
  // The level's materials into the list, with per-frame copies where the
  // instance's modifiers act; returns the copies' snapshot bits.
  uint32_t TakeMaterials(SceneFrame& frame, MeshInstance& instance);
  // Draws `handle` this frame: the frame's one reference on the mesh where its
  // slot is free or names it already, else the snapshot's own.
  void HoldMesh(SceneFrame& frame, RsHandle handle);
  // Steps 1 to 4 of a submit: the drawn level settled, the mesh taken, the fade-in
  // applied. False when nothing is drawable this frame.
  bool SettleLevel(SceneFrame& frame, MeshInstance& instance, bool dynamic);
  // SettleLevel's end, once the drawn level is known ready: the mesh taken and the
  // fade-in applied.
  void TakeDrawnLevel(SceneFrame& frame, MeshInstance& instance);
  // Flags and list placement from the instance and the material bits; false when
  // the snapshot ends invisible.
  bool Place(SceneFrame& frame, const MeshInstance& instance, uint32_t materialBits, bool dynamic) {
    const bool drawn = PlaceFlags(instance, materialBits, dynamic);
    if (drawn) List(frame);
    return drawn;
  }
  // Place's flags alone; false when the snapshot ends invisible.
  bool PlaceFlags(const MeshInstance& instance, uint32_t materialBits, bool dynamic);
  // Place's lists, for a visible snapshot.
  void List(SceneFrame& frame) {
    if (flags & kRSF_Visible) {
      frame.visibleList.Add(this);
      if (near || !(flags & kRSF_ReceiverDepthOnly)) frame.depthList.Add(this);
    }
    if (flags & kRSF_Glow) frame.glowList.Add(this);
  }
  // Shadow switch, the combined draw and the pass's own draw.
  void DrawPasses(RenderContext& context, SnapshotDraw& draw, const MaterialModifier* constants);
  void DrawOnce(RenderContext& context, SnapshotDraw& draw, const MaterialModifier* constants);
  virtual void FillDraw(RenderContext& context, SnapshotDraw& draw,
                        const MaterialModifier* constants);

 private:
  RsHandle ownMeshRef = kRsNullHandle;  // counted when the frame's slot was taken
};

// The wind block's floats: the six shader vectors a swaying mesh draws with.
namespace wind_block {
enum : uint32_t {
  kFoliageOffset = 0,    // vec4
  kWind = 4,             // vec3
  kBranchBendRange = 8,  // vec2
  kLeafBendRange = 10,   // vec2
  kBranchParams = 12,    // vec4
  kLeafParams = 16,      // vec4
  kFloats = 22,
};
// Fills `block` from the foliage parameters, the snapshot's scale, the frame
// time, the camera's x and y and the wind offset.
void Fill(float* block, const FoliageInstance::SimParams& params, float scale, float time,
          float cameraX, float cameraY, vec3 windOffset);
// The six vectors and the motion strengths on the context; `size` is the
// snapshot's projected size times the pass's size scale.
void Bind(RenderContext& context, const float* block, float size);
}  // namespace wind_block

// SceneFrame::CreateMeshSnapshot for a seen or shadow-casting mesh measured
// already, whose detail fade from `measure` (not 0) the caller worked out.
DynamicMeshSnapshot* CreateFadedMeshSnapshot(SceneFrame& frame, CoRenderMesh& owner, bool visible,
                                             bool shadow, uint8_t maxLOD, const SceneView& view,
                                             SnapshotStepLog* log, const MeshMeasure& measure,
                                             float fade);

// Per-frame material copies carry the modifiers of one instance; the reset
// destroys them.
void DestroyFrameMaterials(SceneFrame& frame);
// Drops the frame's references on the meshes its snapshots drew.
void ReleaseFrameMeshes(SceneFrame& frame);

class StaticMeshSnapshot : public MeshSnapshot {
 public:
  void Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher,
              FrameArena* arena) override;
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  void DrawDepth(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;

  MeshInstance* instance = nullptr;
  FoliageInstance* foliage = nullptr;  // whose wind it follows; null for plain meshes
  uint32_t tint = 0;
};

// What a component's draw hands its shaders besides the material.
struct MeshInstanceConstants {
  float colour0[3] = {1.0f, 1.0f, 1.0f};
  float colour1[3] = {1.0f, 1.0f, 1.0f};
  float shaderFloat = 0.0f;
  float opacity = 1.0f;
  uint32_t fadeMask = 0;  // all ones while fading
  float shaderFloats[2] = {0.0f, 0.0f};
  float shaderVectors[2][4] = {};
};

// The blend-shape state of a snapshot whose drawn level has shapes: the weights
// copied from the skeleton, the frame's ring buffer once a shape is placed in it,
// and where each placed shape's vertices start there.
struct BlendShapeRecord {
  Array<float> weights{kMem_Blendshapes};
  void* buffer = nullptr;
  InlineArray<std::pair<int32_t, uint32_t>, 5> placed{kMem_Blendshapes};
};

class DynamicMeshSnapshot : public MeshSnapshot {
 public:
  ~DynamicMeshSnapshot() override {
    if (blendShapes) blendShapes->~BlendShapeRecord();
  }
  void Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher,
              FrameArena* arena) override;
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  void DrawDepth(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  // Places the blend shapes of this frame in the frame's ring buffer.
  void RunFrameJob(SceneFrame& frame, TaskDispatcher* dispatcher) override;

  // Last frame's matrix: the world matrix itself unless the mesh moved.
  const mat4& PreviousWorldMatrix() const {
    return previousWorldMatrix ? *previousWorldMatrix : worldMatrix;
  }
  // Keeps `previous` beside the snapshot when it differs from the world matrix
  // (a still mesh keeps nothing); without room in the frame the mesh draws as
  // if it stood still.
  void SetPreviousWorldMatrix(SceneFrame& frame, const mat4& previous);
  // The blend-shape record, made in the frame's arena on first use; null without
  // room.
  BlendShapeRecord* TakeBlendShapes(SceneFrame& frame);
  // On the worker that made it: the submit's work up to the lists, when it reaches
  // nothing another mesh or the owner thread shares (a level asked for, drawn and
  // ready; no skeleton, wind or material modifiers). Submit then only lists it.
  // True when it did.
  bool SubmitEarly(SceneFrame& frame);
  const SkinningResult* Skinning() const override { return skinning; }

  CoRenderMesh* owner = nullptr;
  // Most meshes stand still or carry no shapes: what only the others need lies
  // beside the snapshot in the frame's arena, so the record every mesh writes
  // stays short.
  const mat4* previousWorldMatrix = nullptr;  // null: the world matrix
  MeshInstanceConstants constants;
  SkinningResult* skinning = nullptr;
  BlendShapeRecord* blendShapes = nullptr;
  uint8_t litByStaticOnlyLights = 0;
  bool submittedEarly = false;

 protected:
  void FillDraw(RenderContext& context, SnapshotDraw& draw,
                const MaterialModifier* constants) override;
  bool SkinnedLevelMissing() const;
  // The component's colours, fade and shader values for the draw.
  void FillConstants(const CoRenderMesh& owner);
};

// A creature drawn under its own weather: the frame's fog and environment are
// saved into the first pair while the creature's second pair is in use.
class TrelenCreatureMeshSnapshot : public DynamicMeshSnapshot {
 public:
  // The creature pair from the weather (a placeholder until the climate exists:
  // the defaults).
  void SetWeather(const Weather* weather);
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;

  FogSettings savedFog;
  EnvironmentBlock savedEnvironment;
  FogSettings creatureFog;
  EnvironmentBlock creatureEnvironment;
};
