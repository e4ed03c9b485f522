// The small components levels place: includers and their script switch,
// occluders, player starts on the ground, and Flash textures binding to a mesh.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../WorldTestClasses.h"
#include "LevelFixture.h"
#include "core/MemoryManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "world/RenderMeshQuestions.h"
#include "world/components/CoFlashTexture.h"
#include "world/components/CoIncluder.h"
#include "world/components/CoOccluder.h"
#include "world/components/CoPlayerStart.h"
#include "ui/FlashManager.h"
#include "world/stubs/RecordingSceneGraph.h"
#include "support/FlatGroundTiles.h"

namespace {

// Goes through the type's reflected factory, and the cast is unchecked, so T must be the type that
// T::StaticType() describes. The new component has no owner yet: tests attach it to an entity, and
// delete it themselves if it ends up detached.
template <class T>
T* Make() {
  return static_cast<T*>(T::StaticType()->Create());
}

// The scene graph recorder is one object shared by the whole process, so it is reset on both sides
// of a test. On the way out the world is torn down first, so that whatever its components still
// report is wiped too.
class LevelComponentsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RegisterLevelTypes();
    RecordingSceneGraph::Get().Reset();
  }
  void TearDown() override {
    WorldTest::TearDown();
    RecordingSceneGraph::Get().Reset();
  }
  // An entity at `position`, turned `yaw` degrees about the up axis.
  Entity* Placed(vec3 position, float yaw) {
    Entity* e = MakeEntity("Placed");
    auto* t = Make<CoTransform>();
    // Half the angle in radians, as a quaternion needs: yaw * pi / 180 / 2. A yaw of 90 gives
    // about 0.785, hence the rotation {0, 0.707, 0, 0.707} in x, y, z, w order.
    const float half = yaw * 3.14159265f / 360.0f;
    t->SetLocalTransform({0, std::sin(half), 0, std::cos(half)}, position);
    e->AddComponent(t);
    return e;
  }
};

TEST_F(LevelComponentsTest, AnIncluderTurnsAndMovesWithItsEntity) {
  Entity* e = Placed({10, 0, 5}, 90);
  auto* includer = Make<CoIncluder>();
  includer->m_obb.halfExtents = {2, 1, 0.5f};
  e->AddComponent(includer);
  Array<Box3> bounds;
  RecordingSceneGraph::Get().GatherIncluderBounds(bounds);
  ASSERT_EQ(bounds.Count(), 1u);
  // A quarter turn about the up axis swaps the x and z half extents, so {2, 1, 0.5} becomes {0.5,
  // 1, 2}, while the centre is the entity's position. Sine and cosine round, hence the tolerances.
  const vec3 half = (bounds[0].max - bounds[0].min) * 0.5f;
  const vec3 centre = (bounds[0].max + bounds[0].min) * 0.5f;
  EXPECT_NEAR(half.x, 0.5f, 1e-5f);
  EXPECT_NEAR(half.y, 1.0f, 1e-5f);
  EXPECT_NEAR(half.z, 2.0f, 1e-5f);
  EXPECT_NEAR(centre.x, 10.0f, 1e-5f);
  EXPECT_NEAR(centre.z, 5.0f, 1e-5f);
}

TEST_F(LevelComponentsTest, IncludersAndOccludersAreListedWhileAttached) {
  Entity* e = Placed({0, 0, 0}, 0);
  auto* includer = Make<CoIncluder>();
  EXPECT_TRUE(includer->m_active);
  EXPECT_EQ(includer->m_obb.halfExtents.x, 0.5f);
  e->AddComponent(includer);
  e->DetachComponent(includer);
  EXPECT_EQ(RecordingSceneGraph::Get().Includers().Count(), 0u);
  includer->OnDetach();  // not listed: nothing
  e->AddComponent(includer);
  // Attaching again after a detach lists the includer once more, with no entry left over from the
  // first time.
  EXPECT_EQ(RecordingSceneGraph::Get().Includers().Count(), 1u);

  // Three are needed to see how removal treats the order: taking the first out of [0, 1, 2] leaves
  // [2, 1]. Code that walks the list can't rely on attachment order or on an index staying put
  // across a detach.
  CoOccluder* occluders[3];
  for (CoOccluder*& o : occluders) {
    o = Make<CoOccluder>();
    Placed({0, 0, 0}, 0)->AddComponent(o);
  }
  EXPECT_TRUE(occluders[0]->m_objectOccluder);
  EXPECT_FALSE(occluders[0]->m_shadowOccluder);
  EXPECT_EQ(occluders[0]->m_obb.halfExtents.z, 0.5f);
  EXPECT_EQ(occluders[0]->m_obb.frame.m[3][0], 0.0f);
  occluders[0]->GetOwner()->DetachComponent(occluders[0]);
  ASSERT_EQ(RecordingSceneGraph::Get().Occluders().Count(), 2u);
  EXPECT_EQ(RecordingSceneGraph::Get().Occluders()[0], occluders[2]);  // the last took its place
  // Detaching handed this occluder back to the test; the other two stay with their entities.
  delete occluders[0];
}

TEST_F(LevelComponentsTest, PlayerStartsBelowTheGroundAreLifted) {
  struct Case {
    bool ground;
    float y;
    float expected;
  };
  // With ground at height 0, a start at -2 is raised to 0, while those at 3 and 0 keep their
  // height. Without ground there is nothing to lift to, so -2 stays.
  const Case cases[] = {{true, -2, 0}, {true, 3, 3}, {true, 0, 0}, {false, -2, -2}};
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  World()->SetTileManager(tiles);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ground << " " << c.y);
    // The cases share one tile manager, so each states its own ground; otherwise the last would
    // still see the ground set by the one before.
    if (c.ground) tiles->SetFlatGround(0);
    else tiles->ClearGround();
    Entity* e = MakeEntity("Start");
    // The start goes on before the entity has a transform, so the lift has to work when the
    // transform comes second. The position is read right after that, with no tick in between.
    e->AddComponent(Make<CoPlayerStart>());
    auto* t = Make<CoTransform>();
    t->SetLocalPosition({4, c.y, 7});
    e->AddComponent(t);
    EXPECT_EQ(t->GetWorldPosition().y, c.expected);
    EXPECT_EQ(t->GetWorldPosition().x, 4.0f);
    EXPECT_EQ(e->GetComponent<CoPlayerStart>()->m_team, kTEAM_Neutral);
  }
  World()->SetTileManager(nullptr);
}

TEST_F(LevelComponentsTest, EnableIncluderSetsOnlyTheFlag) {
  // The glue needs the source folder named by this variable, so the test is skipped rather than
  // failed where it isn't set.
  if (!getenv("TALVEK_SOURCE_DIR")) GTEST_SKIP() << "needs TALVEK_SOURCE_DIR";
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  SetScriptResourceReader(&ServeObjectGlue);
  ASSERT_TRUE(RTTIObjectGlue::Init(L));
  Entity* with = Placed({0, 0, 0}, 0);
  auto* includer = Make<CoIncluder>();
  with->AddComponent(includer);
  Entity* without = Placed({0, 0, 0}, 0);
  // Entities reach scripts by name here (no entity glue in this state).
  with->SetName(Name("IncluderHost"));
  without->SetName(Name("PlainHost"));
  ASSERT_EQ(luaL_dostring(L, "e = 'IncluderHost'; plain = 'PlainHost'"), 0);
  struct Case {
    const char* code;
    bool active;
  };
  // The cases run in order on the same includer, so each expected value is the state left after
  // that call. Lua truth applies: 0 and 'yes' switch it on, nil and false switch it off. The last
  // three start from true and must leave it so: a missing or an extra argument changes nothing,
  // and neither does an entity without an includer, which also raises no Lua error.
  const Case cases[] = {
      {"game.EnableIncluder(e, false)", false},
      {"game.EnableIncluder(e, 0)", true},
      {"game.EnableIncluder(e, nil)", false},
      {"game.EnableIncluder(e, 'yes')", true},
      {"game.EnableIncluder(e)", true},
      {"game.EnableIncluder(e, false, 1)", true},
      {"game.EnableIncluder(plain, false)", true},
  };
  for (const Case& c : cases) {
    // The message is read only when the chunk fails, which is when Lua has left it on top of the
    // stack.
    ASSERT_EQ(luaL_dostring(L, c.code), 0) << lua_tostring(L, -1);
    EXPECT_EQ(includer->m_active, c.active) << c.code;
  }
  // Being switched off and on has neither unlisted the includer nor listed it twice.
  EXPECT_EQ(RecordingSceneGraph::Get().Includers().Count(), 1u);
  RTTIObjectGlue::Shutdown();
  lua_close(L);
  SetScriptResourceReader(nullptr);
}

// The render meshes these tests make, with their materials, as the scene library
// would answer for its own.
class TestRenderMeshes final : public RenderMeshQuestions {
 public:
  struct Mesh {
    const Component* mesh;
    Array<RsRef<Material>> materials{kMem_Temp1};
  };
  bool IsRenderMesh(const Component* c) const override { return Lookup(c) != nullptr; }
  // Leaves the output array untouched when the component isn't one of the listed meshes.
  bool GetMaterials(const Component* c, Array<RsRef<Material>>& out) const override {
    const Mesh* m = Lookup(c);
    if (m) out = m->materials;
    return m != nullptr;
  }
  bool SetScale(Component*, float) const override { return false; }
  // Compares addresses without following them. The result points into the vector, so it doesn't
  // survive another mesh being added.
  const Mesh* Lookup(const Component* c) const {
    for (const Mesh& m : meshes)
      if (m.mesh == c) return &m;
    return nullptr;
  }
  std::vector<Mesh> meshes;
};

class FlashTextureTest : public LevelComponentsTest {
 protected:
  // The mesh answers, the read root and the resource threads are in place before the flash manager
  // starts, and the movie files are written before a test names them.
  void SetUp() override {
    LevelComponentsTest::SetUp();
    RenderMeshQuestions::Install(&m_meshes);
    File::SetReadRoot(m_dir.Path().c_str());
    m_mgr = new Rs_InstanceMgr;
    m_mgr->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_mgr->GetIoMgr()->Start();
    m_mgr->StartResourceThread();
    m_dir.Write("ui/menu.DUIMovie", "DUIMovie{FlashFile=\"ui/menu.gfx\";Textures=[];}");
    m_dir.Write("ui/menu.gfx",
                "Movie{Name=\"menu\";Stage=<64,64>;Frames=1;"
                "Items=[Rect{Name=\"r\";Pos=<0,0>;Size=<8,8>;Color=0xff00ff00;}];}");
    // A movie whose file names an image it does not have: it does not open.
    m_dir.Write("ui/broken.DUIMovie", "DUIMovie{FlashFile=\"ui/broken.gfx\";Textures=[];}");
    m_dir.Write("ui/broken.gfx",
                "Movie{Name=\"broken\";Stage=<64,64>;Frames=1;"
                "Items=[Image{Name=\"i\";Src=\"img/None\";Pos=<0,0>;Size=<8,8>;}];}");
    m_dir.Write("m/screen.Material", "");
    RegisterBlobType();
    // Another fixture in the same process may have recorded the main thread already, so this
    // happens only when none is set.
    if (MainThreadId() == 0) InitMainThread();
    m_flash = FlashManager::Startup(nullptr);
  }
  // The world goes first, while the flash manager, the resource manager and the mesh answers still
  // exist for the textures it lets go of. The flash manager then stops before the resources its
  // movies came from.
  void TearDown() override {
    LevelComponentsTest::TearDown();
    FlashManager::Shutdown();
    m_mgr->Shutdown();
    delete m_mgr;
    File::SetReadRoot("");
    RenderMeshQuestions::Install(nullptr);
  }
  // An entity whose render mesh has these materials (null names stay unset).
  Entity* Screen(std::initializer_list<const char*> materials) {
    Entity* e = MakeEntity("Screen");
    auto* mesh = Make<TestCoOther>();
    e->AddComponent(mesh);
    Array<RsRef<Material>> list(kMem_Temp1);
    for (const char* m : materials) {
      // The reference is added first and named in place, so a null name still takes up a slot:
      // {"m/screen.Material", nullptr} makes a mesh with two materials, the second unset.
      list.Add(RsRef<Material>());
      if (m) list.Last().SetName(m);
    }
    m_meshes.meshes.push_back({mesh, list});
    return e;
  }
  CoFlashTexture* Texture() {
    auto* t = Make<CoFlashTexture>();
    t->m_flashMovie.SetName("ui/menu.DUIMovie");
    t->m_material.SetName("m/screen.Material");
    return t;
  }
  TempDir m_dir;
  Rs_InstanceMgr* m_mgr = nullptr;
  FlashManager* m_flash = nullptr;
  TestRenderMeshes m_meshes;
};

TEST_F(FlashTextureTest, AMovieLookedUpByNameIsTheOneItsReferenceNames) {
  RsRef<DUIMovie> named;
  named.SetName("ui/menu.DUIMovie");
  ASSERT_TRUE(RsHandleIsValid(named.GetHandle()));
  const struct {
    const char* name;
    RsHandle expected;
  } cases[] = {
      {"ui/menu.DUIMovie", named.GetHandle()},
      {"", kRsNullHandle},
      {nullptr, kRsNullHandle},
      {"ui/missing.DUIMovie", kRsNullHandle},
  };
  for (const auto& c : cases) {
    // Starts as a junk value, so a lookup that fails without writing the null handle is caught.
    RsHandle handle = 12345;
    LookupDUIMovie(&handle, c.name);
    EXPECT_EQ(handle, c.expected) << (c.name ? c.name : "(null)");
  }
  EXPECT_EQ(kRsNullHandle, RsHandle(-16));
}

TEST_F(FlashTextureTest, OneBindingAMeshTheSecondKeepsTrying) {
  Entity* e = Screen({"m/screen.Material"});
  CoFlashTexture* first = Texture();
  e->AddComponent(first);
  // Attaching doesn't bind by itself here; the tick makes the attempt, and the tests call it by
  // hand.
  first->Tick(0);
  EXPECT_TRUE(first->m_bound);
  ASSERT_NE(first->m_movie, nullptr);
  EXPECT_TRUE(first->m_movie->m_enabled);
  EXPECT_EQ(first->m_movie->m_layer, uint32_t(FlashManager::kLayer_Texture));
  EXPECT_TRUE(first->m_movie->m_transparentBackground);

  CoFlashTexture* second = Texture();
  second->Tick(0);  // not attached: the stub finds no mesh for a null owner
  Component* mesh = RenderMeshQuestions::Find(e);
  // Asked directly for a mesh that is already taken, the second texture is refused every time. It
  // must drop its movie as well, or the live count below would grow with each try.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(second->BindFlashTexture(mesh));
  EXPECT_FALSE(second->m_bound);
  EXPECT_EQ(second->m_movie, nullptr);
  EXPECT_EQ(m_flash->LiveMovies(), 1u);
  delete second;

  // Detached and attached again: a new movie binds.
  e->DetachComponent(first);
  // Detaching undoes the whole binding: the flag, the movie and the modifier on the mesh.
  EXPECT_FALSE(first->m_bound);
  EXPECT_EQ(m_flash->LiveMovies(), 0u);
  EXPECT_FALSE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  e->AddComponent(first);
  first->Tick(0);
  EXPECT_TRUE(first->m_bound);
  EXPECT_EQ(m_flash->LiveMovies(), 1u);
  e->DetachComponent(first);
  delete first;
}

TEST_F(FlashTextureTest, BindingWaitsForMaterialsAndAnOpenMovie) {
  Entity* unset = Screen({"m/screen.Material", nullptr});
  CoFlashTexture* t = Texture();
  unset->AddComponent(t);
  // One of the mesh's two materials is unset, so the attempt stops with no live movie behind it.
  t->Tick(0);
  EXPECT_FALSE(t->m_bound);
  EXPECT_EQ(m_flash->LiveMovies(), 0u);

  Entity* ready = Screen({"m/screen.Material"});
  CoFlashTexture* broken = Texture();
  broken->m_flashMovie.SetName("ui/broken.DUIMovie");
  ready->AddComponent(broken);
  broken->Tick(0);
  EXPECT_FALSE(broken->m_bound);
  EXPECT_EQ(m_flash->LiveMovies(), 0u);  // the failed movie was destroyed
  ready->DetachComponent(broken);
  delete broken;
  // A failed attempt must not leave the mesh claimed, so a texture with a good movie can bind to
  // it afterwards.
  CoFlashTexture* u = Texture();
  ready->AddComponent(u);
  u->Tick(0);
  EXPECT_TRUE(u->m_bound);
  // The mesh going away clears its modifiers.
  Component* mesh = RenderMeshQuestions::Find(ready);
  ready->DetachComponent(mesh);
  EXPECT_FALSE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  // The list holds bare pointers, so it is emptied before the mesh is deleted; a later component
  // at the same address would otherwise be taken for a render mesh.
  m_meshes.meshes.clear();
  delete mesh;
  unset->DetachComponent(t);
  // By now the mesh this texture was bound to has been deleted, so its detach must not reach for
  // it.
  ready->DetachComponent(u);
  delete t;
  delete u;
}

// Two textures on one mesh: the one that never bound leaves the other's binding
// alone when it goes, and binds once the other has gone.
TEST_F(FlashTextureTest, DetachingATextureThatNeverBoundKeepsTheOthersBinding) {
  Entity* e = Screen({"m/screen.Material"});
  Component* mesh = RenderMeshQuestions::Find(e);
  CoFlashTexture* first = Texture();
  CoFlashTexture* second = Texture();
  e->AddComponent(first);
  e->AddComponent(second);
  first->Tick(0);
  second->Tick(0);
  ASSERT_TRUE(first->m_bound);
  ASSERT_FALSE(second->m_bound);
  e->DetachComponent(second);
  EXPECT_TRUE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  EXPECT_TRUE(first->m_bound);
  EXPECT_EQ(m_flash->LiveMovies(), 1u);
  // The binding left is the first texture's: detaching it removes it.
  e->AddComponent(second);
  e->DetachComponent(first);
  EXPECT_FALSE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  // The mesh became free when the first texture left, but the second takes it only at its next
  // tick.
  second->Tick(0);
  EXPECT_TRUE(second->m_bound);
  EXPECT_TRUE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  // A mesh going away takes the binding: detaching afterwards finds nothing of its own.
  e->DetachComponent(mesh);
  EXPECT_FALSE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  // The mesh is still in the test's list, so putting it back on the entity makes it available for
  // binding again.
  e->AddComponent(mesh);
  e->AddComponent(first);
  first->Tick(0);
  EXPECT_TRUE(first->m_bound);
  // The second texture's binding went with the mesh, and the one there now belongs to the first.
  // Detaching the second must therefore go by whose binding it is, not just by the mesh.
  e->DetachComponent(second);
  EXPECT_TRUE(RecordingSceneGraph::Get().HasMaterialModifier(mesh));
  e->DetachComponent(first);
  EXPECT_EQ(m_flash->LiveMovies(), 0u);
  delete first;
  delete second;
}

}  // namespace
