// Flash textures: slots handed to registered meshes in view, in mesh order, given
// back when a mesh leaves the view or goes, and the frame's captures.
#include "scene/FlashTextureTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "scene/MaterialList.h"
#include "support/RecordingGpu.h"
#include "world/TextureAttributeModifier.h"
#include "ui/FlashManager.h"

namespace flash_texture_table_test {
namespace {

// A camera at the origin looking down -z sees the first box; the second is behind it.
constexpr Box3 kInView{{-0.5f, -0.5f, -5.5f}, {0.5f, 0.5f, -4.5f}};
constexpr Box3 kOutOfView{{-0.5f, -0.5f, 4.5f}, {0.5f, 0.5f, 5.5f}};

TextureAttributeModifier* DiffuseModifier() {
  auto* m = new TextureAttributeModifier();
  m->m_attributeName = Name("DiffuseTexture");
  return m;
}

// Four meshes sorted by address in view of the camera, each with a playing movie.
class FlashMeshes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    FlashManager::Startup(nullptr)->StartKit();
    mat4 view, projection, clipToWorld;
    mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, view);
    mat4::MakePerspective(projection, 90.0f, 1.0f, 1.0f, 100.0f);
    ASSERT_TRUE(mat4::Inverse(view * projection, nullptr, clipToWorld));
    Frustum::FromMatrix(clipToWorld, cull);
    // Key order is address order: the meshes sorted by address.
    for (int i = 0; i < 4; ++i) meshes.push_back(std::make_unique<MeshInstance>());
    std::sort(meshes.begin(), meshes.end());
    for (int i = 0; i < 4; ++i) {
      movies.push_back(std::make_unique<FlashMovie>());
      movies.back()->m_enabled = true;
      meshes[size_t(i)]->worldBox = kInView;
    }
  }
  void TearDown() override { FlashManager::Shutdown(); }
  // Registers in reverse, so the table's order is its own.
  void RegisterAll(FlashTextureTable& table) {
    for (int i = 3; i >= 0; --i)
      ASSERT_TRUE(table.Register(meshes[size_t(i)].get(), movies[size_t(i)].get(),
                                 RsHandleOf(9000 + uint32_t(i)), DiffuseModifier()));
  }

  Frustum cull;
  std::vector<std::unique_ptr<MeshInstance>> meshes;
  std::vector<std::unique_ptr<FlashMovie>> movies;
};

class FlashTextureTableTest : public FlashMeshes {
 protected:
  void RegisterAll() { FlashMeshes::RegisterAll(table); }
  std::vector<int32_t> Slots() {
    std::vector<int32_t> out;
    for (auto& m : meshes) out.push_back(table.SlotOf(m.get()));
    return out;
  }
  bool HasModifiers(int i) {
    const MeshInstance& m = *meshes[size_t(i)];
    return m.modifiers && m.modifiers->bound.Count() == 1;
  }

  // Goes before the meshes it names.
  FlashTextureTable table{nullptr, 0};
};

TEST_F(FlashTextureTableTest, ThreeVisibleMeshesGetSlotsInKeyOrderAndTheFourthWaits) {
  RegisterAll();
  TextureAttributeModifier* again = DiffuseModifier();
  EXPECT_FALSE(table.Register(meshes[0].get(), movies[0].get(), RsHandleOf(1), again));
  delete again;
  EXPECT_EQ(table.Update(cull, nullptr), 3u);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1, 2, -1}));
  EXPECT_TRUE(HasModifiers(0));
  EXPECT_FALSE(HasModifiers(3));
  // Leaving the view loses the slot and the modifiers in the same update; the
  // waiting mesh takes the slot.
  meshes[1]->worldBox = kOutOfView;
  table.Update(cull, nullptr);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, -1, 2, 1}));
  EXPECT_FALSE(HasModifiers(1));
  EXPECT_TRUE(HasModifiers(3));
  // Back in view with every slot taken: it waits, the holders keep theirs.
  meshes[1]->worldBox = kInView;
  table.Update(cull, nullptr);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, -1, 2, 1}));
  // Unregistering a holder frees its slot for the next update.
  table.Unregister(meshes[0].get());
  EXPECT_FALSE(table.IsRegistered(meshes[0].get()));
  EXPECT_FALSE(HasModifiers(0));
  table.Update(cull, nullptr);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{-1, 0, 2, 1}));
}

TEST_F(FlashTextureTableTest, TheFrameGetsTheCapturesInSlotOrder) {
  RegisterAll();
  movies[1]->m_enabled = false;  // not playing: no snapshot
  meshes[1]->worldBox = kOutOfView;
  FlashCaptures captures;
  EXPECT_EQ(table.Update(cull, &captures), 3u);  // meshes 0, 2, 3 in slots 0, 1, 2
  meshes[2]->worldBox = kOutOfView;
  captures.Release();
  EXPECT_EQ(table.Update(cull, &captures), 2u);  // slots 0 and 2 taken
  FlashRenderSnapshot* snapshot = nullptr;
  Texture* texture = nullptr;
  const char* name = nullptr;
  // Without a device the slots have no texture, so no slot draws.
  EXPECT_FALSE(captures.GetSlot(1, &snapshot, &texture, &name));
  EXPECT_EQ(snapshot, captures.slots[2].snapshot);
  EXPECT_NE(snapshot, nullptr);
  EXPECT_STREQ(name, "<Unnamed flash movie>");
  EXPECT_FALSE(captures.GetSlot(2, &snapshot, &texture, &name));
  captures.Release();
  EXPECT_EQ(captures.slots[0].snapshot, nullptr);
}

TEST_F(FlashTextureTableTest, ADeviceResetFreesTheSlotsAndKeepsTheRegistrations) {
  RegisterAll();
  table.Update(cull, nullptr);
  table.ReleaseTextures();
  table.CreateTextures();
  EXPECT_EQ(Slots(), (std::vector<int32_t>{-1, -1, -1, -1}));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(HasModifiers(i)) << i;
  EXPECT_TRUE(table.IsRegistered(meshes[3].get()));
  table.Update(cull, nullptr);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1, 2, -1}));
}

// The textures on a (recording) device, entered in an instance table: the table
// holds them against unloads of unused textures, whichever manager the texture type
// has in this program, and frees them itself once no frame draws them.
class FlashTexturesOnADevice : public FlashMeshes {
 protected:
  void SetUp() override {
    FlashMeshes::SetUp();
    test_support::g_recording = &rec;
    rec.trace.SetEnabled(false);
    pgpu::SetSystemFactory(&test_support::MakeRecordingSystem, nullptr);
    int w = 320, h = 180;
    graphics = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(graphics, nullptr);
    ASSERT_EQ(Rs_InstanceMgr::Get(), &instances);
    // Entered under the type, so that unloads of textures reach them.
    ASSERT_NE(RegisterTextureResourceType(), nullptr);
    table = std::make_unique<FlashTextureTable>(graphics, 0u);
    for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) {
      const RsHandle h = table->TextureHandle(s);
      ASSERT_TRUE(RsHandleIsValid(h)) << s;
      textures[s] = static_cast<Texture*>(instances.GetEntry(RsHandleIndex(h))->Loaded());
      ASSERT_NE(textures[s], nullptr) << s;
    }
  }
  void TearDown() override {
    table.reset();
    delete graphics;
    pgpu::SetSystemFactory(nullptr, nullptr);
    test_support::g_recording = nullptr;
    FlashMeshes::TearDown();
  }
  bool Listed(const Texture* t) const {
    return graphics->GetTextureList()->Textures().Find(const_cast<Texture*>(t)) >= 0;
  }
  const Rs_InstanceEntry& EntryOf(RsHandle h) { return *instances.GetEntry(RsHandleIndex(h)); }
  // Every texture the table made is gone from the device's list, and its instance is
  // empty, disabled and unheld.
  void ExpectFreed(const RsHandle (&handles)[FlashTextureTable::kSlots]) {
    for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) {
      EXPECT_FALSE(Listed(textures[s])) << s;
      const Rs_InstanceEntry& e = EntryOf(handles[s]);
      EXPECT_EQ(e.Loaded(), nullptr) << s;
      EXPECT_TRUE(e.Has(Rs_InstanceEntry::kDisabled)) << s;
      EXPECT_EQ(e.Holders(), 0u) << s;
    }
  }

  test_support::Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* graphics = nullptr;
  Rs_InstanceMgr instances;
  std::unique_ptr<FlashTextureTable> table;
  Texture* textures[FlashTextureTable::kSlots] = {};
};

TEST_F(FlashTexturesOnADevice, AnUnloadOfUnusedTexturesLeavesThemAndTheTableFreesThem) {
  RsHandle handles[FlashTextureTable::kSlots];
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) {
    handles[s] = table->TextureHandle(s);
    const Rs_InstanceEntry& e = EntryOf(handles[s]);
    EXPECT_TRUE(e.Has(Rs_InstanceEntry::kRequested)) << s;
    EXPECT_EQ(e.Holders(), 1u) << s;
    EXPECT_EQ(textures[s]->handle, int32_t(handles[s])) << s;
  }
  for (bool keepRequested : {true, false}) instances.UnloadTypes(~0u, false, keepRequested);
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) {
    EXPECT_EQ(EntryOf(handles[s]).Loaded(), textures[s]) << s;
    EXPECT_TRUE(Listed(textures[s])) << s;
  }
  table.reset();
  ExpectFreed(handles);
  // Nothing is left for an unload to reach.
  instances.UnloadTypes(~0u, false);
}

TEST_F(FlashTexturesOnADevice, AFrameDrawingATextureKeepsItPastAReset) {
  RegisterAll(*table);
  FlashCaptures captures;
  ASSERT_EQ(table->Update(cull, &captures), 3u);
  RsHandle handles[FlashTextureTable::kSlots];
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) handles[s] = table->TextureHandle(s);
  // A device reset while the frame is still on its way to the render thread.
  table->ReleaseTextures();
  table->CreateTextures();
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) {
    EXPECT_TRUE(Listed(textures[s])) << s;
    EXPECT_EQ(EntryOf(handles[s]).Loaded(), textures[s]) << s;
    EXPECT_NE(table->TextureHandle(s), handles[s]) << s;
  }
  instances.UnloadTypes(~0u, false);
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) EXPECT_TRUE(Listed(textures[s])) << s;
  table->Update(cull, nullptr);
  for (uint32_t s = 0; s < FlashTextureTable::kSlots; ++s) EXPECT_TRUE(Listed(textures[s])) << s;
  // The frame's reset lets them go; the next update frees them.
  captures.Release();
  table->Update(cull, nullptr);
  ExpectFreed(handles);
}

}  // namespace
}  // namespace flash_texture_table_test
