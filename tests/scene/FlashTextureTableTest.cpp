// Flash textures: slots handed to registered meshes in view, in mesh order, given
// back when a mesh leaves the view or goes, and the frame's captures.
#include "scene/FlashTextureTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "scene/MaterialList.h"
#include "world/TextureAttributeModifier.h"
#include "world/stubs/FlashManager.h"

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

class FlashTextureTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    mat4 view, projection, clipToWorld;
    mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, view);
    mat4::MakePerspective(projection, 90.0f, 1.0f, 1.0f, 100.0f);
    ASSERT_TRUE(mat4::Inverse(view * projection, nullptr, clipToWorld));
    Frustum::FromMatrix(clipToWorld, cull);
    // Key order is address order: the meshes sorted by address.
    for (int i = 0; i < 4; ++i) meshes.push_back(std::make_unique<MeshInstance>());
    std::sort(meshes.begin(), meshes.end());
    for (int i = 0; i < 4; ++i) {
      movies.push_back(std::make_unique<FlashMovie>(RsRef<DUIMovie>()));
      movies.back()->m_state = 1;
      meshes[size_t(i)]->worldBox = kInView;
    }
  }
  // Registers in reverse, so the table's order is its own.
  void RegisterAll() {
    for (int i = 3; i >= 0; --i)
      ASSERT_TRUE(table.Register(meshes[size_t(i)].get(), movies[size_t(i)].get(),
                                 RsHandleOf(9000 + uint32_t(i)), DiffuseModifier()));
  }
  std::vector<int32_t> Slots() {
    std::vector<int32_t> out;
    for (auto& m : meshes) out.push_back(table.SlotOf(m.get()));
    return out;
  }
  bool HasModifiers(int i) {
    const MeshInstance& m = *meshes[size_t(i)];
    return m.modifiers && m.modifiers->bound.Count() == 1;
  }

  Frustum cull;
  std::vector<std::unique_ptr<MeshInstance>> meshes;
  std::vector<std::unique_ptr<FlashMovie>> movies;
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
  movies[1]->m_state = 0;  // not playing: no snapshot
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

}  // namespace
}  // namespace flash_texture_table_test
