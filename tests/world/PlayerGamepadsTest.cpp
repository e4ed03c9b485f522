/*
 * Checks how player slots tie entities to pads. SetEntity files an entity under its own world, and
 * a world step then pulls one message per player from that world's stream, unpacks it into the
 * slot's pad and state, and passes the state to the entity's controller. Entity and stream must
 * both be set before the step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "world/InputMessage.h"
#include "world/InputStream.h"
#include "world/PlayerGamepads.h"

namespace {

// Heartbeats for two players (the second missing on odd steps), owned by the caller.
class TwoPlayerStream : public InputStream {
 public:
  bool IsReady() override { return true; }
  bool Produce(Array<InputMessage*>& out) override {
    auto* first = new (kMem_Network) InputMessage_Heartbeat();
    PadState pad;
    pad.buttons[BUTTON_A] = 255;
    pad.axes[0] = -90;
    PackPadState(first->m_pad, pad);
    out.Add(first);
    // The counter goes up first, so step 1 is odd and gives the second player null, while step 2
    // gives a heartbeat.
    out.Add(++m_steps % 2 ? nullptr : new (kMem_Network) InputMessage_Heartbeat());
    return true;
  }
  int m_steps = 0;
};

// Records the pads its controller receives.
class PadController : public TestController {
 public:
  void OnPadInput(const InputState& state) override {
    // Shares the trace with the controller's tick, which lets the test check the order of the two.
    Trace().push_back("controller:" + std::to_string(state.pad.buttons[BUTTON_A]));
  }
};

using PlayerGamepadsTest = WorldTest;

TEST_F(PlayerGamepadsTest, SlotsBindEntitiesAndFollowReplacements) {
  Entity* a = MakeEntity("A");
  Entity* b = MakeEntity("B", 1);
  EXPECT_TRUE(PlayerGamepads::SetEntity(2, a));
  EXPECT_TRUE(PlayerGamepads::SetEntity(0, b));
  // Slots run from 0 to kMaxSlots - 1, so kMaxSlots itself is already out of range.
  EXPECT_FALSE(PlayerGamepads::SetEntity(PlayerGamepads::kMaxSlots, a));
  EXPECT_FALSE(PlayerGamepads::SetEntity(-1, a));
  // The count reaches to the highest bound slot: slot 2 alone in this world makes it 3. B's slot 0
  // belongs to world 1.
  EXPECT_EQ(PlayerGamepads::GetSlotCount(0), 3);
  int slot = -1;
  EXPECT_TRUE(PlayerGamepads::FindEntity(&slot, 0, a));
  EXPECT_EQ(slot, 2);
  EXPECT_TRUE(PlayerGamepads::FindEntity(&slot, 1, b));
  EXPECT_EQ(slot, 0);
  EXPECT_FALSE(PlayerGamepads::FindEntity(&slot, 1, a));
  Entity* c = MakeEntity("C");
  PlayerGamepads::ReplaceEntity(a, c);
  EXPECT_FALSE(PlayerGamepads::FindEntity(&slot, 0, a));
  EXPECT_TRUE(PlayerGamepads::FindEntity(&slot, 0, c));
  EXPECT_EQ(slot, 2);
  SimulationManager::Instance().UnloadWorlds();
  EXPECT_EQ(PlayerGamepads::GetSlotCount(0), 0);
}

TEST_F(PlayerGamepadsTest, AStepDecodesEachHeartbeatAndHandsThePadOn) {
  Entity* player = MakeEntity("Player");
  auto* controller = new PadController;
  player->AddComponent(controller);
  ASSERT_TRUE(PlayerGamepads::SetEntity(0, player));
  PlayerGamepads::SetStream(0, new TwoPlayerStream);
  Trace().clear();
  World(0)->Step();
  const PlayerGamepads::Slot* first = PlayerGamepads::GetSlot(0, 0);
  const PlayerGamepads::Slot* second = PlayerGamepads::GetSlot(0, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->pad.buttons[BUTTON_A], 255);
  EXPECT_EQ(first->pad.axes[0], -90);
  EXPECT_TRUE(first->state.justPressed[BUTTON_A]);
  EXPECT_FLOAT_EQ(first->state.frameTime, SimWorld::kStepLength);
  // A missing heartbeat gives an empty pad (mouse valid).
  EXPECT_TRUE(second->pad == PadState::Empty());
  // The pad arrives before the controller ticks.
  EXPECT_EQ(TraceText(), "controller:255 tick:ctl");
  World(0)->Step();
  // Button A is still down in the second step, so it is no longer a new press.
  EXPECT_FALSE(PlayerGamepads::GetSlot(0, 0)->state.justPressed[BUTTON_A]);
  EXPECT_EQ(PlayerGamepads::GetSlot(0, 0)->state.updates, 2);
}

}  // namespace
