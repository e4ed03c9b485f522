/*
 * Builds small physics worlds and checks which broadphase pairs, contacts and ghost overlaps
 * follow from filters, flags and boxes. Tests place bodies with Box, add a Ghost where a sensor is
 * needed, and read the outcome through WorldPair, FindPair and ContactsOf. Contacts come from a
 * dispatch, so a test that counts them steps the world or dispatches a cache first. A Ghost refers
 * to its world and must be declared after it, so that it is destroyed first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "physics/BulletWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/EnumRegistry.h"

namespace bullet_world_test {

using physics::ObjectRecord;
using physics::PhysicsBody;
using physics::PhysicsWorld;

constexpr float kStep = 1.f / 30.f;
const quat kNoTurn{0.f, 0.f, 0.f, 1.f};

// With the default half extent, two boxes placed 0.6 apart on x overlap by 0.5 + 0.5 - 0.6 = 0.4.
// The tests pass mass 0 for bodies that are not meant to move.
PhysicsBody* Box(PhysicsWorld& w, vec3 at, float mass, uint32_t word, int32_t owner = 1,
                 float half = 0.5f) {
  return w.CreateBody(new btBoxShape(btVector3(half, half, half)), mass, Transform{at, kNoTurn},
                      word, owner);
}

// A ghost owned by the test, with its record, in the world.
struct Ghost {
  // The record, shape, flags and transform are all set before AddObject, so the ghost enters the
  // broadphase with its final filter and box. Inside the body, shape means the raw parameter,
  // which hides the unique_ptr member of the same name.
  Ghost(PhysicsWorld& w, vec3 at, uint32_t word, int bulletFlags = 0, uint32_t engineFlags = 0,
        btCollisionShape* shape = new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)))
      : world(w), shape(shape) {
    record.filter = word;
    record.flags = engineFlags;
    ghost.setCollisionShape(shape);
    ghost.setCollisionFlags(ghost.getCollisionFlags() | bulletFlags);
    ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    ghost.setUserPointer(&record);
    physics::InstallGhostFilter(&ghost);
    world.AddObject(&ghost, false);
  }
  // Runs before any member is destroyed, so the ghost leaves the world while its shape and record
  // still exist.
  ~Ghost() { world.RemoveObject(&ghost, false); }
  // Asks the ghost's own overlap list, not the world's pair cache, so it shows whether the ghost
  // was told of a change.
  bool Sees(const btCollisionObject* other) {
    for (int i = 0; i < ghost.getNumOverlappingObjects(); ++i)
      if (ghost.getOverlappingObject(i) == other) return true;
    return false;
  }
  // Members are destroyed from the last to the first: the ghost goes before the record and shape
  // it points to.
  PhysicsWorld& world;
  std::unique_ptr<btCollisionShape> shape;
  ObjectRecord record;
  btPairCachingGhostObject ghost;
};

// Pairs are keyed by broadphase proxies, so both objects must be in the world when this is called.
btBroadphasePair* FindPair(btOverlappingPairCache* cache, btCollisionObject* a,
                           btCollisionObject* b) {
  return cache->findPair(a->getBroadphaseHandle(), b->getBroadphaseHandle());
}

btBroadphasePair* WorldPair(PhysicsWorld& w, btCollisionObject* a, btCollisionObject* b) {
  return FindPair(w.GetBulletWorld()->broadphase->getOverlappingPairCache(), a, b);
}

// A missing pair and a pair without an algorithm both count as 0. A test that expects 0 therefore
// asserts first that the pair exists.
int ContactsOf(const btBroadphasePair* pair) {
  if (!pair || !pair->m_algorithm) return 0;
  btManifoldArray manifolds;
  pair->m_algorithm->getAllContactManifolds(manifolds);
  int contacts = 0;
  for (int i = 0; i < manifolds.size(); ++i) contacts += manifolds[i]->getNumContacts();
  return contacts;
}

TEST(BulletWorldTest, ARefilteredPairStaysWhileAllowedAndGoesWithItsGhostWhenNot) {
  PhysicsWorld w;
  PhysicsBody* a = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kLAYER_Character, 1);
  PhysicsBody* b = Box(w, vec3{0.6f, 0.f, 0.f}, 1.f, kLAYER_Character, 2);
  w.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  Ghost watcher(w, vec3{0.3f, 0.f, 0.f}, kLAYER_Character);
  w.Step(kStep);
  btBroadphasePair* pair = WorldPair(w, a->GetBody(), b->GetBody());
  ASSERT_NE(pair, nullptr);
  ASSERT_GT(ContactsOf(pair), 0);
  // Kept for comparison: a pair dropped and made again would have no algorithm until the next
  // dispatch, and no step follows the filter changes.
  const btCollisionAlgorithm* algorithm = pair->m_algorithm;
  ASSERT_TRUE(watcher.Sees(a->GetBody()));

  // Another team in no-team mode: still allowed, the pair and its contacts stay.
  a->SetFilter(kLAYER_Character | (2u << 17));
  // Looked up again, since a pointer into a pair cache may go stale when pairs are added or
  // removed.
  pair = WorldPair(w, a->GetBody(), b->GetBody());
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->m_algorithm, algorithm);
  EXPECT_GT(ContactsOf(pair), 0);
  EXPECT_TRUE(watcher.Sees(a->GetBody()));

  // The ghost layer touches nothing here: the pairs go, the ghost is told.
  a->SetFilter(kLAYER_Ghost);
  EXPECT_EQ(WorldPair(w, a->GetBody(), b->GetBody()), nullptr);
  EXPECT_FALSE(watcher.Sees(a->GetBody()));
  // Only the pairs of the refiltered body go; the watcher's overlap with b has to survive.
  EXPECT_TRUE(watcher.Sees(b->GetBody()));
}

TEST(BulletWorldTest, AForcedBoxUpdatePairsAtOnceEvenWithAnUnchangedBox) {
  PhysicsWorld w;
  PhysicsBody* a = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kLAYER_Ghost, 1);
  PhysicsBody* b = Box(w, vec3{0.6f, 0.f, 0.f}, 1.f, kLAYER_Character, 2);
  w.Step(kStep);
  ASSERT_EQ(WorldPair(w, a->GetBody(), b->GetBody()), nullptr);
  // Written straight into the record, without SetFilter, so the pair can only come from the box
  // updates that follow.
  a->GetRecord().filter = kLAYER_Character;
  w.UpdateSingleAabb(a->GetBody(), false);
  EXPECT_EQ(WorldPair(w, a->GetBody(), b->GetBody()), nullptr)
      << "an unchanged box is no reason for Bullet to pair";
  w.UpdateSingleAabb(a->GetBody(), true);
  EXPECT_NE(WorldPair(w, a->GetBody(), b->GetBody()), nullptr);
}

TEST(BulletWorldTest, BoxExtensionsGrowTheBroadphaseBox) {
  PhysicsWorld w;
  Ghost g(w, vec3{0.f, 1.f, 0.f}, kLAYER_Character, 0, 0, new btBoxShape(btVector3(1, 1, 1)));
  struct Case {
    float margin, down, up;
    vec3 min, max;
  };
  // The box spans -1 to 1 on x and z and 0 to 2 on y, and every side gains 0.02 even without an
  // extension. A margin of 0.2 moves all sides, giving -1.22 and 2.22; down 0.5 moves only the
  // lower y, 0 - 0.02 - 0.5 = -0.52; up 0.3 moves only the upper y, 2 + 0.02 + 0.3 = 2.32.
  const Case cases[] = {
      {0.2f, 0.f, 0.f, {-1.22f, -0.22f, -1.22f}, {1.22f, 2.22f, 1.22f}},
      {0.f, 0.5f, 0.f, {-1.02f, -0.52f, -1.02f}, {1.02f, 2.02f, 1.02f}},
      {0.f, 0.f, 0.3f, {-1.02f, -0.02f, -1.02f}, {1.02f, 2.32f, 1.02f}},
  };
  for (const Case& c : cases) {
    g.record.aabbMargin = c.margin;
    g.record.aabbExtendDown = c.down;
    g.record.aabbExtendUp = c.up;
    // Forced, so the changed record takes effect although the ghost itself has not moved.
    w.UpdateSingleAabb(&g.ghost, true);
    const btBroadphaseProxy* proxy = g.ghost.getBroadphaseHandle();
    const float got[6] = {proxy->m_aabbMin.x(), proxy->m_aabbMin.y(), proxy->m_aabbMin.z(),
                          proxy->m_aabbMax.x(), proxy->m_aabbMax.y(), proxy->m_aabbMax.z()};
    const float want[6] = {c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z};
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(got[i], want[i], 1e-5f) << "margin " << c.margin << " axis " << i;
  }
}

TEST(BulletWorldTest, DispatchRulesKeepContactsFromRegionsAndSilentGhosts) {
  PhysicsWorld w;
  // Without gravity the moving box stays in reach of the region during the step.
  w.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  PhysicsBody* moving = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kLAYER_Character, 1);
  PhysicsBody* ground = Box(w, vec3{5.f, 0.f, 0.f}, 0.f, kLAYER_Fixed, 2);
  // A region's ghost never gets an algorithm, let alone contacts.
  Ghost region(w, vec3{0.2f, 0.f, 0.f}, kQUERY_Character, btCollisionObject::CF_NO_CONTACT_RESPONSE,
               physics::kObject_Region | physics::kObject_NeverDispatched);
  // A character's ghost against static ground: contacts only with the switch.
  Ghost character(
      w, vec3{5.f, 0.8f, 0.f}, kLAYER_Character,
      btCollisionObject::CF_NO_CONTACT_RESPONSE | btCollisionObject::CF_CHARACTER_OBJECT);
  w.Step(kStep);
  btBroadphasePair* regionPair = WorldPair(w, &region.ghost, moving->GetBody());
  ASSERT_NE(regionPair, nullptr);
  EXPECT_EQ(ContactsOf(regionPair), 0);
  // A pair caching ghost keeps pairs of its own beside those of the world. The character stands
  // 0.8 above the ground's centre, so the two boxes overlap by 0.2 on y.
  btOverlappingPairCache* own = character.ghost.getOverlappingPairCache();
  ASSERT_NE(FindPair(own, &character.ghost, ground->GetBody()), nullptr);
  EXPECT_EQ(ContactsOf(FindPair(own, &character.ghost, ground->GetBody())), 0);

  physics::KQCollisionDispatcher* dispatcher = w.GetBulletWorld()->dispatcher;
  // The switch is on only for this one dispatch. The contacts it makes stay in the pair's
  // manifolds and can be counted after it is off again.
  dispatcher->SetContactsWithoutResponse(true);
  dispatcher->dispatchAllCollisionPairs(own, w.GetDynamicsWorld()->getDispatchInfo(), dispatcher);
  dispatcher->SetContactsWithoutResponse(false);
  EXPECT_GT(ContactsOf(FindPair(own, &character.ghost, ground->GetBody())), 0);
}

TEST(BulletWorldTest, TeamPairsDoNotDependOnTheOrderTheTreeOffersThem) {
  // Hostile opponent against neutral no-team: one order collides, the other
  // does not; the pair exists whichever the tree offers first.
  const uint32_t opponent = kLAYER_Character | (2u << 15) | (3u << 17);
  const uint32_t neutral = kLAYER_Character;
  for (int order = 0; order < 2; ++order) {
    PhysicsWorld w;
    PhysicsBody* first = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, order ? neutral : opponent, 1);
    PhysicsBody* second = Box(w, vec3{0.6f, 0.f, 0.f}, 1.f, order ? opponent : neutral, 2);
    w.Step(kStep);
    EXPECT_NE(WorldPair(w, first->GetBody(), second->GetBody()), nullptr) << "order " << order;
  }
}

TEST(BulletWorldTest, ABodyTurningKinematicMovesToTheEndOfTheMovingList) {
  PhysicsWorld w;
  PhysicsBody* a = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kLAYER_Character, 1);
  PhysicsBody* b = Box(w, vec3{3.f, 0.f, 0.f}, 1.f, kLAYER_Character, 2);
  PhysicsBody* c = Box(w, vec3{6.f, 0.f, 0.f}, 1.f, kLAYER_Character, 3);
  physics::KQDynamicsWorld* world = w.GetDynamicsWorld();
  world->updateCollisionFlags(
      a->GetBody(), a->GetBody()->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  // Held by reference, so the later checks see the list change without fetching it again.
  const auto& moving = world->MovingBodies();
  ASSERT_EQ(moving.size(), 3);
  EXPECT_EQ(moving[2], a->GetBody());
  // The flags are replaced rather than added to, and a body that turns static leaves the list.
  world->updateCollisionFlags(b->GetBody(), btCollisionObject::CF_STATIC_OBJECT);
  ASSERT_EQ(moving.size(), 2);
  // findLinearSearch answers size() when the element is absent.
  EXPECT_EQ(moving.findLinearSearch(b->GetBody()), moving.size());
  EXPECT_NE(moving.findLinearSearch(c->GetBody()), moving.size());
}

TEST(BulletWorldTest, LayerAndQueryNamesAreRegisteredWithDamageablesFifth) {
  RegisterCollisionEnums();
  int count = 0;
  const char* const* names = CollisionLayerNames(&count);
  ASSERT_EQ(count, 21);
  // The place in the name list is not the value: this name stands at index 4 but has the value 20.
  EXPECT_STREQ(names[4], "kLAYER_ExtraCharacterDamageables");
  EXPECT_STREQ(names[5], "kLAYER_Rover");
  int value = -1;
  // Only the presence of each name is checked here; value is overwritten on every turn and
  // compared after the later lookups.
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(EnumRegistry::TryValueOf(EnumRegistry::KeyOf<CollisionLayer>(), names[i], &value))
        << names[i];
  }
  EXPECT_TRUE(EnumRegistry::TryValueOf(EnumRegistry::KeyOf<CollisionLayer>(),
                                       "kLAYER_ExtraCharacterDamageables", &value));
  EXPECT_EQ(value, 20);
  EXPECT_TRUE(
      EnumRegistry::TryValueOf(EnumRegistry::KeyOf<CollisionQuery>(), "kQUERY_All", &value));
  EXPECT_EQ(value, 31);
}

TEST(BulletWorldTest, ShiftingTheOriginMovesEveryBoxAndNamesThoseNowOutside) {
  PhysicsWorld w(vec3{-50.f, -50.f, -50.f}, vec3{50.f, 50.f, 50.f}, false);
  PhysicsBody* near = Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kLAYER_Fixed, 1);
  PhysicsBody* edge = Box(w, vec3{40.f, 0.f, 0.f}, 1.f, kLAYER_Debris, 2);
  PhysicsBody* far = Box(w, vec3{-45.f, 0.f, 0.f}, 0.f, kLAYER_Fixed, 3);
  btVector3 applied;
  btAlignedObjectArray<btCollisionObject*> outside;
  // Boxes move by +20 on x. The edge box reaches 40.52 before and 60.52 after, past the limit of
  // 50, so it alone is reported.
  w.GetBulletWorld()->broadphase->ShiftOrigin(btVector3(20, 0, 0), applied, outside);
  EXPECT_EQ(applied, btVector3(20, 0, 0));
  ASSERT_EQ(outside.size(), 1);
  EXPECT_EQ(outside[0], edge->GetBody());
  btVector3 lo, hi;
  w.GetBulletWorld()->broadphase->getAabb(far->GetBody()->getBroadphaseHandle(), lo, hi);
  // The lower side was -45 - 0.5 - 0.02 = -45.52, and adding 20 gives -25.52.
  EXPECT_NEAR(lo.x(), -25.52f, 1e-4f);
  w.GetBulletWorld()->broadphase->getAabb(near->GetBody()->getBroadphaseHandle(), lo, hi);
  EXPECT_NEAR(hi.x(), 20.52f, 1e-4f);
}

}  // namespace bullet_world_test
