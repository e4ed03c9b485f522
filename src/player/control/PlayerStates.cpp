// The player's states: the common input and update, the ground and the boost,
// the falls, and the support states (drinking, exhaustion, downed and helping,
// interacting, cutscenes, respawning, limbo).
#include <cmath>

#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "audio/SoundManager.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "combat/CoDamageable.h"
#include "combat/DamageResponseStates.h"
#include "core/math/Quat.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/combo/MeleeWeapon.h"
#include "input/PadState.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "player/CoLocomotionCharacter.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "reflect/ReflectRegistration.h"
#include "rules/GameRules.h"
#include "world/CoInteraction.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/stubs/CoBoss.h"
#include "world/stubs/TrelHUD.h"

using P = CoControllerTrelPlayer;

// The string built from #Class is the name that IsInState, FindState and PhysicsIs-style checks
// compare as text, so renaming a state class means changing the matching literals in this file as
// well, for instance the one that picks the distance stat.
#define PLAYER_STATE(Class)                                                       \
  RTTI_DEFINE_CLASS_EX(P::Class, P::BaseState, "CoControllerTrelPlayer::" #Class, \
                       "class CoControllerTrelPlayer::" #Class, kMem_Entity,      \
                       &rtti_detail::Construct<P::Class>)                         \
  RTTI_NO_ATTRIBUTES(P::Class)

// The last argument is null where PLAYER_STATE passes Construct: the base is registered as the
// parent type of the states below, with no way to create one through its class entry.
RTTI_DEFINE_CLASS_EX(P::BaseState, CoController::BaseState, "CoControllerTrelPlayer::BaseState",
                     "class CoControllerTrelPlayer::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(P::BaseState)
PLAYER_STATE(PlayerOnGround)
PLAYER_STATE(PlayerBoosting)
PLAYER_STATE(PlayerFalling)
PLAYER_STATE(PlayerFallingToDeath)
PLAYER_STATE(PlayerKnockedDown)
PLAYER_STATE(PlayerImpacted)
PLAYER_STATE(PlayerBerserkerDrinking)
PLAYER_STATE(PlayerDowned)
PLAYER_STATE(PlayerHelping)
PLAYER_STATE(PlayerDrinking)
PLAYER_STATE(PlayerExhausted)
PLAYER_STATE(PlayerInteracting)
PLAYER_STATE(PlayerDoNothing)
PLAYER_STATE(PlayerRespawning)
PLAYER_STATE(PlayerInLimbo)

bool RegisterTrelPlayerStates() {
  // A new state needs a row here as well as its PLAYER_STATE line above; the row's text has to
  // match the name that the macro builds.
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY_NAMED(P::BaseState, "CoControllerTrelPlayer::BaseState"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerOnGround, "CoControllerTrelPlayer::PlayerOnGround"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerBoosting, "CoControllerTrelPlayer::PlayerBoosting"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerFalling, "CoControllerTrelPlayer::PlayerFalling"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerFallingToDeath,
                             "CoControllerTrelPlayer::PlayerFallingToDeath"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerKnockedDown, "CoControllerTrelPlayer::PlayerKnockedDown"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerImpacted, "CoControllerTrelPlayer::PlayerImpacted"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerBerserkerDrinking,
                             "CoControllerTrelPlayer::PlayerBerserkerDrinking"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerDowned, "CoControllerTrelPlayer::PlayerDowned"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerHelping, "CoControllerTrelPlayer::PlayerHelping"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerDrinking, "CoControllerTrelPlayer::PlayerDrinking"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerExhausted, "CoControllerTrelPlayer::PlayerExhausted"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerInteracting, "CoControllerTrelPlayer::PlayerInteracting"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerDoNothing, "CoControllerTrelPlayer::PlayerDoNothing"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerRespawning, "CoControllerTrelPlayer::PlayerRespawning"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerInLimbo, "CoControllerTrelPlayer::PlayerInLimbo")};
  return RegisterClasses("player states", kClasses);
}

namespace {

// Compares the name of the body's current state type exactly, so a state derived from the named
// one doesn't match. A player without a body, or a body without a current state, gives false.
bool PhysicsIs(const P* player, const char* state) {
  const CoPhysicsCharacter* body = player->GetPhysicsCharacter();
  const KQ::State* current = body ? body->GetCurrentState() : nullptr;
  return current && current->GetType()->GetName() == Name(state);
}

// Accepts a null message and answers false. IsA also lets through types derived from
// KilledMessage.
bool IsKilled(Message* message) {
  return message && message->GetType()->IsA(CachedTypeOf<KilledMessage>());
}

// The message is used only as a signal that the physics state changed. Handlers read the new state
// from the body with PhysicsIs, so they act on what the body is in when the message is handled.
bool IsPhysicsChange(Message* message) {
  return message && message->GetType()->IsA(CachedTypeOf<PhysicsStateChanged>());
}

// Rotates local +Z by the world rotation. Without an entity or a transform the result is world +Z,
// so callers that use this as a fallback for an idle stick still get a usable direction.
vec3 Forward(const Entity* entity) {
  auto* t = entity ? entity->GetComponent<CoTransform>() : nullptr;
  vec3 f{0.f, 0.f, 1.f};
  if (t) quat::Rotate(f, {0.f, 0.f, 1.f}, t->GetWorldRotation());
  return f;
}

// Leaves out height and the square root. The callers' limit of 0.00001 therefore stands for a
// horizontal length of about 0.003.
float HorizontalLengthSquared(vec3 v) { return v.x * v.x + v.z * v.z; }

// A null stance means going back to normal: it clears the override and then sets the default
// stance, unless the stance is suspended, in which case the default is left alone.
void ApplyStance(CoLocomotionCharacter* l, Stance* stance) {
  if (!l) return;
  l->SetOverrideStance(stance, 0.1f);
  if (!stance && !l->IsStanceSuspended()) l->SetDefaultStance(0.1f);
}

}  // namespace

// --- the base -----------------------------------------------------------------------

CoControllerTrelPlayer* P::BaseState::Player() const {
  // Neither cast is checked, so these states may only run in a state machine whose component is a
  // CoControllerTrelPlayer.
  return static_cast<CoControllerTrelPlayer*>(static_cast<Component*>(GetComponent()));
}

// All three must hold: the player's own switch, an active camera for this owner, and the camera
// ability. CommonInput still tests the camera pointer again before using it.
bool P::BaseState::AllowsCameraControl() {
  P* p = Player();
  return p->m_cameraControl && CameraManager::Instance().GetActiveCamera(p->GetOwner()) &&
         p->IsAbilityAllowed(kPA_Camera);
}

// Empties the machine's root action, so it drops whatever was queued there, not just the animation
// this state started.
void P::BaseState::ClearActions() {
  if (StateMachine* machine = GetMachine()) machine->GetRootAction().ClearChildren();
}

// Returns null when there is no clip, so callers must test the result before setting a rate. With
// a clip, the new action is handed to AddAction and the pointer is returned for further set-up.
PlayAnimAction* P::BaseState::PlayAnim(const RsRef<AnimResource>& anim, int32_t priority,
                                       float blendIn) {
  if (anim.IsNull()) return nullptr;
  auto* action = new (kMem_Entity) PlayAnimAction(anim, 1);
  action->m_priority = priority;
  action->m_blendIn = blendIn;
  AddAction(action);
  return action;
}

// Looks only at the first active action and gives null if that is of another kind. The drinking
// states ask for it again on every update instead of keeping the pointer they got from PlayAnim.
PlayAnimAction* P::BaseState::RunningAnim() const {
  Action* first = FirstActiveAction();
  if (!first || !first->GetType()->IsA(CachedTypeOf<PlayAnimAction>())) return nullptr;
  return static_cast<PlayAnimAction*>(first);
}

// Targeting is handled before the camera, and the camera test reads its state afterwards. An input
// that switches targeting on therefore already keeps the stick from turning the camera in the same
// call.
void P::BaseState::CommonInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  // A state that doesn't allow targeting input also ends a targeting that is still active, rather
  // than leaving it frozen on its target.
  if (AllowsZTargetInput()) p->m_zTargeting.Update(input, c);
  else if (p->m_zTargeting.IsActive()) p->m_zTargeting.Release();
  if (!p->m_zTargeting.IsActive() && AllowsCameraControl()) {
    // The camera is this machine's own: it reads the pad, never the other way.
    if (Entity* camera = CameraManager::Instance().GetActiveCamera(p->GetOwner()))
      if (auto* controller = camera->GetComponent<CoCameraController>()) {
        // The camera gets the raw pad axes, scaled so that 127 becomes 1.0 and 64 about 0.5, while
        // the check below reads the look stick through the player's control bindings.
        CameraPlayerInput pad;
        pad.leftX = float(input.pad.axes[0]) / 127.f;
        pad.leftY = float(input.pad.axes[1]) / 127.f;
        pad.rightX = float(input.pad.axes[2]) / 127.f;
        pad.rightY = float(input.pad.axes[3]) / 127.f;
        controller->ApplyPlayerInput(pad);
      }
    // Only a real deflection counts as using the camera: the squared length must pass 0.001, which
    // is a stick length of about 0.03.
    float look[2];
    Stick(c, input, kSI_Look, look);
    if (look[0] * look[0] + look[1] * look[1] > 0.001f) p->OnActionPerformed(kPA_Camera);
  }
}

// The shared part of a state's frame: distance stats, rescue from below the world, HUD, targeting
// delay and kill camera. Without a transform it returns at once and none of these run.
void P::BaseState::CommonUpdate(float dt) {
  P* p = Player();
  Entity* owner = p->GetOwner();
  auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  if (!transform) return;
  vec3 position = transform->GetWorldPosition();
  const vec3 last = p->m_lastStatPosition;
  const float dx = position.x - last.x, dy = position.y - last.y, dz = position.z - last.z;
  const float moved = dx * dx + dy * dy + dz * dz;
  // Distance is booked in steps longer than 1 unit, measured straight from the last booked
  // position. Moving 0.4 per update gives squares of 0.16, 0.64 and 1.44; the third passes, 1.2 is
  // added and the measuring starts anew.
  if (moved > 1.0f) {
    GameRules* rules = GameRules::Active();
    // The stats are kept by the player's place in the rules' list. The index stays -1 without
    // rules or when the owner isn't listed, and then nothing is booked, though the last position
    // still moves on.
    int index = -1;
    if (rules)
      for (uint32_t i = 0; i < rules->GetPlayers().Count(); ++i)
        if (rules->GetPlayers()[i].Get() == owner) index = int(i);
    // A last position of exactly zero counts as not yet set. Without this test the first step
    // would book the whole way from the world origin to the starting point.
    if (index >= 0 && (last.x != 0.f || last.y != 0.f || last.z != 0.f)) {
      const Name stat(p->IsInState("CoControllerTrelPlayer::PlayerInteracting")
                          ? "DistanceTraveledDrive"
                          : "DistanceTraveledFoot");
      // Reads the stored total and writes it back with the step added. The square root is taken
      // only here, once a step is really booked.
      float sum = 0.f;
      p->GetPlayerStat(index, stat, &sum);
      p->SetPlayerStat(index, stat, sum + std::sqrt(moved));
    }
    p->m_lastStatPosition = position;
  }
  // Below this height the player is put back at a respawn transform. If none is found he goes on
  // falling and the search is repeated on the next update.
  if (position.y < kFallBelowWorldHeight) {
    vec3 at;
    quat rotation;
    if (p->FindRespawnTransform(&at, &rotation)) {
      transform->SetWorldRotationAndPosition(rotation, at);
      // The velocity is cleared along with the move; otherwise the speed gathered in the fall
      // would carry on at the respawn point.
      if (CoPhysicsCharacter* body = p->GetPhysicsCharacter())
        body->SetCharacterVelocity({0.f, 0.f, 0.f});
      ++p->m_respawns;
      position = at;
    }
  }
  if (TrelHUD* hud = p->GetTrelHUD()) {
    // A whole percentage, rounded to nearest: 50 of 120 is 41.67 and shows as 42. A maximum of 0
    // or less gives 0 instead of a division by zero.
    if (CoDamageable* d = p->GetDamageable())
      hud->m_healthPercent =
          d->GetMaxHealth() > 0.f
              ? int32_t(std::lround(d->GetCurrentHealth() / d->GetMaxHealth() * 100.f))
              : 0;
    hud->m_stamina = p->m_stamina;
    hud->m_potions = p->m_potions;
    CoInventory* inventory = GetInventory(owner);
    Entity* weapon = inventory ? inventory->GetCurrentWeaponEntity() : nullptr;
    // Slot -1 stands for no weapon in hand; it is also passed when the current entity isn't a
    // weapon according to WeaponOf.
    hud->m_weaponIcon = WeaponIconFor(p->m_spawnChoice,
                                      weapon && WeaponOf(weapon) ? inventory->SlotOf(weapon) : -1);
    // Reset on each update, so the value falls back to 0 as soon as there is no boss or the boss
    // has no damageable component.
    hud->m_bossHealthPercent = 0;
    if (Entity* boss = FirstBossOf(owner->GetWorld()))
      if (auto* d = boss->GetComponent<CoDamageable>())
        hud->m_bossHealthPercent =
            d->GetMaxHealth() > 0.f
                ? int32_t(std::lround(d->GetCurrentHealth() / d->GetMaxHealth() * 100.f))
                : 0;
    // Comes after the fields above are filled, so the HUD works with this frame's values.
    hud->Update(dt);
  }
  p->m_zTargeting.UpdateDeathDelay(dt);
  p->TickKillCam(dt);
}

// --- on the ground ------------------------------------------------------------------

void P::PlayerOnGround::Enter() {
  Player()->FocusOnSelf();
  // Cleared because Update may run before the next input. A direction left from an earlier stay
  // would otherwise steer the search for something to look at.
  m_moveDirection = {0.f, 0.f, 0.f};
  Player()->m_timeOnGround = 0.f;
}

// Takes the look target out of focus slot 0 and drops a pending Use press, so a press begun here
// isn't carried into a later stay on the ground. Running isn't ended here; HandleInput does that
// before it changes state.
void P::PlayerOnGround::Exit() {
  P* p = Player();
  if (CoLocomotionCharacter* l = p->GetLocomotion()) {
    l->FocusOnEntity(p->FocusSlotRef(0), nullptr, 1, 3, {0.f, 0.f, 0.f});
  }
  p->m_usePressDeadline = -1.f;
}

void P::PlayerOnGround::SetRunning(bool run) {
  P* p = Player();
  // This test keeps the scaler additions and camera pushes paired. A second call with the same
  // value would otherwise add the run bonus twice and lose the first camera handle.
  if (p->m_running == run) return;
  p->m_running = run;
  CoLocomotionCharacter* l = p->GetLocomotion();
  // The scaler collects sums, so a multiplier of 1.5 adds 0.5 on starting and takes 0.5 away on
  // stopping. The multiplier must not change during a run, or a remainder stays behind.
  if (l) l->GetSpeedScaler().Add(run ? p->m_runMultiplier - 1.f : -(p->m_runMultiplier - 1.f));
  if (run) p->m_runningCameraHandle = p->PushCameraSettings(kCam_Running, 9);
  else p->PopCameraSettings(p->m_runningCameraHandle);
}

// Turns stamina into a stance band. The tired and drunk flags remember the band in force, so
// stance, weapon and speed change only when a limit is crossed. With limits of 20 and 80, say, a
// berserker is tired at 10, normal at 50 and drunk at 85.
void P::PlayerOnGround::UpdateStaminaStance() {
  P* p = Player();
  CoLocomotionCharacter* l = p->GetLocomotion();
  const float s = p->m_stamina;
  if (p->IsBerserker()) {
    if (!p->m_tired && s < p->m_staminaTiredPoint) {
      ApplyStance(l, l ? l->GetTiredStance() : nullptr);
      p->m_tired = true;
      p->m_drunk = false;
      // A berserker's bands also pick his weapon. The selected slot is stored next to the equip
      // call because the attack code in HandleInput equips from that slot again.
      p->EquipSlotWeapon(kSLOT_MeleeAlt2);
      p->m_selectedWeaponSlot = kSLOT_MeleeAlt2;
    } else if (!p->m_drunk && s >= p->m_staminaDrunkPoint) {
      ApplyStance(l, l ? l->GetDrunkStance() : nullptr);
      p->m_tired = false;
      p->m_drunk = true;
      p->EquipSlotWeapon(kSLOT_MeleeAlt4);
      p->m_selectedWeaponSlot = kSLOT_MeleeAlt4;
      if (l) l->EnableTopSpeedOverride(p->m_drunkTopSpeedOverride);
    } else if ((p->m_tired && s >= p->m_staminaTiredPoint) ||
               (p->m_drunk && s < p->m_staminaDrunkPoint)) {
      // Reached when a band has been left without the other one being entered: both flags are
      // cleared, the speed limit is lifted and the plain melee weapon comes back.
      ApplyStance(l, nullptr);
      if (l) l->DisableTopSpeedOverride();
      p->m_tired = p->m_drunk = false;
      p->EquipSlotWeapon(kSLOT_Melee);
      p->m_selectedWeaponSlot = kSLOT_Melee;
    }
  } else if (!p->m_tired && s < p->m_staminaTiredPoint) {
    // Other players have just the tired band, and their weapon isn't touched.
    ApplyStance(l, l ? l->GetTiredStance() : nullptr);
    p->m_tired = true;
  } else if (p->m_tired && s >= p->m_staminaTiredPoint) {
    ApplyStance(l, nullptr);
    if (l) l->DisableTopSpeedOverride();
    p->m_tired = false;
  }
  // Runs on every update, not only at a crossing, so starting or stopping a run while tired
  // switches the tired speed limit off or on.
  if (p->m_tired && l) {
    if (p->m_running) l->DisableTopSpeedOverride();
    else l->EnableTopSpeedOverride(p->m_tiredTopSpeedOverride);
  }
}

void P::PlayerOnGround::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  p->m_timeOnGround += dt;
  // A local list, since LookAtInteractable appends the region candidates to the one it is given;
  // the player's own list must not grow with every update.
  Array<TargetCandidate> candidates = p->m_interactionCandidates;
  vec3 direction = m_moveDirection;
  if (HorizontalLengthSquared(direction) < 0.00001f) direction = Forward(p->GetOwner());
  LookAtInteractable(candidates, direction);
  // Only the ragdoll and run-over responses hold stamina back; neither is built.
  const bool holds = false;
  // Running costs stamina only while the stick is pushed far. With the run on but the stick at
  // rest or only lightly pushed, the other branch applies and stamina recovers.
  if (p->m_running && m_movingFast) {
    p->AddStamina(-p->m_staminaReduceRunning * dt);
    // A berserker may run on at zero. For others the run is ended before the state changes, and
    // the flag keeps a held run button from starting it again. The return matters: the stance
    // update below must not run once the state has been left.
    if (!p->IsBerserker() && p->m_stamina <= 0.f) {
      SetRunning(false);
      p->m_exhaustedByRunning = true;
      p->Goto<PlayerExhausted>();
      return;
    }
  } else if (!holds) {
    p->AddStamina(p->m_staminaRecoverStandard * dt);
  }
  UpdateStaminaStance();
}

// Appends region candidates to the caller's list, then turns the look focus to the best
// interaction target. PlayerBoosting calls this on a ground state that isn't current, so it must
// rely on the player's data and its arguments, not on what Enter sets up.
bool P::PlayerOnGround::LookAtInteractable(Array<TargetCandidate>& candidates, vec3 direction) {
  P* p = Player();
  CoLocomotionCharacter* l = p->GetLocomotion();
  p->AddRegionCandidates(candidates, p->m_coOpDistance);
  Entity* target = candidates.Count() ? p->PickTarget(&direction, candidates, 0, p->m_coOpDistance,
                                                      CachedTypeOf<CoInteraction>(), false, true)
                                      : nullptr;
  if (target && l) {
    l->FocusOnEntity(p->FocusSlotRef(0), target, 1, 3, {0.f, 0.f, 0.f});
    return true;
  }
  // Without a target the old focus is released, but only if slot 0 holds a handle; negative values
  // mean there is none.
  if (l && p->GetFocusSlot(0) >= 0) l->ReleaseFocus(p->GetFocusSlot(0));
  return false;
}

// Returns true only when an interaction has begun, and both callers then skip the rest of their
// input. Like LookAtInteractable it is also called while boosting, so it keeps its state on the
// player.
bool P::PlayerOnGround::HandleUseButton(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return false;
  const bool pressed = Pressed(c, input, kBI_Use);
  const bool released = Released(c, input, kBI_Use);
  if (!pressed && !released) {
    // The consumed mark is lifted only once the button is seen fully up, with neither an edge nor
    // a hold. One press can therefore start one interaction at most.
    if (!Held(c, input, kBI_Use)) {
      p->m_useConsumed = false;
      p->m_usePressDeadline = -1.f;
    }
    return false;
  }
  const float now = p->Now();
  if (pressed) {
    p->m_usePressDeadline = now + 0.25f;
  } else {
    const bool tap = now <= p->m_usePressDeadline;
    p->m_usePressDeadline = -1.f;
    if (!tap) return false;
  }
  if (p->m_useConsumed) return false;
  vec3 direction = p->GetStickWorldDirection(c, input, kSI_Move);
  // With the stick at rest the player's facing decides which candidate is preferred.
  if (HorizontalLengthSquared(direction) < 0.00001f) direction = Forward(p->GetOwner());
  Array<TargetCandidate> candidates = p->m_interactionCandidates;
  p->AddRegionCandidates(candidates, p->m_coOpDistance);
  Entity* target = p->PickTarget(&direction, candidates, 0, p->m_coOpDistance,
                                 CachedTypeOf<CoInteraction>(), false, true);
  if (!target || !pressed) return false;
  auto* interaction = target->GetComponent<CoInteraction>();
  auto* mine = p->GetOwner()->GetComponent<CoTransform>();
  auto* theirs = target->GetComponent<CoTransform>();
  // CanInteract receives the squared distance, so 2 units apart arrives as 4. It stays 0 if either
  // side has no transform.
  float d2 = 0.f;
  if (mine && theirs) {
    const vec3 a = mine->GetWorldPosition(), b = theirs->GetWorldPosition();
    d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
  }
  if (!interaction || !interaction->CanInteract(p->GetOwner(), d2)) return false;
  interaction->BeginInteraction(p->GetOwner());
  p->m_useConsumed = true;
  return true;
}

// The order of the blocks is their priority: use, attack and evade, block or drink, aiming, run,
// item, and last helping a partner. Branches that change state return straight after, so that a
// later block can't change it again from the same input.
void P::PlayerOnGround::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  CommonInput(input);
  bool held = false;
  // While an animated damage response plays, neither movement nor buttons are read. The test
  // stands after CommonInput, so camera and targeting go on working during it.
  if (CoDamageable* d = p->GetDamageable()) {
    KQ::State* response = d->GetCurrentResponse();
    if (response && response->GetType()->IsA(CachedTypeOf<CoDamageable::AnimResponse>())) return;
  }
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    if (WeaponOf(inventory->GetWeaponInSlot(kSLOT_Ranged)) &&
        (Pressed(c, input, kBI_CycleWeaponDown) || Pressed(c, input, kBI_CycleWeaponUp) ||
         Pressed(c, input, kBI_SelectItem0) || Pressed(c, input, kBI_SelectItem1) ||
         Pressed(c, input, kBI_SelectItem3))) {
      // The charge is reset before the weapon input is handled, so it doesn't carry over to the
      // newly chosen weapon. There is no return here; the same input can still move the player or
      // start an attack.
      p->ResetRangedCharge();
      p->HandleWeaponInput(input);
    }
  // Movement.
  if (p->IsAbilityAllowed(kPA_Movement) && !held) {
    m_moveDirection = p->GetStickWorldDirection(c, input, kSI_Move);
    float stick[2];
    Stick(c, input, kSI_Move, stick);
    // The first limit is on the squared length, the second on the length itself. A stick at (0.6,
    // 0.5) has length 0.78 and counts as fast, one at (0.5, 0.5) has 0.71 and doesn't.
    const float length2 = stick[0] * stick[0] + stick[1] * stick[1];
    if (length2 > 0.001f) p->OnActionPerformed(kPA_Movement);
    m_movingFast = std::sqrt(length2) > 0.75f;
  } else {
    // A zero direction still reaches SetMoveInput below, so losing the ability stops the player
    // instead of leaving the last direction in force.
    m_moveDirection = {0.f, 0.f, 0.f};
    m_movingFast = false;
  }
  p->SetMoveInput(m_moveDirection);
  if (HandleUseButton(input)) return;
  // Attack and evade: the melee state takes this input as its first.
  {
    const bool berserker = p->IsBerserker();
    CoInventory* inventory = GetInventory(p->GetOwner());
    // The stamina price is checked before the move starts, except for a berserker. A price of 10
    // with 10 stamina left is still accepted.
    const bool attack = Pressed(c, input, kBI_PrimaryMeleeAttack) &&
                        (berserker || p->m_staminaReducePerAttack <= p->m_stamina) &&
                        p->IsAbilityAllowed(kPA_MeleeAttack) && inventory &&
                        FindMeleeWeapon(inventory->GetWeaponInSlot(kSLOT_Melee)) &&
                        (berserker || !held);
    const bool evade = Pressed(c, input, kBI_Evade) &&
                       (berserker || p->m_staminaReducePerEvade <= p->m_stamina) &&
                       p->IsAbilityAllowed(kPA_Evade);
    // On steep ground the press isn't used up here; the block, aim and run tests below still get
    // this input.
    if ((attack || evade) && !p->OnSteepGround()) {
      // Applies to an evade too: although its own condition asks for no weapon, the melee state is
      // entered only with a melee weapon in the selected slot.
      if (!inventory || !FindMeleeWeapon(inventory->GetWeaponInSlot(p->m_selectedWeaponSlot)))
        return;
      inventory->EquipSlot(p->m_selectedWeaponSlot, false);
      // Exit leaves the run alone, so it has to be ended before the change of state; the paths
      // below do the same.
      SetRunning(false);
      // The cast gives null if the change didn't end in the melee state. Otherwise the new state
      // must see this very input, because the press is an edge and won't show again on the next
      // one.
      if (auto* melee = dynamic_cast<PlayerMeleeAttack*>(p->Goto<PlayerMeleeAttack>())) {
        melee->UpdateButtonRecords(input);
        melee->SelectNextMove(input);
      }
      return;
    }
  }
  // The block (a berserker's block is his drink), then the ranged aim; a
  // ranged weapon in hand takes the block button from the block.
  {
    CoInventory* inventory = GetInventory(p->GetOwner());
    const bool ranged = inventory && WeaponOf(inventory->GetWeaponInSlot(kSLOT_Ranged));
    // With the latch set, a button that is still held doesn't start a new block. The release
    // tested below clears it, after which the next hold works again.
    if (!ranged && !p->IsBerserker() && Held(c, input, kBI_Block) && !p->m_blockLatch) {
      SetRunning(false);
      p->Goto<PlayerBlocking>();
      return;
    }
    if (!ranged && !p->IsBerserker() && Released(c, input, kBI_Block) && p->m_blockLatch)
      p->m_blockLatch = false;
    // Tests for held rather than pressed, which matches the drinking state: that one leaves as
    // soon as the button is no longer held.
    if (p->IsBerserker() && Held(c, input, kBI_Block)) {
      SetRunning(false);
      p->Goto<PlayerBerserkerDrinking>();
      return;
    }
    if (ranged && Held(c, input, kBI_PrimaryRangedAttack)) {
      // The ranged weapon is put in hand before the aiming state is entered.
      p->EquipSlotWeapon(p->m_selectedRangedSlot);
      SetRunning(false);
      p->Goto<PlayerRangedAiming>();
      return;
    }
  }
  // Starting a run takes at least 5.0 stamina, but keeping it up doesn't: at 4 the button does
  // nothing, while a run begun at 6 lasts until Update finds 0. A held button returns either way,
  // so item and helping are not looked at.
  if (Held(c, input, kBI_Run) && !p->m_running && !p->m_exhaustedByRunning) {
    if (p->IsBerserker() || p->m_stamina >= 5.0f) SetRunning(true);
    return;
  }
  // Releasing the button also lifts the lock left by running dry, for the case that
  // PlayerExhausted's Exit hasn't already done so.
  if (Released(c, input, kBI_Run)) {
    if (p->m_running) SetRunning(false);
    else p->m_exhaustedByRunning = false;
    return;
  }
  if (!Pressed(c, input, kBI_Use)) {
    if (Pressed(c, input, kBI_Item)) {
      SetRunning(false);
      p->Goto<PlayerDrinking>();
    }
    return;
  }
  // Reached only on a Use press that started no interaction. Partners can be helped only while
  // there is a boss with more than 1.0 health.
  Entity* boss = FirstBossOf(p->GetOwner()->GetWorld());
  auto* bossHealth = boss ? boss->GetComponent<CoDamageable>() : nullptr;
  if (!bossHealth || !(bossHealth->GetCurrentHealth() > 1.0f)) return;
  // Partners in the rules' player order; without rules, the world's order.
  Array<Entity*> partners(kMem_Temp1);
  if (GameRules* rules = GameRules::Active()) {
    for (EntityRef& ref : rules->GetPlayers())
      if (Entity* e = ref.Get()) partners.Add(e);
  } else {
    Array<Component*> controllers(kMem_Temp1);
    SimWorld::CollectComponents(controllers, *p->GetOwner()->GetWorld(),
                                CachedTypeOf<CoControllerTrelPlayer>());
    for (Component* controller : controllers) partners.Add(controller->GetOwner());
  }
  auto* mine = p->GetOwner()->GetComponent<CoTransform>();
  for (Entity* e : partners) {
    // Ends the loop after a partner has been chosen, because the state has changed by then and a
    // second match would overwrite the link.
    if (p->m_helpingPartner.Get()) break;
    P* other = GetTrelPlayer(e);
    if (!other || other == p || !mine) continue;
    CoDamageable* d = other->GetDamageable();
    auto* theirs = e->GetComponent<CoTransform>();
    // The partner must be down by health and by state, and nobody else may be helping; that leaves
    // one helper for each downed player.
    if (!d || !theirs || d->GetCurrentHealth() > kDownedHealth || other->m_helpedBy.Get()) continue;
    if (!other->IsInState("CoControllerTrelPlayer::PlayerDowned")) continue;
    const vec3 a = mine->GetWorldPosition(), b = theirs->GetWorldPosition();
    const float distance = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                                     (a.z - b.z) * (a.z - b.z));
    // Strictly nearer than 3.0, height included: an offset of (2, 1, 2) is exactly 3 and too far.
    if (!(distance < 3.0f)) continue;
    // Both ends of the link are set before Goto, since PlayerHelping finds its partner through
    // this reference. Its Exit clears both again.
    p->m_helpingPartner = EntityRef(e);
    other->m_helpedBy = EntityRef(p->GetOwner());
    SetRunning(false);
    p->Goto<PlayerHelping>();
  }
}

void P::PlayerOnGround::OnMessage(Message* message) {
  P* p = Player();
  if (IsKilled(message)) {
    p->Goto<PlayerInLimbo>();
  } else if (IsPhysicsChange(message)) {
    // The new state follows the physics body. Changes to other physics states leave the player on
    // the ground.
    if (PhysicsIs(p, "CoPhysicsCharacter::PhysFalling")) p->Goto<PlayerFalling>();
    else if (PhysicsIs(p, "CoPhysicsCharacter::PhysKnockedDown")) p->Goto<PlayerKnockedDown>();
  }
}

// --- the boost ----------------------------------------------------------------------

void P::PlayerBoosting::Enter() {
  P* p = Player();
  m_ending = m_introPlaying = false;
  m_remaining = p->m_maxBoostTime;
  // Holds the boost stance already set, so that Update and UpdateIdle set it again only when the
  // locomotion offers a different one.
  m_applied = nullptr;
  m_moveDirection = {0.f, 0.f, 0.f};
  if (CoLocomotionCharacter* l = p->GetLocomotion()) {
    if (Stance* boost = l->GetBoostStance()) {
      const CoPhysicsCharacter* body = p->GetPhysicsCharacter();
      const vec3 v = body ? body->GetVelocity() : vec3{0.f, 0.f, 0.f};
      // The limit of 25 is a squared speed, so 5 units. A velocity of (3, 0, 3) gives 18 and
      // counts as slow, (4, 0, 4) gives 32 and doesn't.
      const bool slow = v.x * v.x + v.y * v.y + v.z * v.z < 25.f;
      // The start animation plays only from a slow start; UpdateIdle then sets the boosting flag
      // and the stance after it. At speed both are set here at once.
      if (!boost->m_startAnim.IsNull() && slow) {
        if (PlayAnimAction* intro = PlayAnim(boost->m_startAnim, 7)) {
          intro->SetRate(p->m_boostAnimMultiplier);
          m_introPlaying = true;
        }
      } else {
        l->SetOverrideStance(boost, 0.1f);
        m_applied = boost;
        l->m_boosting = true;
      }
    }
    // Added whether or not there is a boost stance, and taken back in Exit. A multiplier of 2 adds
    // 1 here and subtracts 1 there.
    l->GetSpeedScaler().Add(p->m_boostMultiplier - 1.f);
  }
  if (CoInventory* inventory = GetInventory(p->GetOwner())) {
    if (!p->m_boostWithWeaponDrawn) inventory->Holster();
    else if (CoPickup* weapon = inventory->GetCurrentWeapon()) weapon->SetDrawn(true);
  }
  p->OnActionPerformed(kPA_Boost);
  if (auto* t = p->GetOwner()->GetComponent<CoTransform>()) {
    SoundManager::Instance().PlayCueAt(p->m_boostStartSound, t->GetWorldPosition(), false);
    if (p->m_boostTowardsCamera) p->FaceCamera();
  }
  m_cameraHandle = p->PushCameraSettings(kCam_Boost, 9);
}

void P::PlayerBoosting::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  CoLocomotionCharacter* l = p->GetLocomotion();
  // Waits while the intro plays, then follows the locomotion if its boost stance changes during
  // the boost.
  if (!m_introPlaying && l) {
    Stance* boost = l->GetBoostStance();
    if (boost && boost != m_applied) {
      l->SetOverrideStance(boost, 0.1f);
      m_applied = boost;
    }
  }
  // Losing control or the ability leaves straight for the ground, without the end animation. Exit
  // does the cleaning up.
  if (p->m_controlsSuspended || !p->IsAbilityAllowed(kPA_Boost)) {
    p->Goto<PlayerOnGround>();
    return;
  }
  m_remaining -= dt;
  if (m_remaining <= 0.f && !m_ending) EndBoost();
  // After the calls above, the rest runs only if this is still the machine's current state.
  if (GetMachine()->GetCurrent() != this) return;
  Array<TargetCandidate> candidates = p->m_interactionCandidates;
  vec3 direction = m_moveDirection;
  if (HorizontalLengthSquared(direction) < 0.00001f) direction = Forward(p->GetOwner());
  // Borrows the ground state's look logic without entering that state. The lookup goes by
  // registered name and the cast isn't checked, so name and class must stay in step.
  if (auto* ground = static_cast<PlayerOnGround*>(
          GetMachine()->FindState(Name("CoControllerTrelPlayer::PlayerOnGround"))))
    ground->LookAtInteractable(candidates, direction);
}

void P::PlayerBoosting::HandleInput(const InputState& input) {
  P* p = Player();
  CommonInput(input);
  if (auto* ground = static_cast<PlayerOnGround*>(
          GetMachine()->FindState(Name("CoControllerTrelPlayer::PlayerOnGround"))))
    if (ground->HandleUseButton(input)) return;
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  // Stored even when the boost is ending, because Update still uses it to choose what to look at.
  m_moveDirection = p->GetStickWorldDirection(c, input, kSI_Move);
  if (m_ending) return;
  if (p->IsAbilityAllowed(kPA_Movement)) {
    p->OnActionPerformed(kPA_Movement);
    vec3 d = m_moveDirection;
    // Any deflection becomes a full-length direction: (0.3, 0, 0.4) has length 0.5 and turns into
    // (0.6, 0, 0.8). A zero vector is left as it is, which avoids dividing by zero.
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length > 0.f) d = {d.x / length, d.y / length, d.z / length};
    p->SetMoveInput(d);
  }
  EndBoost();
}

void P::PlayerBoosting::EndBoost() {
  if (m_ending) return;
  // Must come before PlayAnim, since it would otherwise remove the end animation too. The state
  // itself stays current; UpdateIdle makes the change to the ground.
  ClearActions();
  P* p = Player();
  if (CoLocomotionCharacter* l = p->GetLocomotion()) {
    ApplyStance(l, nullptr);
    if (Stance* boost = l->GetBoostStance()) PlayAnim(boost->m_endAnim, 7);
  }
  p->PopCameraSettings(m_cameraHandle);
  m_ending = true;
}

void P::PlayerBoosting::UpdateIdle(float dt) {
  (void)dt;
  P* p = Player();
  // Idle has two meanings here: once ending, the boost is over and the ground follows; after the
  // intro, the boost proper begins with its flag and stance. With neither pending, nothing happens
  // and the boost runs on.
  if (m_ending) {
    p->Goto<PlayerOnGround>();
    return;
  }
  if (!m_introPlaying) return;
  m_introPlaying = false;
  if (CoLocomotionCharacter* l = p->GetLocomotion()) {
    l->m_boosting = true;
    Stance* boost = l->GetBoostStance();
    if (boost && boost != m_applied) {
      l->SetOverrideStance(boost, 0.1f);
      m_applied = boost;
    }
  }
}

void P::PlayerBoosting::Exit() {
  P* p = Player();
  if (CoLocomotionCharacter* l = p->GetLocomotion()) {
    l->m_boosting = false;
    ApplyStance(l, nullptr);
    // Mirrors the addition in Enter, so the boost multiplier must be the same at both ends.
    l->GetSpeedScaler().Add(-(p->m_boostMultiplier - 1.f));
  }
  // EndBoost has popped this handle already on a normal end; the call here covers a boost cut
  // short by a kill, a fall or lost control.
  p->PopCameraSettings(m_cameraHandle);
}

void P::PlayerBoosting::OnMessage(Message* message) {
  P* p = Player();
  if (IsKilled(message)) p->Goto<PlayerInLimbo>();
  else if (IsPhysicsChange(message) && PhysicsIs(p, "CoPhysicsCharacter::PhysFalling"))
    p->Goto<PlayerFalling>();
}

// --- falls --------------------------------------------------------------------------

void P::PlayerFalling::Land() {
  P* p = Player();
  // Fades out the animation layer that the fall clips use, so none plays on after landing. A
  // missing skeleton, stack or layer skips just the fade; the change of state still follows.
  if (auto* skeleton =
          p->GetOwner() ? static_cast<CoSkeleton*>(p->GetOwner()->GetKnownComponent(kKC_Skeleton))
                        : nullptr)
    if (BlendStack* stack = skeleton->GetMasterBlendStack())
      if (BlendStack::Layer* layer = stack->GetLayer(kAP_AIAnim)) layer->FadeOutAll(*stack, 0.1f);
  p->Goto<PlayerOnGround>();
  // Passing null drops an override stance that is still set and returns to the default.
  if (CoLocomotionCharacter* l = p->GetLocomotion()) ApplyStance(l, nullptr);
}

void P::PlayerFalling::Update(float dt) {
  m_time += dt;
  CommonUpdate(dt);
  P* p = Player();
  if (GetMachine()->GetCurrent() != this) return;
  // Debug flying counts only outside a network game. It switches off the deep-fall test below, but
  // not the landing test.
  const bool flying = s_debugFlying && !IsNetworkGame();
  if (!flying && (p->m_controlsSuspended || !p->IsAbilityAllowed(kPA_Fly))) {
    auto* t = p->GetOwner()->GetComponent<CoTransform>();
    SimWorld* world = p->GetOwner()->GetWorld();
    physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
    // The ground below, however far: the world's ground query stops at the
    // terrain's height, which a level without terrain puts at 0. A long cast
    // places its hit only to a few millimetres, so a short one over the hit
    // measures it: 30.0 above must not count as more.
    physics::PhysicsHit hit;
    const vec3 at = t ? t->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
    // The ray starts 0.01 above the player's position and reaches 10000 below it. Without a
    // transform or a physics world nothing is found, and the fall just goes on.
    bool found = t && physicsWorld &&
                 physicsWorld->RayCast(kQUERY_Static, vec3{at.x, at.y + 0.01f, at.z},
                                       vec3{at.x, at.y - 10000.f, at.z}, &hit, 1) == 1;
    if (found) {
      // With a rough hit at 12.003 the second ray runs from 12.503 down to 11.503. If it hits
      // nothing, the rough value stands.
      const float rough = hit.point.y;
      physics::PhysicsHit close;
      if (physicsWorld->RayCast(kQUERY_Static, vec3{at.x, rough + 0.5f, at.z},
                                vec3{at.x, rough - 0.5f, at.z}, &close, 1) == 1)
        hit = close;
    }
    // Strictly more than 30: from 42.0 over ground at 12.0 the fall stays a normal one, from 42.5
    // it becomes the deadly one. With no ground found there is no change here.
    if (found && at.y - hit.point.y > 30.0f) {
      p->Goto<PlayerFallingToDeath>();
      return;
    }
  }
  // Polls the body in addition to the message handler, so the fall also ends when the landing
  // brings no physics message to this state.
  if (CoPhysicsCharacter* body = p->GetPhysicsCharacter())
    if (body->IsGrounded() && !body->IsFalling()) Land();
}

void P::PlayerFalling::OnMessage(Message* message) {
  P* p = Player();
  if (IsKilled(message)) {
    p->Goto<PlayerInLimbo>();
  } else if (IsPhysicsChange(message)) {
    if (PhysicsIs(p, "CoPhysicsCharacter::PhysOnGround")) {
      // Only a fall of more than half a second rumbles; stepping off a low edge lands silently.
      if (m_time > 0.5f) p->PlayRumble();
      Land();
    } else if (PhysicsIs(p, "CoPhysicsCharacter::PhysKnockedDown")) {
      if (m_time > 0.5f) p->PlayRumble();
      p->Goto<PlayerKnockedDown>();
    }
  }
}

void P::PlayerFallingToDeath::Enter() {
  P* p = Player();
  // The clip comes from the current stance's m_parryAnim, with its own blend-in of 0.35. Without
  // locomotion, stance or clip there is no animation, but the voice below still plays.
  if (CoLocomotionCharacter* l = p->GetLocomotion())
    if (Stance* stance = l->GetCurrentStance())
      if (PlayAnimAction* action = PlayAnim(stance->m_parryAnim, kAP_AIAnim, 0.35f)) (void)action;
  if (auto* voice = p->GetOwner()->GetComponent<CoVoiceBase>())
    voice->PlayTrigger(Name("DT_Falling"));
}

void P::PlayerFallingToDeath::OnMessage(Message* message) {
  P* p = Player();
  if (IsKilled(message)) {
    p->Goto<PlayerInLimbo>();
  } else if (IsPhysicsChange(message)) {
    // The fall clip is dropped on every physics change, including one that leads to neither of the
    // states below.
    ClearActions();
    if (PhysicsIs(p, "CoPhysicsCharacter::PhysOnGround")) {
      p->PlayRumble();
      p->Goto<PlayerOnGround>();
    } else if (PhysicsIs(p, "CoPhysicsCharacter::PhysKnockedDown")) {
      p->PlayRumble();
      p->Goto<PlayerKnockedDown>();
    }
  }
}

void P::PlayerKnockedDown::Update(float dt) {
  m_time += dt;
  CommonUpdate(dt);
}

void P::PlayerKnockedDown::OnMessage(Message* message) {
  P* p = Player();
  // Besides a kill, only the body's return to the ground ends this state; the time counted in
  // Update doesn't.
  if (IsKilled(message)) p->Goto<PlayerInLimbo>();
  else if (IsPhysicsChange(message) && PhysicsIs(p, "CoPhysicsCharacter::PhysOnGround"))
    p->Goto<PlayerOnGround>();
}

void P::PlayerImpacted::HandleInput(const InputState& input) {
  P* p = Player();
  // Doesn't go through CommonInput: a targeting already active is kept up to date, but none is
  // started and the camera gets no input.
  if (p->m_zTargeting.IsActive()) p->m_zTargeting.Update(input, p->GetControls());
}

void P::PlayerImpacted::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

// --- drinking and exhaustion --------------------------------------------------------

void P::PlayerBerserkerDrinking::Enter() { PlayAnim(Player()->m_berserkerDrinkAnim, kAP_AIAnim); }

void P::PlayerBerserkerDrinking::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  if (PlayAnimAction* action = RunningAnim()) {
    // Until the action has its node the time counts as 0, so the first updates add just a little
    // stamina.
    const float t = action->GetNode() ? action->GetTime() : 0.f;
    // The gain in one update grows with the clip's time. With a dt of 0.02 it is 0.52 at 0.4 and
    // 2.125 at 0.7; from 0.9 on nothing is added.
    if (t < 0.63f) p->AddStamina(1.25f * t + dt);
    else if (t < 0.9f) p->AddStamina(3.0f * t + 1.25f * dt);
  }
  // Drinking to the full ends in exhaustion. If the clip runs out earlier, UpdateIdle leads back
  // to the ground instead.
  if (p->m_stamina > 99.0f) p->Goto<PlayerExhausted>();
}

void P::PlayerBerserkerDrinking::UpdateIdle(float dt) {
  (void)dt;
  Player()->Goto<PlayerOnGround>();
}

void P::PlayerBerserkerDrinking::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  CommonInput(input);
  // The drink lasts only as long as the button is held.
  if (!Held(c, input, kBI_Block)) p->Goto<PlayerOnGround>();
}

void P::PlayerBerserkerDrinking::Exit() { ClearActions(); }

void P::PlayerBerserkerDrinking::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerDrinking::Enter() {
  P* p = Player();
  // Without a potion no clip starts, so Update finds nothing to act on and UpdateIdle is the way
  // back to the ground.
  if (p->m_potions <= 0) return;
  m_potionShown = m_potionHidden = m_potionApplied = false;
  CoLocomotionCharacter* l = p->GetLocomotion();
  Stance* stance = l ? l->GetCurrentStance() : nullptr;
  if (!stance) return;
  PlayAnimAction* action = PlayAnim(stance->m_drinkAnim, kAP_AIAnim);
  const AnimResource* clip = stance->m_drinkAnim.IsNull() ? nullptr : stance->m_drinkAnim.Get();
  if (action && clip) {
    // A duration of 0 or less would ask for an endless rate; the clip plays as it is.
    const float rate =
        p->m_potionUseDuration > 0.f ? clip->m_duration / p->m_potionUseDuration : 1.f;
    // Stretches or squeezes the clip to the wanted time: a clip of 3.0 with a use duration of 2.0
    // gets rate 1.5.
    action->SetRate(rate);
  }
}

void P::PlayerDrinking::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  PlayAnimAction* action = RunningAnim();
  if (!action) return;
  const float t = action->GetNode() ? action->GetTime() : 0.f;
  if (!m_potionShown && t >= p->m_potionShowFraction) m_potionShown = true;
  if (!m_potionHidden && t >= p->m_potionHideFraction) m_potionHidden = true;
  // Healing and the loss of the potion happen together, late in the clip. A drink broken off
  // before 0.8 therefore costs nothing and heals nothing, and the flag keeps later updates from
  // applying it twice.
  if (t >= 0.8f && !m_potionApplied) {
    if (CoDamageable* d = p->GetDamageable()) {
      // The amount is scaled by difficulty: 50 per potion with a multiplier of 0.5 heals 25.
      d->Heal(p->m_healthRecoverPerPotion *
                  p->DifficultyMultiplier(CoControllerTrelPlayer::kDifficulty_Potion),
              true);
      if (p->m_potions > 0) --p->m_potions;
      m_potionApplied = true;
    }
  }
}

void P::PlayerDrinking::UpdateIdle(float dt) {
  (void)dt;
  Player()->Goto<PlayerOnGround>();
}

void P::PlayerDrinking::Exit() { ClearActions(); }

void P::PlayerDrinking::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerExhausted::Enter() {
  P* p = Player();
  if (CoLocomotionCharacter* l = p->GetLocomotion())
    if (Stance* stance = l->GetCurrentStance()) PlayAnim(stance->m_exhaustedAnim, kAP_AIAnim);
}

void P::PlayerExhausted::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  const float rate = p->m_staminaRecoverExhausted * dt;
  // The sign is turned for a berserker, who gets here by drinking past 99 and so has to lose
  // stamina. At a rate of 20 and a dt of 0.05, others gain 1 while he loses 1.
  p->AddStamina(p->IsBerserker() ? -rate : rate);
}

void P::PlayerExhausted::UpdateIdle(float dt) {
  (void)dt;
  Player()->Goto<PlayerOnGround>();
}

void P::PlayerExhausted::Exit() {
  ClearActions();
  // Lifts the lock set when the stamina ran out, so the player can run again after recovering,
  // even with the button held throughout.
  Player()->m_exhaustedByRunning = false;
}

void P::PlayerExhausted::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

// --- downed and helping -------------------------------------------------------------

void P::PlayerDowned::Enter() {
  P* p = Player();
  // A downed player is made invulnerable and moved to the interactible layer while he waits.
  // Getting up again goes through Revive, which the helper calls.
  if (CoDamageable* d = p->GetDamageable()) d->SetInvulnerable(true);
  if (CoPhysicsCharacter* body = p->GetPhysicsCharacter())
    body->SetCollisionLayer(kLAYER_Interactible);
}

void P::PlayerDowned::HandleInput(const InputState& input) {
  // Only targeting and camera react here; no movement or action is read.
  if (Player()->GetControls()) CommonInput(input);
}

void P::PlayerDowned::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerHelping::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  m_helpTime += dt;
  if (m_helpTime > 3.0f) {
    // Must happen before Goto: leaving the state runs Exit, which clears the partner reference. If
    // the partner is gone, the helper simply returns to the ground.
    if (P* partner = GetTrelPlayer(p->m_helpingPartner.Get())) partner->Revive();
    p->Goto<PlayerOnGround>();
  }
}

void P::PlayerHelping::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  CommonInput(input);
  // Help needs the button held for the full 3 seconds; letting go earlier leaves without reviving.
  if (!Held(c, input, kBI_Use)) p->Goto<PlayerOnGround>();
}

void P::PlayerHelping::Exit() {
  P* p = Player();
  // Frees the partner for another helper, and does so on every way out of this state, be it
  // success, a released button or a kill.
  if (P* partner = GetTrelPlayer(p->m_helpingPartner.Get())) partner->m_helpedBy = EntityRef();
  p->m_helpingPartner = EntityRef();
  ClearActions();
}

void P::PlayerHelping::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

// --- interacting, cutscenes, respawning, limbo ---------------------------------------

bool P::PlayerInteracting::AllowsZTargetInput() {
  // The thing interacted with decides. Without one the answer is false, and CommonInput then
  // releases a targeting that is still active.
  Entity* with = Player()->GetInteractor();
  auto* interaction = with ? with->GetComponent<CoInteraction>() : nullptr;
  return interaction && interaction->AllowsZTargeting();
}

bool P::PlayerInteracting::AllowsCameraControl() { return BaseState::AllowsCameraControl(); }

void P::PlayerInteracting::HandleInput(const InputState& input) {
  P* p = Player();
  if (!p->GetControls()) return;
  CommonInput(input);
  Entity* with = p->GetInteractor();
  // The interactor no longer resolves to an entity, so the leftover link is cleared.
  if (!with) p->ClearInteractor();
  // Dropped on each input, so the press that began the interaction has no effect once the player
  // is back on the ground.
  p->m_usePressDeadline = -1.f;
}

void P::PlayerInteracting::OnMessage(Message* message) {
  if (!IsKilled(message)) return;
  P* p = Player();
  // The interaction is told that it has ended while the player still holds the link to it.
  if (Entity* with = p->GetInteractor())
    if (auto* interaction = with->GetComponent<CoInteraction>()) interaction->EndInteraction(0);
  // The lock has to come off before Goto can move the machine on; PlayerInLimbo then sets it again
  // in its own Enter.
  if (StateMachine* machine = GetMachine()) machine->SetLocked(false);
  p->Goto<PlayerInLimbo>();
}

void P::PlayerDoNothing::HandleInput(const InputState& input) {
  // B and Back skip the opening cutscene; the cutscenes come with their subsystem.
  (void)input;
}

void P::PlayerDoNothing::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerRespawning::Enter() {
  P* p = Player();
  CoDamageable* d = p->GetDamageable();
  // Without a birth animation none of the protection below is set, and UpdateIdle leads on to the
  // ground.
  if (!d || d->m_respawnBirthLowerAnim.IsNull()) return;
  PlayAnim(d->m_respawnBirthLowerAnim, kAP_Cinematic);
  // Invulnerable, off limits and no valid target for as long as the birth animation runs. All
  // three must be taken back in Exit.
  d->SetInvulnerable(true);
  d->m_offLimits = true;
  d->m_invalidPlayerTarget = true;
}

void P::PlayerRespawning::Exit() {
  // Runs on every way out, also when Enter returned early, and clears the three settings without
  // checking who set them.
  if (CoDamageable* d = Player()->GetDamageable()) {
    d->m_offLimits = false;
    d->SetInvulnerable(false);
    d->m_invalidPlayerTarget = false;
  }
}

void P::PlayerRespawning::UpdateIdle(float dt) {
  (void)dt;
  Player()->Goto<PlayerOnGround>();
}

void P::PlayerRespawning::OnMessage(Message* message) {
  if (IsKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerInLimbo::Enter() {
  // Locks the machine so that later Goto calls don't pull the player out of limbo; whoever brings
  // him back has to unlock it first, as PlayerInteracting does before its own change.
  if (StateMachine* machine = GetMachine()) machine->SetLocked(true);
  // Targeting is let go before the death camera starts, so the two don't compete for the view.
  Player()->m_zTargeting.Release();
  Player()->StartDeathCamera();
}
