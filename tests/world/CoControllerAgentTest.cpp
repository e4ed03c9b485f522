// The controller agent's own part: the impact-reflex flag, the post-cutscene
// state, its focus slots given back on detach, and halting.
#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "support/CoLocomotionTest.h"
#include "world/CoControllerAgent.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "reflect/Attribute.h"

namespace {

// Builds one entity with a capsule body, a locomotion and a player controller, the last added
// after the two that it halts and takes focus slots from. The raw pointers are only for access,
// and a detached component has to be deleted by the test.
class CoControllerAgentTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    entity = MakeEntity("Agent");
    body = new (kMem_Entity) CoKinematicCapsuleTest;
    entity->AddComponent(body);
    locomotion = new (kMem_Entity) CoLocomotionTest;
    entity->AddComponent(locomotion);
    agent = new (kMem_Entity) CoControllerPlayer;
    entity->AddComponent(agent);
  }
  void Send(Message* message) { Message::Deliver(message, *entity); }
  // Returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
  // and the calling test carries on.
  void Set(const char* name, const Any& value) {
    const Attribute* a = agent->GetType()->FindAttributeByName(Name(name));
    ASSERT_NE(a, nullptr) << name;
    ASSERT_TRUE(a->SetValue(agent, value));
  }

  Entity* entity = nullptr;
  CoKinematicCapsuleTest* body = nullptr;
  CoLocomotionTest* locomotion = nullptr;
  CoControllerPlayer* agent = nullptr;
};

TEST_F(CoControllerAgentTest, TheReflexFlagFollowsTheLastMessage) {
  EXPECT_FALSE(agent->IsInImpactReflex());
  Send(new (kMem_Entity) BeginImpactReflexMessage());
  EXPECT_TRUE(agent->IsInImpactReflex());
  Send(new (kMem_Entity) BeginImpactReflexMessage());
  Send(new (kMem_Entity) DummyMessage());
  EXPECT_TRUE(agent->IsInImpactReflex());
  // One end message clears the flag after two begin messages, so it is a plain flag and not a
  // count of nested reflexes. The unrelated message before it changed nothing.
  Send(new (kMem_Entity) EndImpactReflexMessage());
  EXPECT_FALSE(agent->IsInImpactReflex());
}

TEST_F(CoControllerAgentTest, PostCutsceneStateFallsBackToTheTypesDefault) {
  EXPECT_TRUE(agent->GetPostCutsceneState().IsEmpty());
  Set("PostCutsceneState", Any(Name("Idle")));
  EXPECT_EQ(agent->GetPostCutsceneState(), Name("Idle"));
  EXPECT_FALSE(agent->GetSkipZTargetingRaycast());
  Set("SkipZTargetingRaycast", Any(true));
  EXPECT_TRUE(agent->GetSkipZTargetingRaycast());
  EXPECT_EQ(agent->GetEntity(), entity);
}

TEST_F(CoControllerAgentTest, DetachingFreesTheSlotsItHolds) {
  // Each call writes the slot it took into the reference it is given. The agent's three get slots
  // 0 to 2, and the separate request below gets slot 3.
  for (int i = 0; i < 3; ++i)
    locomotion->FocusOnEntity(agent->FocusSlotRef(i), nullptr, kFocusChannel_Body, 1, vec3{});
  int32_t other = -1;
  locomotion->FocusOnEntity(other, nullptr, kFocusChannel_Body, 1, vec3{});
  ASSERT_EQ(locomotion->GetFocusSlotCount(), 4u);
  entity->DetachComponent(agent);
  for (int i = 0; i < 3; ++i) {
    // The agent's own numbers go back to -1 along with the slots, so it can't later release or
    // refocus a slot that has passed to someone else.
    EXPECT_EQ(agent->GetFocusSlot(i), -1);
    EXPECT_FALSE(locomotion->GetFocusSlot(uint32_t(i)).active);
  }
  EXPECT_TRUE(locomotion->GetFocusSlot(3).active) << "not the agent's";
  // A freed slot is used again, starting from the lowest, so the next request gets 0 and not a new
  // slot 4.
  EXPECT_EQ(locomotion->AllocateFocus(), 0);
  // Detaching hands the component back to the caller, so the entity will not delete it.
  delete agent;
}

TEST_F(CoControllerAgentTest, HaltStopsTheBodyAndTheLocomotion) {
  // The input points along z and the velocity along x, so the two are independent and clearing
  // just one of them would fail a check below.
  locomotion->SetMoveInput(vec3{0.f, 0.f, 1.f});
  body->SetVelocity(vec3{3.f, 0.f, 0.f});
  agent->HaltMovement();
  EXPECT_EQ(locomotion->GetMoveInput(), (vec3{0.f, 0.f, 0.f}));
  EXPECT_EQ(body->GetVelocity(), (vec3{0.f, 0.f, 0.f}));
}

}  // namespace
