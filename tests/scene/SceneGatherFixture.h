#pragma once
// Loaded mesh sets, object data built in memory and a frame looking down -z from
// the origin: what the object-cache and scene-command tests gather with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/MeshSet.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsInstanceFixture.h"
#include "scene/MaterialList.h"
#include "scene/SceneFrame.h"
#include "scene/SceneObjectCache.h"
#include "scene/VisualTypes.h"

class SceneGatherFixture : public RsInstanceFixture {
 protected:
  // Each call moves the slice clock on by the step (0: time stands still).
  static inline double s_now = 0.0;
  static inline double s_step = 0.0;
  static double Clock() {
    s_now += s_step;
    return s_now;
  }

  void SetUp() override {
    RsInstanceFixture::SetUp();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    RegisterMeshSetResourceType();
    RegisterObjectDataType();
    FrameArenaPool::Create();
    s_now = 0.0;
    s_step = 0.0;
    object_cache::SetClock(&Clock);
    frame = std::make_unique<SceneFrame>();
    LookDownZ(frame->cullView, 90.0f);
  }
  void TearDown() override {
    if (frame) frame->Reset();
    frame.reset();
    object_cache::SetClock(nullptr);
    VisualTypeDefinitions::Install(nullptr);
    FrameArenaPool::Destroy();
    for (auto& [handle, set] : sets) {
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete set;
    }
    RsInstanceFixture::TearDown();
  }

  // A view from the origin down -z with a far plane of 10000.
  static void LookDownZ(SceneView& view, float fov) {
    mat4 look, projection, clipToWorld;
    mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, look);
    mat4::MakePerspective(projection, fov, 1.0f, 1.0f, 10000.0f);
    mat4::Inverse(look * projection, nullptr, clipToWorld);
    Frustum::FromMatrix(clipToWorld, view.worldFrustum);
    view.eye = {0, 0, 0};
    view.forward = {0, 0, -1};
    view.sizeFactor = 1.0f;
  }

  // A loaded set (three levels over unloaded meshes) of a unit box and sphere.
  RsHandle MakeSet(float radius = 1.0f) {
    RsFakeContainer* meshes = Mount(t->anim, 3, ("m" + std::to_string(sets.size())).c_str());
    auto* set = new MeshSet();
    set->m_levelCount = 3;
    set->m_boundingBox = Box3{{-radius, -radius, -radius}, {radius, radius, radius}};
    set->m_boundingSphere = Sphere{{0, 0, 0}, radius};
    for (int n = 0; n < 3; ++n) set->m_levels[n].mesh.SetHandle(meshes->Handle(n));
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
    sets.push_back({handle, set});
    return handle;
  }

  static MeshRecord Mesh(RsHandle set, vec3 at, float scale = 1.0f, uint32_t flags = 0) {
    MeshRecord r;
    r.mesh.SetHandle(set);
    r.position = at;
    r.scale = scale;
    r.value = flags;
    return r;
  }

  // A table whose rows pick levels 0..4 by size and distance and fade nothing out
  // before 5000 units.
  void InstallTable() {
    table = std::make_unique<VisualTypeDefinitions>();
    for (VisualTypeDefinition& row : table->rows) {
      row.diagonalCullingRange = {0.0001f, 0.00005f};
      row.distanceCullingRange = {5000.0f, 6000.0f};
      for (int l = 0; l < 4; ++l) {
        row.diagonalLODThresholds[l] = 0.0f;
        row.distanceLODThresholds[l] = 50.0f * float(l + 1);
      }
    }
    table->DeriveAll();
    VisualTypeDefinitions::Install(table.get());
  }

  std::unique_ptr<SceneFrame> frame;
  std::unique_ptr<VisualTypeDefinitions> table;
  std::vector<std::pair<RsHandle, MeshSet*>> sets;
};
