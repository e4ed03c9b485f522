// The target lock: which dummy it takes (prefer-front, visible-first, ties in
// world order), when it runs (only in an interaction that allows it), what it
// drops (too far, turned allied), the switch's single jump per push, the
// dead target's delay, and the marker's scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DefenceWorld.h"
#include "reflect/Attribute.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "world/CoInteraction.h"
#include "world/CoPhysicsCharacter.h"
#include "world/TeamRelation.h"

namespace player_test {
namespace {

class ZTargetingTest : public DefenceWorldTest {
 protected:
  // By default the dummy is on the enemy team and has a CoDamageable, which tests fetch and
  // change. The name is set explicitly because the checks compare targets by name.
  Entity* Dummy(const char* name, vec3 at, TeamType team = kTEAM_Player1) {
    Entity* e = Prop(name, at, team, true);
    e->SetName(Name(name));
    return e;
  }
  // A post whose interaction allows the lock; the hero uses it.
  void UsePost() {
    Entity* post = Prop("Post", {0.f, 0.f, 1.f});
    auto* interaction = new (kMem_Entity) CoInteraction();
    post->AddComponent(interaction);
    // The flag is written through reflection, by attribute name. A failed ASSERT here leaves only
    // UsePost and not the calling test, so later checks in that test would still run and fail as
    // well.
    const Attribute* allow = FindAttribute("AllowZTargeting", interaction->GetAttributes());
    ASSERT_NE(allow, nullptr);
    allow->SetValue(static_cast<Object*>(interaction), Any(true));
    p->SetInteractor(post);
    // The hero must really be in the interacting state, because the lock does not run outside it.
    ASSERT_STREQ(State(), "CoControllerTrelPlayer::PlayerInteracting");
  }
  // Gives "none" and not null, so the result can go straight into a std::string or a string
  // comparison.
  const char* Locked() {
    Entity* t = p->m_zTargeting.GetTarget();
    return t ? t->GetName().CStr() : "none";
  }
  // One tick with the stick button down. Tests put a plain Tick between two presses, so that the
  // button is up before it goes down again.
  void PressLock() { Tick({BUTTON_StickRight}); }
};

// In the first case the dummy behind is by far the nearest, 3 against 10 and 7.07, and still
// loses. The third case puts the one behind into the world first, so joining order does not help
// it either.
TEST_F(ZTargetingTest, TheBestInFrontIsTakenAndOneBehindOnlyWhenNothingIsInFront) {
  struct Case {
    std::vector<vec3> at;
    const char* locked;
  };
  // Scores: (0, 10) 0.05, (5, 5) 0.0457, (0, -3) behind 0.045.
  const Case cases[] = {
      {{{0.f, 0.f, 10.f}, {5.f, 0.f, 5.f}, {0.f, 0.f, -3.f}}, "Dummy2"},
      {{{0.f, 0.f, -3.f}}, "Dummy1"},
      {{{0.f, 0.f, -3.f}, {0.f, 0.f, 10.f}}, "Dummy2"},
      {{}, "none"},
  };
  for (const Case& c : cases) {
    // Names count from 1 in table order, so "Dummy2" means the second position of the case.
    for (uint32_t i = 0; i < c.at.size(); ++i)
      Dummy(("Dummy" + std::to_string(i + 1)).c_str(), c.at[i]);
    Entity* best = p->m_zTargeting.FindBestInFront(ZTargeting::kUnbounded);
    EXPECT_STREQ(best ? best->GetName().CStr() : "none", c.locked) << c.at.size() << " dummies";
    // The next case starts from a clean field.
    Array<Component*> all(kMem_Temp1);
    // The damageables are gathered into an array first, so destroying their owners does not
    // disturb the walk. The hero is damageable too and has to be skipped.
    SimWorld::CollectComponents(all, *World(), CachedTypeOf<CoDamageable>());
    for (Component* d : all)
      if (d->GetOwner() != hero) d->GetOwner()->Destroy();
    // Destroyed entities go away at the flush; without it the next case could still find this
    // one's dummies.
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

// Both dummies are sqrt(9 + 16) = 5 away at mirrored angles, so only the order of joining can
// decide.
TEST_F(ZTargetingTest, EqualScoresKeepTheDummyThatJoinedTheWorldFirst) {
  Dummy("Left", {3.f, 0.f, 4.f});
  Dummy("Right", {-3.f, 0.f, 4.f});
  Entity* best = p->m_zTargeting.FindBestInFront(ZTargeting::kUnbounded);
  ASSERT_NE(best, nullptr);
  EXPECT_STREQ(best->GetName().CStr(), "Left");
}

// Friend shares the hero's team and is nearer, 5 against 6, but is never chosen. Invalid stays
// marked invalid when the always-valid flag is set, so the last check shows that this flag takes
// precedence.
TEST_F(ZTargetingTest, FriendsAndInvalidTargetsAreNeverLocked) {
  Dummy("Friend", {0.f, 0.f, 5.f}, kTEAM_Player0);
  Entity* invalid = Dummy("Invalid", {0.f, 0.f, 6.f});
  invalid->GetComponent<CoDamageable>()->m_invalidPlayerTarget = true;
  EXPECT_EQ(p->m_zTargeting.FindBestInFront(ZTargeting::kUnbounded), nullptr);
  invalid->GetComponent<CoDamageable>()->m_alwaysValidPlayerTarget = true;
  EXPECT_EQ(p->m_zTargeting.FindBestInFront(ZTargeting::kUnbounded), invalid);
}

// The same button press is tried twice, before and after UsePost, so the interaction is the only
// difference. Turning the lock off must undo everything it set: the target, the camera hint and
// the disabled turn animations.
TEST_F(ZTargetingTest, TheButtonLocksOnlyInAnInteractionThatAllowsIt) {
  Dummy("Dummy1", {0.f, 0.f, 10.f});
  PressLock();
  Tick();
  EXPECT_FALSE(p->m_zTargeting.IsActive()) << "on the ground the lock never runs";
  UsePost();
  PressLock();
  EXPECT_TRUE(p->m_zTargeting.IsActive());
  EXPECT_STREQ(Locked(), "Dummy1");
  EXPECT_TRUE(SlotActive(4)) << "the lock frames its target through a hint of kind 4";
  EXPECT_TRUE(locomotion->m_turnAnimsDisabled);
  Tick();
  PressLock();
  EXPECT_FALSE(p->m_zTargeting.IsActive()) << "the button toggles";
  EXPECT_STREQ(Locked(), "none");
  EXPECT_FALSE(SlotActive(4));
  EXPECT_FALSE(locomotion->m_turnAnimsDisabled);
}

TEST_F(ZTargetingTest, TooFarOrAlliedTargetsAreDroppedForTheBestInFront) {
  Entity* near = Dummy("Near", {0.f, 0.f, 5.f});
  Entity* far = Dummy("Far", {0.f, 0.f, 20.f});
  UsePost();
  PressLock();
  ASSERT_STREQ(Locked(), "Near");
  // Near jumps from 5 to 101, out of range, while Far stays at 20 and is the best one left.
  near->GetComponent<CoTransform>()->SetWorldPosition({0.f, 0.f, 101.f});
  Tick();
  EXPECT_STREQ(Locked(), "Far") << "beyond MaxZTargetDistance it is dropped";
  // Far joins the hero's team while Near is still at 101, so neither can be taken and the lock
  // goes on with no target.
  far->GetComponent<CoTeam>()->SetTeam(kTEAM_Player0, false);
  Tick();
  EXPECT_STREQ(Locked(), "none") << "turned allied: dropped, and nothing else in range";
  EXPECT_TRUE(p->m_zTargeting.IsActive()) << "the lock restarts without a target";
}

TEST_F(ZTargetingTest, AHeldSwitchPushJumpsOnce) {
  // The hero faces +z, so the dummies on its right have negative x. A push of 1 moves the lock
  // towards them.
  Dummy("Front", {0.f, 0.f, 10.f});
  Dummy("Right1", {-4.f, 0.f, 10.f});
  Dummy("Right2", {-8.f, 0.f, 10.f});
  UsePost();
  PressLock();
  ASSERT_STREQ(Locked(), "Front");
  std::vector<std::string> seen;
  // Each change of target is recorded once. The first entry is taken after the first pushed tick,
  // so that tick already has to switch, and a repeat during the other 29 would add Right2.
  for (int tick = 0; tick < 30; ++tick) {
    Tick({}, 1.f);
    if (seen.empty() || seen.back() != Locked()) seen.push_back(Locked());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Right1"}));
  // A tick without the push lets the stick return to rest, which arms the next switch.
  Tick();
  Tick({}, 1.f);
  EXPECT_STREQ(Locked(), "Right2") << "a new push switches again";
}

TEST_F(ZTargetingTest, ADeadTargetIsHeldForTheDeathDelay) {
  Entity* first = Dummy("First", {0.f, 0.f, 5.f});
  Dummy("Second", {0.f, 0.f, 9.f});
  UsePost();
  PressLock();
  ASSERT_STREQ(Locked(), "First");
  first->GetComponent<CoDamageable>()->Kill(0, nullptr);
  int moved = -1;
  // The delay is stepped directly and not through Tick, so the number of updates is exact. The cap
  // of 20 ends the loop if the lock never moves, and moved then stays -1 and fails the check.
  for (int update = 1; update <= 20 && moved < 0; ++update) {
    p->m_zTargeting.UpdateDeathDelay(1.f / 30.f);
    if (std::string(Locked()) != "First") moved = update;
  }
  // 15 additions of 1/30 reach 0.5; the 16th update moves on.
  EXPECT_EQ(moved, 16);
  EXPECT_STREQ(Locked(), "Second");
}

TEST_F(ZTargetingTest, TheMarkerScalesToTheTargetAndItsLightFollows) {
  Entity* dummy = Dummy("Dummy1", {0.f, 0.f, 5.f});
  auto* body = new (kMem_Entity) CoPhysicsCharacter();
  dummy->AddComponent(body);
  Entity* marker = Prop("Marker", {0.f, 0.f, 0.f});
  auto* mesh = new (kMem_Entity) CoRenderMesh();
  marker->AddComponent(mesh);
  // The height of 0.1 plays no part: the marker is measured by its ground diagonal, sqrt(0.25 +
  // 0.16) = 0.64.
  mesh->worldBox = Box3{{-0.25f, 0.f, -0.2f}, {0.25f, 0.1f, 0.2f}};  // x and z: 0.5 across
  auto* light = new (kMem_Entity) CoProjectedLight();
  marker->AddComponent(light);
  p->m_zTargeting.m_indicator.Set(marker);
  p->m_zTargeting.m_indicatorLightIntensity = 2.f;
  const Box3 b = body->GetBounds();
  const float ex = b.max.x - b.min.x, ez = b.max.z - b.min.z;
  // The target is measured the same way, from its body's x and z extents. A body with the marker's
  // own diagonal would give a scale of 1.75, and the light, at intensity 2, would get 3.5.
  const float e = std::sqrt(ex * ex + ez * ez);
  ASSERT_GT(e, 0.f);
  const float m = std::sqrt(0.5f * 0.5f + 0.4f * 0.4f);
  UsePost();
  PressLock();
  ASSERT_STREQ(Locked(), "Dummy1");
  EXPECT_TRUE(p->m_zTargeting.IsIndicatorShown());
  EXPECT_NEAR(p->m_zTargeting.GetIndicatorScale(), 1.75f * e / m, 1e-4f);
  EXPECT_NEAR(light->m_intensityScale, 2.f * 1.75f * e / m, 1e-4f);
  EXPECT_EQ(light->m_enabled, 1);
  Tick();
  // Pressing again releases the lock, which must hide the marker and switch off its light.
  PressLock();
  EXPECT_FALSE(p->m_zTargeting.IsIndicatorShown());
  EXPECT_EQ(light->m_enabled, 0);
}

TEST_F(ZTargetingTest, TheMarkerStaysHiddenOnAnotherPlayersMachine) {
  Entity* dummy = Dummy("Dummy1", {0.f, 0.f, 5.f});
  Entity* marker = Prop("Marker", {0.f, 0.f, 0.f});
  auto* light = new (kMem_Entity) CoProjectedLight();
  marker->AddComponent(light);
  // The light starts switched off, so finding it at 0 later shows that SetTarget did not turn it
  // on.
  light->m_enabled = 0;
  p->m_zTargeting.m_indicator.Set(marker);
  // This machine's player is slot 0; the hero plays slot 1.
  GameRules rules;
  GameSession session(&rules);
  Entity* local = Prop("Local", {9.f, 0.f, 9.f}, kTEAM_Player0);
  rules.GetPlayers().Add(EntityRef(local));
  rules.GetPlayers().Add(EntityRef(hero));
  SessionManager::Instance().AddSession(&session);
  p->m_zTargeting.SetTarget(dummy);
  EXPECT_EQ(light->m_enabled, 0);
  EXPECT_FALSE(p->m_zTargeting.IsIndicatorShown());
  // Putting the hero into slot 0 makes it the local player. Setting the same target again must
  // then decide anew whether the marker shows.
  rules.GetPlayers()[0] = EntityRef(hero);
  p->m_zTargeting.SetTarget(dummy);
  EXPECT_EQ(light->m_enabled, 1) << "the local player sees its own marker";
  // The session lives on the stack, so it has to leave the manager before the test returns. The
  // checks above use EXPECT, which does not return early and skip this line.
  SessionManager::Instance().RemoveSession(&session);
}

}  // namespace
}  // namespace player_test
