#pragma once
// A world with skeleton components for the component, action and attachment
// tests: world 0 of a fresh simulation manager, entities with a transform and a
// skeleton on rigs built in memory.
#include <gtest/gtest.h>

#include <memory>

#include "BlendTestClips.h"
#include "anim/AnimStartup.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "core/Thread.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace skeleton_test {

class SkeletonWorldTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    InitMainThread();
    InitAnimGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }
  SimWorld* World() { return SimulationManager::Instance().GetWorld(0); }
  // An entity with a transform and a skeleton on `rig` (the rig lives as long
  // as the test).
  CoSkeleton* Make(const char* name, const Rig* rig) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig);
    e->AddComponent(skeleton);
    return skeleton;
  }
  CoTransform* TransformOf(CoSkeleton* s) {
    return static_cast<CoTransform*>(s->GetOwner()->GetKnownComponent(kKC_Transform));
  }
  // A looping node of the record at the movement priority.
  BlendNode_Control* Play(CoSkeleton* s, const AnimResource* record, uint32_t rootFlags = 3) {
    auto* node =
        new BlendNode_Control(record, true, BlendNode_Control::RootMask(), rootFlags, false);
    EXPECT_GE(s->GetBlendStack()->AddNode(node, 4, 0.0f, 0.0f), 0);
    return node;
  }
  void Destroy(CoSkeleton* s) {
    s->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }

  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
};

}  // namespace skeleton_test
