// Player triggers: the occupant diff, mission gates, tracked entities, unlock
// progress and the "game" script functions.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "TriggerFixture.h"
#include "core/MemoryManager.h"
#include "reflect/RTTIPrototype.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "world/Domain.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "cutscene/CoCutsceneTrigger.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"
#include "support/TempDir.h"

#include <unistd.h>

namespace {

// Fixture for the occupant tests. A test places players and tracked entities, moves them between
// kIn and kOut and steps the world. It then checks two results that can differ: the trigger's own
// occupant list and the calls its listener received. The script tests further down build on it.
class CoPlayerTriggerTest : public TriggerTest {
 protected:
  // A 2 x 2 x 2 box at the origin, listened to.
  CoPlayerTrigger* Watched() {
    auto* trigger = MakeTrigger<CoPlayerTrigger>();
    Cube(trigger, {1, 1, 1});
    trigger->AddListener(&m_heard);
    return trigger;
  }
  // One string per call, "+entered -left", with names joined by commas. "+A,B -" means A and B
  // came in and nobody left. An entity that no longer exists is written as "-", so "+ --" is one
  // vanished occupant leaving.
  RecordingListener m_heard;
  // The box reaches 1 from the origin along each axis, so kIn is its centre, and kOut is 49 past
  // its face and cannot be a borderline case.
  const vec3 kIn{0, 0, 0};
  const vec3 kOut{50, 0, 0};
};

TEST_F(CoPlayerTriggerTest, TheDiffKeepsTheOccupantOrderAndReportsEachChangeOnce) {
  // C is a player, A and B are tracked: candidates are players then tracked.
  Entity* c = AddPlayer("C", kOut);
  Entity* a = Placed("A", kIn);
  Entity* b = Placed("B", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->AddTrackedEntity(a);
  trigger->AddTrackedEntity(b);
  // A second add of the same entity must change nothing. Together with the refused player below,
  // this leaves the count at 2 after four calls.
  trigger->AddTrackedEntity(a);
  trigger->AddTrackedEntity(c);  // a player: never tracked
  EXPECT_EQ(trigger->GetTrackedEntities().Count(), 2u);
  Step();
  Move(c, kIn);
  Step();
  EXPECT_EQ(Names(trigger->GetOccupants()), "A,B,C");
  // Candidates [C, A]: B leaves and C takes its place.
  Move(b, kOut);
  Step();
  EXPECT_EQ(Names(trigger->GetOccupants()), "A,C");
  // Nothing changes: nobody is told.
  Step();
  // Four steps give three strings, because a step without a change makes no call. A and B enter on
  // the first step, C joins on the second, and B leaves on the third.
  const std::vector<std::string> expected = {"+A,B -", "+C -", "+ -B"};
  EXPECT_EQ(m_heard.heard, expected);
}

// Pins the order in which several newcomers are reported. With A already held, the candidates are
// A, B, C and the newcomers come out as C,B. That is the order left when the matched A is replaced
// by the last candidate. Listeners therefore cannot count on slot order unless the trigger was
// empty before.
TEST_F(CoPlayerTriggerTest, OneInsideThenTwoMoreEnterInSwappedOrder) {
  Entity* a = AddPlayer("A", kIn);
  Entity* b = AddPlayer("B", kOut);
  Entity* c = AddPlayer("C", kOut);
  CoPlayerTrigger* trigger = Watched();
  Step();
  Move(b, kIn);
  Move(c, kIn);
  Step();
  // Both leave in one step: one call, in occupant order.
  Move(a, kOut);
  Move(c, kOut);
  Step();
  // The occupants are A,C,B after the second step, which is why the leavers read A,C in the third
  // string.
  const std::vector<std::string> expected = {"+A -", "+C,B -", "+ -A,C"};
  EXPECT_EQ(m_heard.heard, expected);
  EXPECT_EQ(Names(trigger->GetOccupants()), "B");
}

TEST_F(CoPlayerTriggerTest, SwitchingOffAndOnDropsOccupantsSilentlyAndTheyEnterAgain) {
  AddPlayer("A", kIn);
  CoPlayerTrigger* trigger = Watched();
  Step();
  trigger->SetActive(false);
  // The list is emptied inside SetActive itself, with no step in between. The listener hears
  // nothing of it, so the expected strings hold two entries and no leave.
  EXPECT_FALSE(trigger->HasOccupants());
  Step(3);
  trigger->SetActive(true);
  Step();
  const std::vector<std::string> expected = {"+A -", "+A -"};
  EXPECT_EQ(m_heard.heard, expected);
}

// The player stands still throughout, so only the mission lists can change the result. The
// prerequisite is completed in the secondary list and the postrequisite in the primary one, which
// shows that both lists count.
TEST_F(CoPlayerTriggerTest, MissionGatesDecideWhoMayBeInside) {
  AddPlayer("A", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->m_missionPrereqs.Add(Name("Arrive"));
  trigger->m_missionPostreqs.Add(Name("Leave"));
  Step();
  EXPECT_TRUE(m_heard.heard.empty());
  m_rules.GetCompletedSecondaryMissions().Add(Name("Arrive"));
  Step();
  // A completed postrequisite empties the trigger.
  m_rules.GetCompletedPrimaryMissions().Add(Name("Leave"));
  // Two steps but one leave string: the first empties the trigger, and the second finds nothing
  // new to report.
  Step(2);
  const std::vector<std::string> expected = {"+A -", "+ -A"};
  EXPECT_EQ(m_heard.heard, expected);
}

// The flag narrows the player candidates to slot 0 and leaves the tracked list alone. Remote
// stands inside but holds slot 1, so only Tracked is an occupant.
TEST_F(CoPlayerTriggerTest, LocalPlayerOnlyStillTracksEntities) {
  AddPlayer("Local", kOut);
  AddPlayer("Remote", kIn);
  Entity* tracked = Placed("Tracked", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->m_localPlayerOnly = true;
  trigger->AddTrackedEntity(tracked);
  Step();
  EXPECT_EQ(Names(trigger->GetOccupants()), "Tracked");
  // A tracked entity that is gone leaves, then drops out of the list.
  tracked->Destroy();
  Step();
  // Reported as left with a record whose entity is gone.
  EXPECT_EQ(m_heard.heard.back(), "+ --");
  // The dead entity is dropped from the tracked list without a RemoveTrackedEntity-like call from
  // the test; the step does it.
  EXPECT_TRUE(trigger->GetTrackedEntities().IsEmpty());
}

// The tracked list runs down to empty through destroyed entities and is then used again. A trigger
// that stopped watching once its list was empty would miss C, both entering and leaving.
TEST_F(CoPlayerTriggerTest, AnEmptiedTrackedListWatchesTheNextEntityAdded) {
  Entity* a = Placed("A", kIn);
  Entity* b = Placed("B", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->AddTrackedEntity(a);
  trigger->AddTrackedEntity(b);
  Step();
  a->Destroy();
  Step();
  EXPECT_EQ(Names(trigger->GetOccupants()), "B");
  b->Destroy();
  Step();
  EXPECT_TRUE(trigger->GetTrackedEntities().IsEmpty());
  EXPECT_FALSE(trigger->HasOccupants());
  Entity* c = Placed("C", kIn);
  trigger->AddTrackedEntity(c);
  Step();
  EXPECT_EQ(Names(trigger->GetOccupants()), "C");
  Move(c, kOut);
  Step();
  const std::vector<std::string> expected = {"+A,B -", "+ --", "+ --", "+C -", "+ -C"};
  EXPECT_EQ(m_heard.heard, expected);
}

// "Local" means slot 0, not the first player found inside. With P1 and P2 inside and P0 away, the
// trigger stays empty and does not fall back to P1.
TEST_F(CoPlayerTriggerTest, LocalPlayerOnlyWatchesSlotZeroWhereverThePlayersStand) {
  // Where each of three players stands, and who a local-only trigger holds.
  struct Case {
    bool in[3];
    const char* occupants;
  };
  const Case cases[] = {
      {{true, true, true}, "P0"}, {{false, true, true}, ""},   {{true, false, false}, "P0"},
      {{false, false, true}, ""}, {{false, false, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Empties the slots so that this round's P0 lands in slot 0. Without it the first round's P0
    // would keep that slot, and the later rounds would test the wrong entity.
    m_rules.GetPlayers().Clear();
    const char* names[] = {"P0", "P1", "P2"};
    for (int p = 0; p < 3; ++p) AddPlayer(names[p], c.in[p] ? kIn : kOut);
    CoPlayerTrigger* trigger = Watched();
    trigger->m_localPlayerOnly = true;
    Step();
    EXPECT_EQ(Names(trigger->GetOccupants()), c.occupants);
  }
}

// Twenty player slots, past every group of four the reach test takes and past the
// places kept by slot, each inside the box (i), within its reach sphere but outside
// (n), far (f) or without a transform (b), stage after stage: those inside are the
// occupants, and from empty they enter in slot order.
TEST_F(CoPlayerTriggerTest, EverySlotOfManyPlayersIsTestedWhereverItStands) {
  // One letter per slot. The 'b' slots are 5 and 13 in every stage, because whether an entity has
  // a transform is settled once, from the first stage, when the players are made.
  const char* stages[] = {"iniinbifniiinbfiinii", "nifiibnfiifinbinfiii", "fffffbfffffffbffffif",
                          "iiiiibiiiiiiibiiiiii"};
  // The places for i, n and f. The box has half extent 1, so the sphere around it has radius
  // sqrt(3), about 1.73. The middle place lies about 1.51 from the centre, within that sphere, but
  // its x of 1.5 is past the face at 1. Only the exact box test can turn it away.
  const vec3 places[] = {{0.5f, 0.2f, -0.5f}, {1.5f, 0.0f, 0.2f}, {50.0f, 0.0f, 0.0f}};
  std::vector<Entity*> players;
  char names[20][16];
  for (int slot = 0; slot < 20; ++slot) {
    snprintf(names[slot], sizeof names[slot], "P%d", slot);
    // A 'b' player is a bare entity. It still takes a slot, so the slots after it keep their
    // numbers and a test that skipped it wrongly would shift them.
    Entity* e = stages[0][slot] == 'b' ? MakeEntity(names[slot]) : Placed(names[slot], kOut);
    m_rules.GetPlayers().Add(EntityRef(e));
    players.push_back(e);
  }
  CoPlayerTrigger* trigger = Watched();
  for (const char* stage : stages) {
    SCOPED_TRACE(stage);
    std::vector<std::string> inside;
    for (int slot = 0; slot < 20; ++slot) {
      const char kind = stage[slot];
      // There is no transform to move, and such a player is never expected inside.
      if (kind == 'b') continue;
      Move(players[slot], places[kind == 'i' ? 0 : kind == 'n' ? 1 : 2]);
      if (kind == 'i') inside.push_back(names[slot]);
    }
    Step();
    // The diff reorders the occupants: compared as sets.
    std::vector<std::string> held;
    for (const TriggerOccupant& o : trigger->GetOccupants())
      held.push_back(const_cast<EntityRef&>(o.entity).Get()->GetBaseName().CStr());
    // Sorted as text, so P10 comes before P2. That does no harm, as both lists are sorted the same
    // way.
    std::sort(held.begin(), held.end());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(held, inside);
  }
  // The 'i' slots of the first stage. Later stages start from a trigger that already holds
  // someone, so slot order is checked for this call alone.
  EXPECT_EQ(m_heard.heard.front(), "+P0,P2,P3,P6,P9,P10,P11,P15,P16,P18,P19 -");
}

// Progress grows by one for each step with an occupant and once more for the step in which the
// last one leaves. Here 90 steps inside plus the leaving one make 91, and the four empty steps
// after it add nothing. Counting does not queue a save either.
TEST_F(CoPlayerTriggerTest, UnlockProgressCountsOccupiedStepsAndTheLeavingOne) {
  Entity* a = AddPlayer("A", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->m_unlockId = UnlockableEventType(3);
  Step(90);
  Move(a, kOut);
  Step(5);
  EXPECT_EQ(m_profile.GetUnlockProgress().GetEventValue(UnlockableEventType(3)), 91.0f);
  EXPECT_FALSE(m_profile.IsUnlocksSaveQueued());
}

// Tracked entities depend on the session too: this one stands in the middle of the box and is
// still not taken.
TEST_F(CoPlayerTriggerTest, WithoutASessionNobodyIsACandidate) {
  Entity* tracked = Placed("Tracked", kIn);
  CoPlayerTrigger* trigger = Watched();
  trigger->AddTrackedEntity(tracked);
  SessionManager::Instance().RemoveSession(&m_session);
  Step();
  EXPECT_TRUE(m_heard.heard.empty());
  // Puts the session back, so that the session manager is as the test found it.
  SessionManager::Instance().AddSession(&m_session);
}

// Runs its action the first time it is told of a change.
class ActingListener : public ITriggerVolumeListener {
 public:
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<TriggerOccupant>&,
                              const Array<TriggerOccupant>&) override {
    if (action) action();
    // Cleared after the call has returned, because assigning null destroys the stored callable,
    // which must not happen while it runs. A null action also tells the test that the listener was
    // reached.
    action = nullptr;
  }
  std::function<void()> action;
};

// Guards against player positions or slots being read once and reused for the rest of the step.
// Each case changes one thing that such a stored copy would have to notice, and compares what the
// second trigger reports with the world after the change.
TEST_F(CoPlayerTriggerTest, WhatAListenerChangesIsSeenByTheNextTriggerOfTheSameStep) {
  // Player P stands in trigger "first" at A; its listener changes the world in
  // one way; trigger "second", ticked next in the same step, at A or at B, must
  // see the world as changed. Each case in its own stretch of the world.
  const vec3 kA{0, 0, 0}, kB{10, 0, 0};
  // The cast of one case, built anew for each. Every way of changing the world has an entity ready
  // for it, so the actions only touch the scene they are handed.
  struct Scene {
    Entity* p;           // player slot 0, at A
    Entity* bare;        // player slot 1, without a transform
    Entity* mount;       // a transform away from both triggers
    Entity* rider;       // player slot 2, on the mount
    Entity* carrier;     // a transform at B
    Entity* q;           // not a player, at B
    CoTransform* spare;  // on no entity, at B
    vec3 origin;
  };
  struct Case {
    const char* what;
    bool secondAtB;
    std::function<void(Scene&)> act;
    const char* secondHears;  // "" when told nothing
  };
  // Looks the transform up at the moment of use. A pointer kept from earlier would go stale in the
  // cases that destroy or add one.
  auto transformOf = [](Entity* e) {
    return static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
  };
  // When the second trigger is at B, a stale view would miss the arrival. When it is at A, a stale
  // view would still report P, which has just gone. The last case is different: the bare player
  // dies and P, which never moved, must still be found.
  const Case cases[] = {
      {"local position", true, [&](Scene& s) { transformOf(s.p)->SetLocalPosition(s.origin + kB); },
       "+P -"},
      {"world position", true, [&](Scene& s) { transformOf(s.p)->SetWorldPosition(s.origin + kB); },
       "+P -"},
      {"local transform", true,
       [&](Scene& s) { transformOf(s.p)->SetLocalTransform(quat::kIdentity, s.origin + kB); },
       "+P -"},
      {"world transform", true,
       [&](Scene& s) {
         transformOf(s.p)->SetWorldTransform({s.origin + kB, quat::kIdentity});
       },
       "+P -"},
      {"physics write-back, world", true,
       [&](Scene& s) { transformOf(s.p)->SetWorldTransformQuiet(quat::kIdentity, s.origin + kB); },
       "+P -"},
      {"physics write-back, local", true,
       [&](Scene& s) { transformOf(s.p)->SetLocalTransformQuiet(quat::kIdentity, s.origin + kB); },
       "+P -"},
      {"root motion", true,
       [&](Scene& s) {
         // Root motion is given as an offset from where P stands, so it is kB - kA, or (10, 0, 0),
         // without the scene's origin.
         transformOf(s.p)->ApplyRootMotion(kB - kA, quat::kIdentity, kRootMotion_Move);
       },
       "+P -"},
      {"parent given, with a local place", true,
       [&](Scene& s) {
         // A zero local place puts P exactly where its new parent is, at B.
         const Transform local{{0, 0, 0}, quat::kIdentity};
         transformOf(s.p)->SetParent(transformOf(s.carrier), &local);
       },
       "+P -"},
      {"parent moved", true,
       [&](Scene& s) { transformOf(s.mount)->SetLocalPosition(s.origin + kB); }, "+Rider -"},
      {"slot handed to another entity", true, [&](Scene& s) { m_rules.GetPlayers()[0].Set(s.q); },
       "+Q -"},
      {"list emptied and filled again", true,
       [&](Scene& s) {
         // Shrinks the list from three slots to one, so both the count and the entity in slot 0
         // differ from what the first trigger saw.
         m_rules.GetPlayers().Clear();
         m_rules.GetPlayers().Add(EntityRef(s.q));
       },
       "+Q -"},
      {"player's transform taken away", false,
       [&](Scene& s) { s.p->DestroyComponent(transformOf(s.p)); }, ""},
      {"transform given to a player without one", true,
       [&](Scene& s) {
         s.bare->AddComponent(s.spare);
         // The entity has the transform now. Nulling the pointer keeps the delete at the end of
         // the loop from freeing it a second time.
         s.spare = nullptr;
       },
       "+Bare -"},
      {"player destroyed", false,
       [&](Scene& s) {
         // The flush makes the deletion happen right here, in the middle of the step, instead of
         // leaving it for later. The second trigger then meets a player whose entity is really
         // gone.
         s.p->Destroy();
         World(0)->FlushDeletedEntities();
       },
       ""},
      {"player without a transform destroyed", false,
       [&](Scene& s) {
         s.bare->Destroy();
         World(0)->FlushDeletedEntities();
       },
       "+P -"},
  };
  float x = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scenes lie 1000 apart and each spans only some tens of units, so the triggers and
    // entities left from earlier cases are far out of reach of the current one.
    x += 1000.0f;
    Scene scene;
    scene.origin = {x, 0, 0};
    // Refilled in a fixed order: P is slot 0, Bare slot 1 and Rider slot 2. The cases rely on slot
    // 0 being P.
    m_rules.GetPlayers().Clear();
    scene.p = AddPlayer("P", scene.origin + kA);
    scene.bare = MakeEntity("Bare");
    m_rules.GetPlayers().Add(EntityRef(scene.bare));
    scene.mount = Placed("Mount", scene.origin + vec3{0, 50, 0});
    scene.rider = AddPlayer("Rider", {0, 0, 0});
    const Transform onMount{{0, 0, 0}, quat::kIdentity};
    // Rider's place follows from its parent alone. When the mount moves, nothing is written to
    // Rider's own transform, and its new position must still be noticed.
    transformOf(scene.rider)->SetParent(transformOf(scene.mount), &onMount);
    scene.carrier = Placed("Carrier", scene.origin + kB);
    scene.q = Placed("Q", scene.origin + kB);
    scene.spare = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    scene.spare->SetLocalPosition(scene.origin + kB);
    // Made before the second trigger, since the test needs this one to tick first.
    auto* first = MakeTrigger<CoPlayerTrigger>(scene.origin + kA);
    auto* second = MakeTrigger<CoPlayerTrigger>(scene.origin + (c.secondAtB ? kB : kA));
    Cube(first, {1, 1, 1});
    Cube(second, {1, 1, 1});
    ActingListener acting;
    acting.action = [&] { c.act(scene); };
    RecordingListener heard;
    first->AddListener(&acting);
    second->AddListener(&heard);
    Step();
    // Without this check, a listener that was never called would leave the world unchanged, and
    // the cases that expect silence could not be told from ones that did nothing.
    EXPECT_EQ(acting.action, nullptr) << "the listener was not told";
    const std::vector<std::string> expected =
        *c.secondHears ? std::vector<std::string>{c.secondHears} : std::vector<std::string>{};
    EXPECT_EQ(heard.heard, expected);
    // Resolving the players, as every trigger does, lets go of those gone.
    for (const EntityRef& player : m_rules.GetPlayers())
      EXPECT_TRUE(player.Index() == -1 || EntityHandleTable::Instance().Resolve(player.Index()))
          << "slot " << &player - m_rules.GetPlayers().Data();
    // Null in the case that attached it, which delete accepts. In every other case the transform
    // still belongs to the test.
    delete scene.spare;
  }
}

// Live blocks of every category while it is told, without allocating itself.
class LiveBlockProbe : public ITriggerVolumeListener {
 public:
  // Counts blocks, not bytes. A block that is allocated and freed between two readings cancels
  // out, so comparing only before and after a step would miss it.
  static int64_t Total() {
    int64_t total = 0;
    for (int c = 0; c < kMemoryCategoryCount; ++c)
      total += MemoryManager::Instance().Stats(MemoryCategory(c)).count;
    return total;
  }
  void OnTriggerVolumeChanged(CoTriggerVolume*, const Array<TriggerOccupant>&,
                              const Array<TriggerOccupant>&) override {
    // Read in the middle of the trigger pass, where blocks held only for the duration of the step
    // would still show up.
    live = Total();
    ++calls;
  }
  // No count can be negative, so a probe that was never told cannot match by accident.
  int64_t live = -1;
  int calls = 0;
};

TEST_F(CoPlayerTriggerTest, AStepOfAThousandTriggersAndEightPlayersAllocatesNothingOnceWarm) {
  // Mixed shapes along the players' rows; the players sway so occupants come and
  // go every step. The probe listens to the last trigger of the group, which a
  // player enters and leaves by turns, so it is told in the middle of the pass.
  constexpr int kPlayers = 8;
  Entity* players[kPlayers];
  for (int p = 0; p < kPlayers; ++p) players[p] = AddPlayer("P", {float(p) * 40.0f, 0, 0});
  for (int i = 0; i < 1000; ++i) {
    // Rows of 400 along x, 0.8 apart, with the rows 3 apart in z. The first row runs to x = 319.2
    // and so covers all eight players, the last of whom stands at 280.
    const vec3 at{float(i % 400) * 0.8f, 0, float(i / 400) * 3.0f};
    // The shapes go round in threes: a sphere, an upright box and a box turned by 30 degrees, so
    // each kind of test runs in every step.
    auto* trigger = MakeTrigger<CoPlayerTrigger>(at, i % 3 == 2 ? 30.0f : 0.0f);
    if (i % 3 == 0) trigger->SetSphere({{0, 0, 0}, 2.0f});
    else Cube(trigger, {1.5f, 2, 1.5f});
  }
  auto* last = MakeTrigger<CoPlayerTrigger>({0, 0, 0});
  Cube(last, {1, 1, 1});
  LiveBlockProbe probe;
  last->AddListener(&probe);
  // Odd steps put player 0 at x = 0, inside the last trigger, and even steps at x = 3, outside its
  // half extent of 1. From step 1 on, every step is therefore an entry or a leave.
  auto sway = [&](int step) {
    for (int p = 0; p < kPlayers; ++p)
      Move(players[p], {float(p) * 40.0f + (step % 2 ? 0.0f : 3.0f), 0, 0});
  };
  // The warm-up covers both positions, so buffers that grow on first use have reached their size
  // before anything is measured.
  for (int step = 0; step < 3; ++step) sway(step), Step();
  for (int step = 3; step < 7; ++step) {
    sway(step);
    // Taken after the players have moved, so that only the step itself is measured.
    const int64_t before = LiveBlockProbe::Total();
    const int calls = probe.calls;
    Step();
    // Shows that the probe was told in this very step; otherwise the live count below would be
    // left over from an earlier one.
    EXPECT_EQ(probe.calls, calls + 1) << "step " << step;
    EXPECT_EQ(probe.live, before) << "step " << step;
    EXPECT_EQ(LiveBlockProbe::Total(), before) << "step " << step;
  }
}

// ---- script functions ----

bool ServeGlue(const char* path, char** bytes, size_t* size) {
  const char* source = getenv("TALVEK_SOURCE_DIR");
  // Answers for the glue script and nothing else. Any other path, or a missing source folder, is
  // reported as not found.
  if (!source || strcmp(path, RTTIObjectGlue::kScriptPath) != 0) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  // Copies the terminating zero as well, for which the block has one extra byte. The size handed
  // back leaves it out.
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

// Adds a Lua state with the object glue and a TriggerVolume prototype, so that tests can call the
// "game" functions as a script would. It works in a temporary folder and returns to the old one at
// the end.
class TriggerScriptTest : public CoPlayerTriggerTest {
 protected:
  void SetUp() override {
    CoPlayerTriggerTest::SetUp();
    // A skip returns from here, but TearDown still runs. That is why TearDown checks L and
    // m_oldDir before it uses them.
    if (!getenv("TALVEK_SOURCE_DIR")) GTEST_SKIP() << "needs TALVEK_SOURCE_DIR";
    Prototype::RegisterBaseEntity();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    // Read through the resource system, from its folder.
    m_resourceDir.Write("Data/All.proto",
                        "Prototype TriggerVolume : BaseEntity { Add CoPlayerTrigger; }\n");
    PrototypeRsMgr::LoadAllPrototypes();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    // Must be in place before Init, so that the glue script can be read through it.
    SetScriptResourceReader(&ServeGlue);
    ASSERT_TRUE(RTTIObjectGlue::Init(L));
    RTTIObjectGlue::PushToScript(Domain::GetKnown(kKD_Debug), L);
    // Takes the pushed domain off the stack and makes it a global, which the scripts below pass as
    // the domain argument.
    lua_setglobal(L, "debugDomain");
  }
  void TearDown() override {
    if (L) {
      // The glue is shut down while its state is still open; after lua_close there would be no
      // state left to work on.
      RTTIObjectGlue::Shutdown();
      lua_close(L);
      SetScriptResourceReader(nullptr);
    }
    SimulationManager::Instance().FlushDeletedEntities();
    CoPlayerTriggerTest::TearDown();
    PrototypeRsMgr::UnloadAll();
    if (!m_oldDir.empty()) {
      EXPECT_EQ(chdir(m_oldDir.c_str()), 0);
    }
  }
  // The number of results the code gives back.
  int Results(const char* code) {
    // The chunk's results are counted as the growth of the stack. A function that returns nothing
    // gives 0 and one that returns nil gives 1, so a refusal can be told from a nil answer.
    const int top = lua_gettop(L);
    if (luaL_dostring(L, code) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
      // No case expects -1, so a script error also fails the caller's comparison.
      return -1;
    }
    const int n = lua_gettop(L) - top;
    lua_settop(L, top);
    return n;
  }
  bool Answer(const char* code) {
    if (luaL_dostring(L, code) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
      return false;
    }
    const bool answer = lua_toboolean(L, -1);
    // Clears the whole stack, including anything left by earlier calls.
    lua_settop(L, 0);
    return answer;
  }
  TempDir m_dir;
  std::string m_oldDir;
  lua_State* L = nullptr;
};

TEST_F(TriggerScriptTest, CreateAxisAlignedTriggerBoxRefusesBadArguments) {
  struct Case {
    const char* code;
    int results;
  };
  // The arguments are three sizes, a domain, then optionally a name and a position. In order, the
  // refused calls lack the domain, pass one argument too many, pass nil as the domain, give a NaN
  // size and give an infinite position. The good call returns two values, the box and its name.
  const Case cases[] = {
      {"return game.CreateAxisAlignedTriggerBox(1, 2, 3)", 0},
      {"return game.CreateAxisAlignedTriggerBox(1, 2, 3, debugDomain, 'x', 1, 2, 3, 4)", 0},
      {"return game.CreateAxisAlignedTriggerBox(1, 2, 3, nil, 'NoDomain')", 0},
      {"return game.CreateAxisAlignedTriggerBox(0/0, 2, 3, debugDomain)", 0},
      {"return game.CreateAxisAlignedTriggerBox(1, 2, 3, debugDomain, nil, 1/0, 0, 0)", 0},
      {"return game.CreateAxisAlignedTriggerBox(1, 2, 3, debugDomain)", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Results(c.code), c.results) << c.code;
}

TEST_F(TriggerScriptTest, AScriptBoxHoldsWhatIsInsideWhateverItsSwitchesSay) {
  Entity* hero = AddPlayer("Hero", {10, 1, 10});
  hero->SetName(Name("Hero"));
  // Stands 3 from the box's centre along x. The script passes full sizes of 4, so the box reaches
  // 2 each way and Far is outside. Taken as half extents, the same numbers would put it inside.
  Entity* far = Placed("Far", {13, 0, 10});
  far->SetName(Name("Far"));
  ASSERT_EQ(luaL_dostring(L,
                          "box, name = game.CreateAxisAlignedTriggerBox(4, 4, 4, debugDomain, "
                          "'Gate', 10, 0, 10)"),
            0)
      << lua_tostring(L, -1);
  Entity* gate = SimulationManager::Instance().FindEntityByName(Name("Gate"));
  ASSERT_NE(gate, nullptr);
  auto* trigger = gate->GetComponent<CoPlayerTrigger>();
  ASSERT_NE(trigger, nullptr);
  EXPECT_TRUE(Answer("return name == 'Gate'"));
  // Switched off and behind a prerequisite that is never met, and no step is run, so the trigger
  // has no occupants to look up. The script's answer must come from the shape and the entity's
  // position.
  trigger->SetActive(false);
  trigger->m_missionPrereqs.Add(Name("NeverDone"));
  EXPECT_TRUE(Answer("return game.IsEntityInTrigger('Hero', 'Gate')"));
  EXPECT_FALSE(Answer("return game.IsEntityInTrigger('Far', 'Gate')"));
  // A missing argument or an entity without a trigger gives no result at all, which differs from
  // the false given for Far.
  EXPECT_EQ(Results("return game.IsEntityInTrigger('Hero')"), 0);
  EXPECT_EQ(Results("return game.IsEntityInTrigger('Hero', 'Far')"), 0);
}

// The triggers are matched by m_scopeToLoad. Their entities are named differently, CaveScope and
// MineScope, so a match on the entity's name would fail here.
TEST_F(TriggerScriptTest, ScopeSwitchesFindTheirTriggersByNameOnly) {
  auto* cave = MakeTrigger<CoScopeTrigger>({0, 0, 0}, 0, "CaveScope");
  cave->m_scopeToLoad = Name("Cave");
  auto* mine = MakeTrigger<CoScopeTrigger>({0, 0, 0}, 0, "MineScope");
  mine->m_scopeToLoad = Name("Mine");
  struct Case {
    const char* code;
    bool cave, mine;
  };
  // The rows run in order and each starts from the state the last one left. An unknown name, an
  // empty name and a wrong number of arguments change nothing. The switch follows Lua's truth
  // rules: 0 and 1 both switch on, and an explicit nil switches off.
  const Case cases[] = {
      {"game.SetScopeEnabled('Cave', false)", false, true},
      {"game.SetScopeEnabled('NeverInterned_Scope', false)", false, true},
      {"game.SetScopeEnabled('', false)", false, true},
      {"game.SetScopeEnabled('Mine')", false, true},
      {"game.SetScopeEnabled('Cave', 0)", true, true},
      {"game.SetScopesEnabled(nil)", false, false},
      {"game.SetScopesEnabled(true, 1)", false, false},
      {"game.SetScopesEnabled(1)", true, true},
      {"debug.DumpLoadedScopes()", true, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(L, c.code), 0) << lua_tostring(L, -1);
    EXPECT_EQ(cave->IsActive(), c.cave) << c.code;
    EXPECT_EQ(mine->IsActive(), c.mine) << c.code;
  }
}

TEST_F(TriggerScriptTest, EnvironmentSwitchesAndCutsceneBindingsCheckTheirArguments) {
  auto* environment = MakeTrigger<CoEnvironmentTrigger>({0, 0, 0}, 0, "Air");
  environment->GetOwner()->SetName(Name("Air"));
  auto* plain = MakeTrigger<CoPlayerTrigger>({0, 0, 0}, 0, "Plain");
  plain->GetOwner()->SetName(Name("Plain"));
  auto* cutscene = MakeTrigger<CoCutsceneTrigger>({0, 0, 0}, 0, "Gate");
  cutscene->GetOwner()->SetName(Name("Gate"));
  Placed("Actor", {0, 0, 0})->SetName(Name("Actor"));
  // Only an environment trigger obeys this function, so the plain one stays on. The last call
  // lacks its second argument and is ignored; it does not switch Air back on.
  ASSERT_EQ(luaL_dostring(L,
                          "game.SetTriggerActive('Air', false); "
                          "game.SetTriggerActive('Plain', false); "
                          "game.SetTriggerActive('Air')"),
            0);
  EXPECT_FALSE(environment->IsActive());
  EXPECT_TRUE(plain->IsActive());
  // Only the first call binds. The others name an entity that does not exist, a trigger that is
  // not a cutscene trigger, or no alias, and each leaves the list as it was.
  ASSERT_EQ(luaL_dostring(L,
                          "game.BindEntityToCutsceneTrigger('Gate', 'Actor', 'hero'); "
                          "game.BindEntityToCutsceneTrigger('Gate', 'Nobody', 'ghost'); "
                          "game.BindEntityToCutsceneTrigger('Plain', 'Actor', 'hero'); "
                          "game.BindEntityToCutsceneTrigger('Gate', 'Actor')"),
            0);
  ASSERT_EQ(cutscene->m_cutsceneAliases.Count(), 1u);
  EXPECT_EQ(cutscene->m_cutsceneAliases[0], Name("hero"));
}

}  // namespace
