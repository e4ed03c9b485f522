/*
 * Runs the scene's snapshot submit and draw code without a display, with the device calls recorded
 * for counting. A test takes an instance from Instance(), wraps it with Static(), submits the
 * snapshot against `frame`, draws it through `context` and reads the number of draw calls from
 * Draws(). The meshes and the set are plain heap objects published through resource handles, so
 * the fixture owns them and has to withdraw them from the resource manager before deleting them.
 * There is one fixture instance at a time, and a new one replaces the last.
 */
#pragma once
// A frame, a recording device and a two-level mesh set of one loaded mesh and
// one material, for the render snapshot tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "anim/Skinning.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "reflect/AttributeModifier.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsInstanceFixture.h"
#include "scene/CoRenderMesh.h"
#include "scene/Decals.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"
#include "scene/MeshSnapshot.h"
#include "support/RecordingGpu.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"

namespace render_snapshot_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

class RenderSnapshotTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    RegisterGraphicsTypes();
    RegisterMeshSetResourceType();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    // The recording and the system factory go in before Create, so that the manager is built on
    // the recording device.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    // The pool exists before the frame is made and outlives it: TearDown resets the frame first
    // and then destroys the pool.
    FrameArenaPool::Create();
    frame = std::make_unique<SceneFrame>();

    material = new Material();
    material->SetShaderName(String("RenderMesh"));
    materialHandle = Material::RegisterInstance(material);
    mesh = MakeMesh(24, false);
    set = new MeshSet();
    set->m_levelCount = 2;
    set->m_boundingBox = Box3{{-1, -1, -1}, {1, 1, 1}};
    // Both levels name the same mesh, so a test tells them apart by level number, and makes one
    // absent by swapping that level's handle.
    for (int n = 0; n < 2; ++n) {
      set->m_levels[n].mesh.SetHandle(mesh.handle);
      set->m_levels[n].flags = 0x10;  // drawn in the scene passes: the visible list
      RsRef<Material> m;
      m.SetHandle(materialHandle);
      set->m_levels[n].materials.Add(m);
    }
    rs_ref::SetObject(&setHandle, MeshSetDescriptor(), set);
  }
  void TearDown() override {
    // The frame goes first: its snapshots hold mesh references and a raw pointer to the instance,
    // which is destroyed two steps later.
    frame.reset();
    FrameArenaPool::Destroy();
    instance.reset();
    // Clearing the entry's object first keeps the resource manager from holding a pointer to a
    // deleted set. The meshes below are withdrawn in the same way.
    mgr->GetEntry(RsHandleIndex(setHandle))->object.store(0);
    delete set;
    for (Registered& m : meshes) {
      mgr->GetEntry(RsHandleIndex(m.handle))->object.store(0);
      delete m.mesh;
    }
    if (ringBuffer) manager->ReleaseVertexBuffer(ringBuffer);
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    RsInstanceFixture::TearDown();
  }

  struct Registered {
    Mesh* mesh = nullptr;
    RsHandle handle = kRsNullHandle;
  };
  // One sub-mesh of `vertices`, skinned or not, registered as loaded.
  Registered MakeMesh(uint32_t vertices, bool skinned) {
    auto* m = new Mesh();
    auto* sub = new SubMesh();
    std::vector<float> positions(vertices * 3, 0.f);
    sub->streams.Add(manager->CreateVertexBufferFromData(
        BufferDescription{positions.data(), vertices, 0, kVERTTYPE_Position}, kVBKind_Static,
        kMem_Mesh));
    std::vector<uint16_t> indices(vertices);
    // Index i names vertex i, so 24 vertices make a list of 8 triangles. The indices are 16 bits
    // wide, so counts above 65536 would wrap.
    for (uint32_t i = 0; i < vertices; ++i) indices[i] = uint16_t(i);
    sub->indices = manager->CreateIndexBufferFromData(
        BufferDescription{indices.data(), vertices, 0, kPRIM_TriangleList});
    sub->declaration = manager->GetVertexDeclaration(kVERTTYPE_Position);
    sub->vertexCount = vertices;
    m->subMeshes.Add(sub);
    m->box = Box3{{-1, -1, -1}, {1, 1, 1}};
    // This value is the whole difference between a skinned and a rigid mesh here; the vertex
    // stream and declaration hold positions either way.
    if (skinned) m->endValues[1] = 0;
    Registered r{m, kRsNullHandle};
    // SetObject fills in r.handle, so the copy for `meshes` is taken afterwards; TearDown finds
    // the entry through that handle.
    rs_ref::SetObject(&r.handle, MeshDescriptor(), m);
    meshes.push_back(r);
    return r;
  }
  // An instance of the set drawn at level 0 so far.
  MeshInstance& Instance() {
    // Assigning here destroys the instance of an earlier call, so references to it, and snapshots
    // still pointing at it, must no longer be used.
    instance = std::make_unique<MeshInstance>();
    instance->SetMeshSet(setHandle);
    instance->SetRequestedLOD(0);
    instance->SetCurrentLOD(0);
    instance->drawnOnce = 1;
    return *instance;
  }
  StaticMeshSnapshot* Static(MeshInstance& mi, float opacity = 1.0f) {
    StaticMeshSnapshot* s = frame->NewStaticMeshSnapshot();
    // An ASSERT would not compile here, because it returns without a value and this method returns
    // a pointer.
    EXPECT_NE(s, nullptr);
    s->instance = &mi;
    s->visible = true;
    s->opacity = opacity;
    s->lod = 0;
    frame->staticMeshSnapshots.Add(s);
    return s;
  }
  uint32_t Draws() {
    uint32_t n = 0;
    // rfind with position 0 matches just at the start of the line, and the comparison adds 0 or 1.
    // Clearing the trace afterwards makes the next call count from here.
    for (const std::string& l : rec.trace.Lines()) n += l.rfind("DrawIndexedPrimitive", 0) == 0;
    rec.trace.Clear();
    return n;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  std::unique_ptr<SceneFrame> frame;
  SceneView view;
  Material* material = nullptr;
  RsHandle materialHandle = kRsNullHandle;
  std::vector<Registered> meshes;
  Registered mesh;
  MeshSet* set = nullptr;
  RsHandle setHandle = kRsNullHandle;
  std::unique_ptr<MeshInstance> instance;
  // Null unless a test makes a ring; TearDown then releases it while the manager still exists.
  VertexBuffer* ringBuffer = nullptr;
};

}  // namespace
}  // namespace render_snapshot_test
