// Bodies that fade out and go: the fade's schedule, the removal of an unseen
// body (which only stops drawing it, since cameras are local), the pieces a body
// takes with it and the light that only dims.
#include "combat/FadeOut.h"

#include <gtest/gtest.h>

#include "WeaponWorld.h"
#include "gameplay/inventory/CoInventory.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"

namespace {

using combat_test::WeaponWorldTest;

// What the installed camera test answers.
int g_cameras = 0;
// Read only while there is at least one camera; with none the answer is false anyway.
bool g_seen = false;
// Counts the questions asked, which shows when a fader asks and when it stops asking.
int g_tests = 0;
// Two answers come back: the result says whether a camera sees the box, and *none whether there
// was no camera to ask. A false result alone does not tell these apart.
bool FakeCameras(const mat4&, const Box3&, bool* none) {
  ++g_tests;
  *none = g_cameras == 0;
  return g_cameras > 0 && g_seen;
}

class FadeOutTest : public WeaponWorldTest {
 public:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    // The visibility test is a static hook shared by every CoDerez, so TearDown sets it back to
    // null, or it would stay installed after this fixture.
    CoDerez::SetVisibilityTest(&FakeCameras);
    g_cameras = 0;
    g_seen = false;
    g_tests = 0;
  }
  void TearDown() override {
    CoDerez::SetVisibilityTest(nullptr);
    WeaponWorldTest::TearDown();
  }
  // An entity with a mesh (and a physics body when asked) and the fader.
  Entity* Faded(Component* fader, bool physics = false) {
    Entity* e = physics ? Body("Body", {0, 1, 0}, {0.4f, 1.f, 0.4f}, false) : Holder("Faded");
    e->AddComponent(new (kMem_Entity) CoRenderMesh);
    e->AddComponent(fader);
    return e;
  }
  static float AlphaOf(Entity* e) { return e->GetComponent<CoRenderMesh>()->GetAlpha(); }
  static bool Drawn(Entity* e) { return e->GetComponent<CoRenderMesh>()->GetActive(); }
  // Steps until the entity is queued for destruction; the tick it happened on.
  int StepUntilDestroyed(Entity* e, int limit) {
    // The entity may be deleted during a step, so it is followed through a reference and a null
    // result counts as destroyed too. Ticks count from this call, not from the entity's creation,
    // and -1 means the limit ran out.
    EntityRef ref(e);
    for (int tick = 1; tick <= limit; ++tick) {
      World()->Step();
      if (!ref.Get() || ref.Get()->IsPendingDestruction()) return tick;
    }
    return -1;
  }
};

TEST_F(FadeOutTest, FactoryDefaultsAndConstructorsSetTheClock) {
  auto* fade = static_cast<CoFadeOut*>(CoFadeOut::StaticType()->Create());
  EXPECT_EQ(fade->m_minLifetime, 5.f);
  EXPECT_EQ(fade->m_fadeStart, 10.f);
  EXPECT_EQ(fade->m_fadeDuration, 2.f);
  EXPECT_EQ(fade->m_age, 0.f);
  // The component was never added to an entity, so the test frees it itself.
  delete fade;
  auto* derez = static_cast<CoDerez*>(CoDerez::StaticType()->Create());
  EXPECT_EQ(derez->m_minLifetime, 5.f);
  EXPECT_EQ(derez->m_fadeStart, 10.f);
  EXPECT_EQ(derez->m_fadeDuration, 2.f);
  EXPECT_EQ(derez->m_visibilityTimer, 0.5f);
  EXPECT_TRUE(derez->m_removeWhenUnseen);
  derez->m_age = 3.f;
  // A copy carries the clock on but belongs to no entity.
  CoDerez copy(*derez);
  EXPECT_EQ(copy.m_age, 3.f);
  EXPECT_EQ(copy.GetOwner(), nullptr);
  delete derez;
  // With a duration alone the fade starts at age 0 and the removal of unseen bodies is off.
  CoDerez quick(3.f);
  EXPECT_EQ(quick.m_fadeStart, 0.f);
  EXPECT_EQ(quick.m_minLifetime, 0.f);
  EXPECT_FALSE(quick.m_removeWhenUnseen);
}

TEST_F(FadeOutTest, AFactoryFadeOutStaysOpaqueFadesLinearlyAndIsDestroyedAtTwelveSeconds) {
  Entity* e = Faded(static_cast<Component*>(CoFadeOut::StaticType()->Create()));
  // The world runs 30 ticks a second, so 299 ticks end just short of the fade's start at 10 s.
  for (int i = 0; i < 299; ++i) World()->Step();
  EXPECT_EQ(AlphaOf(e), 1.f);
  for (int i = 0; i < 31; ++i) World()->Step();  // tick 330: 11 s
  // One second into a fade of two: 1 - (11 - 10) / 2 = 0.5.
  EXPECT_NEAR(AlphaOf(e), 0.5f, 1e-3f);
  const int tick = StepUntilDestroyed(e, 100);
  EXPECT_TRUE(tick == 30 || tick == 31) << tick;  // 12 s is tick 360
}

TEST_F(FadeOutTest, ADurationOnlyDerezFadesAtOnceSeenOrNot) {
  g_cameras = 1;
  g_seen = true;
  Entity* e = Faded(new (kMem_Entity) CoDerez(3.f), true);
  World()->Step();
  EXPECT_LT(AlphaOf(e), 1.f);
  // The step already made is added back. The fade of 3 s ends at tick 90, and one tick more is
  // allowed for rounding in the summed time.
  const int tick = StepUntilDestroyed(e, 200) + 1;
  EXPECT_TRUE(tick == 90 || tick == 91) << tick;
  // A fader that does not remove unseen bodies never asks the cameras.
  EXPECT_EQ(g_tests, 0);
}

TEST_F(FadeOutTest, AnUnseenBodyStopsBeingDrawnButKeepsTheFadeSchedule) {
  struct Row {
    int cameras;
    bool seen;
    int hiddenTick;  // -1: stays drawn
  };
  for (const Row& r : {Row{0, false, 300}, Row{2, false, 300}, Row{1, true, -1}}) {
    SCOPED_TRACE(r.cameras);
    g_cameras = r.cameras;
    g_seen = r.seen;
    g_tests = 0;
    // The fade lasts 2 s, with a minimum lifetime of 10 s and a fade start of 15 s. An unseen body
    // can thus be hidden from tick 300, and every row ends at 17 s, tick 510.
    Entity* e = Faded(new (kMem_Entity) CoDerez(2.f, Range<float>{10.f, 15.f}), true);
    int hidden = -1;
    EntityRef ref(e);
    int destroyed = -1;
    for (int tick = 1; tick <= 600 && destroyed < 0; ++tick) {
      World()->Step();
      Entity* live = ref.Get();
      // Destruction is looked at first, so a body that is already going is not also recorded as
      // hidden.
      if (!live || live->IsPendingDestruction()) destroyed = tick;
      else if (hidden < 0 && !Drawn(live)) hidden = tick;
    }
    if (r.hiddenTick < 0) {
      EXPECT_EQ(hidden, -1);
      // Seen from age 10 on: asked every half second until the end.
      EXPECT_GE(g_tests, 14);
    } else {
      EXPECT_TRUE(hidden == r.hiddenTick || hidden == r.hiddenTick + 1) << hidden;
      // Once hidden, the body is not asked about again.
      EXPECT_EQ(g_tests, 1);
    }
    EXPECT_TRUE(destroyed == 510 || destroyed == 511) << destroyed;
    World()->Step();
  }
}

TEST_F(FadeOutTest, TheFadeReachesHangingPartsCapsAndItemsAndTakesThemAlong) {
  Entity* body = Grunt("Body", nullptr)->GetOwner();
  body->AddComponent(new (kMem_Entity) CoRenderMesh);
  auto* inventory = new (kMem_Entity) CoInventory;
  body->AddComponent(inventory);
  Entity* part = Holder("Part");
  Entity* cap = Holder("Cap");
  Entity* item = Holder("Item");
  for (Entity* e : {part, cap, item}) e->AddComponent(new (kMem_Entity) CoRenderMesh);
  auto* d = body->GetComponent<CoDamageable>();
  // The fade finds its companions in three places, and each gets one entity here: the hanging
  // parts, the spawned caps and the inventory.
  d->m_dismemberedParts.Add(CoDamageable::DismemberedPart{Name("LArm"), EntityRef(part)});
  d->m_spawnedEntities.Add(EntityRef(cap));
  inventory->AddItem(item, Name("RHand"), false);
  auto* derez = new (kMem_Entity) CoDerez(1.f);
  body->AddComponent(derez);
  // 15 ticks are half of the 1 s fade. The tolerance of 0.04 is a little more than one tick's
  // change of 1/30.
  for (int i = 0; i < 15; ++i) World()->Step();
  for (Entity* e : {part, cap, item, body})
    EXPECT_NEAR(AlphaOf(e), 0.5f, 0.04f) << e->GetName().CStr();
  // Taken before the last steps, since the plain pointers may dangle after them.
  EntityRef refs[] = {EntityRef(part), EntityRef(cap), EntityRef(item), EntityRef(body)};
  for (int i = 0; i < 17; ++i) World()->Step();
  for (EntityRef& r : refs) EXPECT_TRUE(!r.Get() || r.Get()->IsPendingDestruction());
}

TEST_F(FadeOutTest, ALightOnAFadingEntityOnlyEverDims) {
  auto* fade = new (kMem_Entity) CoFadeOut(0.f, 1.f);
  Entity* e = Faded(fade);
  auto* light = new (kMem_Entity) CoLight;
  e->AddComponent(light);
  // The light keeps the lowest value it was given, so 0.7 after 0.4 leaves it at 0.4, while the
  // mesh simply takes the latest value.
  CoFadeOut::ApplyFadeToEntity(e, fade, false, 0.4f);
  CoFadeOut::ApplyFadeToEntity(e, fade, false, 0.7f);
  EXPECT_EQ(light->m_intensityScale, 0.4f);
  EXPECT_EQ(AlphaOf(e), 0.7f);
  CoFadeOut::ApplyFadeToEntity(nullptr, fade, true, 0.f);  // nothing
  // The third argument asks for the entity's destruction along with the fade.
  CoFadeOut::ApplyFadeToEntity(e, fade, true, 0.f);
  EXPECT_TRUE(e->IsPendingDestruction());
}

}  // namespace
