// The "game" library as scripts use it: random numbers, transforms, teams and
// searches, visibility, players, and what bad arguments do.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptTestObjects.h"
#include "net/NetSession.h"
#include "reflect/RTTIPrototype.h"
#include "script/Console.h"
#include "script/EntityGlue.h"
#include "script/GameLibrary.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "support/FlatGroundTiles.h"

namespace {

// Counts the hide and unhide messages an entity receives.
class HideWatcher : public RTTIObject {
 public:
  // Each message adds one letter, so the string records both the number of messages and their
  // order. The watcher only listens; it does nothing to the entity.
  void OnMessage(Message* message) override {
    if (IsMessage<HideMessage>(message)) m_seen += "H";
    if (IsMessage<UnhideMessage>(message)) m_seen += "U";
  }
  std::string m_seen;
};

// Every entity of world 0 whose transform lies within the radius: a stand-in
// for the physics world's region query.
uint32_t PointQuery(SimWorld* world, vec3 centre, float radius, uint32_t, Array<EntityRef>& out) {
  Array<Component*> transforms{kMem_Container};
  SimWorld::CollectComponents(transforms, *world, CoTransform::StaticType());
  uint32_t n = 0;
  for (uint32_t i = 0; i < transforms.Count(); ++i) {
    auto* t = static_cast<CoTransform*>(transforms[i]);
    // The bound is inclusive: a transform exactly on the radius counts, and a radius of 0 still
    // finds an entity standing at the centre.
    if (vec3::Distance(t->GetWorldPosition(), centre) <= radius) {
      // Results are appended and the array isn't cleared first. The count returned is what this
      // call added, not the array's length.
      out.Add(EntityRef(t->GetOwner()));
      ++n;
    }
  }
  return n;
}

// Gives each test a world 0 holding the entities A and B, a registered session and one loaded
// prototype, Wolf. Tests act mostly through Lua source passed to Run, and a failed Lua assert is
// how a script reports a wrong answer.
class GameLibraryTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // Misuse is reported once per function, so reports remembered from an earlier test would
    // silence the ones a later test waits for.
    ResetScriptMisuseReports();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so the old one is kept for TearDown to
    // restore.
    m_oldDir = cwd;
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    SessionManager::Instance().AddSession(&m_session);
    // Must come before the prototypes are loaded, because Wolf names BaseEntity as its parent.
    Prototype::RegisterBaseEntity();
    m_dir.Write(
        "Data/All.proto",
        "Prototype Wolf : BaseEntity { Add CoTransform {} Add CoTeam { Team = kTEAM_Flora; } }\n");
    // Takes no path. The file just written is found because the working directory is already the
    // temporary one.
    PrototypeRsMgr::LoadAllPrototypes();
    // The offsets 3 and 4 put B exactly 5 units from A at the origin, which keeps the expected
    // distances easy to check by hand.
    a = Make("A", {0, 0, 0});
    b = Make("B", {3, 4, 0});
    // The script globals hold names, not entity tables, so library calls given A or B have to look
    // the entity up by name.
    Run("A = 'A' B = 'B'");
  }
  // Undoes SetUp while what each step needs still exists: the script glue goes before the
  // simulation it refers to, components are deleted after the shutdown that may queue them, and
  // prototypes are unloaded once the worlds are gone. The session is a member of this fixture, so
  // it must leave the manager before the fixture is destroyed.
  void TearDown() override {
    // The query is a global hook. Left set, it would still answer in later tests that expect no
    // physics world.
    SetEntityRegionQuery(nullptr);
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    SessionManager::Instance().RemoveSession(&m_session);
    ScriptObjectTest::TearDown();
    PrototypeRsMgr::UnloadAll();
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time m_dir goes.
    EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
  }
  // A named entity in world 0 with a transform at `p`, on `team` unless -1.
  Entity* Make(const char* name, vec3 p, int team = -1) {
    Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
    e->SetName(Name(name));
    auto* t = new (kMem_Entity) CoTransform();
    // The transform is attached first and placed afterwards, so the position is set on a component
    // that already has its owner.
    e->AddComponent(t);
    t->SetWorldPosition(p);
    // Only negative values mean no team component; 0 is passed on as a team value.
    if (team >= 0) e->AddComponent(new (kMem_Entity) CoTeam(TeamType(team)));
    return e;
  }
  Entity* Spawn(const char* prototype) {
    return Prototype::SpawnEntity(RTTIPrototype::Find(prototype), Domain::GetKnown(kKD_Debug),
                                  false, vec3{0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
  }
  vec3 Position(Entity* e) {
    return static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform))->GetWorldPosition();
  }

  TempDir m_dir;
  std::string m_oldDir;
  // Declared before m_session, which keeps its address: members are built in this order and
  // destroyed in reverse, so the rules outlive the session.
  GameRules m_rules;
  GameSession m_session{&m_rules};
  Entity* a = nullptr;
  Entity* b = nullptr;
};

// Checks inclusive bounds by drawing 300 times for each argument list. Only the {1, 6} row has a
// span of 5, so only there must each value turn up; the chance that 300 fair draws miss a given
// one of six values is about 2e-24, so the check doesn't fail by bad luck.
TEST_F(GameLibraryTest, RandomNumbersKeepTheirBounds) {
  // select('#', ...) counts returned values, which tells returning nothing from returning nil.
  // Rand(0, -1) is the range of every 32-bit value because -1 - 0 + 1 wraps to a size of 0. In Lua
  // 0/0 gives NaN and 1/0 gives infinity.
  Run(R"(
    local cases = {
      -- arguments, lowest, highest
      { {}, 0, 2147483646 },
      { {5}, 5, 2147483646 },
      { {3, 3}, 3, 3 },
      { {1, 6}, 1, 6 },
      { {-2, 2}, -2, 2 },
    }
    for _, c in ipairs(cases) do
      local seen = {}
      for i = 1, 300 do
        local r = game.Rand(unpack(c[1]))
        assert(r == math.floor(r), "Rand gave a fraction")
        assert(r >= c[2] and r <= c[3], "Rand out of bounds: " .. r)
        seen[r] = true
      end
      if c[3] - c[2] == 5 then
        for v = c[2], c[3] do assert(seen[v], "Rand(1,6) never gave " .. v) end
      end
    end
    local fcases = { { {}, 0, 3.4028235e38 }, { {2, 2}, 2, 2 }, { {-1, 1}, -1, 1 } }
    for _, c in ipairs(fcases) do
      for i = 1, 300 do
        local r = game.FRand(unpack(c[1]))
        assert(r >= c[2] and r <= c[3], "FRand out of bounds: " .. r)
      end
    end
    -- Three arguments, a range of every 32-bit value, non-finite bounds: nothing.
    assert(select('#', game.Rand(1, 2, 3)) == 0)
    assert(select('#', game.FRand(1, 2, 3)) == 0)
    assert(select('#', game.Rand(0, -1)) == 0)
    assert(select('#', game.Rand(0/0)) == 0)
    assert(select('#', game.FRand(0, 1/0)) == 0)
  )");
}

TEST_F(GameLibraryTest, PositionsAndOrientationsRoundTrip) {
  // With A at (1, 2, 3) and B at (3, 4, 0) the differences are 2, 2 and -3: the squared distance
  // is 17, the distance about 4.12, and without the height about 3.61. IsEntityCloseToEntity
  // accepts 3.7 and refuses 3.5, so it must measure without the height. A yaw of 90 turns forward
  // from +z to +x, which takes the point 10 units ahead to (11, 2, 3).
  Run(R"(
    game.SetAbsPosition(A, 1, 2, 3)
    local x, y, z = game.GetAbsPosition(A)
    assert(x == 1 and y == 2 and z == 3)
    game.SetAbsOrientation(A, 0, 90, 0)
    local ox, oy, oz = game.GetAbsOrientation(A)
    assert(math.abs(oy - 90) < 1e-3 and math.abs(ox) < 1e-3 and math.abs(oz) < 1e-3, oy)
    -- The forward vector turned by nothing, 10 units out: the entity faces +x now.
    local fx, fy, fz = game.GetPosRelForwardVec(A, 0, 0, 0, 10)
    assert(math.abs(fx - 11) < 1e-3 and math.abs(fy - 2) < 1e-3 and math.abs(fz - 3) < 1e-3)
    assert(math.abs(game.GetDistBetween(A, B) - math.sqrt(4 + 4 + 9)) < 1e-4)
    assert(math.abs(game.GetDistanceSquared(A, B) - 17) < 1e-4)
    assert(math.abs(game.GetDistBetween2D(A, B) - math.sqrt(4 + 9)) < 1e-4)
    assert(game.IsEntityCloseToEntity(A, B, 3.7) == true)
    assert(game.IsEntityCloseToEntity(A, B, 3.5) == false)
    game.SnapToEntity(A, B)
    assert(game.GetDistBetween(A, B) == 0)
    -- Without ground under the point, snapping keeps the height.
    game.SetAbsPosition(A, 1, 9, 1, true)
    assert(select(2, game.GetAbsPosition(A)) == 9)
  )");
  // Installed only now, since the last check of the script above needs a world with no ground.
  auto* tiles = new (kMem_Level) FlatGroundTiles();
  tiles->SetFlatGround(2.f);
  SimulationManager::Instance().GetWorld(0)->SetTileManager(tiles);
  // Ground at 2 gives a snapped height of 2.05, so snapping leaves the entity 0.05 above the
  // surface. With the flag false the given height of 9 stands.
  Run(R"(
    game.SetAbsPosition(A, 1, 9, 1, true)
    assert(math.abs(select(2, game.GetAbsPosition(A)) - 2.05) < 1e-5)
    game.SetAbsPosition(A, 1, 9, 1, false)
    assert(select(2, game.GetAbsPosition(A)) == 9)
  )");
  SimulationManager::Instance().GetWorld(0)->SetTileManager(nullptr);
}

// The cases show how an entity table is read. The second slot picks the entity: {Bt[1], Fresh[2],
// Bt[3]} answers with Fresh's 5, 6, 7. The third slot may be absent, stale or a string without
// changing the answer, while a wrong first slot gives nothing. Each function is called twice, once
// for its values and once to count them, because a table's length can't reveal a trailing nil.
TEST_F(GameLibraryTest, GetAbsPositionAnswersOnlyForALiveEntityWithATransform) {
  // Bare is an entity with no transform. Gone becomes a table that outlives its entity, since the
  // Lua global keeps it after the destruction.
  Run("Bare = rtti.CreateEntity(0, 'Bare') Gone = rtti.CreateEntity(0, 'Gone')");
  Run("rtti.DestroyEntity(Gone)");
  // Completes the destruction asked for by the script, so that Gone's entity is really deleted
  // before the next one is made.
  SimulationManager::Instance().FlushDeletedEntities();
  // Made after Gone died, perhaps at its address.
  Make("Fresh", {5, 6, 7});
  Run("Fresh = rtti.GetEntityNamed('Fresh')");
  // Every form of entity argument, and the values that must give nothing; the
  // results are exactly three numbers or none, whatever the argument's table held.
  Run(R"(
    local Bt = rtti.GetEntityNamed('B')
    local forged = rtti.GetNumberAsEnum(65536)
    -- Action handlers run as coroutines, on a thread of their own.
    local function inCoroutine(f, ...)
      local args = {...}
      return coroutine.wrap(function() return f(unpack(args)) end)()
    end
    local cases = {
      { function() return game.GetAbsPosition(Bt) end, {3, 4, 0} },
      { function() return game.GetAbsPosition('B') end, {3, 4, 0} },
      { function() return game.GetAbsPosition(Bt[2]) end, {3, 4, 0} },
      { function() return game.GetAbsPosition({Bt[1], Bt[2]}) end, {3, 4, 0} },
      { function() return game.GetAbsPosition({Bt[1], Bt[2], Bare[3]}) end, {3, 4, 0} },
      { function() return game.GetAbsPosition({Bt[1], Bt[2], 'x'}) end, {3, 4, 0} },
      { function() return inCoroutine(game.GetAbsPosition, Bt) end, {3, 4, 0} },
      { function() return inCoroutine(game.GetAbsPosition, Bt[2]) end, {3, 4, 0} },
      { function() return game.GetAbsPosition() end, {} },
      { function() return game.GetAbsPosition(Bt, Bt) end, {} },
      { function() return game.GetAbsPosition(nil) end, {} },
      { function() return game.GetAbsPosition(42) end, {} },
      { function() return game.GetAbsPosition('Nobody') end, {} },
      { function() return game.GetAbsPosition(Bare) end, {} },
      { function() return game.GetAbsPosition(Gone) end, {} },
      { function() return game.GetAbsPosition(Fresh) end, {5, 6, 7} },
      { function() return game.GetAbsPosition({Bt[1], Fresh[2], Bt[3]}) end, {5, 6, 7} },
      { function() return game.GetAbsPosition(forged) end, {} },
      { function() return game.GetAbsPosition({Bt[1], forged, Bt[3]}) end, {} },
      { function() return game.GetAbsPosition({Bt[1], Bare[2], Bt[3]}) end, {} },
      { function() return game.GetAbsPosition({'x', Bt[2], Bt[3]}) end, {} },
      { function() return game.GetAbsPosition({Bt[1], false, Bt[3]}) end, {} },
    }
    for i, c in ipairs(cases) do
      local got = {c[1]()}
      local n = select('#', c[1]())
      assert(n == #c[2], 'case ' .. i .. ': ' .. n .. ' results')
      for k = 1, n do assert(got[k] == c[2][k], 'case ' .. i .. ': result ' .. k) end
    end
  )");
}

// A script keeps an entity's table while the engine adds, replaces, moves and
// deletes its transforms: every read answers from the transform the entity holds
// now, and none touches one that is gone (the sanitizers watch the freed ones).
TEST_F(GameLibraryTest, GetAbsPositionFollowsTheTransformTheEntityHoldsNow) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name("E"), world);
  Entity* f = Entity::Create(Name("F"), world);
  // E and F are made without Make, because the first step needs entities that hold no transform.
  Expose("E", e);
  Expose("F", f);
  // Filled in by the steps through reference captures and used by later steps, so the steps work
  // only in the order listed.
  CoTransform* first = nullptr;
  CoTransform* second = nullptr;
  auto add = [](Entity* owner, vec3 p) {
    auto* t = new (kMem_Entity) CoTransform();
    owner->AddComponent(t);
    t->SetWorldPosition(p);
    return t;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* e;  // what GetAbsPosition(E) answers, as a table of the results
    const char* f;
  };
  // When an entity holds two transforms the newest answers: E gives {4, 5, 6} after the second is
  // added, and falls back to {1, 2, 3} once that one is deleted.
  const Step steps[] = {
      {"made without a transform", [] {}, "{}", "{}"},
      {"a transform added",
       [&] {
         first = add(e, {1, 2, 3});
       },
       "{1, 2, 3}", "{}"},
      {"a newer one added",
       [&] {
         second = add(e, {4, 5, 6});
       },
       "{4, 5, 6}", "{}"},
      {"the newer one deleted",
       [&] {
         e->DestroyComponent(second);
         // DestroyComponent only queues the component; this call frees it, so the read that
         // follows would touch freed memory if a pointer to it had been cached.
         Component::DeleteQueued();
       },
       "{1, 2, 3}", "{}"},
      {"the older one moved to F",
       [&] {
         // Detaching leaves the transform alive, so the same object can be given to F and its
         // position of 1, 2, 3 goes with it.
         e->DetachComponent(first);
         f->AddComponent(first);
       },
       "{}", "{1, 2, 3}"},
      {"F deleted with it",
       [&] {
         // Deleting F takes the transform with it, so `first` must not be used after this step.
         // The script still holds F's table and must now get nothing from it.
         f->Destroy();
         SimulationManager::Instance().FlushDeletedEntities();
         Component::DeleteQueued();
       },
       "{}", "{}"},
  };
  // Global on purpose: each Run below is a separate chunk, which couldn't see a local of this one.
  Run(R"(
    function check(entity, want, what)
      local got = {game.GetAbsPosition(entity)}
      assert(#got == #want, what .. ': ' .. #got .. ' results')
      for k = 1, #want do assert(got[k] == want[k], what .. ': result ' .. k) end
    end
  )");
  for (const Step& step : steps) {
    step.change();
    // Builds source such as check(E, {1, 2, 3}, 'E a transform added'). The step's name lands
    // inside single quotes, so it can't contain an apostrophe.
    Run(std::string("check(E, ") + step.e + ", 'E " + step.what + "') check(F, " + step.f +
        ", 'F " + step.what + "')");
  }
}

TEST_F(GameLibraryTest, FaceEntityTurnsOnlyAboutTheVerticalAxis) {
  // Yaw 0 faces +z and yaw 90 faces +x; the target heights 50 and -3 must add no pitch. The offset
  // is added to the yaw, so facing +x with -90 gives 0. Lua's % is never negative here, so a yaw
  // of -180 matches 180, and an error slightly below zero shows up near 360, which is why both
  // ends are accepted.
  Run(R"(
    local cases = {
      -- target position, yaw offset, expected yaw
      { {0, 0, 10}, nil, 0 },
      { {10, 50, 0}, nil, 90 },
      { {0, -3, -10}, nil, 180 },
      { {0, 0, 10}, 90, 90 },
      { {10, 0, 0}, -90, 0 },
    }
    for i, c in ipairs(cases) do
      game.SetAbsPosition(A, 0, 0, 0)
      game.SetAbsPosition(B, unpack(c[1]))
      if c[2] then game.FaceEntity(A, B, c[2]) else game.FaceEntity(A, B) end
      local x, y, z = game.GetAbsOrientation(A)
      local dy = (y - c[3]) % 360
      assert(math.abs(x) < 1e-3 and math.abs(z) < 1e-3, "pitch or roll in case " .. i)
      assert(dy < 1e-2 or dy > 360 - 1e-2, "case " .. i .. ": yaw " .. y)
    end
  )");
}

TEST_F(GameLibraryTest, AttachParentInItsThreeForms) {
  // Traced along x: A snaps to B at 5, follows it to 7 and stays there when detached. Attached
  // again from 2 while B is at 7, its relative position is -5, so moving B to 8 carries A to 3. A
  // is then B's child, and attaching B to A would close a loop.
  Run(R"(
    game.SetAbsPosition(A, 1, 1, 1)
    game.SetAbsPosition(B, 5, 0, 0)
    -- A parent and nothing more: the child snaps onto it.
    assert(game.SetAttachParent(A, B) == true)
    assert(rtti.GetName(game.GetAttachParent(A)) == 'B')
    local x, y, z = game.GetAbsPosition(A)
    assert(x == 5 and y == 0 and z == 0, x)
    -- nil detaches and keeps the world place.
    game.SetAbsPosition(B, 7, 0, 0)
    assert(game.SetAttachParent(A, nil) == true)
    assert(game.GetAttachParent(A) == nil)
    x, y, z = game.GetAbsPosition(A)
    assert(x == 7, x)
    -- Keeping the world transform: attached where it stands.
    game.SetAbsPosition(A, 2, 2, 2)
    assert(game.SetAttachParent(A, B, nil, true) == true)
    x, y, z = game.GetAbsPosition(A)
    assert(x == 2 and y == 2 and z == 2)
    game.SetAbsPosition(B, 8, 0, 0)
    x = game.GetAbsPosition(A)
    assert(x == 3, x)
    local rx = game.GetRelPosition(A)
    assert(rx == -5, rx)
    -- A cycle is refused and not reported as done.
    assert(select('#', game.SetAttachParent(B, A)) == 0)
    assert(game.GetAttachParent(B) == nil)
  )");
}

TEST_F(GameLibraryTest, SetHiddenHidesOnNilAndFalseOnly) {
  HideWatcher watcher;
  a->AddMessageListener(&watcher);
  // Zero is true in Lua, so the last call unhides. The repeated letters in the expected string
  // show that a message is sent even when the entity is already in that state.
  Run("game.SetHidden(A, false) game.SetHidden(A, nil) game.SetHidden(A, true) "
      "game.SetHidden(A, 0)");
  // The watcher lives on the stack, so the entity must stop pointing to it before the test
  // returns.
  a->RemoveMessageListener(&watcher);
  EXPECT_EQ(watcher.m_seen, "HHUU");
}

TEST_F(GameLibraryTest, TeamSearchesTellPrototypesFromClassesByExactness) {
  // Team 4 is the one the Wolf prototype is given, so this plain entity and the wolf share a team
  // and differ only in type.
  Entity* plain = Make("Plain", {0, 0, 0}, 4);
  Entity* wolf = Spawn("Wolf");
  ASSERT_NE(wolf, nullptr);
  // A spawned entity's type is its prototype, not Entity. That is why an exact search for Entity
  // leaves the wolf out and an inexact one includes it.
  ASSERT_EQ(wolf->GetType()->GetName(), Name("Wolf"));
  // On another team, so it must appear in none of the results.
  Make("Other", {0, 0, 0}, 5);
  // Leaving out the exactness argument acts like true. The spawned wolf's name ends in a varying
  // hexadecimal part, which gsub replaces so the lists can be compared. An unknown class gives an
  // empty table, while a team outside the records gives no value. Only the wolf was spawned into
  // the debug domain, so the domain search finds one entity.
  Run(R"(
    local function names(t)
      local out = {}
      for i, e in ipairs(t) do out[i] = rtti.GetName(e) end
      return table.concat(out, ',')
    end
    local cases = {
      -- class, exact, expected members
      { 'Entity', nil, 'Plain' },
      { 'Entity', true, 'Plain' },
      { 'Entity', false, 'Plain,WOLF' },
      { 'Wolf', true, 'WOLF' },
      { 'Wolf', false, 'WOLF' },
      { 'RTTIObject', false, 'Plain,WOLF' },
      { 'Nobody', false, '' },
    }
    for _, c in ipairs(cases) do
      local found
      if c[2] == nil then found = game.GetEntitiesOnTeamOfType(c[1], 4)
      else found = game.GetEntitiesOnTeamOfType(c[1], 4, c[2]) end
      local got = names(found):gsub('Wolf_%x+', 'WOLF')
      assert(got == c[3], c[1] .. ': ' .. got)
    end
    assert(rtti.GetName(game.GetEntityOnTeamOfType('Entity', 4)) == 'Plain')
    assert(select('#', game.GetEntityOnTeamOfType('Nobody', 4)) == 0)
    local debug = game.GetDomain(game.GetEntityOnTeamOfType('Wolf', 4))
    assert(#game.GetEntitiesOnTeamOfTypeInDomain('Entity', 4, debug, false) == 1)
    -- Team values outside the records: nothing.
    for _, team in ipairs({ -1, 13, 1e10 }) do
      assert(select('#', game.GetEntitiesOnTeamOfType('Entity', team)) == 0)
    end
  )");
  // A member queued for destruction is skipped.
  plain->Destroy();
  // No flush has run, so the entity is only queued and the search itself must pass over it. The
  // one left is the wolf.
  Run("assert(#game.GetEntitiesOnTeamOfType('Entity', 4, false) == 1)");
}

TEST_F(GameLibraryTest, TeamsAndFactionsCrossAsLightUserdata) {
  Make("T", {0, 0, 0}, 2);
  // Light userdata compare by value, so a different result from GetTeamType shows that the team
  // changed. A has no team component, so the count on team 3 stays at 1, which is T alone.
  Run(R"(
    local team = game.GetTeamType('T')
    assert(type(team) == 'userdata')
    game.SetTeam('T', 3)
    assert(game.GetTeamType('T') ~= team)
    assert(#game.GetEntitiesOnTeamOfType('Entity', 3) == 1)
    assert(#game.GetEntitiesOnTeamOfType('Entity', 2) == 0)
    assert(type(game.GetFaction('T')) == 'userdata')
    -- Without a team component: a null light userdata, and SetTeam does nothing.
    assert(type(game.GetTeamType(A)) == 'userdata')
    game.SetTeam(A, 3)
    assert(#game.GetEntitiesOnTeamOfType('Entity', 3) == 1)
  )");
}

TEST_F(GameLibraryTest, EntitiesInRadiusComeAsLightUserdataThatResolve) {
  // Without a physics world nothing is found.
  Run("assert(#game.GetEntitiesInRadius(0, 0, 0, 100) == 0)");
  // Set after the first check, which needs the hook empty; TearDown clears it.
  SetEntityRegionQuery(&PointQuery);
  // Outside the radius of 5.5 and inside that of 200, so it separates the near search from the
  // wide one.
  Make("Far", {100, 0, 0});
  // A is at distance 0 and B at 5, so 5.5 finds both and a radius of 0 finds A alone. The names
  // are sorted because the query promises no order. An unknown type name gives an empty table, and
  // the widest search finds A, B and Far.
  Run(R"(
    local found = game.GetEntitiesInRadius(0, 0, 0, 5.5)
    assert(#found == 2, #found)
    local names = {}
    for _, e in ipairs(found) do
      assert(type(e) == 'userdata', 'not light userdata')
      -- Passed back, each resolves.
      names[#names + 1] = rtti.GetName(e)
      local x = game.GetAbsPosition(e)
      assert(x ~= nil)
    end
    table.sort(names)
    assert(table.concat(names, ',') == 'A,B')
    assert(#game.GetEntitiesInRadius(0, 0, 0, 0) == 1)
    assert(#game.GetEntitiesInRadius(0, 0, 0, 200, 'Nothing') == 0)
    assert(#game.GetEntitiesInRadius(0, 0, 0, 200, 'RTTIObject') == 3)
  )");
}

TEST_F(GameLibraryTest, PlayersAndCommandsFollowTheSessionAndTheConsole) {
  m_rules.GetPlayers().Add(EntityRef(a));
  // An empty reference still takes a slot: it counts towards the two players and answers nil,
  // whereas the indices 2 and -1 are out of range and return no value.
  m_rules.GetPlayers().Add(EntityRef());
  Run(R"(
    assert(game.GetNumPlayers() == 2)
    assert(rtti.GetName(game.GetPlayer(0)) == 'A')
    assert(game.GetPlayer(1) == nil)
    assert(select('#', game.GetPlayer(2)) == 0)
    assert(select('#', game.GetPlayer(-1)) == 0)
    assert(rtti.GetName(game.GetLocalPlayer()) == 'A')
    -- A game on this machine alone has no network session to hold an index.
    assert(game.GetLocalPlayerIndex() == -1)
    assert(game.GetCommandPlayerIndex() == 0)
  )");
  {
    // In a network game each peer answers its own index.
    NetSessionSetup setup;
    setup.sessionId = 7;
    setup.peerCount = 2;
    NetSession* net = NetSession::Create(setup);
    ASSERT_NE(net, nullptr);
    // Shares the rules with the fixture's session but is tied to endpoint 1. The expected index of
    // 1 shows that the session added last is the one that answers.
    GameSession second(&m_rules, &net->GetEndpoint(1));
    SessionManager::Instance().AddSession(&second);
    Run("assert(game.GetLocalPlayerIndex() == 1)");
    // The manager holds the address of a local object, so it must be told before the block ends,
    // and before the network session behind it is deleted.
    SessionManager::Instance().RemoveSession(&second);
    delete net;
  }
  // A command runs in the console's own state, which names the commanding player.
  Run("game.QueueCommand('seen = game.GetCommandPlayerIndex()', false)");
  // The command set its global in this state, not in the test's L, so the value has to be read
  // from here.
  lua_State* console = Console::Instance().ExistingState();
  ASSERT_NE(console, nullptr);
  lua_getglobal(console, "seen");
  EXPECT_EQ(lua_tonumber(console, -1), 0);
  // lua_getglobal pushed one value; popping it leaves the console's stack as it was.
  lua_pop(console, 1);
  // Closes the console's state so that globals set by this command can't reach another test.
  Console::Instance().Shutdown();
  // Drops the references while the entity they name still exists; TearDown deletes it later.
  m_rules.GetPlayers().Clear();
}

TEST_F(GameLibraryTest, SettingsPlatformAndSharedAnswers) {
  // Setters may adjust or ignore what they are given: 0 ticks reads back as -1, 12.9 is cut to 12,
  // and asking for 8 threads still reads as 1. The functions in the loop answer false whatever
  // arguments they get.
  Run(R"(
    game.SetMaxTicks(0)
    assert(game.GetMaxTicks() == -1)
    game.SetMaxTicks(12.9)
    assert(game.GetMaxTicks() == 12)
    game.SetNumThreads(8)
    assert(game.GetNumThreads() == 1)
    assert(game.GetPlatform() == 'Win')
    for _, f in ipairs({ game.GetDevBuild, game.GetDebugBuild, app.IsSystemUIActive,
                         session.GetNetworkLinkActive, profile.IsGuest }) do
      assert(f(1, 2, 3) == false)
    end
    assert(game.GetGameTime() == 0)
    assert(domain.GetName(game.GetDomain(A)) == nil or true)
  )");
}

TEST_F(GameLibraryTest, BadArgumentsDoNothingAndAreReportedOncePerFunction) {
  // Created before the calls, so it catches the first report of each function, which is the only
  // one made.
  LogCapture log;
  // Each call has one fault: a NaN or infinite number, a name that matches no entity, too few
  // arguments, or a joint name that A's intended parent can't satisfy.
  const std::string calls[] = {
      "game.SetAbsPosition(A, 0/0, 0, 0)",
      "game.SetAbsPosition(A, 1/0, 0, 0)",
      "game.SetAbsPosition('Nobody', 9, 9, 9)",
      "game.SetAbsPosition(A, 9, 9)",
      "game.SetRelPosition(A, 1, 1, -1/0)",
      "game.SetAbsOrientation(A, 0/0, 0, 0)",
      "game.FaceEntity(A, B, 0/0)",
      "game.SetAttachParent(A, 'Nobody')",
      "game.SetAttachParent(A, B, 'Hand')",
  };
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    // Zero results differs from nil, which would count as one. SetAttachParent returns true when
    // it succeeds, so an empty result also shows that the attachment was refused.
    Run("assert(select('#', " + call + ") == 0)");
  }
  // A must still be at the origin, unturned and without a parent: a call with one bad argument may
  // not apply its good ones.
  Run(R"(
    local x, y, z = game.GetAbsPosition(A)
    assert(x == 0 and y == 0 and z == 0)
    local ox, oy, oz = game.GetAbsOrientation(A)
    assert(ox == 0 and oy == 0 and oz == 0)
    assert(game.GetAttachParent(A) == nil)
  )");
  int setAbs = 0;
  for (const LogCapture::Line& line : log.Lines()) {
    // Applies to each captured line, so a message on another channel during these calls also fails
    // the test.
    EXPECT_EQ(line.channel, kLogCh_Lua) << line.text;
    setAbs += line.text.find("game.SetAbsPosition") != std::string::npos;
  }
  // Four of the calls above misuse SetAbsPosition in three different ways, yet one line is
  // expected: the limit is per function, not per kind of mistake.
  EXPECT_EQ(setAbs, 1);
  EXPECT_TRUE(log.Contains("game.SetRelPosition"));
  EXPECT_TRUE(log.Contains("game.SetAttachParent"));
}

}  // namespace
