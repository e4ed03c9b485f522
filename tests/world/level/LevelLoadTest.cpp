// Loading and unloading a level through the simulation manager: the window
// radii, world extents and heightfield pool it derives, where the players start,
// network games, levels without tiles and levels that do not load.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "LevelFixture.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/components/CoPlayerStart.h"
#include "world/level/Level.h"
#include "nav/NavTileTable.h"
#include "nav/NavTileTestSupport.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "nav/TerrainGraph.h"
#include "physics/StitchedHeightfield.h"
#include "world/stubs/RecordingSceneGraph.h"
#include "world/stubs/StubLog.h"
#include "support/FlatGroundTiles.h"
#include "terrain/HeightfieldRsMgr.h"

namespace {

// One row for WriteObjects. A null prototype leaves the object's prototype reference unset, which
// is how the mission contacts are written: they can be recognised by name alone.
struct Placed {
  const char* name;
  const char* prototype;  // null for none
  vec3 position;
};

// The level's tile manager, recording each call in the call log the level tests
// read, over a flat ground when one is laid.
struct LoggedTiles : FlatGroundTiles {
  // The base constructor has run by the time this body logs, so HasActiveGrid() reports the grid
  // the base set up from the two radii. A line reads, for example, "TileManager (100, 1, 50)
  // active grid 0 radii 0 0".
  LoggedTiles(const LevelData* level, vec3 size, int32_t active, int32_t visual)
      : FlatGroundTiles(size, level, active, visual) {
    StubLog::Record("Test", "TileManager (%g, %g, %g) active grid %d radii %d %d", double(size.x),
                    double(size.y), double(size.z), int(HasActiveGrid()), int(active), int(visual));
  }
  // Marks the moment of deletion in the log, which lets the tests place it before the terrain and
  // the heightfield pool are taken down.
  ~LoggedTiles() override { StubLog::Record("Test", "TileManager deleted"); }
  // This override and the ones below log first and forward afterwards. A virtual call made by the
  // base while it starts is therefore logged after the "Start" line, and the exact sequences
  // compared further down depend on that order.
  void Start(vec3 p) override {
    started = true;
    StubLog::Record("Test", "TileManager::Start (%g, %g, %g)", double(p.x), double(p.y),
                    double(p.z));
    FlatGroundTiles::Start(p);
  }
  void RequestActive(vec3 p, bool active) override {
    StubLog::Record("Test", "TileManager::RequestActive (%g, %g, %g) %d", double(p.x), double(p.y),
                    double(p.z), int(active));
    FlatGroundTiles::RequestActive(p, active);
  }
  void Update(vec3 p, bool force) override {
    StubLog::Record("Test", "TileManager::Update (%g, %g, %g) force %d", double(p.x), double(p.y),
                    double(p.z), int(force));
    FlatGroundTiles::Update(p, force);
  }
  void FlushPendingTiles() override {
    StubLog::Record("Test", "TileManager::FlushPendingTiles");
    FlatGroundTiles::FlushPendingTiles();
  }
  void ReleaseTileResources() override {
    StubLog::Record("Test", "TileManager::ReleaseTileResources");
    FlatGroundTiles::ReleaseTileResources();
  }
  // Set by Start on this instance, so a test can tell that the current manager itself was started
  // without searching a log that may hold lines of earlier managers.
  bool started = false;
};

// The terrain services that the fixture installs, so that a level load builds LoggedTiles and its
// pool calls reach the log. The object is a fixture member and has to stay installed until the
// last level of the test is unloaded.
struct LoggedTerrain : FlatGroundServices {
  LevelTerrain* CreateTileManager(const LevelData* level, vec3 size, int32_t active,
                                  int32_t visual) override {
    auto* tiles = new (kMem_Level) LoggedTiles(level, size, active, visual);
    // The ground is handed over when the manager is made, so a test has to set `ground` before it
    // loads; a later change does not reach a manager that already exists.
    if (ground) tiles->SetFlatGround(*ground);
    return tiles;
  }
  void InitPool(uint32_t side, uint32_t count) override {
    // The line gives the count before the side, the reverse of the parameters: InitPool(100, 2) is
    // logged as "2 blocks of side 100".
    StubLog::Record("Test", "HeightfieldRsMgr::InitPool %u blocks of side %u", count, side);
    FlatGroundServices::InitPool(side, count);
  }
  void ResetPool() override {
    StubLog::Record("Test", "HeightfieldRsMgr::ResetPool");
    FlatGroundServices::ResetPool();
  }
};

// Each test writes small text files into the temporary directory, loads them through the real
// SimulationManager and compares the outcome with the recorders. The managers are process-wide
// singletons, so SetUp and TearDown have to leave them empty for the next test.
class LevelLoadTest : public LevelResourceFixture {
 protected:
  void SetUp() override {
    LevelResourceFixture::SetUp();
    Prototype::RegisterBaseEntity();
    // Placed objects find their prototypes as their file is read.
    m_dir.Write("Data/Level.proto",
                "Prototype PlayerStart : BaseEntity { Add CoTransform; Add CoPlayerStart; }\n"
                "Prototype Plain : BaseEntity { Add CoTransform; }\n");
    ASSERT_TRUE(PrototypeRsMgr::LoadFile((m_dir.Path() + "/Data/Level.proto").c_str()));
    SimulationManager::Instance().Init();
    RecordingSceneGraph::Get().Reset();
    HeightfieldRsMgr::Get().ResetPool();
    m_terrain.Install();
    // Cleared last, so that calls made during the set-up stay out of the log. One test compares
    // the whole log line by line and would otherwise see them.
    StubLog::Clear();
  }
  void TearDown() override {
    SimulationManager& sim = SimulationManager::Instance();
    // Most tests have unloaded already, so this often runs with no level left; it is here for
    // tests that end with one. The level goes first because its entities live in the domains and
    // worlds that are shut down next, and the prototypes are unloaded only after the entities made
    // from them.
    sim.UnloadLevel();
    sim.FlushDeletedEntities();
    Domain::ShutdownDomains();
    sim.Shutdown();
    LevelResourceFixture::TearDown();
    PrototypeRsMgr::UnloadAll();
    RecordingSceneGraph::Get().Reset();
    // Uninstalled only after the unload, since the level's tile manager came from these services
    // and its deletion is logged through them.
    m_terrain.Uninstall();
    HeightfieldRsMgr::Get().ResetPool();
    StubLog::Clear();
  }
  // The unchecked cast holds because the installed services create nothing but LoggedTiles. With
  // no level loaded the result is null. The overload that takes a count is unrelated: it builds
  // level text.
  static LoggedTiles* Tiles() {
    return static_cast<LoggedTiles*>(SimulationManager::Instance().GetTileManager());
  }
  LoggedTerrain m_terrain;

  // An object set file of placed objects.
  void WriteObjects(const std::string& path, const std::vector<Placed>& objects) {
    ObjectData data;
    for (const Placed& p : objects) {
      auto* o = new (kMem_Level) PlacedObject;
      o->name = Name(p.name);
      o->position = p.position;
      if (p.prototype) {
        o->prototype = RTTIPrototype::Find(p.prototype);
        ASSERT_NE(o->prototype, nullptr);
        // The object stores a plain pointer, so the reference it holds on the prototype is counted
        // by hand.
        o->prototype->AddRef();
      }
      data.m_placedObjects.Add(o);
    }
    Array<uint8_t> bytes(kMem_Temp1);
    data.Write(bytes);
    // The length is passed explicitly because binary data can contain zero bytes, at which a
    // string built from the pointer alone would end.
    m_dir.Write(path, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  }
  // `count` tiles along x, all of one record.
  static std::string Tiles(int count) {
    // Tiles(2) gives "Tiles={<0,0>=@w/t.TileData;<1,0>=@w/t.TileData;};", a row in which the tiles
    // share the one record that Load writes.
    std::string text = "Tiles={";
    for (int i = 0; i < count; ++i) text += "<" + std::to_string(i) + ",0>=@w/t.TileData;";
    return text + "};";
  }
  // Writes the shared tile record and the level file, then loads the level. Tests that load
  // repeatedly give each level a new name, because a load can modify its LevelData and a reused
  // name could bring back the modified data.
  bool Load(const std::string& name, const std::string& body, const vec3* start = nullptr) {
    m_dir.Write("w/t.TileData", "TileData{Center=<0,0,0>;}");
    m_dir.Write(name, "LevelData{" + body + "}");
    return SimulationManager::Instance().LoadLevel(Ref<LevelData>(name.c_str()), start);
  }
  // This stays non-null after a load that failed; it is the level's data that is null then, so
  // tests of failure check GetLevelData() instead.
  static Level* Current() { return SimulationManager::Instance().GetLevel(); }
  // Matches a fragment anywhere in a line, over everything logged since the last Clear. Clear the
  // log first when an earlier load could have written the same fragment.
  static bool Logged(const char* fragment) {
    for (const String& line : StubLog::Lines())
      if (strstr(line.CStr(), fragment)) return true;
    return false;
  }
};

TEST_F(LevelLoadTest, WindowRadiiAndWorldExtents) {
  struct Case {
    const char* body;
    int32_t active, visual;
    bool grid;
    vec3 max;  // the extents are symmetric
  };
  // The expected numbers fit two patterns. With an active grid a side is half of three tiles plus
  // 1: 3 * 10 / 2 + 1 = 16. Without one it is half the single tile plus 30: 10 / 2 + 30 = 35, or 4
  // / 2 + 30 = 32 when the recentring mode uses TileSize. Height counts as at least 1000, hence
  // 1001 for a scale of 200 and 5001 for 5000.
  const Case cases[] = {
      {"ActiveWindowSize=5;Scale=<10,200,20>;", 1, 2, true, {16, 1001, 31}},
      {"ActiveWindowSize=0;Scale=<10,200,20>;", 0, 0, false, {35, 1030, 40}},
      {"ActiveWindowSize=1;Scale=<10,5000,20>;", 1, 2, true, {16, 5001, 31}},
      {"ActiveWindowSize=0;Scale=<10,5000,20>;", 0, 0, false, {35, 5030, 40}},
      {"Tiling=kTTT_RecenterOrigin;TileSize=<4,8>;Scale=<10,1,20>;", 0, 0, false, {32, 1030, 34}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(Load("w/l" + std::to_string(n++) + ".LevelData", Tiles(1) + c.body));
    LoggedTiles* tiles = Tiles();
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->ActiveRadius(), c.active);
    EXPECT_EQ(tiles->VisualRadius(), c.visual);
    EXPECT_EQ(tiles->HasActiveGrid(), c.grid);
    EXPECT_TRUE(tiles->started);
    // Compares pointers: the manager and the level must refer to the same data object, not to
    // equal copies.
    EXPECT_EQ(tiles->GetLevelData(), Current()->GetLevelData());
    // The lowered window is written back into the shared data.
    EXPECT_EQ(Current()->GetLevelData()->m_activeWindowSize, c.active);
    // Exact float comparison is fine here, since the expected extents are small whole numbers that
    // a float holds without rounding.
    const Box3& box = SimulationManager::Instance().GetWorldExtents();
    EXPECT_EQ(box.max.x, c.max.x);
    EXPECT_EQ(box.max.y, c.max.y);
    EXPECT_EQ(box.max.z, c.max.z);
    EXPECT_EQ(box.min.x, -c.max.x);
    EXPECT_EQ(box.min.y, -c.max.y);
    EXPECT_EQ(box.min.z, -c.max.z);
    // The worlds come and go with the level: four after the load, none after the unload.
    EXPECT_EQ(SimulationManager::Instance().GetWorldCount(), 4u);
    SimulationManager::Instance().UnloadLevel();
    EXPECT_EQ(SimulationManager::Instance().GetTileManager(), nullptr);
    EXPECT_EQ(SimulationManager::Instance().GetWorldCount(), 0u);
  }
}

TEST_F(LevelLoadTest, HeightfieldPoolFollowsTheTileSize) {
  struct Case {
    const char* scale;
    int tiles;
    uint32_t blocks, bytes;
  };
  // A pool holds one block per tile up to 16, so 40 tiles give 16 and 3 tiles give 3. The block
  // size is what two bytes a sample make: 256 * 256 * 2 = 131072. With tiles of side 512 no pool
  // is built and both numbers are 0.
  const Case cases[] = {
      {"Scale=<256,1,256>;", 40, 16, 131072},
      {"Scale=<256,1,256>;", 3, 3, 131072},
      {"Scale=<512,1,512>;", 40, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scale) + std::to_string(c.tiles));
    StubLog::Clear();
    ASSERT_TRUE(Load("w/p" + std::to_string(n++) + ".LevelData", Tiles(c.tiles) + c.scale));
    EXPECT_EQ(HeightfieldRsMgr::Get().Capacity(), c.blocks);
    EXPECT_EQ(HeightfieldRsMgr::Get().BlockBytes(), c.bytes);
    const bool rebuilt = c.bytes != 0;
    EXPECT_EQ(Logged("HeightfieldRsMgr::InitPool"), rebuilt);
    // A load that builds a pool first resets the old one, so its own "ResetPool" line is in the
    // log. Without this clear the check after the unload would match that line and prove nothing.
    StubLog::Clear();
    SimulationManager::Instance().UnloadLevel();
    EXPECT_EQ(Logged("HeightfieldRsMgr::ResetPool"), rebuilt);
    EXPECT_EQ(HeightfieldRsMgr::Get().BlockBytes(), 0u);
  }
}

TEST_F(LevelLoadTest, StartSourcesInTheirPrecedence) {
  WriteObjects("w/placed.ObjDt",
               {{"Rock", "Plain", {9, 9, 9}}, {"PlayerStart", "PlayerStart", {5, 1, 6}}});
  // Here the object's name says nothing and it is found by its prototype. In "w/both.ObjDt" below
  // it is the other way round: the start has no prototype and is found by name, and it stands
  // after the contact, so list order cannot be what decides.
  WriteObjects("w/byproto.ObjDt", {{"Spawn", "PlayerStart", {7, 0, 8}}});
  WriteObjects("w/contact.ObjDt", {{"MissionContactP_101", nullptr, {20, 3, 30}}});
  WriteObjects("w/both.ObjDt", {{"MissionContactP_101", nullptr, {20, 3, 30}},
                                {"PlayerStart", nullptr, {5, 1, 6}}});
  WriteObjects("w/none.ObjDt", {{"Rock", "Plain", {9, 9, 9}}});
  const vec3 argument{-4, 2, -8};
  struct Case {
    const char* objects;  // null: no "GlobalObjects"
    bool entityFirst;     // a CoPlayerStart entity exists before the load
    const vec3* start;
    LevelStartSource source;
    vec3 position;
    bool spawnsPlayerStart;  // at the start + 2 along x, on the ground (height 7)
  };
  // Read together, the rows give the order: an argument beats placed objects, a player start
  // entity beats placed objects, a placed start beats a mission contact, and the default comes
  // last. A player start is spawned only in the two rows whose objects hold a contact and no start
  // of their own.
  const Case cases[] = {
      {"w/placed.ObjDt", false, nullptr, kLSS_PlacedObject, {5, 1, 6}, false},
      {"w/byproto.ObjDt", false, nullptr, kLSS_PlacedObject, {7, 0, 8}, false},
      // Made before the level: no terrain lifts it.
      {"w/placed.ObjDt", true, nullptr, kLSS_PlayerStartEntity, {-1, -5, -2}, false},
      {"w/contact.ObjDt", false, nullptr, kLSS_MissionContact, {20, 3, 30}, true},
      {"w/both.ObjDt", false, nullptr, kLSS_PlacedObject, {5, 1, 6}, false},
      {"w/contact.ObjDt", false, &argument, kLSS_Argument, argument, true},
      {"w/placed.ObjDt", false, &argument, kLSS_Argument, argument, false},
      {"w/none.ObjDt", false, nullptr, kLSS_Default, {1.1f, 0, 1.1f}, false},
      {nullptr, false, nullptr, kLSS_Default, {1.1f, 0, 1.1f}, false},
      {nullptr, true, nullptr, kLSS_PlayerStartEntity, {-1, -5, -2}, false},
  };
  // The ground at 7 differs from the start heights in the table, so the test can tell the start
  // position, which keeps its own height, from the spawned entity, which stands on the ground.
  m_terrain.ground = 7.f;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.objects ? c.objects : "none") << " " << c.entityFirst
                                    << " " << (c.start != nullptr));
    SimulationManager& sim = SimulationManager::Instance();
    if (c.entityFirst) {
      // No worlds exist between levels, so they are made here for the entity to live in. The
      // following load must keep them and find the marker, or the start would come from another
      // source.
      sim.CreateWorlds();
      Entity* e = Entity::Create(Name("Marker"), sim.GetWorld(0));
      e->AddComponent(static_cast<Component*>(CoPlayerStart::StaticType()->Create()));
      auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
      t->SetLocalPosition({-1, -5, -2});
      e->AddComponent(t);
    }
    std::string body = Tiles(1);
    if (c.objects) body += std::string("GlobalObjects=@") + c.objects + ";";
    ASSERT_TRUE(Load("w/s" + std::to_string(n++) + ".LevelData", body, c.start));
    EXPECT_EQ(Current()->GetStartSource(), c.source);
    const vec3 p = Current()->GetStartPosition();
    EXPECT_EQ(p.x, c.position.x);
    EXPECT_EQ(p.y, c.position.y);
    EXPECT_EQ(p.z, c.position.z);
    EXPECT_TRUE(Logged("TileManager::Start"));

    Domain* player = Domain::GetKnown(kKD_Player);
    ASSERT_NE(player, nullptr);
    // Nothing else may join the player domain, so its count alone shows whether a player start was
    // spawned.
    ASSERT_EQ(player->GetEntityCount(), c.spawnsPlayerStart ? 1u : 0u);
    if (c.spawnsPlayerStart) {
      EntityRef ref = player->GetEntityRef(0);
      Entity* spawned = ref.Get();
      ASSERT_NE(spawned, nullptr);
      // For the contact at (20, 3, 30) the entity stands at (22, 7, 30); for the argument (-4, 2,
      // -8) it stands at (-2, 7, -8).
      const vec3 at = spawned->GetComponent<CoTransform>()->GetWorldPosition();
      EXPECT_EQ(at.x, c.position.x + 2);
      EXPECT_EQ(at.y, 7.0f);
      EXPECT_EQ(at.z, c.position.z);
    }
    // The global objects join their own domain.
    Domain* global = Current()->GetGlobalObjectsDomain();
    // The domain depends on the level naming an object file and not on what is in it:
    // "w/none.ObjDt" holds no start and still gets one.
    EXPECT_EQ(global != nullptr, c.objects != nullptr);
    if (global) {
      EXPECT_EQ(Domain::Find(Name("GlobalObjects")), global);
      EXPECT_TRUE(global->ContainsPersistentEntities());
    }
    // The player domain outlasts the level and is only emptied, so `player` can still be read.
    // `global` must not be used past this point, because its domain goes with the level.
    sim.UnloadLevel();
    EXPECT_EQ(Domain::Find(Name("GlobalObjects")), nullptr);
    EXPECT_EQ(player->GetEntityCount(), 0u);
    // Otherwise the next round's search for "TileManager::Start" would find this round's line.
    StubLog::Clear();
  }
}

TEST_F(LevelLoadTest, ANetworkGameEndsWithTheTileManagerInactive) {
  GameRules rules;
  GameSession session(&rules, true);
  // Added before the load, because the load itself decides what to do with the tile manager. The
  // session and its rules are locals, so the session is removed again before they go out of scope.
  SessionManager::Instance().AddSession(&session);
  ASSERT_TRUE(Load("w/net.LevelData", Tiles(2) + "ActiveWindowSize=1;"));
  LoggedTiles* tiles = Tiles();
  EXPECT_FALSE(tiles->IsActive());
  std::vector<std::string> calls;
  // Keeps the calls and drops the lines for construction and deletion, which have no "::". Moving
  // two characters on from the first colon turns "TileManager::Start (1.1, 0, 1.1)" into "Start
  // (1.1, 0, 1.1)".
  for (const String& line : StubLog::Lines())
    if (strstr(line.CStr(), "TileManager::")) calls.push_back(strchr(line.CStr(), ':') + 2);
  // Start builds the grid at once; the network game then holds it where it is.
  EXPECT_EQ(calls, (std::vector<std::string>{"Start (1.1, 0, 1.1)", "Update (1.1, 0, 1.1) force 0",
                                             "RequestActive (1.1, 0, 1.1) 0",
                                             "Update (1.1, 0, 1.1) force 1", "FlushPendingTiles",
                                             "ReleaseTileResources", "FlushPendingTiles"}));
  SimulationManager::Instance().UnloadLevel();
  SessionManager::Instance().RemoveSession(&session);
}

TEST_F(LevelLoadTest, LoadAndUnloadCallTheServicesInOrder) {
  ASSERT_TRUE(Load("w/order.LevelData",
                   "Tiles={<-1,2>=@w/t.TileData;<3,4>=@w/t.TileData;};"
                   "Scale=<100,1,50>;WaterPlaneHeight=12;"));
  // The order is min x, min z, max x, max z, and a tile is centred on its coordinate times the
  // scale. Along x that gives -1 * 100 - 50 = -150 and 3 * 100 + 50 = 350; along z it gives 2 * 50
  // - 25 = 75 and 4 * 50 + 25 = 225.
  const float* bounds = Current()->GetBounds();
  EXPECT_EQ(bounds[0], -150.0f);
  EXPECT_EQ(bounds[1], 75.0f);
  EXPECT_EQ(bounds[2], 350.0f);
  EXPECT_EQ(bounds[3], 225.0f);
  // The grid spans the whole range between the outermost tiles, including places without a tile:
  // columns -1 to 3 are five, rows 2 to 4 are three. It is centred on the world and moved by half
  // a unit: -5 * 100 / 2 + 0.5 = -249.5.
  const NavTileTable& grid = NavTileTable::Get();
  EXPECT_TRUE(grid.HasGrid());
  EXPECT_EQ(grid.GetOrigin().x, -249.5f);  // 5 tiles of 100
  EXPECT_EQ(grid.GetOrigin().z, -74.5f);   // 3 tiles of 50
  EXPECT_EQ(grid.GetTileSize().x, 100.f);
  EXPECT_EQ(grid.GetTileSize().z, 50.f);
  EXPECT_EQ(grid.GetFirstColumn(), -1);
  EXPECT_EQ(grid.GetColumnCount(), 5);
  EXPECT_EQ(grid.GetFirstRow(), 2);
  EXPECT_EQ(grid.GetRowCount(), 3);
  EXPECT_EQ(RecordingSceneGraph::Get().m_waterPlaneHeight, 12.0f);
  for (bool on : RecordingSceneGraph::Get().m_worldDrawing) EXPECT_TRUE(on);
  EXPECT_TRUE(PathSystem::Get().IsRunning());
  SimulationManager::Instance().UnloadLevel();
  EXPECT_FALSE(PathSystem::Get().IsRunning());
  EXPECT_FALSE(NavTileTable::Get().HasGrid());
  std::vector<std::string> calls;
  for (const String& line : StubLog::Lines()) calls.push_back(line.CStr());
  // The whole log, so a new service call during load or unload has to be added here in its place.
  // The terrain size 500 is the longer side of the grid, 5 * 100 against 3 * 50. From "TileManager
  // deleted" on the lines belong to the unload: the manager goes before the scene graph's terrain
  // and the heightfield pool.
  const std::vector<std::string> expected = {
      "RenderMeshCache::Reset 4096",
      "HeightfieldRsMgr::ResetPool",
      "HeightfieldRsMgr::InitPool 2 blocks of side 100",
      "SceneGraph world drawing on",
      "SceneGraph water plane 12",
      "TileManager (100, 1, 50) active grid 0 radii 0 0",
      "SceneGraph::CreateTerrain size 500 centre (0, 0)",
      "TileManager::Start (1.1, 0, 1.1)",
      "TileManager::Update (1.1, 0, 1.1) force 0",
      "TileManager::FlushPendingTiles",
      "TileManager deleted",
      "SceneGraph::DestroyTerrain",
      "HeightfieldRsMgr::ResetPool",
  };
  EXPECT_EQ(calls, expected);
}

TEST_F(LevelLoadTest, ASecondLoadUnloadsTheFirstLevel) {
  WriteObjects("w/one.ObjDt", {{"Rock", "Plain", {9, 9, 9}}});
  ASSERT_TRUE(Load("w/first.LevelData", Tiles(1) + "GlobalObjects=@w/one.ObjDt;"));
  // Shows that the object really existed, so that its absence after the second load means it was
  // removed.
  ASSERT_NE(SimulationManager::Instance().FindEntityByName(Name("Rock")), nullptr);
  ASSERT_TRUE(Load("w/second.LevelData", Tiles(2)));
  // The first level's objects, domain and tile manager went with it.
  EXPECT_EQ(SimulationManager::Instance().FindEntityByName(Name("Rock")), nullptr);
  EXPECT_EQ(Domain::Find(Name("GlobalObjects")), nullptr);
  EXPECT_EQ(Current()->GetLevelData()->m_aggregateTiles.Count(), 2u);
  int managers = 0;
  // Thirteen characters reach through the opening bracket, so only the construction lines count
  // and neither the "TileManager::" calls nor the deletion line do.
  for (const String& line : StubLog::Lines())
    if (!strncmp(line.CStr(), "TileManager (", 13)) ++managers;
  EXPECT_EQ(managers, 2);
  EXPECT_TRUE(Logged("TileManager deleted"));
  ASSERT_NE(SimulationManager::Instance().GetTileManager(), nullptr);
  EXPECT_EQ(Tiles()->GetLevelData(), Current()->GetLevelData());
}

TEST_F(LevelLoadTest, ALevelWithoutTilesHasAnEmptyGridAndBounds) {
  // The scale of 512 also rules out a pool, as in the pool test above. With no columns or rows the
  // grid origin is only the half-unit offset, 0.5, and the first column is 0 although the range in
  // the data keeps its sentinel.
  ASSERT_TRUE(Load("w/empty.LevelData", "Scale=<512,1,512>;"));
  LevelData* data = Current()->GetLevelData();
  EXPECT_FALSE(data->HasTiles());
  EXPECT_EQ(data->m_xRange.min, 2147483647);  // the sentinels stay
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Current()->GetBounds()[i], 0.0f);
  const NavTileTable& grid = NavTileTable::Get();
  EXPECT_EQ(grid.GetOrigin().x, 0.5f);
  EXPECT_EQ(grid.GetOrigin().z, 0.5f);
  EXPECT_EQ(grid.GetColumnCount(), 0);
  EXPECT_EQ(grid.GetFirstColumn(), 0);
  EXPECT_EQ(HeightfieldRsMgr::Get().BlockBytes(), 0u);
}

TEST_F(LevelLoadTest, ALevelThatDoesNotLoadChangesNothing) {
  // A readable file whose root is another class. It must be refused just like the missing one.
  m_dir.Write("w/notlevel.LevelData", "TileData{}");
  for (const char* name : {"w/missing.LevelData", "w/notlevel.LevelData"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(SimulationManager::Instance().LoadLevel(Ref<LevelData>(name), nullptr));
    // The manager keeps a level object without data after the refusal, and UnloadLevel below has
    // to cope with that state.
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->GetLevelData(), nullptr);
    EXPECT_EQ(SimulationManager::Instance().GetWorldCount(), 0u);
    // An empty log shows that the load is refused before any recorded service is touched: no pool
    // reset, no terrain, no tile manager.
    EXPECT_EQ(StubLog::Lines().Count(), 0u);
    SimulationManager::Instance().UnloadLevel();
    StubLog::Clear();
  }
  EXPECT_FALSE(SimulationManager::Instance().LoadLevel(RsRef<LevelData>(), nullptr));
  EXPECT_EQ(SimulationManager::Instance().GetWorldCount(), 0u);
}

}  // namespace

namespace {

// The path tile of a 64 x 64 tile at (column, 0): four open patches, its
// heightfield named "w/pC.Htfld".
std::string PathTileBytes(int column, int patches = 4) {
  // The column goes into the slot, the values and the writer alike, so that the tile's contents
  // agree with the place the level gives it.
  const int32_t values[3] = {column, 0, 0};
  const std::string hf = "w/p" + std::to_string(column) + ".Htfld";
  auto tile = std::make_unique<NavTile>(64, 64, NavTileTable::SlotOf(column, 0), values,
                                        String(hf.c_str()), String(), String());
  TestCells open;
  // Fills a 2 x 2 arrangement row by row: patches 0 to 3 go to (0,0), (1,0), (0,1) and (1,1).
  // Fewer patches leave the later places empty.
  for (int b = 0; b < patches; ++b) tile->AddTerrainPatch(b % 2, b / 2, open.bytes);
  MemFile* file = MemFile::Create("path");
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_TRUE(WriteNavTileFile(*tile, column, 0, file, ByteOrder::kLittleEndian));
  std::string bytes(reinterpret_cast<const char*>(file->Data()), size_t(file->GetSize()));
  // The bytes have been copied into the string by now, so the file's buffer is no longer needed.
  delete file;
  return bytes;
}

class LevelPathTilesTest : public LevelLoadTest {};

TEST_F(LevelPathTilesTest, TheLevelsTilesAreRegisteredAndLinkedInSlotOrder) {
  m_dir.Write("w/p0.PathTile", PathTileBytes(0));
  m_dir.Write("w/p1.PathTile", PathTileBytes(1));
  // Only the first tile's heightfield exists: samples of 8 at half a height unit
  // each, heights of 4.
  std::string hf;
  // A tile of 64 has 65 samples a side, as both edges are included. Each is two bytes, low byte
  // first, and the explicit length keeps the zero byte that would otherwise end the literal.
  for (int i = 0; i < 65 * 65; ++i) hf += std::string("\x08\x00", 2);
  m_dir.Write("w/p0.Htfld", hf);
  m_dir.Write("w/bad.PathTile", "rdHp but nothing a tile holds");
  m_dir.Write("w/t0.TileData", "TileData{PathTileData=@w/p0.PathTile;}");
  m_dir.Write("w/t1.TileData", "TileData{PathTileData=@w/p1.PathTile;}");
  m_dir.Write("w/t2.TileData", "TileData{PathTileData=@w/bad.PathTile;}");
  LogCapture log;
  // The tiles are listed with column 1 first, so finding column 0 first in the table shows that
  // registration goes by slot. The height scale makes one sample unit 32767.5 / 65535 = 0.5, so
  // samples of 8 lie at 4.
  ASSERT_TRUE(Load("w/paths.LevelData",
                   "Tiles={<1,0>=@w/t1.TileData;<0,0>=@w/t0.TileData;<2,0>=@w/t2.TileData;};"
                   "Scale=<64,32767.5,64>;"));
  const NavTileTable& table = NavTileTable::Get();
  ASSERT_EQ(table.LoadedTiles().Count(), 2u) << "the refused tile is left out";
  // Resource names are kept in lower case.
  EXPECT_TRUE(log.Contains("Path data \"w/bad.pathtile\": header: interior flag"))
      << "one line names the refused file and its field";
  ASSERT_EQ(table.HighLevelTiles().Count(), 2u);
  EXPECT_EQ(table.HighLevelTiles()[0]->GetIndex(), NavTileTable::SlotOf(0, 0));
  for (const NavTile* t : table.LoadedTiles()) EXPECT_TRUE(t->IsLinked());
  // Side 2 leads to the next higher column. The way back is side 6, which the world state test
  // below uses.
  EXPECT_EQ(table.LoadedTiles()[0]->GetNeighbour(2), table.LoadedTiles()[1]);
  // The first tile's corner is the level's west edge; its terrain lies at 4,
  // the second's, without samples, at 0.
  Patch* patch = nullptr;
  uint32_t node = 0;
  // Three units in from the corner lies well inside the tile's first patch, so the lookup does not
  // depend on how borders are handled.
  ASSERT_TRUE(table.FindPatchAndNode(table.LoadedTiles()[0]->GetWorldOrigin() + vec3{3.f, 0.f, 3.f},
                                     &patch, &node));
  EXPECT_EQ(patch->GetGraph()->GetNodePosition(node).y, 4.f);
  ASSERT_TRUE(table.FindPatchAndNode(table.LoadedTiles()[1]->GetWorldOrigin() + vec3{3.f, 0.f, 3.f},
                                     &patch, &node));
  EXPECT_EQ(patch->GetGraph()->GetNodePosition(node).y, 0.f);
  EXPECT_TRUE(log.Contains("no heightfield \"w/p1.Htfld\""));
  EXPECT_FALSE(log.Contains("no heightfield \"w/p0.Htfld\""));
  SimulationManager::Instance().UnloadLevel();
  EXPECT_TRUE(table.LoadedTiles().IsEmpty());
  EXPECT_EQ(table.TileAtSlot(NavTileTable::SlotOf(0, 0)), nullptr);
}

// A world state whose tile names another path tile swaps that tile's navigation
// for the state's, linked to the neighbour that stays; the default state swaps
// it back.
TEST_F(LevelPathTilesTest, AWorldStateSwapsTheNavigationOfItsTiles) {
  m_dir.Write("w/p0.PathTile", PathTileBytes(0));
  // The state's version of the tile has one patch where the default has four, so the patch count
  // tells which of them is in the slot.
  m_dir.Write("w/p0n.PathTile", PathTileBytes(0, 1));
  m_dir.Write("w/p1.PathTile", PathTileBytes(1));
  m_dir.Write("w/t0.TileData", "TileData{PathTileData=@w/p0.PathTile;}");
  m_dir.Write("w/t0n.TileData", "TileData{PathTileData=@w/p0n.PathTile;}");
  m_dir.Write("w/t1.TileData", "TileData{PathTileData=@w/p1.PathTile;}");
  // Night replaces the tile at (0, 0). Dusk names for (1, 0) the record it has by default, so it
  // must leave that tile alone.
  ASSERT_TRUE(Load("w/states.LevelData",
                   "Tiles={<0,0>=@w/t0.TileData;<1,0>=@w/t1.TileData;};"
                   "OverrideTiles={Night={<0,0>=@w/t0n.TileData;};Dusk={<1,0>=@w/t1.TileData;};};"
                   "Scale=<64,1,64>;"));
  const NavTileTable& table = NavTileTable::Get();
  LevelTerrain* terrain = SimulationManager::Instance().GetWorld(0)->GetTileManager();
  ASSERT_NE(terrain, nullptr);
  // A lambda, because the tile in this slot changes with the state; a pointer taken once would
  // keep showing the earlier tile.
  auto west = [&] { return table.TileAtSlot(NavTileTable::SlotOf(0, 0)); };
  NavTile* east = table.TileAtSlot(NavTileTable::SlotOf(1, 0));
  ASSERT_TRUE(west() && east);
  NavTile* base = west();
  EXPECT_EQ(base->GetTerrainPatchCount(), 4u);

  terrain->SetGameState(Name("Night"));
  ASSERT_NE(west(), base);
  EXPECT_EQ(west()->GetTerrainPatchCount(), 1u);
  EXPECT_TRUE(west()->IsLinked());
  // The replaced tile is unlinked but not deleted. `base` is read here and compared again later,
  // so default tiles have to live on while a state is in force.
  EXPECT_FALSE(base->IsLinked());
  EXPECT_EQ(east->GetNeighbour(6), west());
  // Still two: the swap takes the old tile out of both lists as it puts the new one in.
  EXPECT_EQ(table.LoadedTiles().Count(), 2u);
  EXPECT_EQ(table.HighLevelTiles().Count(), 2u);

  // A state that names the same path tiles changes no navigation.
  NavTile* night = west();
  terrain->SetGameState(Name("Dusk"));
  EXPECT_EQ(west(), base) << "Dusk keeps the default tile at (0, 0)";
  EXPECT_EQ(table.TileAtSlot(NavTileTable::SlotOf(1, 0)), east);
  EXPECT_TRUE(east->IsLinked());
  terrain->SetGameState(Name());
  EXPECT_EQ(west(), base);
  EXPECT_TRUE(base->IsLinked());
  // The Night tile is read after it was swapped out, so the tiles of a state must also stay alive
  // until the level is unloaded.
  EXPECT_FALSE(night->IsLinked());
  EXPECT_EQ(east->GetNeighbour(6), base);
  SimulationManager::Instance().UnloadLevel();
  EXPECT_TRUE(table.LoadedTiles().IsEmpty());
}

// The committed bake of the demo level, under the names its tile data gives.
TEST_F(LevelPathTilesTest, TheDemoLevelsBakedTilesRegisterOnItsGrid) {
  for (int column = 0; column < 2; ++column) {
    const std::string name = "Tile_" + std::to_string(column) + "_0.PathTile";
    std::ifstream in(BuiltPath(WORLD_DATA_DIR) + "/Worlds/Trelen/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    // Copied to the same relative path in the temporary directory, since the tile data refers to
    // the file by that path.
    m_dir.Write("Worlds/Trelen/" + name, std::string(std::istreambuf_iterator<char>(in), {}));
    m_dir.Write("t" + std::to_string(column) + ".TileData",
                "TileData{PathTileData=@Worlds/Trelen/" + name + ";}");
  }
  LogCapture log;
  ASSERT_TRUE(Load("trelen.LevelData",
                   "Tiles={<0,0>=@t0.TileData;<1,0>=@t1.TileData;};"
                   "Scale=<256,200,256>;"));
  const NavTileTable& table = NavTileTable::Get();
  ASSERT_EQ(table.LoadedTiles().Count(), 2u);
  // Two columns and one row of 256 centred on the world, with the half-unit offset: -2 * 256 / 2 +
  // 0.5 = -255.5 and -256 / 2 + 0.5 = -127.5.
  EXPECT_EQ(table.LoadedTiles()[0]->GetWorldOrigin(), (vec3{-255.5f, 0.f, -127.5f}));
  for (const NavTile* t : table.LoadedTiles()) EXPECT_TRUE(t->IsLinked());
  EXPECT_FALSE(log.Contains("heightfield")) << "flat ground names no samples";
  Patch* patch = nullptr;
  uint32_t node = 0;
  // Open ground west of the road, and the road between the crates.
  EXPECT_TRUE(table.FindPatchAndNode({-128.f, 0.f, 0.f}, &patch, &node));
  ASSERT_TRUE(table.FindPatchAndNode({146.f, 0.f, 116.f}, &patch, &node));
  EXPECT_EQ(patch->GetGraph()->GetNodePosition(node).y, 0.f);
  // A crate and a pillar south of the road block their cells where the level puts
  // them; the road beside them stays open.
  for (const vec3 at :
       {vec3{146.f, 0.f, 110.f}, vec3{148.f, 0.f, 104.f}, vec3{147.5f, 0.f, 116.f}}) {
    NavTile* tile = table.TileAt(at);
    TerrainPatch* ground = tile ? tile->TerrainPatchAt(at) : nullptr;
    uint32_t cell = 0;
    // The chain stops at a missing patch before it is dereferenced, so a point off the grid fails
    // the test instead of crashing it.
    ASSERT_TRUE(ground && ground->GetTerrainGraph()->GetNodeAt2D(at.x, at.z, &cell)) << at.x;
    // Comparing two truth values covers both outcomes in one check: blocked is expected at z 110
    // and 104, open at z 116.
    EXPECT_EQ(TerrainGraph::ClassOf(ground->GetTerrainGraph()->GetCell(cell)) ==
                  TerrainGraph::kClassBlocked,
              at.z != 116.f)
        << at.x << "," << at.z;
  }
  SimulationManager::Instance().UnloadLevel();
}

TEST_F(LevelPathTilesTest, NoTileIsRegisteredWithPathFindingDisabled) {
  m_dir.Write("w/p0.PathTile", PathTileBytes(0));
  m_dir.Write("w/t0.TileData", "TileData{PathTileData=@w/p0.PathTile;}");
  // Disabled before the load, because that is when tiles are registered. The path system is shared
  // by the whole process, so it is enabled again below for the tests that follow.
  PathSystem::Get().SetDisabled(true);
  ASSERT_TRUE(Load("w/off.LevelData", "Tiles={<0,0>=@w/t0.TileData;};Scale=<64,1,64>;"));
  EXPECT_TRUE(NavTileTable::Get().LoadedTiles().IsEmpty());
  PathSystem::Get().SetDisabled(false);
  SimulationManager::Instance().UnloadLevel();
}

}  // namespace
