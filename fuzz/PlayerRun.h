#pragma once
// A player hero for the player fuzz targets: world 0 with a transform, a team,
// health and the player controller, driven tick by tick by pads drawn from the
// fuzzer's bytes. The hero's place and stamina must stay sound. Shared by the
// player fuzz targets only.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "combat/CoDamageable.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "input/PadState.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerControlStartup.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace player_fuzz {

inline bool Setup() {
  InitMainThread();
  InitPlayerControlGlobals();
  static Rs_InstanceMgr* manager = new Rs_InstanceMgr;
  (void)manager;
  for (int channel : {kLogCh_Game, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Anim, kLogCh_Lua, kLogCh_Sim})
    Log::Get().SetThreshold(channel, -1);
  return true;
}

// A hero in a fresh world 0; the prepare step runs on the controller before it
// joins the entity.
template <class F>
CoControllerTrelPlayer* MakeHero(F prepare) {
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name("Hero"), world);
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  e->AddComponent(new (kMem_Entity) CoTransform());
  e->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
  e->AddComponent(new (kMem_Entity) CoDamageable());
  auto* p = new (kMem_Entity) CoControllerTrelPlayer();
  prepare(*p);
  e->AddComponent(p);
  p->CreateHUD();
  return p;
}

// `ticks` ticks of pads from the bytes (cycled), input before each step.
inline void Drive(CoControllerTrelPlayer* p, const uint8_t* data, size_t size, int ticks) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  InputState input;
  size_t at = 0;
  auto next = [&]() -> uint8_t { return size ? data[at++ % size] : 0; };
  for (int tick = 0; tick < ticks; ++tick) {
    PadState pad;
    const uint16_t buttons = uint16_t(next() | next() << 8);
    for (int b = 0; b < BUTTON_Count; ++b) pad.buttons[b] = (buttons >> b) & 1 ? 255 : 0;
    for (int8_t& axis : pad.axes) axis = int8_t(next());
    input.pad = pad;
    input.Update(1.f / 30.f);
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
    p->OnPadInput(input);
    if ((next() & 31) == 0) {
      // Now and then a hit, down to the last health or beyond.
      if (CoDamageable* d = p->GetDamageable()) {
        DamageResult r;
        r.DamageDealt = float(next());
        d->SetCurrentHealth(d->GetCurrentHealth() - r.DamageDealt);
        d->NotifyDamaged(&r);
      }
    }
    world->Step();
    if (!(p->m_stamina >= 0.f && p->m_stamina <= 100.f)) abort();
    const vec3 at3 = p->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition();
    if (!std::isfinite(at3.x) || !std::isfinite(at3.y) || !std::isfinite(at3.z)) abort();
    if (p->m_potions < 0) abort();
  }
}

inline void TearDown() {
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
  Domain::ShutdownDomains();
  SimulationManager::Instance().Shutdown();
}

}  // namespace player_fuzz
