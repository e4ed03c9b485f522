// The particle snapshot: what Prepare takes out of a running system, the lists it
// joins, and what its draw builds into the rings and draws on a recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleSnapshot.h"
#include "particles/ParticleTestData.h"
#include "scene/SceneFrame.h"
#include "scene/SnapshotDraw.h"
#include "support/RecordingGpu.h"
#include "world/SimServices.h"

namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;

// Collects what the draw reports. Take is static so that it fits a plain function pointer; `user`
// carries the address of the Reports to append to.
struct Reports {
  std::vector<ParticleDrawReport> list;
  static void Take(void* user, const ParticleDrawReport& r) {
    static_cast<Reports*>(user)->list.push_back(r);
  }
};

class ParticleSnapshotTest : public ::testing::Test {
 protected:
  // The order matters: the recording and the system factory are in place before Create, the
  // graphics manager exists before ParticleManager::Init receives it, and the draw observer goes
  // in last. An ASSERT that fails here ends SetUp at once.
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    graphics = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(graphics, nullptr);
    context = graphics->CreateRenderContext();
    ASSERT_NE(context, nullptr);
    // Taken before ParticleManager::Init, so that TearDown puts back the services that were there
    // before the test.
    saved = SimServices::Get();
    ASSERT_TRUE(ParticleManager::Init(nullptr, ParticleSeeds(3), graphics));
    ASSERT_NE(ParticleManager::Get()->Buffers().particles, nullptr);
    FrameArenaPool::Create();
    frame = std::make_unique<SceneFrame>();
    SetParticleDrawObserver(&Reports::Take, &reports);
    billboard = particle_test::Read("");
    ribbon = particle_test::Read("Ribbon = true;");
    ASSERT_TRUE(billboard && ribbon);
  }
  void TearDown() override {
    SetParticleDrawObserver(nullptr, nullptr);
    // The records belong to smallStore and ribbonStore. Clearing the pointers first means that
    // destroying an instance can't touch storage it doesn't own.
    for (auto& s : systems) {
      s->smallRecords = nullptr;
      s->ribbonRecords = nullptr;
    }
    systems.clear();
    frame.reset();
    FrameArenaPool::Destroy();
    ParticleManager::Shutdown();
    SimServices::Set(saved);
    graphics->DestroyRenderContext(context);
    delete graphics;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }

  // A running system of `n` particles in a row, faded by `fade`; its records are the
  // test's own.
  ParticleSystemInstance& System(const ParticleSystemData& data, uint32_t n, float fade = 1.f) {
    // Each system sits behind its own unique_ptr, so the returned reference stays valid when a
    // later call grows the vector. The data is held by address only and must outlive the system.
    systems.push_back(std::make_unique<ParticleSystemInstance>());
    ParticleSystemInstance& s = *systems.back();
    s.data = &data;
    s.state = kPSS_Running;
    // The count is 16 bits wide, so `n` must stay below 65536; the largest number written out in
    // these tests is 40000.
    s.count = uint16_t(n);
    s.fade = fade;
    s.emitterPosition = {0.f, 0.f, -10.f};
    if (data.Ribbon) {
      s.flags |= kPSF_Ribbon;
      // The 8 records past `n` are zeroed spare room. When ribbonStore grows, it moves the inner
      // vectors and their heap buffers stay put, so record pointers given to earlier systems
      // remain good.
      ribbonStore.emplace_back(n + 8);
      for (uint32_t i = 0; i < n; ++i) {
        ribbonStore.back()[i].position = {float(i), 0.f, 0.f};
        ribbonStore.back()[i].inverseLifetime = 1.f;
        ribbonStore.back()[i].scaleX = 1.f;
      }
      s.ribbonRecords = ribbonStore.back().data();
    } else {
      // Four zeroed spare records follow the live ones here.
      smallStore.emplace_back(n + 4);
      for (uint32_t i = 0; i < n; ++i) {
        smallStore.back()[i].position = {float(i), 0.f, 0.f};
        smallStore.back()[i].inverseLifetime = 1.f;
        smallStore.back()[i].scaleX = smallStore.back()[i].scaleY = 1.f;
      }
      s.smallRecords = smallStore.back().data();
    }
    return s;
  }
  // Builds the snapshot in the frame's own memory, so the reference is good only while `frame`
  // lives. The random table is set before Prepare, which takes the origin as the viewpoint and
  // joins the frame's lists.
  ParticleSnapshot& Snapshot(const ParticleSystemInstance& s) {
    void* memory = frame->Allocate(sizeof(ParticleSnapshot));
    float specular[4];
    ParticleManager::Get()->SpecularConstants(specular);
    auto* snapshot = new (memory) ParticleSnapshot(s, ParticleManager::Get()->Buffers(), specular);
    snapshot->randomTable = ParticleManager::DrawRandomTable();
    snapshot->Prepare(*frame, {0.f, 0.f, 0.f});
    return *snapshot;
  }
  // Draws each snapshot on the visible list and leaves the list as it was, so a second call draws
  // the same snapshots again.
  void DrawAll() {
    graphics->BeginFrame(context);
    for (RenderSnapshot* s : frame->visibleList) {
      SnapshotDraw draw;
      s->Draw(*context, *frame, draw);
    }
    graphics->EndFrame();
  }
  uint32_t TraceCount(const char* prefix) { return uint32_t(rec.trace.Matching(prefix).size()); }

  test_support::Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  SimServices saved;
  std::unique_ptr<SceneFrame> frame;
  Reports reports;
  std::unique_ptr<ParticleSystemData> billboard, ribbon;
  std::vector<std::unique_ptr<ParticleSystemInstance>> systems;
  std::vector<std::vector<ParticleRecord48>> smallStore;
  std::vector<std::vector<ParticleRecord64>> ribbonStore;
};

TEST_F(ParticleSnapshotTest, FiveBillboardsCopyEightRecordsAndDrawFiveInstances) {
  ParticleSnapshot& s = Snapshot(System(*billboard, 5));
  EXPECT_EQ(s.flags, kRSF_Particle | kRSF_ExtraPass);
  EXPECT_EQ(s.count, 5u);
  ASSERT_NE(s.billboardRecords, nullptr);
  EXPECT_EQ(s.instance, nullptr) << "no pointer into the live system is kept";
  // The padding repeats the last live record.
  EXPECT_EQ(s.billboardRecords[7].position.x, 4.f);
  // The emitter stands at z -10 and Prepare was given a viewpoint at 0, which leaves -10.
  EXPECT_EQ(s.relativePosition.z, -10.f);
  // Drops what set-up recorded, so the count below covers this draw alone.
  rec.trace.Clear();
  DrawAll();
  ASSERT_EQ(reports.list.size(), 1u);
  const ParticleDrawReport& r = reports.list[0];
  EXPECT_EQ(r.records, 8u);
  EXPECT_EQ(r.written, 8u);
  EXPECT_EQ(r.instances, 5u);
  EXPECT_EQ(TraceCount("DrawIndexedPrimitive"), 1u);
}

TEST_F(ParticleSnapshotTest, AFadeBelowTheThresholdDrawsNothing) {
  struct Case {
    float fade;
    uint16_t count;
  };
  // The threshold 0.00001 itself still draws. The value just below it and a fade that is not a
  // number both leave a count of 0.
  for (const Case c : {Case{0.000009f, 0}, Case{0.00001f, 5}, Case{std::nanf(""), 0}}) {
    ParticleSnapshot& s = Snapshot(System(*billboard, 5, c.fade));
    EXPECT_EQ(s.count, c.count) << c.fade;
  }
  EXPECT_EQ(frame->visibleList.Count(), 1u) << "only the drawable one joins the passes";
}

TEST_F(ParticleSnapshotTest, ARibbonOfOneDrawsNothingAndOfTwoAStripOfFour) {
  Snapshot(System(*ribbon, 1));
  DrawAll();
  EXPECT_TRUE(reports.list.empty());
  EXPECT_EQ(TraceCount("DrawPrimitive"), 0u);
  // Takes the ribbon of one off the list; otherwise the next DrawAll would go over it again.
  frame->visibleList.Clear();
  Snapshot(System(*ribbon, 2));
  DrawAll();
  ASSERT_EQ(reports.list.size(), 1u);
  EXPECT_EQ(reports.list[0].vertices, 4u);
  // Two points make 2 × 2 = 4 vertices, a strip of 4 - 2 = 2 triangles. The builder still writes a
  // whole group of four points, hence 8 vertices.
  EXPECT_EQ(reports.list[0].written, 8u);
  EXPECT_EQ(reports.list[0].primitives, 2u);
  EXPECT_EQ(TraceCount("DrawPrimitive"), 1u);
}

TEST_F(ParticleSnapshotTest, RibbonToEmitterAddsOnePointOnlyToALiveRibbon) {
  auto toEmitter = particle_test::Read("Ribbon = true; RibbonToEmitter = true;");
  ASSERT_TRUE(toEmitter);
  ParticleSystemInstance& three = System(*toEmitter, 3);
  three.flags |= kPSF_RibbonToEmitter;
  ParticleSnapshot& s = Snapshot(three);
  EXPECT_EQ(s.count, 4u);
  // The emitter is at x 0. A mere repeat of the last live record would read 2 here.
  EXPECT_EQ(s.ribbonRecords[3].position.x, 0.f) << "the emitter's point";
  ParticleSystemInstance& none = System(*toEmitter, 0);
  none.flags |= kPSF_RibbonToEmitter;
  EXPECT_EQ(Snapshot(none).count, 0u);
}

TEST_F(ParticleSnapshotTest, SnapshotsOfOneSystemShareOneDataCopy) {
  ParticleSnapshot& a = Snapshot(System(*billboard, 1));
  ParticleSnapshot& b = Snapshot(System(*billboard, 2));
  EXPECT_EQ(frame->particleData.Count(), 1u);
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, billboard.get()) << "the frame's copy, not the resource";
}

TEST_F(ParticleSnapshotTest, TheFlagBitChoosesThePassAndTheExtraLists) {
  auto opaque =
      particle_test::Read("TechniqueProperties = { Opaque = true; SceneImageStrength = 0.5; };");
  auto effects = particle_test::Read(
      "EffectsPass = true; TechniqueProperties = { "
      "SceneImageStrength = 0; LightBloomStrength = 1; };");
  ASSERT_TRUE(opaque && effects);
  ParticleSystemInstance& o = System(*opaque, 1);
  // System() copies neither drawLast nor effectsPass from the data, so the test sets them on the
  // instance by hand.
  o.drawLast = 1;
  EXPECT_EQ(Snapshot(o).flags, kRSF_Particle | kRSF_Opaque);
  // A scene image strength of 0.5 on an opaque system joins the opaque list and not the ordinary
  // one.
  EXPECT_EQ(frame->opaqueSceneImageList.Count(), 1u);
  EXPECT_EQ(frame->sceneImageList.Count(), 0u);
  ParticleSystemInstance& e = System(*effects, 1);
  e.effectsPass = 1;
  EXPECT_EQ(Snapshot(e).flags, kRSF_Particle | kRSF_Pass16);
  EXPECT_EQ(frame->glowList.Count(), 1u);
  EXPECT_EQ(frame->sceneImageList.Count(), 0u);
}

// A length of 4 gives 1 / 4 = 0.25. Zero and a length that is not a number both give 0.00001, so
// neither an infinity nor a NaN comes out.
TEST_F(ParticleSnapshotTest, TheInverseRibbonLengthHasAFloor) {
  EXPECT_EQ(ParticleInverseRibbonLength(0.f), 0.00001f);
  EXPECT_EQ(ParticleInverseRibbonLength(4.f), 0.25f);
  EXPECT_EQ(ParticleInverseRibbonLength(std::nanf("")), 0.00001f);
}

TEST_F(ParticleSnapshotTest, ARibbonBeyondTheRingDrawsWhatFits) {
  // Each point takes two vertices, so half the ring's vertices is the most points one draw can
  // hold. The ten points beyond that are cut when the snapshot is made.
  const uint32_t most = ParticleRenderBuffers::kRibbonVertices / 2;
  ParticleSnapshot& s = Snapshot(System(*ribbon, most + 10));
  EXPECT_EQ(s.count, most);
  DrawAll();
  ASSERT_EQ(reports.list.size(), 1u);
  EXPECT_EQ(reports.list[0].written, ParticleRenderBuffers::kRibbonVertices);
  // The next lock wraps to the start of the ring, which is orphaned.
  DrawAll();
  EXPECT_EQ(ParticleManager::Get()->Buffers().ribbons->lockedFirst, 0u);
}

TEST_F(ParticleSnapshotTest, BillboardRingsWrapWithoutWaiting) {
  // Ring locks that fit go on without overwrite; the one that wraps discards.
  VertexBuffer* ring = ParticleManager::Get()->Buffers().particles;
  // 40000 is already a multiple of four, so no padding is added. Two draws take 80000 vertices of
  // the ring; the third would run past its end and starts at 0 again.
  ParticleSnapshot& s = Snapshot(System(*billboard, 40000));
  ASSERT_EQ(s.count, 40000u);
  rec.trace.Clear();
  for (int i = 0; i < 3; ++i) DrawAll();
  EXPECT_EQ(ring->lockedFirst, 0u) << "the third draw wrapped";
  ASSERT_EQ(reports.list.size(), 3u);
  // The wrap costs no particles: each of the three draws keeps its full count.
  for (const ParticleDrawReport& r : reports.list) EXPECT_EQ(r.instances, 40000u);
}

}  // namespace
