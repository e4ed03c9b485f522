// The render passes over a frame on the recording device: list order and masks,
// clears, the sky's sun textures, the deferred lights' stencil, the glow pass, the
// screen copy and missing techniques; and the two sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Random.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "scene/FrameLights.h"
#include "scene/PostProcess.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/ShadowCascades.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "ui/FlashRenderSnapshot.h"
#include "world/stubs/TerrainShadowTiles.h"

namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Drives the sort functions and the frame's render passes with probe snapshots that draw nothing.
// A sort probe carries a key and a tag, while a pass probe logs the context's state at the moment
// it is drawn. The fixture builds a graphics manager on a recording device and links targets,
// shadows and a trace callback to a frame through its pass inputs. A pass test fills the frame's
// lists, calls a pass and then reads three logs: what the probes saw, the steps the frame reported
// and the calls the device received. These logs build up, so a test that runs a pass again clears
// them when it needs fresh counts.
struct SortProbe : RenderSnapshot {
  explicit SortProbe(int64_t key, int tag = 0) : tag(tag) { sortKey = key; }
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
  void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
  int tag;
};

TEST(SnapshotSort, EveryCountComesOutAscending) {
  Random random(7);
  // With 0 or 1 entries the checking loop below has no pair to compare, so those counts only show
  // that the call copes with them.
  for (uint32_t count : {0u, 1u, 2u, 6u, 7u, 8u, 33u, 200u}) {
    std::vector<std::unique_ptr<SortProbe>> owned;
    // Keys run from -25 to 24, so the order must be a signed one, and 200 entries cannot avoid
    // duplicates.
    for (uint32_t i = 0; i < count; ++i)
      owned.push_back(std::make_unique<SortProbe>(int64_t(random.NextUInt32() % 50) - 25));
    // The scratch array has one slot more than the list, so its data() points at real storage even
    // for a count of 0.
    std::vector<RenderSnapshot*> list, scratch(count + 1);
    for (auto& k : owned) list.push_back(k.get());
    SortSnapshotsByKey(list.data(), count, scratch.data());
    for (uint32_t i = 1; i < count; ++i)
      EXPECT_LE(list[i - 1]->sortKey, list[i]->sortKey) << count << " at " << i;
  }
}

TEST(SnapshotSort, EqualKeysKeepTheirOrderThroughMergesButNotInASelectionRun) {
  // 28 entries split into runs of at most two, which never swap equals.
  std::vector<std::unique_ptr<SortProbe>> owned;
  // The keys are all 5 and the tag records the starting place, so finding tag i at place i shows
  // that no two equal entries changed places.
  for (int i = 0; i < 28; ++i) owned.push_back(std::make_unique<SortProbe>(5, i));
  std::vector<RenderSnapshot*> list, scratch(29);
  for (auto& k : owned) list.push_back(k.get());
  SortSnapshotsByKey(list.data(), 28, scratch.data());
  for (int i = 0; i < 28; ++i) EXPECT_EQ(static_cast<SortProbe*>(list[i])->tag, i);
  // Three entries: the smallest swaps with the first, passing the second equal one.
  SortProbe a(1, 0), b(1, 1), c(0, 2);
  // With keys 1, 1, 0 the smallest is c in the last place. It swaps with a, giving c, b, a, and
  // the equal pair b and a is then left alone, so a ends up behind b.
  RenderSnapshot* three[3] = {&a, &b, &c};
  RenderSnapshot* small[4];
  SortSnapshotsByKey(three, 3, small);
  EXPECT_EQ(three[0], &c);
  EXPECT_EQ(three[1], &b);
  EXPECT_EQ(three[2], &a);
}

TEST(SnapshotSort, TheFramesListsSortWhicheverIsLongest) {
  // The depth list may hold more than the visible list, or the very same snapshots;
  // each list of the frame comes out as sorting it alone gives, equal keys included.
  struct Case {
    uint32_t visible, depth, ambient;
    bool depthIsVisible;
  };
  // Each of the three lists is the longest in at least one case, so working storage sized for one
  // particular list would be too small somewhere. In the last two cases the depth list holds the
  // visible list's own pointers.
  for (const Case c : {Case{1, 40, 0, false}, Case{40, 3, 0, false}, Case{0, 2, 70, false},
                       Case{33, 33, 33, false}, Case{200, 200, 0, true}, Case{5, 5, 0, true}}) {
    SceneFrame frame;
    std::vector<std::unique_ptr<SortProbe>> owned;
    // The seed comes from the counts, so a failing case gives the same keys on the next run.
    Random random(c.visible * 7 + c.depth + c.ambient);
    auto fill = [&](Array<RenderSnapshot*>& list, uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) {
        // Keys run from 0 to 8, so a list of ten or more must repeat some, which makes the placing
        // of equal keys part of the comparison.
        owned.push_back(std::make_unique<SortProbe>(int64_t(random.NextUInt32() % 9), int(i)));
        list.Add(owned.back().get());
      }
    };
    fill(frame.visibleList, c.visible);
    if (c.depthIsVisible)
      for (RenderSnapshot* s : frame.visibleList) frame.depthList.Add(s);
    else fill(frame.depthList, c.depth);
    fill(frame.ambientMeshes, c.ambient);
    const auto lists = {&frame.visibleList, &frame.depthList, &frame.ambientMeshes};
    // The expected orders come from copies taken before SortOpaqueLists, because that call
    // reorders the frame's lists in place and their starting order would be lost.
    std::vector<std::vector<RenderSnapshot*>> expected;
    for (Array<RenderSnapshot*>* list : lists) {
      std::vector<RenderSnapshot*> copy(list->Data(), list->Data() + list->Count());
      std::vector<RenderSnapshot*> scratch(copy.size() + 1);
      SortSnapshotsByKey(copy.data(), uint32_t(copy.size()), scratch.data());
      expected.push_back(copy);
    }
    frame.SortOpaqueLists();
    int k = 0;
    for (Array<RenderSnapshot*>* list : lists) {
      // Pointers are compared rather than keys, so two equal-key snapshots in swapped places count
      // as a failure.
      const std::vector<RenderSnapshot*> got(list->Data(), list->Data() + list->Count());
      EXPECT_EQ(got, expected[k]) << c.visible << " " << c.depth << " list " << k;
      for (uint32_t i = 1; i < list->Count(); ++i)
        EXPECT_LE((*list)[i - 1]->sortKey, (*list)[i]->sortKey);
      ++k;
    }
  }
}

TEST(TileSort, ShortAndLongListsComeOutAscendingByTheNearKey) {
  Random random(3);
  // 15 stays in the selection sort, 300 needs a scratch array off the stack.
  for (uint32_t count : {15u, 16u, 300u}) {
    // The vector gets its full size here and never grows, so the addresses stored in the list stay
    // valid through the sort.
    std::vector<TerrainShadowTile> tiles(count);
    std::vector<void*> list;
    for (TerrainShadowTile& t : tiles) {
      t.nearKey = int64_t(random.NextUInt32() % 1000);
      list.push_back(&t);
    }
    SortTilesByKey(list.data(), count);
    for (uint32_t i = 1; i < count; ++i)
      EXPECT_LE(static_cast<TerrainShadowTile*>(list[i - 1])->nearKey,
                static_cast<TerrainShadowTile*>(list[i])->nearKey);
  }
}

// What a probe saw when it was drawn.
struct PassSeen {
  std::string name;
  bool depth;
  uint32_t mask;
  uint32_t mode;
  bool overridden;
  // Just colour slot 0 is kept. The texture pointers are for comparing with the frame's targets,
  // not for reading through.
  const Texture* colour;
  const Texture* depthTarget;
};

// Draw and DrawDepth both end in Note and differ only in the flag they pass, so one log shows the
// order of colour and depth draws together.
struct PassProbe : RenderSnapshot {
  // The name is kept as a bare pointer and the log is not owned, so both must outlive the probe.
  // The tests pass string literals and the fixture's own vector.
  PassProbe(const char* n, std::vector<PassSeen>* log, uint32_t f) : name(n), seen(log) {
    flags = f;
  }
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext& c, SceneFrame&, SnapshotDraw&) override { Note(c, false); }
  void DrawDepth(RenderContext& c, SceneFrame&, SnapshotDraw&) override { Note(c, true); }
  // The values are copied during the draw because the passes put mask, mode and override back
  // afterwards, when it would be too late to look.
  void Note(RenderContext& c, bool depth) {
    seen->push_back({name, depth, c.passMask, c.cache->mode, c.overrideShader != nullptr,
                     c.targets[0], c.depthTarget});
  }
  const char* name;
  std::vector<PassSeen>* seen;
};

struct RenderPassesTest : ::testing::Test {
  void SetUp() override {
    FrameArenaPool::Create();
    RegisterGraphicsTypes();
    // The recording, the system factory and the fatal handler are all set before the manager is
    // created, so that it is built on the recording device.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 320, h = 180;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    ASSERT_TRUE(CreateShadowAtlas(manager->GetTextureList(), shadows));
    inputs.targets = targets;
    inputs.shadows = &shadows;
    inputs.graphics = manager;
    // The frame reports its steps through a plain function pointer, so the vector that collects
    // them travels separately as the user pointer.
    inputs.trace = &Step;
    inputs.traceUser = &steps;
    frame = new SceneFrame;
    // The frame points at the fixture's own inputs rather than a copy, which lets a test read
    // counters such as skippedDraws straight from them.
    frame->passInputs = &inputs;
  }
  void TearDown() override {
    for (PassProbe* p : probes) delete p;
    // The reset comes while the targets and the manager still exist, because the frame can still
    // hold a texture, as it does after the movie test.
    frame->Reset();
    delete frame;
    ReleaseShadowAtlas(manager, shadows);
    delete targets;
    manager->DestroyRenderContext(context);
    delete manager;
    // The factory, handler and recording are global, so they are cleared to keep the next test
    // from reaching this fixture's members.
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    FrameArenaPool::Destroy();
  }
  static void Step(void* user, SceneFrame*, const char* step) {
    // The text is copied into a string, so the step pointer only has to be valid during the call.
    static_cast<std::vector<std::string>*>(user)->push_back(step);
  }
  // The probe belongs to the fixture and is deleted in TearDown; the frame's list only gets a
  // pointer. The same probe may therefore be drawn several times.
  PassProbe* Add(Array<RenderSnapshot*>& list, const char* name, uint32_t flags = kRSF_Opaque) {
    probes.push_back(new PassProbe(name, &seen, flags));
    list.Add(probes.back());
    return probes.back();
  }
  int CountSteps(const std::string& step) const {
    int n = 0;
    // The whole text must match, so counting "point light" leaves out "point light static".
    for (const std::string& s : steps) n += s == step;
    return n;
  }
  // The masks a named probe was drawn with (not depth draws).
  std::vector<uint32_t> MasksOf(const std::string& name) const {
    std::vector<uint32_t> masks;
    for (const PassSeen& s : seen)
      if (s.name == name && !s.depth) masks.push_back(s.mask);
    return masks;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  ShadowResources shadows;
  RenderPassInputs inputs;
  SceneFrame* frame = nullptr;
  std::vector<std::string> steps;
  std::vector<PassSeen> seen;
  std::vector<PassProbe*> probes;
};

TEST_F(RenderPassesTest, AFloatingDepthTargetClearsToZeroAndAnyOtherToOne) {
  Texture* depth = targets->GetTargets().sceneDepth;
  ASSERT_NE(depth, nullptr);
  const struct {
    uint32_t format;
    const char* step;
  } cases[] = {{kTEXFMT_D24FS8, "clear colour depth stencil depth 0"},
               {kTEXFMT_D24S8, "clear colour depth stencil depth 1"}};
  // The test changes the format field of a live texture without rebuilding it, so the original
  // value has to go back before teardown.
  const uint32_t kept = depth->format;
  for (const auto& c : cases) {
    depth->format = c.format;
    // Clearing the log makes the count of 1 belong to this format alone.
    steps.clear();
    frame->ClearTargets(*context);
    EXPECT_EQ(CountSteps(c.step), 1) << c.step;
  }
  depth->format = kept;
}

TEST_F(RenderPassesTest, TheDepthPassDrawsItsListsWithMaskOneUnderTheOverride) {
  Add(frame->depthList, "depth");
  Add(frame->dynamicTiles, "dynamic-tile");
  Add(frame->nearStaticTiles, "near-tile");
  Add(frame->ambientMeshes, "ambient");
  // This list is filled to show that the depth pass leaves it out: "far-tile" is absent from the
  // expected order below.
  Add(frame->farStaticTiles, "far-tile");
  frame->ClearTargets(*context);
  std::vector<std::string> order;
  for (const PassSeen& s : seen) {
    EXPECT_TRUE(s.depth);
    EXPECT_EQ(s.mask, 1u);
    EXPECT_EQ(s.mode, 1u);
    EXPECT_TRUE(s.overridden);
    order.push_back(s.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"depth", "dynamic-tile", "near-tile", "ambient"}));
  // The mask must return to all bits and the override to null, or later draws would still be
  // filtered and shaded as depth draws.
  EXPECT_EQ(context->passMask, 0xFFFFFFFFu);
  EXPECT_EQ(context->overrideShader, nullptr);
}

// The G-buffer's fill binds it alone; every depth draw after it still writes the screen
// depth target and tests against the scene depth, or the far surfaces drawn last would
// cover the near ones.
TEST_F(RenderPassesTest, EveryDepthDrawWritesTheScreenDepthAgainstTheSceneDepth) {
  const RenderTargetSet::Targets& t = targets->GetTargets();
  ASSERT_NE(t.gbuffer, nullptr);
  ASSERT_NE(t.sceneDepth, nullptr);
  Add(frame->depthList, "near");
  Add(frame->depthList, "far");
  Add(frame->ambientMeshes, "ambient");
  rec.trace.Clear();
  frame->ClearTargets(*context);
  // The probes issue no device calls, so the single indexed draw in the trace can only be the
  // fill.
  ASSERT_EQ(rec.trace.Matching("DrawIndexedPrimitive").size(), 1u) << "the fill was not drawn";
  ASSERT_EQ(seen.size(), 3u);
  for (const PassSeen& s : seen) {
    EXPECT_EQ(s.colour, t.gbuffer) << s.name;
    EXPECT_EQ(s.depthTarget, t.sceneDepth) << s.name;
  }
}

// The weight 0.999995 counts as a single texture while 0.99999 still blends, which pins the limit
// closely from both sides. The number in the step is the index of the winning weight, here 1.
TEST_F(RenderPassesTest, OneSunWeightAboveTheLimitBindsOneTextureWithoutBlending) {
  const struct {
    float weights[4];
    const char* step;
  } cases[] = {{{0.0f, 0.999995f, 0.0f, 0.0f}, "sky texture 1"},
               {{0.5f, 0.5f, 0.0f, 0.0f}, "sky textures blended"},
               {{0.0f, 0.0f, 0.0f, 0.99999f}, "sky textures blended"}};
  for (const auto& c : cases) {
    std::memcpy(frame->environment.sets[3].weights, c.weights, sizeof c.weights);
    steps.clear();
    frame->DrawSky(*context);
    EXPECT_EQ(CountSteps(c.step), 1) << c.step;
  }
}

TEST_F(RenderPassesTest, TheStencilIsClearedOnceBeforeTheFirstLightThatLightsEverything) {
  const struct {
    std::vector<uint8_t> staticOnly;
    // Mixed lights show the regrouping: 1, 0, 1, 0 must come out as two static-only lights, one
    // clear, then the two others. With static-only lights alone there is no clear at all.
    int clears;
  } cases[] = {{{0, 0, 0}, 1}, {{1, 1}, 0}, {{1, 0, 1, 0}, 1}};
  for (const auto& c : cases) {
    frame->pointLights.Clear();
    for (uint8_t s : c.staticOnly) {
      FramePointLight light;
      light.brightness = 1.0f;
      light.outerRadius = 2.0f;
      light.staticOnly = s;
      frame->pointLights.Add(light);
    }
    steps.clear();
    frame->DrawDeferredLights(*context);
    EXPECT_EQ(CountSteps("clear stencil"), c.clears);
    // Static-only lights first; the clear comes right before the first of the rest.
    std::vector<std::string> lights;
    for (const std::string& s : steps)
      if (s != "clear stencil") lights.push_back(s);
    // Checking neighbours is enough: if a static-only light came anywhere after one of the others,
    // some pair side by side would show that order.
    for (size_t i = 1; i < lights.size(); ++i)
      EXPECT_FALSE(lights[i - 1] == "point light" && lights[i] == "point light static");
    if (c.clears) {
      const auto clear = std::find(steps.begin(), steps.end(), "clear stencil");
      ASSERT_NE(clear + 1, steps.end());
      EXPECT_EQ(*(clear + 1), "point light");
    }
  }
}

TEST_F(RenderPassesTest, TheGlowPassDrawsWithMask192AndRestoresTheCacheMode) {
  Add(frame->glowList, "glow", kRSF_Glow);
  // The mode starts at 2 because the pass itself draws with 0; starting from 0 would hide a
  // missing restore.
  context->cache->mode = 2;
  frame->DrawGlowPass(*context);
  ASSERT_EQ(seen.size(), 1u);
  // 192 is 128 + 64, so two mask bits are set during the glow draws.
  EXPECT_EQ(seen[0].mask, 192u);
  EXPECT_EQ(seen[0].mode, 0u);
  EXPECT_EQ(context->cache->mode, 2u);
  EXPECT_EQ(context->passMask, 0xFFFFFFFFu);
  // An empty glow list touches nothing.
  frame->glowList.Clear();
  context->cache->mode = 1;
  frame->DrawGlowPass(*context);
  EXPECT_EQ(context->cache->mode, 1u);
}

TEST_F(RenderPassesTest, TerrainOffWithAmbientMeshesMakesTheCopyAndDrawsMaskEightAgain) {
  Add(frame->ambientMeshes, "ambient");
  Add(frame->farStaticTiles, "far-tile");
  frame->viewOptions.drawTerrain = 0;
  frame->viewOptions.drawAmbientMeshes = 1;
  frame->RenderMainPasses(*context);
  // The ambient mesh is drawn first with mask 1 and again with mask 8, the second draw going with
  // the screen copy. The far tile is not drawn at all while terrain is off.
  EXPECT_EQ(MasksOf("ambient"), (std::vector<uint32_t>{1u, 8u}));
  EXPECT_TRUE(MasksOf("far-tile").empty());
  EXPECT_EQ(CountSteps("screen copy"), 1);
  // Both off: no copy, one draw.
  seen.clear();
  steps.clear();
  frame->viewOptions.drawAmbientMeshes = 0;
  frame->RenderMainPasses(*context);
  EXPECT_EQ(MasksOf("ambient"), (std::vector<uint32_t>{1u}));
  EXPECT_EQ(CountSteps("screen copy"), 0);
}

TEST_F(RenderPassesTest, TheMainPassesBucketAndDrawEachListWithItsMask) {
  Add(frame->visibleList, "static", kRSF_Opaque | 4u);
  Add(frame->visibleList, "dynamic", kRSF_Opaque | 1u);
  Add(frame->visibleList, "fading", kRSF_Opaque | kRSF_Fading | 1u);
  Add(frame->visibleList, "pass16", kRSF_Pass16 | 1u);
  Add(frame->visibleList, "pass32", kRSF_Pass32 | 1u);
  Add(frame->visibleList, "decal", kRSF_Decal | kRSF_ExtraPass);
  // Bucketing has to come first, because the main passes draw from the buckets it makes out of the
  // visible list.
  frame->BucketSnapshots();
  frame->RenderMainPasses(*context);
  std::vector<std::string> order;
  // The mask is printed as a signed number, so the full mask 0xFFFFFFFF appears as -1 in the
  // expected list.
  for (const PassSeen& s : seen) order.push_back(s.name + " " + std::to_string(int32_t(s.mask)));
  // The order comes from the passes, not from the order of adding: "pass32" was added after
  // "fading" and "pass16" but is drawn before both. The fading mask 14 is 8 + 4 + 2, which leaves
  // out the bit the opaque draws use.
  EXPECT_EQ(order, (std::vector<std::string>{"static 1", "dynamic 1", "decal -1", "pass32 32",
                                             "fading 14", "pass16 16"}));
  for (const PassSeen& s : seen) EXPECT_EQ(s.mode, 0u);
  EXPECT_EQ(context->passMask, 0xFFFFFFFFu);
}

TEST_F(RenderPassesTest, WithoutWorldRenderingNothingIsClearedDrawnOrSet) {
  frame->viewOptions.worldRendering = 0;
  Add(frame->depthList, "depth");
  Add(frame->visibleList, "static", kRSF_Opaque | 4u);
  Add(frame->skyList, "sky");
  rec.trace.Clear();
  // Each stage is called directly, so each has to look at the switch itself and cannot rely on an
  // earlier stage having stopped the frame.
  frame->PrepareRender(*context);
  frame->PrepareLighting(*context);
  frame->ClearTargets(*context);
  frame->RenderTextureRequests(*context);
  frame->RenderScene(*context);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(rec.trace.Matching("Clear(").empty());
  EXPECT_FALSE(frame->DrawOverlay(*context));
}

TEST_F(RenderPassesTest, AMissingTechniqueIsNamedOnceAndItsDrawsAreSkippedAndCounted) {
  // Effects are loaded, but none holds the depth pass's technique.
  auto* names = const_cast<EffectNameTable*>(manager->EffectNames());
  ASSERT_NE(names, nullptr);
  const bool added = names->empty();
  // An extra name keeps the table from being empty, so the case tested is a missing technique
  // among loaded effects and not a lack of effects.
  if (added) (*names)[InternShaderName("SomeOtherTechnique", true)] = 0;
  names->erase(InternShaderName("RenderMesh", true));
  Add(frame->depthList, "depth");
  Add(frame->dynamicTiles, "tile");
  LogCapture log;
  frame->DrawDepthPass(*context);
  frame->DrawDepthPass(*context);
  EXPECT_TRUE(seen.empty());
  // Two lists with one probe each, over two passes, make 4 skipped draws, while the message below
  // still appears once.
  EXPECT_EQ(inputs.skippedDraws, 4u);
  EXPECT_EQ(log.Count("\"RenderMesh\" is missing from the loaded effects: the depth pass"), 1);
  EXPECT_EQ(context->overrideShader, nullptr);
  if (added) names->erase(InternShaderName("SomeOtherTechnique", true));
}

TEST_F(RenderPassesTest, AnIncompleteTargetSkipsItsPassWithAnErrorNamingIt) {
  Add(frame->depthList, "depth");
  Add(frame->skyList, "sky");
  Add(frame->visibleList, "static", kRSF_Opaque | 4u);
  // The buckets are made once and serve both rounds, since a skipped pass leaves them as they
  // were.
  frame->BucketSnapshots();
  // While this entry is present the device reports failure for each check of the bound targets, so
  // all three passes below must give up.
  rec.config.failures["CheckRenderTargets"] = pgpu::kErr_InvalidCall;
  LogCapture log;
  frame->ClearTargets(*context);
  frame->RenderScene(*context);
  EXPECT_TRUE(seen.empty());
  // The missing clear step shows that the depth pass stops before it clears, not merely before it
  // draws.
  EXPECT_EQ(CountSteps("clear colour depth stencil depth 1"), 0);
  EXPECT_EQ(log.Count("depth pass skipped: target \"velocity\" is incomplete"), 1);
  EXPECT_EQ(log.Count("sky pass skipped: target \"sky colour\" is incomplete"), 1);
  EXPECT_EQ(log.Count("opaque pass skipped: target \"scene colour\" is incomplete"), 1);
  // Complete again: every pass draws.
  rec.config.failures.erase("CheckRenderTargets");
  frame->ClearTargets(*context);
  frame->RenderScene(*context);
  EXPECT_EQ(MasksOf("sky"), (std::vector<uint32_t>{1u}));
  EXPECT_EQ(MasksOf("static"), (std::vector<uint32_t>{1u}));
}

TEST_F(RenderPassesTest, TextureRequestsDrawEachMovieAndPutTheTargetsBack) {
  // The frame's own screen copy texture serves as the movie's target, which saves creating one for
  // the test.
  Texture* movieTexture = targets->GetTargets().screenCopy;
  ASSERT_NE(movieTexture, nullptr);
  // The slot is held by reference so the checks at the end see what the call did to it. It is the
  // second slot, so a movie outside the first must be found too.
  FlashCaptures::Slot& slot = frame->flashCaptures.slots[1];
  slot.taken = true;
  slot.snapshot = MakeFlashPanelSnapshot();
  slot.texture = movieTexture;
  frame->flashCaptures.captured = 1;
  Texture* colour = targets->GetTargets().sceneColor;
  Texture* depth = targets->GetTargets().sceneDepth;
  // Known targets are bound first, which gives the call something definite to put back after it
  // has drawn into the movie's texture.
  context->SetRenderTargets(colour, nullptr, nullptr, nullptr, depth, false);
  frame->RenderTextureRequests(*context);
  // Cleared as the only target, without depth.
  EXPECT_EQ(CountSteps("clear colour depth 1"), 1);
  EXPECT_EQ(context->targets[0], colour);
  EXPECT_EQ(context->depthTarget, depth);
  // The movie's snapshot is given back; its texture stays held until the reset.
  EXPECT_EQ(slot.snapshot, nullptr);
  EXPECT_EQ(slot.texture, movieTexture);
}

}  // namespace
