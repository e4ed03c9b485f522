// Environment triggers and the meta environment: what is pushed, with which
// weight, and when it goes.
#include <gtest/gtest.h>

#include <cmath>

#include "TriggerFixture.h"
#include "reflect/AttributeModifier.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "world/components/CoEnvironmentTrigger.h"

namespace {

class CoEnvironmentTriggerTest : public TriggerTest {
 protected:
  void SetUp() override { TriggerTest::SetUp(); }
  CoEnvironmentTrigger* Environment(vec3 half, float edgeWidth, vec3 position = {0, 0, 0}) {
    auto* trigger = MakeTrigger<CoEnvironmentTrigger>(position);
    Cube(trigger, half);
    trigger->SetEdgeWidth(edgeWidth);
    trigger->m_climateOverride = Climate("Weather/Fog.Climt");
    trigger->m_postModifiers.Add(new (kMem_Entity) FloatAttributeModifier);
    return trigger;
  }
  static RsRef<::Climate> Climate(const char* name) {
    RsRef<::Climate> ref;
    ref.SetName(name);
    return ref;
  }
  static float ClimateWeight(const ClimateHandle& h) {
    WeightedClimate* c = ClimateManager::Resolve(h);
    return c ? c->weight : -1.0f;
  }
};

TEST_F(CoEnvironmentTriggerTest, EdgeWidthReadsBackAtLeastTheSmallestWidth) {
  auto* trigger = MakeTrigger<CoEnvironmentTrigger>();
  EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), 10.0f);
  for (float bad : {0.0f, -3.0f, NAN}) {
    trigger->SetEdgeWidth(bad);
    EXPECT_FLOAT_EQ(trigger->GetEdgeWidth(), kMinEdgeWidth) << bad;
  }
}

TEST_F(CoEnvironmentTriggerTest, TheWeightFollowsPlayerZeroFromTheSurfaceInwards) {
  Entity* player = AddPlayer("P0", {-20, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({20, 20, 20}, 10);
  Step();
  ASSERT_NE(ClimateManager::Resolve(trigger->GetClimateHandle()), nullptr);
  EXPECT_EQ(ClimateWeight(trigger->GetClimateHandle()), 0.0f);
  ASSERT_NE(SceneServices::Resolve(trigger->GetModifierHandle()), nullptr);
  const struct { float x, weight; } path[] = {{-15, 0.5f}, {-10, 1.0f}, {0, 1.0f}, {-18, 0.2f}};
  for (const auto& p : path) {
    Move(player, {p.x, 0, 0});
    Step();
    EXPECT_NEAR(ClimateWeight(trigger->GetClimateHandle()), p.weight, 1e-5f) << p.x;
    EXPECT_NEAR(SceneServices::Resolve(trigger->GetModifierHandle())->weight, p.weight, 1e-5f);
  }
  Move(player, {-40, 0, 0});
  Step();
  EXPECT_TRUE(ClimateManager::Get().GetClimateStack().IsEmpty());
  EXPECT_TRUE(RecordingSceneGraph::Get().GetModifierSets().IsEmpty());
}

TEST_F(CoEnvironmentTriggerTest, AShallowBoxPeaksAtItsCentre) {
  AddPlayer("P0", {0, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({4, 4, 4}, 8);
  Step(2);
  EXPECT_FLOAT_EQ(ClimateWeight(trigger->GetClimateHandle()), 0.5f);
}

// Containment (the player trigger's) takes a sphere as it stands, but the weight
// is measured from the sphere turned with the trigger.
TEST_F(CoEnvironmentTriggerTest, ATurnedTriggerWeighsFromItsTurnedSphere) {
  Entity* player = AddPlayer("P0", {0, 0, -3});
  auto* trigger = MakeTrigger<CoEnvironmentTrigger>({0, 0, 0}, 90);
  trigger->SetSphere({{5, 0, 0}, 8});
  trigger->SetEdgeWidth(10);
  trigger->m_climateOverride = Climate("Weather/Fog.Climt");
  // A quarter turn about the up axis takes +x to -z: the point turned back into
  // the trigger's frame is measured against the centre (5, 0, 0).
  const struct {
    vec3 at;
    float weight;
  } cases[] = {
      {{0, 0, -3}, 0.6f},                     // (3, 0, 0) in the frame: 2 from the centre
      {{5, 0, 0}, 0.8f - 0.1f * 7.0710678f},  // (0, 0, 5): sqrt(50) from the centre
      {{0, 0, -5}, 0.8f},                     // the turned centre itself
  };
  for (const auto& c : cases) {
    Move(player, c.at);
    Step();
    EXPECT_NEAR(ClimateWeight(trigger->GetClimateHandle()), c.weight, 1e-4f)
        << c.at.x << "," << c.at.z;
  }
}

TEST_F(CoEnvironmentTriggerTest, OnlyPlayerZeroDrivesTheOverrides) {
  AddPlayer("P0", {100, 0, 0});
  Entity* other = AddPlayer("P1", {0, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({5, 5, 5}, 1);
  Step();
  EXPECT_TRUE(trigger->HasOccupants());
  Move(other, {100, 0, 0});
  Step();
  EXPECT_TRUE(ClimateManager::Get().GetClimateStack().IsEmpty());
}

TEST_F(CoEnvironmentTriggerTest, SwitchingOffRemovesAtOnceAndOnEntersAgain) {
  AddPlayer("P0", {0, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({5, 5, 5}, 1);
  Step();
  ASSERT_EQ(ClimateManager::Get().GetClimateStack().Count(), 1u);
  trigger->SetActive(false);
  EXPECT_TRUE(ClimateManager::Get().GetClimateStack().IsEmpty());
  Step();
  EXPECT_TRUE(ClimateManager::Get().GetClimateStack().IsEmpty());
  trigger->SetActive(true);
  Step();
  EXPECT_EQ(ClimateManager::Get().GetClimateStack().Count(), 1u);
}

TEST_F(CoEnvironmentTriggerTest, DefaultsAreSetOnEntryAndNeverUndone) {
  Entity* player = AddPlayer("P0", {0, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({5, 5, 5}, 1);
  trigger->m_setDefaultClimate = true;
  Step();
  EXPECT_EQ(ClimateManager::Get().GetDefaultClimate(), trigger->m_climateOverride);
  EXPECT_TRUE(ClimateManager::Get().GetClimateStack().IsEmpty());
  Move(player, {50, 0, 0});
  Step();
  EXPECT_EQ(ClimateManager::Get().GetDefaultClimate(), trigger->m_climateOverride);
}

// The trigger owns its modifiers: a list given again replaces the old one, which
// is deleted (the sanitizer build sees a leak or a second delete), and a pushed
// set follows the new list.
TEST_F(CoEnvironmentTriggerTest, AModifierListGivenAgainReplacesTheOldOne) {
  AddPlayer("P0", {0, 0, 0});
  CoEnvironmentTrigger* trigger = Environment({10, 10, 10}, 1);
  Step();
  const auto pushed = [&] { return SceneServices::Resolve(trigger->GetModifierHandle()); };
  ASSERT_NE(pushed(), nullptr);
  const char text[] =
      "CoEnvironmentTrigger { PostModifiers = [FloatAttributeModifier {}];"
      " PostModifiers = [FloatAttributeModifier {}, FloatAttributeModifier {}]; }";
  TextInputDataStream in(text, 0);
  RTTIObject* target = trigger;
  ASSERT_TRUE(ReadObject(in, target));
  ASSERT_EQ(trigger->m_postModifiers.Count(), 2u);
  ASSERT_NE(pushed(), nullptr);
  EXPECT_FLOAT_EQ(pushed()->weight, 1.0f);
  EXPECT_EQ(pushed()->post[1], trigger->m_postModifiers[1]);

  TextInputDataStream again(text, 0);
  CompiledAttributes record;
  ASSERT_TRUE(
      record.Read(again, TypeIdOf<CoEnvironmentTrigger>(), CoEnvironmentTrigger::StaticType()));
  ASSERT_TRUE(record.Apply(trigger, trigger->GetType()));
  ASSERT_EQ(trigger->m_postModifiers.Count(), 2u);
  EXPECT_EQ(pushed()->post[0], trigger->m_postModifiers[0]);

  // A script's list may keep some of the old modifiers and name one twice.
  const Attribute* post = FindAttribute("PostModifiers", trigger->GetType()->Attributes());
  ASSERT_NE(post, nullptr);
  Array<AttributeModifier*> list(kMem_Entity);
  list.Add(trigger->m_postModifiers[1]);
  list.Add(trigger->m_postModifiers[1]);
  list.Add(new (kMem_Entity) FloatAttributeModifier);
  ASSERT_TRUE(post->SetValue(trigger, Any(list)));
  ASSERT_EQ(trigger->m_postModifiers.Count(), 2u);
  EXPECT_EQ(trigger->m_postModifiers[0], list[0]);
  EXPECT_EQ(pushed()->post[1], list[2]);
}

class CoMetaEnvironmentTest : public CoEnvironmentTriggerTest {
 protected:
  CoMetaEnvironment* Meta(CoEnvironmentTrigger* a, CoEnvironmentTrigger* b) {
    Entity* e = MakeEntity("Meta");
    auto* meta = static_cast<CoMetaEnvironment*>(CoMetaEnvironment::StaticType()->Create());
    meta->m_climateOverride = Climate("Weather/Storm.Climt");
    Array<EntityRef> triggers(kMem_Entity);
    triggers.Add(EntityRef(a->GetOwner()));
    triggers.Add(EntityRef(b->GetOwner()));
    meta->SetEnvironmentTriggers(triggers);
    e->AddComponent(meta);
    return meta;
  }
};

TEST_F(CoMetaEnvironmentTest, TheSumOfTheWeightsIsLimitedToOne) {
  // Boxes of half extent 10 at x = 0 and x = 4.
  Entity* player = AddPlayer("P0", {2, 0, 0});
  CoEnvironmentTrigger* a = Environment({10, 10, 10}, 1);
  CoEnvironmentTrigger* b = Environment({10, 10, 10}, 1, {4, 0, 0});
  CoMetaEnvironment* meta = Meta(a, b);
  Step(2);
  // Deep inside both: 1 + 1 is limited to 1.
  EXPECT_FLOAT_EQ(ClimateWeight(meta->GetClimateHandle()), 1.0f);
  // At x = 7: 3 deep in a (width 10: 0.3), 7 deep in b (width 17.5: 0.4).
  a->SetEdgeWidth(10);
  b->SetEdgeWidth(17.5f);
  Move(player, {7, 0, 0});
  Step();
  EXPECT_NEAR(ClimateWeight(meta->GetClimateHandle()), 0.7f, 1e-5f);
  // Leaving both removes the meta's set on the notification that empties the last.
  Move(player, {40, 0, 0});
  Step();
  EXPECT_EQ(ClimateManager::Resolve(meta->GetClimateHandle()), nullptr);
  EXPECT_EQ(meta->GetEntryCount(0), 0);
  EXPECT_EQ(meta->GetEntryCount(1), 0);
}

TEST_F(CoMetaEnvironmentTest, TheMetaDetachesCleanlyFromItsTriggers) {
  AddPlayer("P0", {0, 0, 0});
  CoEnvironmentTrigger* a = Environment({10, 10, 10}, 1);
  CoEnvironmentTrigger* b = Environment({10, 10, 10}, 1, {50, 0, 0});
  CoMetaEnvironment* meta = Meta(a, b);
  Step(2);
  EXPECT_EQ(a->GetListeners().Count(), 1u);
  meta->GetOwner()->DestroyComponent(meta);
  EXPECT_TRUE(a->GetListeners().IsEmpty());
  EXPECT_TRUE(b->GetListeners().IsEmpty());
  Step();
}

}  // namespace
