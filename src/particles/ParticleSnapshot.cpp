/*
 * Copies a live particle system into frame memory and later draws from that copy. Prepare reads
 * the instance once, takes the records it needs and enters the snapshot in the frame's draw lists.
 * Draw then sets the shader constants, builds vertices in a shared ring buffer and issues either
 * instanced quads or one triangle strip. Prepare has to come first, since Draw returns at once
 * without records, a count and data. An observer, when set, receives a report of what a draw wrote
 * and submitted.
 */
#include "particles/ParticleSnapshot.h"

#include <new>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/VertexFormat.h"
#include "particles/ParticleShaderVars.h"
#include "particles/ParticleSystemData.h"
#include "particles/ParticleSystemInstance.h"
#include "particles/ParticleVertices.h"
#include "platform/gpu/Gpu.h"

namespace {

// One observer for the whole process. The function and its user pointer are stored separately and
// without a lock, so change them while nothing is drawing.
ParticleDrawObserver g_observer = nullptr;
void* g_observerUser = nullptr;

// Callback for the frame's data store; it does the copy through the type's own CopyForFrame.
void CopyData(void* destination, const void* source) {
  ParticleSystemData::CopyForFrame(destination, *static_cast<const ParticleSystemData*>(source));
}

void SetVec4(RenderContext& context, const char* name, vec4 v) {
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name)) {
    const float f[4] = {v.x, v.y, v.z, v.w};
    context.SetShaderVec4(f, *d);
  }
}

void SetVec3(RenderContext& context, const char* name, const float v[3], float scale = 1.f) {
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name))
    context.SetShaderVec3(v[0] * scale, v[1] * scale, v[2] * scale, *d);
}

void SetFloat(RenderContext& context, const char* name, float v) {
  if (const ShaderParameterDescriptor* d = FindShaderParameter(name)) context.SetShaderFloat(*d, v);
}

// The render thread's one warning per 100 frames of a kind.
bool DueWarning(uint32_t& counter) { return counter++ % 100 == 0; }

const char* NameOf(const ParticleSnapshot& s) { return s.name ? s.name : "(unnamed)"; }

void Report(const ParticleDrawReport& report) {
  if (g_observer) g_observer(g_observerUser, report);
}

}  // namespace

void SetParticleDrawObserver(ParticleDrawObserver observer, void* user) {
  g_observer = observer;
  g_observerUser = user;
}

// Keeps only a pointer to the system, so the system must stay alive until Prepare has run. The
// records are not copied here.
ParticleSnapshot::ParticleSnapshot(const ParticleSystemInstance& system,
                                   const ParticleRenderBuffers& rings, const float specularIn[4])
    : dataRef(system.dataRef), instance(&system), buffers(rings) {
  flags = kRSF_Particle;
  specular = {specularIn[0], specularIn[1], specularIn[2], specularIn[3]};
}

void ParticleSnapshot::Submit(SceneFrame& frame, const SceneView& view, TaskDispatcher*,
                              FrameArena*) {
  Prepare(frame, view.eye);
}

void ParticleSnapshot::Prepare(SceneFrame& frame, vec3 camera) {
  const ParticleSystemInstance* inst = instance;
  if (!inst) return;
  // Cleared before any early return: a second Prepare does nothing, and the snapshot keeps no path
  // back to the live system.
  instance = nullptr;
  const bool opaque = inst->drawLast != 0;
  // Exactly one pass flag is added, and drawLast wins over effectsPass.
  flags |= opaque ? kRSF_Opaque : (inst->effectsPass ? kRSF_Pass16 : kRSF_ExtraPass);
  viewDepth = inst->sortKey;
  // Scaling before the cast keeps fractions of the key: 2.5 becomes 40960, and keys are told apart
  // down to 1/16384.
  sortKey = int64_t(inst->sortKey * 16384.f);
  opacity = inst->fade;
  // A non-number fades out too.
  if (!(inst->fade >= 0.00001f)) return;
  if (!inst->data) return;
  // From here on the snapshot reads the frame's data and not the instance's. Without it the system
  // is not listed and not drawn.
  data = static_cast<const ParticleSystemData*>(
      frame.GetParticleSystemData(inst->data, sizeof(ParticleSystemData), &CopyData));
  if (!data) return;
  bounds = Box3{{inst->bounds.minimum.x, inst->bounds.minimum.y, inst->bounds.minimum.z},
                {inst->bounds.maximum.x, inst->bounds.maximum.y, inst->bounds.maximum.z}};
  ribbon = (inst->flags & kPSF_Ribbon) != 0;
  uint32_t n = inst->count;
  // A ribbon tied to its emitter needs one record beyond its particles, so 7 particles make 8. An
  // empty one gets none and stays empty.
  if (n && (inst->flags & kPSF_RibbonToEmitter)) ++n;
  position = inst->emitterPosition;
  relativePosition = inst->emitterPosition - camera;
  tint = inst->colour;
  frameTime = frame.gameTime;
  cameraPosition = camera;
  creationTime = inst->worldTimeAtStart;
  // An empty system has its placement and bounds filled in but enters no list.
  if (n == 0) return;
  // The rings hold so many; beyond that the first ones are drawn.
  const uint32_t most = ribbon ? ParticleRenderBuffers::kRibbonVertices / 2
                               : ParticleRenderBuffers::kParticleVertices;
  // A ribbon spends two vertices on each record, which is why its limit is half the ring. The
  // clamp comes before the rounding and the allocation, so both work from the reduced number.
  if (n > most) {
    static uint32_t s_overflows = 0;
    if (DueWarning(s_overflows))
      LOG_WARN(kLogCh_Particle, "Particles: %s has %u particles to draw, the ring holds %u",
               NameOf(*this), n, most);
    n = most;
  }
  // Memory is allocated and filled for the rounded-up number, because the draw later builds whole
  // groups; count keeps the true number.
  const uint32_t rounded = ParticleSnapshotRounded(n);
  if (ribbon) {
    auto* records =
        static_cast<ParticleRecord64*>(frame.Allocate(sizeof(ParticleRecord64) * rounded));
    if (!records) return;
    inst->CopyRibbonRecords(records, rounded, randomTable);
    ribbonRecords = records;
  } else {
    auto* records =
        static_cast<ParticleRecord48*>(frame.Allocate(sizeof(ParticleRecord48) * rounded));
    if (!records) return;
    inst->CopySmallRecords(rounded, records);
    billboardRecords = records;
  }
  // Set once the records are in place; the failed allocations above return before this and before
  // the snapshot is listed.
  count = uint16_t(n);
  // The passes take their lists from the visible list by the flag bits.
  frame.visibleList.Add(this);
  const ParticleTechniqueProperties& t = data->TechniqueProperties;
  // These lists come on top of the visible list, so one snapshot can stand in several.
  if (t.sceneImageUsed) (opaque ? frame.opaqueSceneImageList : frame.sceneImageList).Add(this);
  if (t.lightBloomUsed || t.inkBloomUsed) frame.glowList.Add(this);
}

void ParticleSnapshot::Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw&) {
  if (count == 0 || (!billboardRecords && !ribbonRecords) || !data) return;
  SetConstantsAndDraw(context, frame.renderView.worldToProject);
}

void ParticleSnapshot::SetConstantsAndDraw(RenderContext& context, const mat4& camera) {
  // The constants and textures written below replace those of the last material, so it must not be
  // taken as still set.
  context.lastMaterial = nullptr;
  SetVec4(context, "g_vParticleToCamWorld",
          {relativePosition.x, relativePosition.y, relativePosition.z, 0.f});
  SetVec4(context, "g_vParticleSystemRange", range);
  SetVec4(context, "g_vParticleTintColor", tint);
  ParticleShaderInputs inputs;
  inputs.defaultTexture = context.defaultTextures[kDefTex_White];
  inputs.defaultNormal = context.defaultTextures[kDefTex_DefaultNorm];
  const LightingEnvironment& light = context.lighting;
  inputs.sunColour = {light.sunDiffuse[0], light.sunDiffuse[1], light.sunDiffuse[2]};
  inputs.skyColour = {light.sky[0], light.sky[1], light.sky[2]};
  inputs.skyIntensity = light.skyIntensity;
  inputs.fogColour = {context.fogColor[0], context.fogColor[1], context.fogColor[2]};
  RenderContextShaderTarget target(context);
  BindParticleShaderVariables(target, inputs, *data, frameTime, cameraPosition);
  SetVec4(context, "g_vSpecularConstants", specular);
  SetVec3(context, "g_vSunLightDiffuseColor", light.sunDiffuse);
  SetVec3(context, "g_vSunLightSpecularColor", light.sunSpecular);
  // The sky colour is scaled by its intensity here, while the sun colours go out as they are.
  SetVec3(context, "g_vSkyLightDiffuseColor", light.sky, light.skyIntensity);
  SetFloat(context, "g_fParticleCreationTime", creationTime);
  if (ribbon) DrawRibbon(context, camera);
  else DrawBillboards(context, camera);
}

namespace {

void ApplyBlend(RenderContext& context, const ParticleSystemData& data) {
  const uint32_t mode = data.TechniqueProperties.BlendMode;
  // Mode 0 leaves the current blend mode alone, as does a pass with none of the low six mask bits.
  // Both draws call this after SelectShader, so the mode set here comes last.
  if ((context.passMask & 0x3Fu) && mode != 0) context.SetBlendMode(mode);
}

}  // namespace

void ParticleSnapshot::DrawBillboards(RenderContext& context, const mat4& camera) {
  context.SelectShader();
  ApplyBlend(context, *data);
  ParticleDrawReport report;
  report.name = name;
  report.technique = data->Shader() ? data->Shader()->name : nullptr;
  const uint32_t rounded = ParticleSnapshotRounded(count);
  report.records = rounded;
  VertexBuffer* ring = buffers.particles;
  GraphicsManager* graphics = buffers.graphics;
  // A missing ring and a failed lock both end as null. The draw is then skipped, but the shader
  // state is still cleared and the report still sent.
  auto* vertices = ring ? static_cast<BillboardVertex*>(ring->LockRange(rounded)) : nullptr;
  if (vertices) {
    // The vertices go straight into the locked range, so this must finish before Unlock.
    BuildBillboardVertices(camera, *data, billboardRecords, randomTable, count, position, opacity,
                           relativePosition, vertices);
    ring->Unlock();
    report.written = rounded;
    // The locked range is inclusive and covers the padding. If 10 particles were rounded to 12 and
    // the range were 100 to 111, last would become 109 and 10 instances would be drawn.
    const uint32_t first = ring->lockedFirst, last = ring->lockedLast - (rounded - count);
    report.instances = last - first + 1;
    VertexBuffer* quad = graphics ? graphics->QuadVertexBuffer() : nullptr;
    IndexBuffer* quadIndices = graphics ? graphics->QuadIndexBuffer() : nullptr;
    VertexBuffer* const streams[1] = {quad};
    // The quad supplies the corners and the ring one element per particle, so a single call draws
    // them all.
    context.DrawInstanced(buffers.particleDeclaration, streams, 1, quadIndices, ring, first, last);
  }
  context.ClearShaderStateChanged();
  Report(report);
}

void ParticleSnapshot::DrawRibbon(RenderContext& context, const mat4& camera) {
  // A single record has no segment to span: the strip would have 2 * 1 - 2 = 0 triangles. No
  // report is sent in this case.
  if (count < 2) return;
  ParticleDrawReport report;
  report.name = name;
  report.ribbon = true;
  report.technique = data->Shader() ? data->Shader()->name : nullptr;
  const uint32_t rounded = ParticleSnapshotRounded(count);
  report.records = rounded;
  VertexBuffer* ring = buffers.ribbons;
  // Each record becomes two vertices, one for each side of the strip, so the lock is twice the
  // rounded count.
  auto* vertices = ring ? static_cast<RibbonVertex*>(ring->LockRange(2 * rounded)) : nullptr;
  if (!vertices) {
    Report(report);
    return;
  }
  float length[4] = {0.f, 0.f, 0.f, 0.f};
  const float fade = opacity;
  BuildRibbonVertices(position, *data, ribbonRecords, randomTable, count, &fade, camera, vertices,
                      length);
  ring->Unlock();
  report.written = 2 * rounded;
  report.vertices = 2u * count;
  // The length is known only once the vertices are built, so this constant cannot be set with the
  // others; it still has to precede CommitShader.
  report.inverseLength = ParticleInverseRibbonLength(length[0]);
  SetFloat(context, "g_fInvRibbonLength", report.inverseLength);
  const uint32_t first = ring->lockedFirst;
  pgpu::Device* device = context.cache ? context.cache->device : nullptr;
  VertexDeclaration* declaration = buffers.ribbonDeclaration;
  // The device is given the declaration directly below, so the context's own record of it is
  // updated by hand.
  context.currentDeclaration = declaration;
  if (device) {
    device->SetVertexDeclaration(declaration ? declaration->Declaration() : nullptr);
    // The offset is in bytes and moves the stream to the locked range, which lets the draw start
    // at vertex 0. With first = 200 and a stride of 32 it is 6400.
    device->SetStreamSource(0, ring->gpu ? ring->gpu->buffer : nullptr, first * ring->Stride(),
                            ring->Stride());
  }
  context.SelectShader();
  ApplyBlend(context, *data);
  context.CommitShader();
  context.Flush();
  // A strip has two triangles fewer than vertices: 5 records make 10 vertices and 8 triangles. The
  // count used is the true one, so the padding records are not drawn.
  report.primitives = 2u * count - 2u;
  if (device) device->DrawPrimitive(pgpu::kPrim_TriangleStrip, 0, report.primitives);
  context.ClearShaderStateChanged();
  // Puts stream 0 back to its default frequency, so the setting does not carry over into later
  // draws.
  if (device && declaration && declaration->Extra()) device->SetStreamSourceFreq(0, 1);
  Report(report);
}
