#pragma once
// Decals: marks laid on the world (scorch, blood, footprints) that fade in, live
// a while and fade out. The scene graph keeps the records (at most 256, the
// oldest going first); each frame makes a snapshot of the ones in view, drawn as
// the decal square through its material.
#include <cstdint>

#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "scene/SceneFrame.h"

class Material;
class Mesh;

struct DecalRecord {
  static constexpr uint32_t kMaxDecals = 256;
  // The unit square the decal mesh spans, half a unit deep on each side.
  static const Box3 kUnitBox;

  // Fills `record` (fade times below 0.00001 mean no fade) and returns it. A
  // normal pointing straight down turns the decal over rather than failing.
  static DecalRecord* Build(RsHandle material, vec3 position, DecalRecord* record, vec3 normal,
                            float life, float fadeInTime, float fadeOutTime, vec2 scale,
                            float rotation, float strength);
  // Strength times the smaller of the fade-in and the fade-out, 0..1.
  float Opacity() const;

  mat4 matrix = mat4::kIdentity;  // the unit box to the world
  RsRef<Material> material;
  float life = 0.0f;
  float fadeInRate = -1.0f;  // -1: no fade
  float fadeOutRate = -1.0f;
  float age = 0.0f;
  float strength = 1.0f;
};

class DecalSnapshot : public RenderSnapshot {
 public:
  explicit DecalSnapshot(const DecalRecord& record);

  void Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher,
              FrameArena* arena) override;
  // Draws the pass's decal mesh with the decal's material; one that is no decal
  // technique draws through a per-frame copy set to the plain decal technique.
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {}

  mat4 matrix;
  RsRef<Material> material;
};

// The decal technique ids a material may already draw with.
bool IsDecalTechnique(const Material& material);
