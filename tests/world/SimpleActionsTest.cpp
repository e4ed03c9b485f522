// The attach, detach, sleep, turn and orient actions run on an action queue in
// world 0, each case watched by a parent that notes in which update its child ended.
#include <gtest/gtest.h>

#include <cmath>

#include "support/LogCapture.h"
#include "WorldTestClasses.h"
#include "core/math/Angle.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/ValueCodec.h"
#include "support/CoLocomotionTest.h"
#include "world/AttachAction.h"
#include "world/CoActionQueue.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/DetachAction.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/OrientWithAction.h"
#include "world/SleepAction.h"
#include "world/TurnToAction.h"

namespace {

// Stays running; notes the update in which a child ended and how.
class EndWatch : public Action {
 public:
  // Takes the address of the fixture's counter, not its value, so a note made later reads the
  // update running at that moment. The counter must outlive the watch.
  explicit EndWatch(const int* update) : m_update(update) {}
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }
  void OnChildSucceeded(Action*) override { succeeded = *m_update; }
  bool OnChildFailed(Action*) override {
    failed = *m_update;
    return false;
  }
  // Zero means not ended yet. No real end can be noted as 0, because Step raises the counter
  // before it steps the world, so the first update is 1.
  int succeeded = 0;
  int failed = 0;

 private:
  const int* m_update;
};

// Counts the formation messages an entity sends to its listeners; the test result is added as 0 or
// 1, so other messages leave the count alone.
class FormationTally : public RTTIObject {
 public:
  void OnMessage(Message* message) override { count += IsMessage<UpdateFormationMessage>(message); }
  int count = 0;
};

class SimpleActionsTest : public WorldTest {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on without the
  // locomotion classes registered.
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
  }
  // An entity at `at` facing +z with an action queue, and a turning body when asked.
  Entity* Actor(vec3 at, bool locomotion) {
    Entity* e = MakeEntity("Actor");
    CoTransform* body =
        locomotion ? new (kMem_Entity) CoKinematicCapsuleTest : new (kMem_Entity) CoTransform;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    if (locomotion) e->AddComponent(new (kMem_Entity) CoLocomotionTest);
    e->AddComponent(new (kMem_Entity) CoActionQueue);
    return e;
  }
  // The yaw is in degrees about +y, starting from +z: 0 faces +z, 90 faces +x.
  Entity* Marker(vec3 at, float yaw = 0.f) {
    Entity* e = MakeEntity("Marker");
    auto* t = new (kMem_Entity) CoTransform;
    quat q;
    quat::FromAxisAngle(q, vec4{0.f, 1.f, 0.f, yaw});
    t->SetLocalTransform(q, at);
    e->AddComponent(t);
    return e;
  }
  // Queues the action under the entity's watch (made on first use), whose notes
  // start again.
  EndWatch* Run(Entity* e, Action* action) {
    // The watch is looked for as the root's first child, so a second Run on the same entity reuses
    // it. With no children, the cast of null gives null and a watch is made.
    Action& root = e->GetComponent<CoActionQueue>()->GetStateMachine()->GetRootAction();
    auto* watch = dynamic_cast<EndWatch*>(root.GetFirstChild());
    if (!watch) {
      watch = new (kMem_Entity) EndWatch(&m_update);
      root.AddChild(watch);
    }
    // Cleared before the child is added, so that an end noted from then on is kept and an earlier
    // child's end can't be taken for this one's.
    watch->succeeded = watch->failed = 0;
    watch->AddChild(action);
    return watch;
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Raised before the step, so everything noted during the step carries the number of the
      // update in progress, counted from 1.
      ++m_update;
      World()->Step();
    }
  }
  // Steps until the watch saw its child end (at most `limit` updates).
  void StepUntilEnded(const EndWatch* w, int limit = 200) {
    while (!w->succeeded && !w->failed && m_update < limit) Step();
  }
  // The cast is unchecked and callers use the result directly, so the entity must have a transform
  // component. The capsule and the character count as one too.
  static CoTransform* TransformOf(Entity* e) {
    return static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
  }
  // Heading in degrees from +z around +y. Straight behind may come out as 180 or -180, so a
  // comparison near there has to wrap the difference.
  static float Yaw(Entity* e) {
    return SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, TransformOf(e)->GetWorldZAxis());
  }
  int m_update = 0;
};

// Reaching zero is not enough. One frame ends in update 2, going 1, 0, -1, and a time of 0 ends in
// update 1. A counter that starts negative is off, so with both at -1 the sleep never ends. When
// both run, the first to go below zero wins: 1 s against 3 frames ends at 4 by frames, 0.05 s
// against 10 frames ends at 2 by time.
TEST_F(SimpleActionsTest, SleepEndsWhenEitherCounterGoesBelowZero) {
  struct Case {
    float time;
    int32_t frames;
    int ends;  // 0: still running after 100 updates
  };
  const Case cases[] = {{0.5f, -1, 16}, {0.f, -1, 1}, {-1.f, 0, 1},  {-1.f, 1, 2},
                        {-1.f, -1, 0},  {1.f, 3, 4},  {0.05f, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " " << c.frames);
    // StepUntilEnded compares its limit with the running total, and the expected ends are counted
    // from 1, so each case needs the counter back at zero.
    m_update = 0;
    auto* sleep = new (kMem_Entity) SleepAction;
    sleep->m_time = c.time;
    sleep->m_frames = c.frames;
    EndWatch* w = Run(Actor({0.f, 0.f, 0.f}, false), sleep);
    StepUntilEnded(w, 100);
    // The case that never ends leaves the loop at the limit with the note still 0, which is what
    // its row expects.
    EXPECT_EQ(w->succeeded, c.ends);
    EXPECT_EQ(w->failed, 0);
  }
}

TEST_F(SimpleActionsTest, SleepTimeThatIsNotFiniteInDataKeepsTheDefault) {
  for (const char* text : {"SleepAction{Time=inf;Frames=4;}", "SleepAction{Time=nan;Frames=4;}"}) {
    SCOPED_TRACE(text);
    LogCapture log;
    TextInputDataStream in(text, uint32_t(strlen(text)));
    // Starts null so that a read producing nothing fails the check on the cast below instead of
    // using a stray pointer.
    Action* action = nullptr;
    ValueCodec<Action*>::Read(in, action);
    auto* sleep = dynamic_cast<SleepAction*>(action);
    ASSERT_NE(sleep, nullptr);
    // Only the bad field is dropped: Time stays at its default of -1 while Frames, which comes
    // after it in the text, is still read as 4.
    EXPECT_EQ(sleep->m_time, -1.f);
    EXPECT_EQ(sleep->m_frames, 4);
    EXPECT_GE(log.Count(), 1u);
    // No queue took this action, so the test has to delete it.
    delete action;
  }
}

// The turn takes the steps needed to arrive plus one update that finds it facing the target: 90 /
// 6 = 15, so it ends at 16; 135 / 6 = 22.5, rounded up to 23, so it ends at 24. A target at (0.1,
// 0, 10) is about 0.57 degrees off, so it ends at once with the yaw left at 0 and no slot taken.
// Height does not count: a target straight above gives no heading.
TEST_F(SimpleActionsTest, TurnToFacesItsTargetAndLetsGoOfItsSlot) {
  struct Case {
    const char* what;
    bool locomotion;
    vec3 target;  // relative to the actor at (0, 0, 0)
    int ends;
    float yaw;
    uint32_t slots;
  };
  const Case cases[] = {
      {"90 degrees at 6 a step", true, {10.f, 0.f, 0.f}, 16, 90.f, 1},
      {"within 1 degree", true, {0.1f, 0.f, 10.f}, 1, 0.f, 0},
      {"behind, the other way", true, {-10.f, 3.f, -10.f}, 24, -135.f, 1},
      {"at the entity: nothing to face", true, {0.f, 4.f, 0.f}, 1, 0.f, 0},
      {"no locomotion: at once", false, {10.f, 0.f, 0.f}, 1, 90.f, 0},
      {"no locomotion, behind", false, {0.f, 0.f, -10.f}, 1, 180.f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_update = 0;
    Entity* actor = Actor({0.f, 0.f, 0.f}, c.locomotion);
    FormationTally formations;
    actor->AddMessageListener(&formations);
    EndWatch* w = Run(actor, new (kMem_Entity) TurnToAction(Marker(c.target)));
    StepUntilEnded(w);
    EXPECT_EQ(w->succeeded, c.ends);
    // Wrapping makes 180 and -180 equal. The tolerance is just over the 1 degree within which a
    // turn already counts as done.
    EXPECT_NEAR(std::fabs(WrapDegrees(Yaw(actor) - c.yaw)), 0.f, 1.01f);
    // Exactly one message is expected in each case, also where the actor had nothing to turn
    // towards.
    EXPECT_EQ(formations.count, 1);
    if (CoLocomotion* l = GetLocomotion(actor)) {
      // A used slot stays in the list and only turns inactive, so the count tells whether the turn
      // ever asked for one. Actors without locomotion skip this check.
      ASSERT_EQ(l->GetFocusSlotCount(), c.slots);
      if (c.slots) {
        EXPECT_FALSE(l->GetFocusSlot(0).active);
      }
    }
    // The tally lives on the stack of this round while the actor stays in the world, so it must be
    // unhooked before it goes out of scope.
    actor->RemoveMessageListener(&formations);
  }
}

TEST_F(SimpleActionsTest, ClearingATurnReleasesItsSlotAndTellsTheEntity) {
  Entity* actor = Actor({0.f, 0.f, 0.f}, true);
  FormationTally formations;
  actor->AddMessageListener(&formations);
  auto* queue = actor->GetComponent<CoActionQueue>();
  queue->GetStateMachine()->GetRootAction().AddChild(new (kMem_Entity)
                                                         TurnToAction(Marker({-10.f, 0.f, 0.f})));
  // The target is 90 degrees away and needs about 16 updates, so after three the turn is still
  // under way and holds its slot.
  Step(3);
  CoLocomotion* l = GetLocomotion(actor);
  ASSERT_EQ(l->GetFocusSlotCount(), 1u);
  EXPECT_TRUE(l->GetFocusSlot(0).active);
  EXPECT_EQ(l->GetFocusSlot(0).priority, TurnToAction::kFocusPriority);
  // No step follows: the slot must be released and the message sent within this call. The count of
  // 1 also covers the three steps before it, so nothing was sent while turning.
  queue->GetStateMachine()->GetRootAction().ClearChildren();
  EXPECT_FALSE(l->GetFocusSlot(0).active);
  EXPECT_EQ(formations.count, 1);
  actor->RemoveMessageListener(&formations);
}

TEST_F(SimpleActionsTest, TurnInDirectionModeWithAnExtraRotation) {
  // Placed off the origin so that the two modes give different answers. As a direction, (0, 0, -2)
  // is a yaw of 180, and the extra 90 makes 270, which is -90. Taken as a point seen from (5, 0,
  // 5), it would give about -54 instead.
  Entity* actor = Actor({5.f, 0.f, 5.f}, false);
  auto* turn = new (kMem_Entity) TurnToAction;
  turn->m_isDirection = true;
  turn->m_vector = vec3{0.f, 0.f, -2.f};
  quat::FromAxisAngle(turn->m_extraRotation, vec4{0.f, 1.f, 0.f, 90.f});
  EndWatch* w = Run(actor, turn);
  Step();
  EXPECT_EQ(w->succeeded, 1);
  EXPECT_NEAR(Yaw(actor), -90.f, 1e-3f);
}

TEST_F(SimpleActionsTest, OrientFollowsItsLeaderAndFailsOnceTheLeaderIsGone) {
  Entity* actor = Actor({0.f, 0.f, 0.f}, true);
  Entity* leader = Marker({5.f, 0.f, 0.f});
  EndWatch* w = Run(actor, new (kMem_Entity) OrientWithAction(5.f, leader));
  // Both still face +z, so there is no difference to follow and the action just keeps running.
  Step(3);
  EXPECT_FALSE(w->succeeded || w->failed);
  // The leader turns: a turn is queued under the orient action and done.
  quat q;
  quat::FromAxisAngle(q, vec4{0.f, 1.f, 0.f, 60.f});
  TransformOf(leader)->SetWorldRotation(q);
  // 60 degrees at 6 a step takes about ten updates, so 20 leave room for the turn to finish.
  Step(20);
  EXPECT_NEAR(Yaw(actor), 60.f, 1.01f);
  EXPECT_FALSE(w->succeeded || w->failed) << "it keeps running";
  leader->Destroy();
  const int destroyedAfter = m_update;
  Step(2);
  // The leader is destroyed between updates, so the failure belongs to the very next one. The
  // second step shows it is not reported again, since a repeat would overwrite the note.
  EXPECT_EQ(w->failed, destroyedAfter + 1);
}

TEST_F(SimpleActionsTest, ALeaderFacingStraightUpGivesNoHeadingToCopy) {
  Entity* actor = Actor({0.f, 0.f, 0.f}, true);
  Entity* leader = Marker({5.f, 0.f, 0.f});
  quat up;
  quat::FromAxisAngle(up, vec4{1.f, 0.f, 0.f, -90.f});
  TransformOf(leader)->SetWorldRotation(up);
  // Checks the setup: -90 degrees about +x swings the forward axis from +z to +y, leaving no part
  // of it on the ground plane.
  ASSERT_NEAR(TransformOf(leader)->GetWorldZAxis().y, 1.f, 1e-5f);
  // Even a threshold below every difference queues nothing.
  auto* orient = new (kMem_Entity) OrientWithAction(-1.f, leader);
  EndWatch* w = Run(actor, orient);
  Step(5);
  EXPECT_FALSE(orient->HasChildren()) << "no turn towards a heading that is not there";
  EXPECT_FALSE(w->succeeded || w->failed);
  EXPECT_NEAR(Yaw(actor), 0.f, 1e-4f);
}

TEST_F(SimpleActionsTest, AttachParentsToTheTargetOrDoesNothingAndAlwaysSucceeds) {
  LogCapture log;
  Entity* actor = Actor({1.f, 0.f, 0.f}, false);
  Entity* target = Marker({0.f, 2.f, 0.f});
  auto* attach = new (kMem_Entity)
      AttachAction(target, Name("NoSuchJoint"), vec3{0.f, 1.f, 0.f}, Euler{0.f, 90.f, 0.f});
  EndWatch* w = Run(actor, attach);
  Step();
  EXPECT_EQ(w->succeeded, 1);
  EXPECT_EQ(TransformOf(actor)->GetParent(), TransformOf(target));
  // The target's height of 2 plus the offset of 1. The marker has no joint of that name, and the
  // attach goes to its transform all the same.
  EXPECT_NEAR(TransformOf(actor)->GetWorldPosition().y, 3.f, 1e-4f);
  EXPECT_NEAR(Yaw(actor), 90.f, 1e-3f);

  // Gone target: nothing changes.
  Entity* loose = Actor({4.f, 0.f, 0.f}, false);
  Entity* gone = Marker({0.f, 0.f, 0.f});
  auto* late = new (kMem_Entity) AttachAction(gone, Name(), vec3{}, Euler{0.f, 0.f, 0.f});
  gone->Destroy();
  // A step passes before the action is queued, so the target is already gone when the action first
  // runs.
  Step();
  w = Run(loose, late);
  Step();
  // The counter runs on through this test, so equality with it means the action ended in the step
  // just taken.
  EXPECT_EQ(w->succeeded, m_update);
  EXPECT_EQ(TransformOf(loose)->GetParent(), nullptr);

  // The entity's own child as the target would close a loop: refused, still a success.
  Entity* child = Marker({0.f, 0.f, 0.f});
  TransformOf(child)->SetParent(TransformOf(loose), nullptr);
  // Both the entity itself and its child are refused with the same message; clearing the log each
  // round lets the count be exactly 1.
  for (Entity* cyclic : {loose, child}) {
    log.Clear();
    w = Run(loose, new (kMem_Entity) AttachAction(cyclic, Name(), vec3{}, Euler{0.f, 0.f, 0.f}));
    Step();
    EXPECT_EQ(w->succeeded, m_update);
    EXPECT_EQ(TransformOf(loose)->GetParent(), nullptr);
    EXPECT_EQ(log.Count("hangs below it"), 1);
  }
}

TEST_F(SimpleActionsTest, DelayFramesHoldTheAttachAndDetach) {
  Entity* actor = Actor({0.f, 0.f, 0.f}, false);
  Entity* target = Marker({0.f, 5.f, 0.f});
  auto* attach = new (kMem_Entity) AttachAction(target, Name(), vec3{}, Euler{0.f, 0.f, 0.f});
  attach->m_delayFrames = 2;
  EXPECT_TRUE(attach->IsBlocking());
  EndWatch* w = Run(actor, attach);
  // A delay of 2 holds for two updates and the attach happens in the third; below, a delay of 1
  // detaches in the second.
  Step(2);
  EXPECT_EQ(TransformOf(actor)->GetParent(), nullptr);
  Step();
  EXPECT_EQ(w->succeeded, 3);
  EXPECT_EQ(TransformOf(actor)->GetParent(), TransformOf(target));
  auto* detach = new (kMem_Entity) DetachAction;
  detach->m_delayFrames = 1;
  const int start = m_update;
  w = Run(actor, detach);
  Step(2);
  EXPECT_EQ(w->succeeded, start + 2);
  EXPECT_EQ(TransformOf(actor)->GetParent(), nullptr);
  EXPECT_NEAR(TransformOf(actor)->GetWorldPosition().y, 5.f, 1e-4f) << "stays where it hung";
}

TEST_F(SimpleActionsTest, AttachAndDetachSwitchACharactersPhysicsState) {
  Entity* actor = MakeEntity("Character");
  auto* character = new (kMem_Entity) CoPhysicsCharacter;
  actor->AddComponent(character);
  actor->AddComponent(new (kMem_Entity) CoActionQueue);
  Entity* target = Marker({0.f, 3.f, 0.f});
  // Hung face down and turned: detached, it stands upright keeping its heading.
  Euler tilt{80.f, 30.f, 0.f};
  AttachAction attach(target, Name(), vec3{}, tilt);
  // This action never enters a queue, so its owner is set by hand before Attach is called
  // directly, without any update.
  attach.SetOwner(actor->GetComponent<CoActionQueue>());
  attach.Attach();
  const auto stateOf = [character] {
    return std::string(character->GetCurrentState()->GetType()->GetName().CStr());
  };
  EXPECT_EQ(stateOf(), "CoPhysicsCharacter::PhysStatic");
  EXPECT_EQ(character->GetParent(), TransformOf(target));
  vec3 heading = character->GetWorldZAxis();
  // At a pitch of 80 degrees the forward axis is nearly vertical, but a small horizontal part is
  // left. Flattening it gives the heading the character must keep once upright.
  heading.y = 0.f;
  const float yaw = SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, heading);

  DetachAction().Detach(character);
  EXPECT_EQ(stateOf(), "CoPhysicsCharacter::PhysFalling");
  EXPECT_EQ(character->GetParent(), nullptr);
  const quat up = character->GetWorldRotation();
  vec3 top;
  quat::Rotate(top, {0.f, 1.f, 0.f}, up);
  EXPECT_NEAR(top.y, 1.f, 1e-4f);
  EXPECT_NEAR(SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, character->GetWorldZAxis()),
              yaw, 1e-2f);
  EXPECT_NEAR(character->GetWorldPosition().y, 3.f, 1e-4f);

  character->SetParent(TransformOf(target), nullptr);
  // A detach given a state name puts the character in that state; the one above, given none, left
  // it falling.
  DetachAction(Name("CoPhysicsCharacter::PhysOnGround")).Detach(character);
  EXPECT_EQ(stateOf(), "CoPhysicsCharacter::PhysOnGround");
}

TEST_F(SimpleActionsTest, DetachOfAPlainTransformOnlyUnparents) {
  Entity* actor = Marker({1.f, 0.f, 0.f});
  // The hook is raised and turned by 45 degrees so that the actor's local and world transforms
  // differ, and a detach that kept the local one would show.
  Entity* hook = Marker({0.f, 4.f, 0.f}, 45.f);
  TransformOf(actor)->SetParent(TransformOf(hook), nullptr);
  const Transform before = TransformOf(actor)->GetWorldTransform();
  DetachAction(Name("CoPhysicsCharacter::PhysOnGround")).Detach(TransformOf(actor));
  EXPECT_EQ(TransformOf(actor)->GetParent(), nullptr);
  // The state name passed to the detach has no effect here: a plain transform has no current state
  // before or after.
  EXPECT_EQ(TransformOf(actor)->GetCurrentState(), nullptr);
  const Transform after = TransformOf(actor)->GetWorldTransform();
  EXPECT_NEAR(after.position.x, before.position.x, 1e-4f);
  EXPECT_NEAR(after.position.y, before.position.y, 1e-4f);
  // A quaternion and its negation are the same rotation, so the dot product is compared by its
  // absolute value.
  EXPECT_NEAR(std::fabs(quat::Dot(after.rotation, before.rotation)), 1.f, 1e-4f);
}

}  // namespace
