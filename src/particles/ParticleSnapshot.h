#pragma once
// One particle system's hand-over from the game side to the render thread for one
// frame. Prepare copies out of the live system everything the draw needs (its
// records, counts, placement, colours, sort values and the frame's copy of its
// data) and then holds no pointer into it; Draw, on the render thread, sets the
// particle constants, builds the vertices into the manager's rings and draws.
// Everything lives in frame memory and goes with the frame; no destructor runs.
#include <cstdint>

#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "particles/ParticleRecords.h"
#include "resources/RsRef.h"
#include "scene/SceneFrame.h"

class GraphicsManager;
class ParticleSystemData;
class VertexBuffer;
class VertexDeclaration;
struct ParticleSystemInstance;

// The snapshot-kind bit every particle snapshot carries.
inline constexpr uint32_t kRSF_Particle = 0x10;

// The two rings the snapshots write into and the declarations they draw with; the
// particle manager makes them with the device and lets them go at shutdown (the
// graphics manager keeps released buffers until no recorded frame reads them).
struct ParticleRenderBuffers {
  static constexpr uint32_t kParticleVertices = 100000;
  static constexpr uint32_t kRibbonVertices = 50000;

  GraphicsManager* graphics = nullptr;
  VertexBuffer* particles = nullptr;
  VertexBuffer* ribbons = nullptr;
  // The shared quad as stream 0, a particle vertex an instance as stream 1.
  VertexDeclaration* particleDeclaration = nullptr;
  VertexDeclaration* ribbonDeclaration = nullptr;
};

// What one snapshot draw did, for tools and tests.
struct ParticleDrawReport {
  const char* name = nullptr;  // the system's data
  bool ribbon = false;
  uint32_t records = 0;       // records copied (the rounded count)
  uint32_t written = 0;       // vertices built into the ring
  uint32_t instances = 0;     // billboards: instances drawn
  uint32_t vertices = 0;      // ribbons: strip vertices drawn
  uint32_t primitives = 0;    // ribbons: strip triangles drawn
  float inverseLength = 0.f;  // ribbons: g_fInvRibbonLength
  const char* technique = nullptr;
};
// Called after each draw on the render thread; null for none.
using ParticleDrawObserver = void (*)(void* user, const ParticleDrawReport& report);
void SetParticleDrawObserver(ParticleDrawObserver observer, void* user);

class ParticleSnapshot : public RenderSnapshot {
 public:
  // Flags 0x10, the instance's data reference, tint and range 1.
  ParticleSnapshot(const ParticleSystemInstance& instance, const ParticleRenderBuffers& buffers,
                   const float specular[4]);

  // The frame's preparation: the camera is the view's eye.
  void Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher* dispatcher,
              FrameArena* arena) override;
  void Prepare(SceneFrame& frame, vec3 camera);
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
  // With the frame's world-to-clip matrix.
  void SetConstantsAndDraw(RenderContext& context, const mat4& camera);
  void DrawBillboards(RenderContext& context, const mat4& camera);
  void DrawRibbon(RenderContext& context, const mat4& camera);

  RsRef<ParticleSystemData> dataRef;
  // Only Prepare reads it; cleared at its end.
  const ParticleSystemInstance* instance = nullptr;
  const ParticleSystemData* data = nullptr;  // the frame's copy
  uint16_t count = 0;
  bool ribbon = false;
  float frameTime = 0.f;
  float creationTime = 0.f;
  vec3 cameraPosition{0.f, 0.f, 0.f};
  vec4 tint{1.f, 1.f, 1.f, 1.f};
  vec4 range{1.f, 1.f, 1.f, 1.f};
  vec3 relativePosition{0.f, 0.f, 0.f};
  vec3 position{0.f, 0.f, 0.f};
  ParticleRecord48* billboardRecords = nullptr;
  ParticleRecord64* ribbonRecords = nullptr;
  vec4 specular{2.f, 0.f, 0.f, 0.f};
  ParticleRenderBuffers buffers;
  const float* randomTable = nullptr;
  const char* name = nullptr;
};

// The records to draw of a live count, rounded up to whole fours.
inline uint32_t ParticleSnapshotRounded(uint32_t count) { return (count + 3u) & ~3u; }
// g_fInvRibbonLength of a ribbon length.
inline float ParticleInverseRibbonLength(float length) {
  return length - 0.00001f >= 0.f ? 1.f / length : 0.00001f;
}
