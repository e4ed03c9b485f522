/*
 * Covers the life of domains: registration by name and slot, requested and direct deletion, parent
 * links and entity membership. RequestDestroy only lists a domain and takes it out of the name
 * lookup; CleanupDeletedDomains, which a world step also runs, deletes it. Deleting a domain
 * queues its live members for destruction and drops its handles, which the tests follow through
 * reference counts in the entity handle table. The last test checks that enumeration names and
 * values convert both ways.
 */
#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "support/LogCapture.h"
#include "world/Domain.h"
#include "world/EntityHandleTable.h"
#include "world/WorldEnums.h"

namespace {

using DomainTest = WorldTest;

TEST_F(DomainTest, StandardDomainsAreRegisteredInTheirSlots) {
  struct Case {
    KnownDomain slot;
    const char* name;
  };
  const Case cases[] = {{kKD_Player, "Player"},
                        {kKD_Terrain, "Terrain"},
                        {kKD_WorldState, "WorldState"},
                        {kKD_Debug, "Debug"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Domain* domain = Domain::GetKnown(c.slot);
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->GetDomainName(), Name(c.name));
    EXPECT_EQ(Domain::Find(Name(c.name)), domain);
  }
  // A known slot may be empty, so GetKnown can return null.
  EXPECT_EQ(Domain::GetKnown(kKD_GameMission), nullptr);
  EXPECT_GE(EntityHandleTable::Instance().Capacity(), 16384u);
}

TEST_F(DomainTest, DestroyTwiceListsTheDomainOnceAndTheCleanupDeletesIt) {
  Domain* domain = new (kMem_Entity) Domain(Name("Mission7"));
  EXPECT_TRUE(domain->RequestDestroy());
  // A repeated request also answers true, although it adds nothing to the list. False means
  // refused, as for the Player domain.
  EXPECT_TRUE(domain->RequestDestroy());
  EXPECT_EQ(Domain::DeletedCount(), 1u);
  EXPECT_EQ(Domain::Find(Name("Mission7")), nullptr);
  EXPECT_TRUE(Domain::CleanupDeletedDomains());
  // The return value tells whether anything was deleted. The first call freed the domain, so the
  // pointer must not be used from here on.
  EXPECT_FALSE(Domain::CleanupDeletedDomains());
}

TEST_F(DomainTest, AnOwnerDeletedDomainRefusesScriptDestroy) {
  Domain* player = Domain::GetKnown(kKD_Player);
  LogCapture log;
  EXPECT_FALSE(player->RequestDestroy());
  EXPECT_FALSE(player->IsDestroyed());
  EXPECT_EQ(Domain::DeletedCount(), 0u);
  EXPECT_EQ(Domain::Find(Name("Player")), player);
  // The refusal is reported exactly once, on the game channel.
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Game);
}

TEST_F(DomainTest, DeletionQueuesLiveMembersAndReleasesEveryHandle) {
  Domain* domain = new (kMem_Entity) Domain(Name("Group"));
  Entity* live[3];
  for (Entity*& e : live) e = Entity::Create(Name("Member"), World(0), domain);
  // A member deleted behind the domain's back leaves a stale handle.
  Entity* gone = Entity::Create(Name("Gone"), nullptr, domain);
  // Read before the entity is deleted; afterwards the slot number is the only way to look at its
  // count.
  const int32_t goneSlot = gone->GetHandleIndex();
  // Clearing the entity's pointer first keeps its deletion from taking it out of the domain's
  // list. The domain then counts 4 members: 3 live ones and a stale handle.
  gone->SetDomain(nullptr);
  delete gone;
  ASSERT_EQ(domain->GetEntityCount(), 4u);
  EntityHandleTable& table = EntityHandleTable::Instance();
  int32_t before[3];
  for (int i = 0; i < 3; ++i) before[i] = table.RefCount(live[i]->GetHandleIndex());
  const int32_t goneBefore = table.RefCount(goneSlot);

  delete domain;
  for (int i = 0; i < 3; ++i) {
    // The members are only queued, not yet deleted, so they can still be read here.
    EXPECT_TRUE(live[i]->IsPendingDestruction());
    EXPECT_EQ(live[i]->GetDomain(), nullptr);
    EXPECT_EQ(table.RefCount(live[i]->GetHandleIndex()), before[i] - 1);
  }
  // The stale handle has to be released like the live ones, or its slot would stay taken after the
  // domain is gone.
  EXPECT_EQ(table.RefCount(goneSlot), goneBefore - 1);
}

TEST_F(DomainTest, ChildrenOfADeletedParentStayRegisteredAndParentless) {
  Domain* parent = new (kMem_Entity) Domain(Name("Parent"));
  Domain* a = new (kMem_Entity) Domain(Name("ChildA"));
  Domain* b = new (kMem_Entity) Domain(Name("ChildB"));
  a->SetParent(parent);
  b->SetParent(parent);
  ASSERT_EQ(parent->GetChildren().Count(), 2u);
  // Deleting a parent does not delete its children. They lose the link and remain findable by
  // name.
  delete parent;
  for (Domain* child : {a, b}) {
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(Domain::Find(child->GetDomainName()), child);
  }
  EXPECT_EQ(Domain::Find(Name("Parent")), nullptr);
  // Reparenting moves the child between lists.
  b->SetParent(a);
  // a has no parent at this point. Clearing it again must leave a's own list of children alone, so
  // b is still counted.
  a->SetParent(nullptr);
  EXPECT_EQ(a->GetChildren().Count(), 1u);
  delete b;
  // A deleted child removes itself from its parent's list, which would otherwise keep a dangling
  // pointer.
  EXPECT_TRUE(a->GetChildren().IsEmpty());
  delete a;
}

TEST_F(DomainTest, AnEntityMovesBetweenDomainsTakingTheNewPersistence) {
  // Domains on the stack end with the scope. RequestDestroy must not be called on them, because
  // the clean-up would delete them.
  Domain a(Name("A"));
  Domain b(Name("B"));
  b.SetContainsPersistentEntities(false);
  Entity* e = Entity::Create(Name("Mover"), World(0), &a);
  EXPECT_EQ(e->GetDomain(), &a);
  EXPECT_TRUE(e->IsPersistent());
  // AddEntity does the whole move: it takes the entity out of a, so no separate removal is needed,
  // and applies b's persistence setting.
  b.AddEntity(e);
  EXPECT_EQ(e->GetDomain(), &b);
  EXPECT_FALSE(e->IsPersistent());
  EXPECT_EQ(a.GetEntityCount(), 0u);
  EXPECT_EQ(b.GetEntityCount(), 1u);
  // Deleting the entity takes it out of its domain.
  e->Destroy();
  World(0)->Step();
  EXPECT_EQ(b.GetEntityCount(), 0u);
}

TEST_F(DomainTest, ASecondDomainOfOneNameIsNotRegistered) {
  // The first domain keeps the name. The second is not found by it but still holds entities like
  // any other.
  Domain first(Name("Twin"));
  Domain second(Name("Twin"));
  EXPECT_EQ(Domain::Find(Name("Twin")), &first);
  Entity* e = Entity::Create(Name("InSecond"), World(0), &second);
  EXPECT_EQ(second.GetEntityCount(), 1u);
  e->Destroy();
}

TEST_F(DomainTest, DestroyAllEntitiesDoesNothingOnceTheSystemStopped) {
  Domain* domain = new (kMem_Entity) Domain(Name("Late"));
  // Made without a world, so no world flush will delete it and the test does so itself at the end.
  Entity* e = Entity::Create(Name("Kept"), nullptr, domain);
  // After this DestroyAllEntities returns without marking or removing any member.
  Domain::ShutdownDomains();
  domain->DestroyAllEntities();
  EXPECT_FALSE(e->IsPendingDestruction());
  EXPECT_EQ(domain->GetEntityCount(), 1u);
  // Its member outlives it without a pointer to it.
  delete domain;
  EXPECT_EQ(e->GetDomain(), nullptr);
  delete e;
}

TEST_F(DomainTest, AWorldStepDeletesDestroyedDomainsThenTheirEntities) {
  Domain* domain = new (kMem_Entity) Domain(Name("Stepped"));
  Entity* e = Entity::Create(Name("Member"), World(0), domain);
  EntityRef ref(e);
  domain->RequestDestroy();
  EXPECT_TRUE(ref.IsValid());  // "Destroy" queues nothing by itself
  EXPECT_FALSE(e->IsPendingDestruction());
  // The step's clean-up deletes the domain, and its flush right after the members.
  World(0)->Step();
  EXPECT_EQ(Domain::DeletedCount(), 0u);
  EXPECT_FALSE(ref.IsValid());
}

TEST_F(DomainTest, EnumerationNamesReadBackTheirValues) {
  struct Case {
    EnumKey key;
    const char* name;
    int value;
  };
  const Case cases[] = {
      {EnumRegistry::KeyOf<FactionType>(), "kFT_RANDOM", 7},
      {EnumRegistry::KeyOf<TeamType>(), "kTEAM_Default", -2},
      {EnumRegistry::KeyOf<TeamType>(), "kTEAM_Huge_Predator", 12},
      {EnumRegistry::KeyOf<MatchOutcome>(), "kMO_Draw", 3},
      {EnumRegistry::KeyOf<TeamCollisionMode>(), "kTCM_TeamOnly", 3},
      {EnumRegistry::KeyOf<SlotType>(), "kST_PendingHuman", 4},
      {EnumRegistry::KeyOf<KnownDomain>(), "kKD_Debug", 4},
      {EnumRegistry::KeyOf<SayLinePriority>(), "kSLP_Cutscene", 7},
      {EnumRegistry::KeyOf<TypesOfWeather>(), "kWEATHER_Invalid", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is the value of no case, so a lookup that fails to write its result shows up in the
    // comparison.
    int value = 99;
    EXPECT_TRUE(EnumRegistry::TryValueOf(c.key, c.name, &value));
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(EnumRegistry::NameOf(c.key, c.value), c.name);
  }
  int unused = 0;
  // SlotType has a gap at 3, below kST_PendingHuman at 4. An unknown name gives false and a value
  // without a name gives null.
  EXPECT_FALSE(EnumRegistry::TryValueOf(EnumRegistry::KeyOf<SlotType>(), "kST_Three", &unused));
  EXPECT_EQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<SlotType>(), 3), nullptr);
}

}  // namespace
