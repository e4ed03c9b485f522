// Any bytes as a simulation data text. Data that reads is built on the draped
// rig (its text from the source tree) and stepped 30 frames while the entity
// moves: every particle must stay a finite number. Must end and leak nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "clothsim/CoCustomSimulation.h"
#include "clothsim/SimulationData.h"
#include "clothsim/Verlet.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

Rig* g_rig = nullptr;
SimWorld* g_world = nullptr;

// At exit, before the leak check: the worlds, then the rig.
struct WorldEnd {
  ~WorldEnd() {
    if (!g_world) return;
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    delete g_rig;
  }
};

bool Setup() {
  InitMainThread();
  InitAnimGlobals();
  RegisterSimulationDataType();
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  for (int channel : {kLogCh_Anim, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Sim})
    Log::Get().SetThreshold(channel, -1);
  FILE* file = fopen(DRAPED_RIG_TEXT, "rb");
  if (!file) {
    fprintf(stderr, "simulation_data: cannot read %s\n", DRAPED_RIG_TEXT);
    abort();
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  fclose(file);
  RigBuilder builder;
  if (!ParseRigSource(text.data(), text.size(), builder, "Draped.rigtext")) abort();
  g_rig = builder.Build("Draped");
  if (!g_rig) abort();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // Made after the manager, so it runs before the manager's own end.
  static WorldEnd end;
  g_world = SimulationManager::Instance().GetWorld(0);
  return g_world != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) abort();
  std::unique_ptr<SimulationData> read(static_cast<SimulationData*>(Rs_LoadTextResource(
      reinterpret_cast<const char*>(data), uint32_t(size), SimulationDataDescriptor())));
  if (!read) return 0;
  Entity* entity = Entity::Create(Name("Fuzzed"), g_world);
  Domain::GetKnown(kKD_Debug)->AddEntity(entity);
  auto* transform = new (kMem_Entity) CoTransform;
  entity->AddComponent(transform);
  auto* skeleton = new (kMem_Entity) CoSkeleton;
  skeleton->Init(g_rig);
  entity->AddComponent(skeleton);
  auto* sim = new (kMem_Entity) CoCustomSimulation;
  sim->ApplySimulationData(*read);
  entity->AddComponent(sim);
  for (int frame = 1; frame <= 30; ++frame) {
    transform->SetWorldPosition({0.05f * float(frame), 0.0f, 0.02f * float(frame % 7)});
    sim->Tick(1.0f / 30.0f);
    for (const CoSimulation::Chain* chain : sim->Chains())
      for (uint32_t i = 0; i < chain->sim->ParticleCount(); ++i)
        for (int k = 0; k < 3; ++k)
          if (!std::isfinite(chain->sim->Positions()[i][k])) abort();
  }
  entity->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  return 0;
}
