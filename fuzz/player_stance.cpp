// Any bytes as a stance text that a hero then wears: a stance that reads is made
// the override stance of a walking character (physics character, skeleton and
// character locomotion in world 0, with walk, run, turn, stop and idle clips by
// name), which then runs 120 ticks of move and facing input drawn from a
// generator seeded by the input. The body's place and the blend stack's weights
// must stay finite; the run must end and leak nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/BlendStack.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "player/CoLocomotionCharacter.h"
#include "player/PlayerStartup.h"
#include "player/Stance.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

struct Clip {
  const char* name;
  float duration;
  float speed;
  float turnDegrees;
  bool loopWindow;
};
const Clip kClips[] = {{"Breathe", 2.f, 0.f, 0.f, false},  {"Walk", 1.f, 1.4f, 0.f, false},
                       {"Run", 0.8f, 4.f, 0.f, false},     {"Back", 1.f, 1.2f, 0.f, false},
                       {"StrafeL", 1.f, 2.f, 0.f, false},  {"StrafeR", 1.f, 2.f, 0.f, false},
                       {"TurnR45", 1.f, 0.f, 45.f, false}, {"TurnR90", 1.f, 0.f, 90.f, false},
                       {"TurnL45", 1.f, 0.f, 45.f, false}, {"TurnL90", 1.f, 0.f, 90.f, false},
                       {"StopL", 0.5f, 0.3f, 0.f, false},  {"StopR", 0.5f, 0.3f, 0.f, false},
                       {"Idle1", 1.f, 0.f, 0.f, false},    {"Idle2", 1.f, 0.f, 0.f, true},
                       {"Land", 0.5f, 0.f, 0.f, false}};

struct Scene {
  Rs_InstanceMgr* manager = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
};

// At exit, before the leak check: the worlds, then the clips and their manager.
struct SceneEnd {
  Scene* scene = nullptr;
  ~SceneEnd() {
    if (!scene) return;
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    scene->held.clear();
    Rs_InstanceMgr* m = scene->manager;
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    (void)scene->files.release();  // the manager's shutdown closed it
    delete scene;
  }
};

// Made at the first call, so that it goes early at exit, before the leak check.
SceneEnd& End() {
  static SceneEnd end;
  return end;
}

Scene* Setup() {
  InitMainThread();
  InitPlayerGlobals();
  for (int channel :
       {kLogCh_Anim, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Game, kLogCh_Sim, kLogCh_Phys})
    Log::Get().SetThreshold(channel, -1);
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  auto* scene = new Scene;
  scene->manager = new Rs_InstanceMgr;
  End().scene = scene;
  std::vector<RsFakeContainer::Item> items;
  for (const Clip& c : kClips) items.push_back({c.name, RegisterAnimResourceType()});
  scene->files = std::make_unique<RsFakeContainer>("anims", items);
  scene->files->EnsureRegistered();
  Rs_RegisterFileNames(0, scene->files.get());
  for (const Clip& c : kClips) {
    blend_test::ClipShape shape;
    shape.duration = c.duration;
    shape.joints = 4;
    auto record =
        blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), c.duration,
                               c.loopWindow ? 0.25f : -1.f, c.loopWindow ? 0.75f : -1.f, c.speed);
    record->m_turnRate = c.turnDegrees / 57.29578f;
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, c.name, RegisterAnimResourceType());
    scene->held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    rs_ref::SetObject(&h, RegisterAnimResourceType(), record.release());
  }
  return scene;
}

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Scene* g_scene = nullptr;

}  // namespace

// The world and the clips are made before the first input: they live for the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_scene = Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_scene) g_scene = Setup();
  Scene* scene = g_scene;
  Stance* stance =
      ReadStanceText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz.Stnce");
  if (!stance) return 0;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name("Hero"), world);
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  auto* body = new (kMem_Entity) CoPhysicsCharacter();
  body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
  e->AddComponent(body);
  auto* skeleton = new (kMem_Entity) CoSkeleton;
  skeleton->Init(scene->rig.get());
  e->AddComponent(skeleton);
  auto* hero = new (kMem_Entity) CoLocomotionCharacter;
  hero->m_headJoint = Name("J3");
  e->AddComponent(hero);
  hero->SetOverrideStance(stance, 0.f);
  hero->OnComponentsReady();

  uint32_t seed = 2166136261u;
  for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  Random draws;
  draws.Seed(seed);
  int32_t facing = -1;
  (void)hero;
  for (int tick = 0; tick < 120; ++tick) {
    // The component may leave its entity (a node of its own taken away).
    hero = GetLocomotionCharacter(e);
    if (!hero) break;
    const uint32_t r = draws.NextUInt32();
    if (r % 7 == 0) {
      hero->SetMoveInput({0.f, 0.f, 0.f});
    } else {
      const float a = float(r % 360) * 0.0174533f, t = float((r >> 9) % 101) / 100.f;
      hero->SetMoveInput({std::sin(a) * t, 0.f, std::cos(a) * t});
    }
    if (r % 5 == 0) {
      const float a = float((r >> 3) % 360) * 0.0174533f;
      hero->FocusOnPoint(facing, 5, true, {std::sin(a), 0.f, std::cos(a)});
    }
    body->SetCharacterVelocity(hero->GetMoveInput() * 3.f);
    world->Step();
    const Transform place = body->GetWorldTransform();
    if (!Finite(place.position) || !std::isfinite(place.rotation.w)) abort();
    if (BlendStack* stack = skeleton->GetMasterBlendStack())
      for (uint32_t l = 0; l < stack->LayerCount(); ++l)
        for (const BlendStack::Entry& entry : stack->GetLayer(int32_t(l))->entries)
          if (entry.node && !(std::isfinite(entry.weight) && std::isfinite(entry.node->GetTime())))
            abort();
  }
  e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  delete stance;
  return 0;
}
