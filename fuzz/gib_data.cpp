// Any bytes as gib data. Data that reads is written and read again with the
// same parts and states; then a body on a seven-joint rig, gore on and then off,
// loses every part by name while alive and at death, and walks every damage
// state up and down. Must end and leak nothing; a cut joint is recorded once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "combat/CoDamageable.h"
#include "combat/CombatStartup.h"
#include "combat/GibData.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

Rig* g_rig = nullptr;

bool Setup() {
  InitMainThread();
  InitCombatGlobals();
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  RigBuilder b;
  const struct {
    const char* name;
    int parent;
  } joints[] = {{"Root", -1}, {"Spine", 0},  {"Head", 1}, {"LArm", 1},
                {"LHand", 3}, {"LThigh", 0}, {"LShin", 5}};
  for (const auto& j : joints) {
    RigBuilder::Joint joint;
    joint.name.Assign(j.name);
    joint.parent = int16_t(j.parent);
    joint.bind = JointTransform::kIdentity;
    if (j.parent >= 0) joint.bind.translation = {0, 0.5f, 0, 0};
    b.joints.Add(joint);
  }
  b.levels[b.levelCount++] = 7;
  g_rig = b.Build("fuzz rig");
  for (int channel : {kLogCh_Game, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Anim, kLogCh_Phys})
    Log::Get().SetThreshold(channel, -1);
  atexit([] {
    SimulationManager::Instance().Shutdown();
    delete g_rig;
  });
  return true;
}

void Exercise(GibData* gibs, bool gore) {
  CoDamageable::SetGoreEnabled(gore);
  Entity* body = Entity::Create(Name("FuzzBody"), SimulationManager::Instance().GetWorld(0));
  body->AddComponent(new (kMem_Entity) CoTransform);
  auto* skeleton = new (kMem_Entity) CoSkeleton;
  skeleton->Init(g_rig);
  body->AddComponent(skeleton);
  auto* d = new (kMem_Entity) CoDamageable;
  d->DeathResponses() = RsRef<DamageResponseTable>();
  d->m_gibData.SetObject(gibs);
  body->AddComponent(d);
  const uint32_t states = gibs->m_damageStates.Count();
  for (uint32_t i = 0; i < states; ++i) d->SetDamageState(int32_t(i));
  for (int32_t i = int32_t(states) - 1; i >= -1; --i) d->SetDamageState(i);
  for (const DismembermentInfo& part : gibs->m_dismembermentParts)
    (void)d->DismemberJoint(part.m_joint, true);
  d->Kill(kDAMAGE_Normal, nullptr);
  for (const DismembermentInfo& part : gibs->m_dismembermentParts)
    (void)d->DismemberOnHit(part, vec3{0.f, 0.f, 10.f});
  // On a skeleton a joint is cut at most once.
  for (uint32_t i = 0; i < d->m_dismemberedJoints.Count(); ++i)
    for (uint32_t j = i + 1; j < d->m_dismemberedJoints.Count(); ++j)
      if (d->m_dismemberedJoints[i] == d->m_dismemberedJoints[j] &&
          g_rig->FindJoint(d->m_dismemberedJoints[i]) != kNoJoint)
        abort();
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  GibData* gibs = ReadGibData(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz.Gibs");
  if (!gibs) return 0;
  String text;
  WriteGibData(*gibs, text);
  std::unique_ptr<GibData> again(ReadGibData(text.CStr(), text.Length(), "again"));
  if (!again || again->m_dismembermentParts.Count() != gibs->m_dismembermentParts.Count() ||
      again->m_damageStates.Count() != gibs->m_damageStates.Count())
    abort();
  GibData* second = new (kMem_GameRsrc) GibData(*gibs);
  Exercise(gibs, true);
  Exercise(second, false);
  CoDamageable::SetGoreEnabled(true);
  return 0;
}
