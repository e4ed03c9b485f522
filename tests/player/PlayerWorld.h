#pragma once
// A world for the player controller's tests: world 0 of a fresh simulation
// manager, a player entity (a transform facing +z at the origin, a team, health
// and the controller) and props placed around it.
#include <gtest/gtest.h>

#include "combat/CoDamageable.h"
#include "core/Thread.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerControlStartup.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace player_test {

class PlayerWorldTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    InitMainThread();
    InitPlayerControlGlobals();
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

  Entity* Prop(const char* name, vec3 at, TeamType team = kTEAM_Neutral, bool health = false) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* t = new (kMem_Entity) CoTransform();
    e->AddComponent(t);
    t->SetWorldPosition(at);
    e->AddComponent(new (kMem_Entity) CoTeam(team));
    if (health) e->AddComponent(new (kMem_Entity) CoDamageable());
    return e;
  }
  CoControllerTrelPlayer* Player(vec3 at = {0.f, 0.f, 0.f}) {
    Entity* e = Prop("Player", at, kTEAM_Player0, true);
    auto* p = new (kMem_Entity) CoControllerTrelPlayer();
    e->AddComponent(p);
    return p;
  }
  static const char* StateOf(const CoControllerTrelPlayer* p) {
    const KQ::State* s = p->CurrentState();
    return s ? s->GetType()->GetName().CStr() : "none";
  }
};

}  // namespace player_test
