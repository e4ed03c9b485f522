/*
 * Follows a team value from the team component to the places that depend on it: the member records
 * and events of the game rules, the messages to listeners, and the team kept by the physics
 * component. Later tests use teams, radius, speed and controllers to decide whether a body may
 * break a damageable object. The last ones read components from text and write them back. The
 * fixtures share one set of rules and one session, so tests clear the recorded events after their
 * setup and put back any session they remove.
 */
#include <gtest/gtest.h>

#include <limits>

#include "WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoTeam.h"
#include "world/EntityMessages.h"

namespace {

// Records the team messages its entity receives.
class TeamListener : public RTTIObject {
 public:
  // Each change becomes a short text: going from 1 to 2 with the flag set reads "1->2!". A message
  // from a source other than m_entity gets a suffix, so one string comparison checks teams, flag
  // and sender.
  void OnMessage(Message* message) override {
    if (!IsMessage<TeamChangedMessage>(message)) return;
    auto* changed = static_cast<TeamChangedMessage*>(message);
    m_seen.push_back(std::to_string(changed->m_oldTeam) + "->" +
                     std::to_string(changed->m_newTeam) + (changed->m_flag ? "!" : "") +
                     (changed->GetSource() == m_entity ? "" : " (wrong source)"));
  }
  // Must be set before the listener is added, since each message's source is compared with it.
  Entity* m_entity = nullptr;
  std::vector<std::string> m_seen;
};

using TeamTest = RulesTest;

TEST_F(TeamTest, MovingFromTeamOneToTwoMovesCountsMembersAndTellsTheRules) {
  Entity* a = MakeTeamed("Wolf", kTEAM_Player0);
  Entity* b = MakeTeamed("Wolf", kTEAM_Player0);
  Team* one = m_rules.GetTeam(kTEAM_Player0);
  Team* two = m_rules.GetTeam(kTEAM_Player1);
  // Members are counted by the name of their entity type, so two entities of the same type share
  // one count of 2.
  const Name kind = a->GetType()->GetName();
  ASSERT_EQ(one->GetKindCount(kind), 2);
  // MakeTeamed already made both entities join, so those events are dropped to leave just the ones
  // from the move.
  m_rules.m_events.clear();

  TeamListener listener;
  listener.m_entity = a;
  a->AddMessageListener(&listener);
  a->GetComponent<CoTeam>()->SetTeam(kTEAM_Player1, true);
  // The listener is a local object and the entity outlives it, so it has to be removed before the
  // test returns.
  a->RemoveMessageListener(&listener);

  EXPECT_EQ(one->GetKindCount(kind), 1);
  EXPECT_FALSE(one->HasMember(a));
  EXPECT_TRUE(one->HasMember(b));
  EXPECT_EQ(two->GetKindCount(kind), 1);
  EXPECT_TRUE(two->HasMember(a));
  // The old team is left before the new one is joined; the numbers are the team values.
  EXPECT_EQ(m_rules.m_events, (std::vector<std::string>{"leave:Wolf:1", "join:Wolf:2"}));
  EXPECT_EQ(listener.m_seen, (std::vector<std::string>{"1->2!"}));
}

TEST_F(TeamTest, TheLastMemberOfAKindTakesTheKindAway) {
  Entity* a = MakeTeamed("Deer", kTEAM_Small_Herbivore);
  Team* herd = m_rules.GetTeam(kTEAM_Small_Herbivore);
  ASSERT_EQ(herd->GetKindTotal(), 1u);
  // Destroying the component counts as leaving the team. The kind's entry must vanish with its
  // last member and not stay behind with a count of 0.
  a->DestroyComponentOfClass(CoTeam::StaticType());
  EXPECT_EQ(herd->GetKindTotal(), 0u);
  EXPECT_EQ(herd->GetMemberCount(), 0u);
}

TEST_F(TeamTest, AnUnchangedTeamSendsNothingAndChangesNoRecord) {
  Entity* a = MakeTeamed("Guard", kTEAM_Hostile);
  m_rules.m_events.clear();
  TeamListener listener;
  listener.m_entity = a;
  a->AddMessageListener(&listener);
  // The flag is set here too, so even a flagged call must do nothing when the value stays the
  // same.
  a->GetComponent<CoTeam>()->SetTeam(kTEAM_Hostile, true);
  a->RemoveMessageListener(&listener);
  EXPECT_TRUE(listener.m_seen.empty());
  EXPECT_TRUE(m_rules.m_events.empty());
  EXPECT_EQ(m_rules.GetTeam(kTEAM_Hostile)->GetMemberCount(), 1u);
}

TEST_F(TeamTest, ADetachedTeamChangesQuietlyAndRecordsOnAttach) {
  auto* team = new (kMem_Entity) CoTeam();
  // Without an owner there is no entity to record, so the component just keeps the value until it
  // is attached.
  team->SetTeam(kTEAM_Flora, true);
  EXPECT_TRUE(m_rules.m_events.empty());
  Entity* e = MakeEntity("Fern");
  // Physics comes first here, so attaching the team has to pass the value on; the next test covers
  // the opposite order.
  e->AddComponent(static_cast<Component*>(TestPhysics::StaticType()->Create()));
  e->AddComponent(team);
  EXPECT_TRUE(m_rules.GetTeam(kTEAM_Flora)->HasMember(e));
  EXPECT_EQ(static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics))->GetTeam(), kTEAM_Flora);
}

TEST_F(TeamTest, PhysicsAddedAfterTheTeamLearnsItAndDetachingResetsIt) {
  Entity* e = MakeTeamed("Bear", kTEAM_Large_Predator);
  auto* physics = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
  e->AddComponent(physics);
  EXPECT_EQ(physics->GetTeam(), kTEAM_Large_Predator);
  // The team sits in the filter word from bit 17 up. The shift gives the bare team value only if
  // no bit above the team is set.
  EXPECT_EQ(physics->GetCollisionFilter().word >> 17, uint32_t(kTEAM_Large_Predator));
  e->DestroyComponentOfClass(CoTeam::StaticType());
  EXPECT_EQ(physics->GetTeam(), kTEAM_Neutral);
  // Four bits hold the team: a team without a record would land on another one.
  physics->SetTeam(kTEAM_Player1);
  LogCapture log;
  physics->SetTeam(kTEAM_Default);
  // This is 19, whose lowest four bits are 3, the value of Hostile. Cutting it to four bits would
  // quietly change sides, so the call must be refused and Player1 kept.
  physics->SetTeam(16 + kTEAM_Hostile);
  EXPECT_EQ(physics->GetTeam(), kTEAM_Player1);
  EXPECT_EQ(log.Count(), 2u);
}

TEST_F(TeamTest, TeamsWithoutARecordAreSkippedAndLogged) {
  const int bad[] = {kTEAM_Default, -1, 13, 99};
  for (int value : bad) {
    SCOPED_TRACE(value);
    LogCapture log;
    Entity* e = MakeTeamed("Odd", TeamType(value));
    // The bad value is set twice, by MakeTeamed and again after this move to a real team, hence at
    // least two log lines. The second change must still take the entity out of Player0.
    e->GetComponent<CoTeam>()->SetTeam(kTEAM_Player0, true);
    e->GetComponent<CoTeam>()->SetTeam(TeamType(value), true);
    EXPECT_FALSE(m_rules.GetTeam(kTEAM_Player0)->HasMember(e));
    EXPECT_GE(log.Count(), 2u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Game);
    EXPECT_EQ(m_rules.GetTeam(value), nullptr);
    e->Destroy();
  }
}

TEST_F(TeamTest, WithoutASessionNothingIsRecorded) {
  SessionManager::Instance().RemoveSession(&m_session);
  Entity* e = MakeTeamed("Loner", kTEAM_Player0);
  e->GetComponent<CoTeam>()->SetTeam(kTEAM_Player1, true);
  SessionManager::Instance().AddSession(&m_session);
  // Adding the session back does not record earlier changes, so the team stays empty although the
  // entity carries its value.
  EXPECT_EQ(m_rules.GetTeam(kTEAM_Player1)->GetMemberCount(), 0u);
  // Leaving a team it was never recorded in lowers no count.
  e->DestroyComponentOfClass(CoTeam::StaticType());
  EXPECT_TRUE(m_rules.m_events.empty());
}

TEST_F(TeamTest, AnEntityLeavesTheRulesItJoinedEvenAfterTheSessionChanged) {
  Entity* e = MakeTeamed("Scout", kTEAM_Player0);
  ASSERT_TRUE(m_rules.GetTeam(kTEAM_Player0)->HasMember(e));
  // Declared before the session that points to it, because locals are destroyed in reverse order
  // and the rules must outlive the session.
  GameRules later;
  GameSession next(&later);
  SessionManager::Instance().AddSession(&next);
  e->Destroy();
  // The deletion has to be carried out while the second session is still registered; after its
  // removal the test would no longer show which rules the entity leaves.
  World()->FlushDeletedEntities();
  SessionManager::Instance().RemoveSession(&next);
  // Otherwise a deleted entity would stay listed in the first rules.
  EXPECT_EQ(m_rules.GetTeam(kTEAM_Player0)->GetMemberCount(), 0u);
  EXPECT_EQ(later.GetTeam(kTEAM_Player0)->GetMemberCount(), 0u);
}

TEST_F(TeamTest, TeamRecordsHaveTheirColours) {
  struct Case {
    TeamType team;
    vec4 colour;
  };
  const Case cases[] = {{kTEAM_Neutral, {0.5f, 0.5f, 0.5f, 0.4f}},
                        {kTEAM_Player0, {1.f, 1.f, 1.f, 0.4f}},
                        {kTEAM_Player1, {1.f, 0.f, 0.f, 0.4f}},
                        {kTEAM_Huge_Predator, {0.f, 0.f, 0.f, 0.4f}}};
  for (const Case& c : cases) {
    const vec4& got = m_rules.GetTeam(c.team)->GetColour();
    // The components are compared exactly, which works because both sides are meant to hold the
    // same constants and not computed values.
    EXPECT_EQ(got.x, c.colour.x);
    EXPECT_EQ(got.y, c.colour.y);
    EXPECT_EQ(got.z, c.colour.z);
    EXPECT_EQ(got.w, c.colour.w);
  }
}

// ---- CanBeBrokenBy ----

// A concrete damageable for the tests.
CoDamageableBase* MakeBreakable(Entity* e, BreakableContactConditions condition,
                                float minSpeed = 0) {
  auto* d = new (kMem_Entity) TestDamageable();
  d->SetContactBreakCondition(condition);
  d->SetMinBreakableSpeed(minSpeed);
  // From here on the component hangs on the entity; the returned pointer is for changing the
  // condition between cases, and callers do not delete it.
  e->AddComponent(d);
  return d;
}

using BreakTest = RulesTest;

TEST_F(BreakTest, EachConditionDecidesAsItsRuleSays) {
  Entity* rock = MakeTeamed("Rock", kTEAM_Player0);
  CoDamageableBase* breakable = MakeBreakable(rock, kBCC_None);
  Entity* unit = MakeTeamed("Unit", kTEAM_Player0);
  auto* body = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
  unit->AddComponent(body);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    BreakableContactConditions condition;
    float radius;
    uint32_t layer;
    bool expected;
  };
  // The size limit for big units is inclusive: 1.0 breaks and 0.99 does not. NaN must be refused
  // too, so the check has to ask for radius >= 1; turning away radius < 1 would let NaN through.
  // An unknown condition such as 17 breaks nothing.
  const Case cases[] = {
      {kBCC_None, 5.f, 0, false},
      {kBCC_BigUnits, 1.0f, 0, true},
      {kBCC_BigUnits, 0.99f, 0, false},
      {kBCC_BigUnits, nan, 0, false},
      {kBCC_AnyContact, 0.f, 0, true},
      {kBCC_AnyContact, 0.f, kLAYER_AI, false},  // the AI layer never breaks anything
      {kBCC_BigUnits, 2.f, kLAYER_AI, false},
      {kBCC_AnyFriend, 0.f, 0, true},
      {kBCC_Vehicles, 5.f, 0, false},  // not a vehicle
      {BreakableContactConditions(17), 5.f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "condition " << c.condition << " radius " << c.radius << " layer " << c.layer);
    breakable->SetContactBreakCondition(c.condition);
    body->SetHorizontalRadius(c.radius);
    body->SetCollisionLayer(c.layer);
    EXPECT_EQ(CoDamageableBase::CanBeBrokenBy(body, breakable), c.expected);
  }
  EXPECT_FALSE(CoDamageableBase::CanBeBrokenBy(nullptr, breakable));
  // A friend no more once the teams differ.
  breakable->SetContactBreakCondition(kBCC_AnyFriend);
  body->SetCollisionLayer(0);
  // Only the team changes here, since the layer was just set back to 0, so the answer depends on
  // the friendship alone.
  unit->GetComponent<CoTeam>()->SetTeam(kTEAM_Hostile, true);
  EXPECT_FALSE(CoDamageableBase::CanBeBrokenBy(body, breakable));
}

TEST_F(BreakTest, VehiclesBreakAtTheMinimumSpeed) {
  Entity* fence = MakeEntity("Fence");
  CoDamageableBase* breakable = MakeBreakable(fence, kBCC_Vehicles);
  Entity* cart = MakeEntity("Cart");
  // Vehicles are known by their class record alone.
  auto* vehicle = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
  // The object merely reports the vehicle class and is still a TestPhysics, so the code under test
  // may ask for its type but must not use it as a real vehicle.
  vehicle->m_typeOverride = CoPhysicsVehicleBase::StaticType();
  cart->AddComponent(vehicle);
  struct Case {
    float minSpeed;
    float speed;
    bool expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The minimum is inclusive: 10 breaks and 9.99 does not. A NaN minimum lets even a standing
  // vehicle through, the opposite of a NaN radius, and a minimum as tiny as 0.00001 counts as
  // none.
  const Case cases[] = {{0.f, 0.f, true},   {10.f, 9.99f, false}, {10.f, 10.f, true},
                        {10.f, 25.f, true}, {nan, 0.f, true},     {0.00001f, 0.f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "min " << c.minSpeed << " speed " << c.speed);
    breakable->SetMinBreakableSpeed(c.minSpeed);
    // The movement runs along a negative axis, so the speed has to be the length of the vector; a
    // signed component would be -10 and fail the 10 case.
    vehicle->SetVelocity({0.f, -c.speed, 0.f});
    EXPECT_EQ(CoDamageableBase::CanBeBrokenBy(vehicle, breakable), c.expected);
  }
}

TEST_F(BreakTest, AnyAIBreaksForAgentsAndForBigPlayers) {
  Entity* crate = MakeEntity("Crate");
  CoDamageableBase* breakable = MakeBreakable(crate, kBCC_AnyAI);
  struct Case {
    const RTTIType* controller;
    float radius;
    bool expected;
  };
  // An agent breaks the crate at any size shown here. A player or a body without a controller
  // needs a radius of 1.0, the same limit as for big units.
  const Case cases[] = {
      {TestAgent::StaticType(), 0.5f, true},
      {CoControllerPlayer::StaticType(), 0.5f, false},
      {CoControllerPlayer::StaticType(), 1.0f, true},
      {nullptr, 0.5f, false},
      {nullptr, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.controller ? c.controller->GetName().CStr() : "none")
                                    << " radius " << c.radius);
    // Each row gets a new entity, so a controller from an earlier row cannot influence the answer.
    Entity* unit = MakeEntity("Unit");
    auto* body = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
    unit->AddComponent(body);
    // Attaching caches the radius from the bounds; this body has none.
    body->SetHorizontalRadius(c.radius);
    if (c.controller) unit->AddComponent(static_cast<Component*>(c.controller->Create()));
    EXPECT_EQ(CoDamageableBase::CanBeBrokenBy(body, breakable), c.expected);
  }
}

}  // namespace

#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/CoInteraction.h"

namespace {

// Reads the text as a new object and gives its text written back.
std::string RoundTrip(const char* text, RTTIObject** made) {
  TextInputDataStream in(text, uint32_t(strlen(text)));
  *made = nullptr;
  // A read that reports success but makes no object also counts as unread. On success the caller
  // owns the object and has to delete it.
  if (!ReadObject(in, *made) || !*made) return "(unread)";
  TextOutputDataStream out;
  WriteObject(out, *made);
  return out.GetText().CStr();
}

using ComponentTextTest = RulesTest;

TEST_F(ComponentTextTest, TeamDamageableAndInteractionReadAndWriteTheirAttributes) {
  RTTIObject* made = nullptr;
  std::string text = RoundTrip("CoTeam{Team=kTEAM_Hostile;Faction=kFT_B;}", &made);
  // Checked before the casts below, because a failed read leaves the pointer null. The casts
  // themselves rely on the class name at the start of the text.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<CoTeam*>(made)->GetTeam(), kTEAM_Hostile);
  EXPECT_EQ(static_cast<CoTeam*>(made)->GetFaction(), kFT_B);
  // Only the enum's name is looked for, so the order and layout of the written attributes are free
  // to change.
  EXPECT_NE(text.find("kTEAM_Hostile"), std::string::npos) << text;
  delete made;

  text = RoundTrip("TestDamageable{ContactBreakCondition=kBCC_AnyFriend;MinBreakableSpeed=2.5;}",
                   &made);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<CoDamageableBase*>(made)->GetContactBreakCondition(), kBCC_AnyFriend);
  EXPECT_EQ(static_cast<CoDamageableBase*>(made)->GetMinBreakableSpeed(), 2.5f);
  EXPECT_NE(text.find("kBCC_AnyFriend"), std::string::npos) << text;
  delete made;

  text = RoundTrip(
      "CoInteraction{HintLineCode=\"HINT_PULL\";InteractionSoundCue=lever;"
      "InteractionDistance=3;KickOutDuringCS=false;}",
      &made);
  ASSERT_NE(made, nullptr);
  auto* interaction = static_cast<CoInteraction*>(made);
  // The text gives a distance of 3, while the component answers with its square, 9.
  EXPECT_EQ(interaction->GetInteractionDistanceSquared(), 9.f);
  EXPECT_NE(text.find("HINT_PULL"), std::string::npos) << text;
  EXPECT_NE(text.find("lever"), std::string::npos) << text;
  delete made;
}

}  // namespace
