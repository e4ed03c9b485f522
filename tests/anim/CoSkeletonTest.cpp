// The skeleton component in a world: set-up, the step's waves and post pass,
// masters of the three kinds and the copy of poses by joint name.
#include "anim/CoSkeleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BlendTestClips.h"
#include "SkeletonWorld.h"
#include "anim/AnimEvent.h"
#include "anim/AnimStartup.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/Skeleton.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/Attribute.h"
#include "support/LogCapture.h"
#include "world/AttachAction.h"
#include "world/CoActionQueue.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "world/SimWorld.h"

namespace {

using blend_test::ClipShape;

using CoSkeletonTest = skeleton_test::SkeletonWorldTest;

TEST_F(CoSkeletonTest, WalkingMovesItsEntityByTheClipsRootMotion) {
  ClipShape walk;
  walk.joints = 4;
  walk.rootMotion = true;
  walk.velocity = {0, 0, 1.4f};
  auto record = blend_test::MakeClipRecord(walk);
  CoSkeleton* walker = Make("Walker", rig.get());
  Play(walker, record.get());
  for (int i = 0; i < 30; ++i) World()->Step();
  // One second at 1.4 m/s along the entity's forward axis.
  const vec3 p = TransformOf(walker)->GetWorldTransform().position;
  EXPECT_NEAR(p.z, 1.4f, 0.02f);
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  // Without root flags the entity stays put.
  CoSkeleton* still = Make("Still", rig.get());
  Play(still, record.get(), 0);
  for (int i = 0; i < 10; ++i) World()->Step();
  EXPECT_NEAR(TransformOf(still)->GetWorldTransform().position.z, 0.0f, 1e-6f);
}

// An attach action naming a joint hangs its entity on that joint of the skeleton
// the target takes its pose from; a joint that skeleton lacks hangs it on the
// target's transform.
// A node that ends is deleted and its delete listener told within the step,
// whether or not anything waits for a completion.
TEST_F(CoSkeletonTest, AFinishedNodeIsDeletedInTheStepWithoutACompletionListener) {
  ClipShape shape;
  shape.joints = 4;
  shape.duration = 0.2f;
  auto record = blend_test::MakeClipRecord(shape);
  CoSkeleton* s = Make("Once", rig.get());
  auto* node = new BlendNode_Control(record.get(), false, BlendNode_Control::RootMask(), 0, false);
  BlendNodeRef<BlendNode_Control> ref(node);
  ASSERT_GE(s->GetBlendStack()->AddNode(node, 2, 0.0f, 0.1f), 0);
  for (int i = 0; i < 20 && ref; ++i) World()->Step();
  EXPECT_FALSE(ref) << "the finished node is still held";
  EXPECT_EQ(s->GetBlendStack()->PendingRetired(), 0u);
}

TEST_F(CoSkeletonTest, AttachActionsHangOnAJointOfThePoseSource) {
  CoSkeleton* master = Make("Master", rig.get());
  CoSkeleton* follower = Make("Follower", rig.get());
  ASSERT_TRUE(follower->SetSkeletonMaster(master->GetOwner()));
  World()->Step();
  struct Case {
    const char* joint;
    bool onJoint;
  };
  for (const Case c : {Case{"J2", true}, Case{"NoSuchJoint", false}}) {
    SCOPED_TRACE(c.joint);
    Entity* rider = Entity::Create(Name("Rider"), World());
    auto* seat = new (kMem_Entity) CoTransform;
    rider->AddComponent(seat);
    rider->AddComponent(new (kMem_Entity) CoActionQueue);
    rider->GetComponent<CoActionQueue>()->GetStateMachine()->GetRootAction().AddChild(
        new (kMem_Entity) AttachAction(follower->GetOwner(), Name(c.joint), vec3{0.f, 1.f, 0.f},
                                       Euler{0.f, 0.f, 0.f}));
    World()->Step();
    CoTransform* parent = seat->GetParent();
    ASSERT_NE(parent, nullptr);
    if (c.onJoint) {
      EXPECT_EQ(parent->GetParent(), TransformOf(master)) << "the master's joint follower";
    } else {
      EXPECT_EQ(parent, TransformOf(follower));
    }
    EXPECT_EQ(seat->GetLocalPosition(), (vec3{0.f, 1.f, 0.f}));
  }
}

TEST_F(CoSkeletonTest, ADestroyedMasterClearsTheLayerMasterOrPoseSourceNextStep) {
  CoSkeleton* master = Make("Master", rig.get());
  CoSkeleton* rider = Make("Rider", rig.get());
  CoSkeleton* copier = Make("Copier", rig.get());
  ASSERT_TRUE(copier->SetLayerMaster(master->GetOwner(), RsRef<AnimMap>()));
  ASSERT_TRUE(rider->SetPoseSource(master->GetOwner(), RsRef<AnimMap>(), 0.2f));
  EXPECT_EQ(copier->MasterDepth(), 1u);
  World()->Step();
  EXPECT_TRUE(copier->IsLayerMasterActive());
  EXPECT_TRUE(rider->IsPoseSourceActive());
  Destroy(master);
  World()->Step();
  EXPECT_FALSE(copier->IsLayerMasterActive());
  EXPECT_EQ(copier->LayerMaster().Index(), -1);
  EXPECT_FALSE(rider->IsPoseSourceActive());
  EXPECT_EQ(copier->MasterDepth(), 0u);
}

TEST_F(CoSkeletonTest, LayerMastersCopyTheFourLayersAndNilClearsAtOnce) {
  auto record = blend_test::MakeClipRecord(ClipShape{});
  CoSkeleton* master = Make("Master", rig.get());
  CoSkeleton* copier = Make("Copier", rig.get());
  Play(master, record.get());
  auto* own = new BlendNode_Control(record.get(), true, BlendNode_Control::RootMask(), 0, false);
  ASSERT_GE(master->GetBlendStack()->AddNode(own, 10, 0.0f, 0.0f), 0);
  ASSERT_TRUE(copier->SetLayerMaster(master->GetOwner(), RsRef<AnimMap>()));
  World()->Step();
  BlendStack::Layer* movement = copier->GetBlendStack()->GetLayer(4);
  ASSERT_NE(movement, nullptr);
  ASSERT_EQ(movement->entries.Count(), 1u);
  EXPECT_NE(movement->entries[0].node, nullptr);
  // Layer 10 is not among the copied ones.
  EXPECT_EQ(copier->GetBlendStack()->GetLayer(10), nullptr);
  copier->SetLayerMaster(nullptr, RsRef<AnimMap>());
  EXPECT_FALSE(copier->IsLayerMasterActive());
  EXPECT_EQ(copier->LayerMaster().Index(), -1);
}

TEST_F(CoSkeletonTest, MastersClosingACycleAreRefusedNamingBoth) {
  CoSkeleton* a = Make("Alpha", rig.get());
  CoSkeleton* b = Make("Beta", rig.get());
  CoSkeleton* c = Make("Gamma", rig.get());
  ASSERT_TRUE(b->SetLayerMaster(a->GetOwner(), RsRef<AnimMap>()));
  ASSERT_TRUE(c->SetPoseSource(b->GetOwner(), RsRef<AnimMap>(), 0.0f));
  LogCapture log;
  EXPECT_FALSE(a->SetLayerMaster(c->GetOwner(), RsRef<AnimMap>()));
  EXPECT_FALSE(a->SetPoseSource(c->GetOwner(), RsRef<AnimMap>(), 0.0f));
  EXPECT_FALSE(a->SetSkeletonMaster(a->GetOwner()));
  EXPECT_TRUE(log.Contains("Alpha") && log.Contains("Gamma")) << log.Count("refused");
  EXPECT_FALSE(a->IsLayerMasterActive());
  EXPECT_EQ(c->MasterDepth(), 2u);
  // Three waves, and nothing hangs.
  World()->Step();
}

TEST_F(CoSkeletonTest, ForceUpdateUnderASkeletonMasterDoesNothing) {
  auto record = blend_test::MakeClipRecord(ClipShape{});
  CoSkeleton* master = Make("Master", rig.get());
  CoSkeleton* gib = Make("Gib", rig.get());
  ASSERT_TRUE(gib->SetSkeletonMaster(master->GetOwner()));
  EXPECT_EQ(gib->GetMasterSkeleton(), master->GetSkeleton());
  Play(gib, record.get());
  gib->ForceUpdate(true);
  // The node was never advanced: its clip time is still 0.
  EXPECT_EQ(gib->GetSkeleton()->Leaves().Count(), 0u);
  BlendStack::Layer* layer = gib->GetBlendStack()->GetLayer(4);
  ASSERT_NE(layer, nullptr);
  EXPECT_FLOAT_EQ(static_cast<BlendNode_Control*>(layer->entries[0].node)->Seconds(), 0.0f);
  // Without the master the same call evaluates (a zero step).
  gib->SetSkeletonMaster(nullptr);
  EXPECT_EQ(gib->GetMasterSkeleton(), gib->GetSkeleton());
}

TEST_F(CoSkeletonTest, TheDrivingSkeletonFollowsTheDriverAndItsMaster) {
  CoSkeleton* root = Make("Root", rig.get());
  CoSkeleton* driver = Make("Driver", rig.get());
  CoSkeleton* rider = Make("Rider", rig.get());
  CoSkeleton* alone = Make("Alone", rig.get());
  EXPECT_EQ(CoSkeleton::GetSkeleton(nullptr), nullptr);
  EXPECT_EQ(CoSkeleton::GetSkeleton(alone), alone->GetSkeleton());
  // One link: the driver's own skeleton.
  ASSERT_TRUE(rider->SetSkeletonMaster(driver->GetOwner()));
  EXPECT_EQ(CoSkeleton::GetSkeleton(rider), driver->GetSkeleton());
  // Two and more: the driver's master skeleton, the end of the chain.
  ASSERT_TRUE(driver->SetSkeletonMaster(root->GetOwner()));
  EXPECT_EQ(CoSkeleton::GetSkeleton(rider), root->GetSkeleton());
  ASSERT_TRUE(root->SetSkeletonMaster(alone->GetOwner()));
  EXPECT_EQ(CoSkeleton::GetSkeleton(rider), alone->GetSkeleton());
  EXPECT_EQ(CoSkeleton::GetSkeleton(driver), alone->GetSkeleton());
  // A driver that is gone leaves the component its own.
  rider->SetSkeletonMaster(nullptr);
  EXPECT_EQ(CoSkeleton::GetSkeleton(rider), rider->GetSkeleton());
}

TEST_F(CoSkeletonTest, BindposeIsReadIntoTheRigAndNeverWritten) {
  const Attribute* bindpose = nullptr;
  const Attribute* rigAttribute = nullptr;
  for (const Attribute* a : CoSkeleton::GetAttributes()) {
    if (a->GetName() == Name("Bindpose")) bindpose = a;
    if (a->GetName() == Name("Rig")) rigAttribute = a;
  }
  ASSERT_NE(bindpose, nullptr);
  ASSERT_NE(rigAttribute, nullptr);
  EXPECT_EQ(bindpose->GetMemberOffset(), rigAttribute->GetMemberOffset());
  EXPECT_EQ(bindpose->GetFlags() & kAF_Persistent, 0u);
  EXPECT_NE(rigAttribute->GetFlags() & kAF_Persistent, 0u);
  // Written back, the alias never appears.
  const std::string text = "CoSkeleton{StopMotionFrameRate=5.0;}";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  EXPECT_FALSE(in.HasError());
  auto* skeleton = static_cast<CoSkeleton*>(object);
  EXPECT_EQ(skeleton->GetStopMotionFrameRate(), 5.0f);
  TextOutputDataStream out;
  WriteObject(out, skeleton);
  const std::string written = out.GetText().CStr();
  EXPECT_EQ(written.find("Bindpose"), std::string::npos) << written;
  delete skeleton;
}

TEST_F(CoSkeletonTest, BadValuesAreRefusedByName) {
  CoSkeleton s;
  LogCapture log;
  s.SetStopMotionFrameRate(-1.0f);
  s.SetStopMotionFrameRate(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(log.Count("StopMotionFrameRate"), 2u);
  EXPECT_EQ(s.GetStopMotionFrameRate(), 0.0f);
  s.SetStopMotionFrameRate(12.0f);
  EXPECT_EQ(s.GetStopMotionFrameRate(), 12.0f);
  // A rig that does not load: no skeleton, no stack, updates answer quietly.
  s.Init(RsRef<Rig>());
  EXPECT_EQ(s.GetSkeleton(), nullptr);
  EXPECT_TRUE(s.Update(false, 0.1f, nullptr));
  s.PostUpdate();
  s.ForceUpdate(true);
}

TEST_F(CoSkeletonTest, CopyPoseByJointNamesGivesIdentityToJointZeroAndStrangers) {
  // The target's joints: Root, J1, Other, J3; the source's Root, J1, J2, J3.
  RigBuilder b;
  const char* names[] = {"Root", "J1", "Other", "J3"};
  for (int i = 0; i < 4; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(names[i]);
    j.parent = int16_t(i - 1);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {0, 5, 0, 0};
    b.joints.Add(j);
  }
  b.levelCount = 1;
  b.levels[0] = 4;
  std::unique_ptr<Rig> other(b.Build("other"));
  CoSkeleton* source = Make("Source", rig.get());
  CoSkeleton* target = Make("Target", other.get());
  CoSkeleton::CopyPoseByJointNames(*source, *target);
  SkeletonPose& pose = target->GetSkeleton()->Pose();
  auto translation = [&](uint8_t j) { return pose.GetLocalTransform(j).translation; };
  EXPECT_EQ(translation(0).y, 0.0f);  // joint 0 always the identity
  EXPECT_EQ(translation(1).y, 1.0f);  // J1 from the source
  EXPECT_EQ(translation(2).y, 0.0f);  // no "Other" there
  EXPECT_EQ(translation(3).y, 1.0f);
  // Models follow the new locals.
  EXPECT_FLOAT_EQ(pose.GetModelTransform(3).translation.y, 2.0f);
}

}  // namespace

namespace {

// Walkers in master chains over 20 steps: every root position and joint model
// transform, as bits. The seventh stands for the first walker's skeleton, so its
// update resets that skeleton's breathing while the first wave runs on workers.
// Walkers after it have no master: a crowd of them gives each thread takes of
// several, whose later items are fetched while the earlier ones run. Without
// masters the step has a single wave.
std::vector<uint32_t> RunWalkers(skeleton_test::SkeletonWorldTest& test, const Rig* rig,
                                 const AnimResource* walk, const AnimResource* idle, int count,
                                 bool masters) {
  std::vector<CoSkeleton*> all;
  for (int i = 0; i < count; ++i) {
    CoSkeleton* s = test.Make(("W" + std::to_string(i)).c_str(), rig);
    test.Play(s, i % 2 ? walk : idle);
    if (masters && i >= 2 && i < 6) {
      s->SetLayerMaster(all[size_t(i - 2)]->GetOwner(), RsRef<AnimMap>());
    } else if (masters && i == 6) {
      EXPECT_TRUE(s->SetSkeletonMaster(all[0]->GetOwner()));
    }
    all.push_back(s);
  }
  for (int step = 0; step < 20; ++step) test.World()->Step();
  std::vector<uint32_t> bits;
  auto add = [&](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits.push_back(b);
  };
  for (CoSkeleton* s : all) {
    const Transform t = test.TransformOf(s)->GetWorldTransform();
    add(t.position.x);
    add(t.position.z);
    for (uint8_t j = 0; j < 4; ++j) {
      const JointTransform& m = s->GetSkeleton()->Pose().GetModelTransform(j);
      add(m.translation.y);
      add(m.rotation.w);
    }
  }
  return bits;
}

}  // namespace

TEST_F(CoSkeletonTest, TheStepGivesOneResultForAnyWorkerCount) {
  ClipShape walkShape;
  walkShape.joints = 4;
  walkShape.rootMotion = true;
  walkShape.velocity = {0.3f, 0, 1.4f};
  walkShape.degreesPerSecond = 20.0f;
  auto walk = blend_test::MakeClipRecord(walkShape);
  ClipShape idleShape;
  idleShape.joints = 4;
  quat::FromAxisAngle(idleShape.rotation, {1, 0, 0, 30});
  auto idle = blend_test::MakeClipRecord(idleShape);
  struct Case {
    int count;
    bool masters;
  };
  for (const Case& c : {Case{7, true}, Case{200, true}, Case{200, false}}) {
    std::vector<std::vector<uint32_t>> runs;
    for (int workers : {0, 1, 4}) {
      SimulationManager::Instance().FlushDeletedEntities();
      Domain::ShutdownDomains();
      SimulationManager::Instance().Shutdown();
      SimWorld::SetSimWorkerCount(workers);
      SimulationManager::Instance().Init();
      SimulationManager::Instance().CreateWorlds();
      runs.push_back(RunWalkers(*this, rig.get(), walk.get(), idle.get(), c.count, c.masters));
    }
    SimWorld::SetSimWorkerCount(0);
    EXPECT_EQ(runs[0], runs[1]) << c.count << " walkers, masters " << c.masters;
    EXPECT_EQ(runs[0], runs[2]) << c.count << " walkers, masters " << c.masters;
  }
}

namespace {

// Fires by waiting for the world's pass dispatcher, as code an event runs may.
class WaitingEvent : public AnimEvent {
 public:
  explicit WaitingEvent(int* fired) : m_fired(fired) {}
  AnimEvent* Clone() const override { return new WaitingEvent(m_fired); }
  void Fire(Skeleton&, Entity* entity) override {
    entity->GetWorld()->GetPassDispatcher().Wait(true);
    ++*m_fired;
  }

 private:
  int* m_fired;
};

}  // namespace

TEST_F(CoSkeletonTest, AnEventMayWaitForThePassDispatcherInThePostPass) {
  // A crowd on four workers: an event halfway along the list that waits for
  // the dispatcher returns, as the wave's tasks have all ended by then.
  ClipShape shape;
  shape.joints = 4;
  auto clip = blend_test::MakeClipRecord(shape);
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
  SimulationManager::Instance().Shutdown();
  SimWorld::SetSimWorkerCount(4);
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  std::vector<CoSkeleton*> crowd;
  for (int i = 0; i < 100; ++i) {
    crowd.push_back(Make(("C" + std::to_string(i)).c_str(), rig.get()));
    Play(crowd.back(), clip.get());
  }
  int fired = 0;
  for (int step = 0; step < 3; ++step) {
    crowd[60]->GetSkeleton()->AddEventInstance(new WaitingEvent(&fired));
    World()->Step();
  }
  SimWorld::SetSimWorkerCount(0);
  EXPECT_EQ(fired, 3);
}
