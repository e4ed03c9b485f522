/*
 * Builds and tears down a complete small world around each test, so that locomotion components run
 * on real entities, skeletons and resources. SetUp creates the simulation, offers resource names
 * through a fake container and fills the clips in. A test then installs its stances or effects by
 * name and calls Make for an entity, and the layer helpers look into that entity's blend stack.
 * Installed objects belong to the resource manager, entities to the simulation, while the rig and
 * the container stay with the fixture. TearDown depends on its order: entities go first, then the
 * references, then the objects they referred to, and the manager last.
 */
#pragma once
// A world for the locomotion tests: world 0 of a fresh simulation manager, clips
// registered as named animation resources, and heroes made of a transform, a
// skeleton on a small rig and a locomotion component.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/BlendStack.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "core/Thread.h"
#include "player/CoLocomotionCharacter.h"
#include "player/PlayerStartup.h"
#include "player/Stance.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace locomotion_test {

// One row of the clip table. The last two members have defaults, so a clip without root motion or
// turning leaves them out and stands still.
struct Clip {
  const char* name;
  float duration;
  float loopStart;  // -1: no loop window
  float loopEnd;
  float motionSpeed = 0.f;  // metres per second of root motion
  float turnDegrees = 0.f;  // degrees per second of root turn
};

class LocomotionWorldTest : public ::testing::Test {
 public:
  // gtest runs this once before the first test of a suite, whereas the worlds and resources in
  // SetUp are new for every test.
  static void SetUpTestSuite() {
    InitMainThread();
    InitPlayerGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    m = new Rs_InstanceMgr;
    // Tests rely on these numbers: the top speed of 4 is Run's and the strafing speed of 2 is that
    // of StrafeL and StrafeR. The left turns carry positive rates like the right ones, so the rate
    // does not tell the direction.
    const Clip clips[] = {{"Breathe", 2.f, -1, -1},
                          {"Idle1", 1.f, -1, -1},
                          {"Idle2", 1.f, 0.25f, 0.75f},
                          {"Blink", 0.2f, -1, -1},
                          {"Over", 1.f, -1, -1},
                          {"Walk", 1.f, -1, -1, 1.4f},
                          {"Run", 0.8f, -1, -1, 4.f},
                          {"Back", 1.f, -1, -1, 1.2f},
                          {"StrafeL", 1.f, -1, -1, 2.f},
                          {"StrafeR", 1.f, -1, -1, 2.f},
                          {"TurnR45", 1.f, -1, -1, 0.f, 45.f},
                          {"TurnR90", 1.f, -1, -1, 0.f, 90.f},
                          {"TurnL45", 1.f, -1, -1, 0.f, 45.f},
                          {"TurnL90", 1.f, -1, -1, 0.f, 90.f},
                          {"StopL", 0.5f, -1, -1},
                          {"StopR", 0.5f, -1, -1},
                          {"Land", 0.5f, -1, -1}};
    std::vector<RsFakeContainer::Item> items;
    for (const Clip& c : clips) items.push_back({c.name, RegisterAnimResourceType()});
    // Install looks a handle up by name and type, so a new stance name used by a test belongs in
    // this list too.
    for (const char* s : {"Base", "Other", "Ground", "Falling", "Sliding", "Block", "Tired"})
      items.push_back({s, StanceDescriptor()});
    for (const char* s : {"Steps"}) items.push_back({s, RegisterEffectTableResourceType()});
    for (const char* s : {"DirtFX", "WoodFX"}) items.push_back({s, EffectDescriptor()});
    files = std::make_unique<RsFakeContainer>("anims", items);
    ASSERT_TRUE(files->EnsureRegistered());
    Rs_RegisterFileNames(0, files.get());
    for (const Clip& c : clips) {
      blend_test::ClipShape shape;
      shape.duration = c.duration;
      // Matches the four joints of the fixture's rig.
      shape.joints = 4;
      auto record = blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), c.duration,
                                           c.loopStart, c.loopEnd, c.motionSpeed);
      // Converts degrees to radians per second: 45 / 57.29578 is about 0.785.
      record->m_turnRate = c.turnDegrees / 57.29578f;
      // The record gives up ownership here; from now on the resource entry holds it and TearDown
      // deletes it.
      Install(c.name, RegisterAnimResourceType(), record.release());
    }
  }
  void TearDown() override {
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    // Drops the extra references while the entries and their objects still exist.
    held.clear();
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      // Takes the object out and leaves 0 behind, so the manager's shutdown does not meet a
      // pointer to a deleted object.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      // The lowest bit of the stored word is not part of the address and is masked off: 0x1001
      // becomes 0x1000. The type's own manager deletes the object, since the fixture knows it just
      // as a void pointer.
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }
  // Takes over `object`. The reference is held before the object is set, so the entry is already
  // in use when it arrives. A failed lookup returns from Install alone, and the caller goes on.
  void Install(const char* name, const Rs_Descriptor* type, void* object) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    ASSERT_TRUE(RsHandleIsValid(h)) << name;
    held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    // As a requested instance: a type that unloads unreferenced objects keeps it.
    rs_ref::SetObject(&h, type, object);
  }
  // A stance resource named `name` (owned by the resource manager).
  Stance* InstallStance(const char* name) {
    auto* stance = new (kMem_GameRsrc) Stance();
    Install(name, StanceDescriptor(), stance);
    return stance;
  }
  static AnimRef Anim(const char* name) {
    AnimRef ref;
    ref.SetName(name);
    return ref;
  }
  SimWorld* World() { return SimulationManager::Instance().GetWorld(0); }
  // An entity with a transform, a skeleton and `locomotion` (taken).
  template <class L>
  L* Make(const char* name, L* locomotion, bool skeleton = true) {
    // The locomotion component is added last, when the transform and skeleton are already on the
    // entity. Entities made with `skeleton` false must not be passed to StackOf or LayerNodes,
    // which go through the skeleton.
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    if (skeleton) {
      auto* s = new (kMem_Entity) CoSkeleton;
      s->Init(rig.get());
      e->AddComponent(s);
    }
    e->AddComponent(locomotion);
    return locomotion;
  }
  static CoSkeleton* SkeletonOf(Component* c) {
    return static_cast<CoSkeleton*>(c->GetOwner()->GetKnownComponent(kKC_Skeleton));
  }
  static BlendStack* StackOf(Component* c) { return SkeletonOf(c)->GetMasterBlendStack(); }
  // The layer's live nodes.
  static uint32_t LayerNodes(Component* c, int32_t priority) {
    // A layer that does not exist counts as 0, the same as an empty one. Nodes that are fading out
    // are left out, so a replaced animation is not counted beside its successor.
    BlendStack::Layer* layer = StackOf(c)->GetLayer(priority);
    uint32_t n = 0;
    if (layer)
      for (const BlendStack::Entry& e : layer->entries) n += e.node && !e.fadingOut;
    return n;
  }

  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;  // any type: only counted
  // Shared by all skeletons of a test through a plain pointer; as a member it lasts until after
  // TearDown.
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
};

}  // namespace locomotion_test
