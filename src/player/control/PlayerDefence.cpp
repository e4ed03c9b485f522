// The hero on the defensive: the target lock's owner side, the camera hints and
// the death camera, and the block, mega block, evade and ranged aiming states.
#include <cmath>

#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "audio/SoundManager.h"
#include "camera/CameraManager.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "camera/CoGameCameraController.h"
#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "combat/Explosion.h"
#include "core/Log.h"
#include "core/math/Quat.h"
#include "effects/EffectManager.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/CoLocomotionCharacter.h"
#include "player/combo/MeleeWeapon.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"
#include "world/stubs/TrelHUD.h"

using P = CoControllerTrelPlayer;

// Runs the hero's block, mega block, evade and ranged aim as controller states, together with the
// camera work they share. Input and updates reach the current state, which changes controller
// fields such as m_blocking and the charge levels and moves on through Goto. For the blocks and
// the aim, Enter and Exit are a pair: the stance, camera hint and flags that Enter sets up are put
// back by Exit. m_blocking has to change before the target lock is restarted, because the lock's
// camera settings depend on it. Hint handles use -1 for none.
#define DEFENCE_STATE(Class)                                                      \
  RTTI_DEFINE_CLASS_EX(P::Class, P::BaseState, "CoControllerTrelPlayer::" #Class, \
                       "class CoControllerTrelPlayer::" #Class, kMem_Entity,      \
                       &rtti_detail::Construct<P::Class>)                         \
  RTTI_NO_ATTRIBUTES(P::Class)

// The macro stringises the class part and spells the outer name in full, so the first state is
// named CoControllerTrelPlayer::PlayerBlocking and not after the alias P. The entries in
// RegisterTrelPlayerDefenceStates repeat the same names.
DEFENCE_STATE(PlayerBlocking)
DEFENCE_STATE(PlayerMegaBlocking)
DEFENCE_STATE(PlayerRangedAiming)
DEFENCE_STATE(PlayerEvading)

bool RegisterTrelPlayerDefenceStates() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY_NAMED(P::PlayerBlocking, "CoControllerTrelPlayer::PlayerBlocking"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerMegaBlocking, "CoControllerTrelPlayer::PlayerMegaBlocking"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerRangedAiming, "CoControllerTrelPlayer::PlayerRangedAiming"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerEvading, "CoControllerTrelPlayer::PlayerEvading")};
  return RegisterClasses("player defence states", kClasses);
}

namespace {

// Degrees per radian, 180 divided by pi. The rotation and camera calls here take degrees, while
// std::atan2 and std::tan work in radians.
constexpr float kDefenceDegrees = 57.29578f;

// A null message gives false, so the OnMessage handlers pass theirs on unchecked. True sends each
// of the four states to PlayerInLimbo.
bool DefenceKilled(Message* message) {
  return message && message->GetType()->IsA(CachedTypeOf<KilledMessage>());
}

// The type test comes before the static_cast, so a null component or one that is no CoWeapon gives
// null.
CoWeapon* DefenceWeaponOf(Component* c) {
  return c && c->GetType()->IsA(CachedTypeOf<CoWeapon>()) ? static_cast<CoWeapon*>(c) : nullptr;
}

CoWeapon* CurrentWeapon(const P* p) {
  return DefenceWeaponOf(P::GetCurrentWeaponOf(p->GetOwner()));
}

// The stance's start clip, else the stance itself (the start of the block and
// of the aim); turning off and the block focus along the hero's facing.
void EnterDefenceStance(P* p, P::BaseState* state, Stance* stance) {
  CoLocomotionCharacter* l = p->GetLocomotion();
  if (!l || !stance) return;
  vec3 velocity{0.f, 0.f, 0.f};
  if (CoPhysicsCharacter* body = p->GetPhysicsCharacter()) velocity = body->GetVelocity();
  // Below speed 5 the start clip plays first; at 5 or faster the hero goes straight into the
  // stance. Without a physics character the velocity stays zero, which picks the clip.
  if (!stance->m_startAnim.IsNull() && vec3::Length(velocity) < 5.0f) {
    state->PlayAnim(stance->m_startAnim, kAP_AIAnim);
  } else {
    l->SetOverrideStance(stance, 0.1f);
  }
  // Turning stays off until EndDefenceStance, which the Exit of both blocks and of the aim calls.
  // A new way out of these states has to call it too.
  l->m_turningDisabled = true;
  p->PointBlockFocus();
}

// After the start clip the stance itself: the clip only leads into it.
void KeepDefenceStance(P* p) {
  CoLocomotionCharacter* l = p->GetLocomotion();
  Stance* stance = l ? l->GetBlockStance() : nullptr;
  // The comparison keeps the override from being set again on each call once the stance is
  // reached.
  if (stance && l->GetCurrentStance() != stance) l->SetOverrideStance(stance, 0.1f);
}

// The lock moves to the camera settings of the new blocking flag: released
// and started again. False when it was not running.
bool RestartLock(P* p) {
  // m_blocking must already hold its new value here, as GetZTargetCameraSettings chooses by it. A
  // false result tells the caller to see to the block's camera hint itself.
  if (!p->m_zTargeting.IsActive()) return false;
  p->m_zTargeting.Release();
  p->m_zTargeting.Start();
  return true;
}

}  // namespace

// --- the target lock's owner --------------------------------------------------------

bool P::WantsZTarget() { return IsAbilityAllowed(kPA_ZTarget); }

void P::OnZTargetEngaged() {
  if (!IsInState(kStateNames[1]))
    if (CoPickup* weapon = static_cast<CoPickup*>(GetCurrentWeaponOf(GetOwner())))
      weapon->SetDrawn(true);
  OnActionPerformed(kPA_ZTarget);
}

CoCamera* P::GetCamera() {
  Entity* camera = CameraManager::Instance().GetPlayerCamera(GetOwner(), 0);
  return camera ? camera->GetComponent<CoCamera>() : nullptr;
}

int32_t P::GetTeam() {
  auto* team = GetOwner() ? GetOwner()->GetComponent<CoTeam>() : nullptr;
  return team ? int32_t(team->GetTeam()) : int32_t(kTEAM_Neutral);
}

const CameraSettings* P::CameraSettingsOf(int entry) {
  // Null stands for an index outside 0 to kCam_Count - 1 as well as for an entry without settings,
  // so callers need one test. The hint methods turn it into a handle of -1.
  if (entry < 0 || entry >= kCam_Count || m_cameraSettings[entry].IsNull()) return nullptr;
  return m_cameraSettings[entry].Get();
}

const CameraSettings* P::GetZTargetCameraSettings() {
  // Blocking comes first, then the override entry, then the normal settings. A block without
  // settings of its own returns null here and doesn't fall through to the other two.
  if (m_blocking) return CameraSettingsOf(kCam_BlockZTarget);
  if (const CameraSettings* scripted = CameraSettingsOf(kCam_ZTargetOverride)) return scripted;
  return CameraSettingsOf(kCam_ZTarget);
}

// Turns the stick into a direction on the ground as seen by the camera: (0, 1) is away from the
// viewer and (1, 0) is screen right. Both axes are flattened and brought back to length 1, so a
// camera tilted downwards doesn't shorten the result, and half a push still has length 0.5.
vec3 P::StickToWorld(const float stick[2], const CoCamera* camera) {
  if (!camera) return {stick[0], 0.f, stick[1]};
  // The view on the ground, and the screen's right beside it.
  vec3 view = camera->GetWorldForward(), right;
  quat::Rotate(right, {1.f, 0.f, 0.f}, camera->GetWorldRotation());
  view.y = right.y = 0.f;
  const float vl = std::sqrt(view.x * view.x + view.z * view.z);
  const float rl = std::sqrt(right.x * right.x + right.z * right.z);
  // A camera pointing straight up or down has no heading on the ground, and the divisions below
  // would be by almost zero. The stick is then read as world x and z.
  if (vl < 0.00001f || rl < 0.00001f) return {stick[0], 0.f, stick[1]};
  view = view / vl;
  right = right / rl;
  return right * stick[0] + view * stick[1];
}

// --- camera hints ---------------------------------------------------------------------

float P::HeadingBehind() const {
  // Negating the facing gives the heading from the opposite side: a hero facing (1, 0, 0) gives
  // atan2(-1, 0), which is -90 degrees, where his own heading is 90. A missing transform, or a
  // facing with no ground part, counts as facing +Z.
  auto* t = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  vec3 f = t ? t->GetWorldZAxis() : vec3{0.f, 0.f, 1.f};
  f.y = 0.f;
  const float length = std::sqrt(f.x * f.x + f.z * f.z);
  if (length < 0.00001f) f = {0.f, 0.f, 1.f};
  else f = f / length;
  return std::atan2(-f.x, -f.z) * kDefenceDegrees;
}

void P::AddBlockHintWith(int entry) {
  CoGameCameraController* c = GetGameCamera();
  if (!c) return;
  const CameraSettings* settings = CameraSettingsOf(entry);
  // The handle is stored even when it is -1, which tells RemoveBlockCameraHint that there is
  // nothing to pop. The target and heading calls below need a live entry and are skipped in that
  // case.
  m_blockCameraHint = settings ? c->PushSettings(settings, kBlockHintSlot, GetOwner(), false) : -1;
  c->m_headingReference = -3.4028235e38f;
  if (m_blockCameraHint < 0) return;
  c->SetEntryTarget(GetOwner(), m_blockCameraHint, kTARGET_Secondary, false, 0.f);
  if (GetOwner()->GetComponent<CoTransform>())
    c->SetEntryHeading(m_blockCameraHint, HeadingBehind(), false, 0.f);
}

void P::RemoveBlockCameraHint() {
  CoGameCameraController* c = GetGameCamera();
  if (c && m_blockCameraHint != -1) {
    // The target is cleared while the handle still names the entry, before PopSettings gives it
    // up.
    c->SetEntryTarget(nullptr, m_blockCameraHint, kTARGET_Secondary, false, 0.f);
    c->PopSettings(m_blockCameraHint);
    c->m_headingReference = -3.4028235e38f;
  }
  m_blockCameraHint = -1;
}

void P::AddRangedCameraHint() {
  CoGameCameraController* c = GetGameCamera();
  if (!c) return;
  const CameraSettings* settings = CameraSettingsOf(kCam_Ranged);
  m_rangedCameraHint =
      settings ? c->PushSettings(settings, kRangedHintSlot, GetOwner(), false) : -1;
  c->m_headingReference = -3.4028235e38f;
  if (m_rangedCameraHint < 0) return;
  if (GetOwner()->GetComponent<CoTransform>()) {
    c->SetEntryHeading(m_rangedCameraHint, HeadingBehind(), true, 0.f);
    c->m_rangedFlag = 0;
  }
}

void P::RemoveRangedCameraHint() {
  CoGameCameraController* c = GetGameCamera();
  if (c && m_rangedCameraHint != -1) {
    c->PopSettings(m_rangedCameraHint);
    c->m_hintBlend = -3.4028235e38f;
  }
  // Reset even when there is no game camera, so an old handle isn't used on a later one, and a
  // second call pops nothing.
  m_rangedCameraHint = -1;
}

float P::DeathFieldOfView(float f) {
  // The cotangent of the half angle is the distance from which a frame of half-height 1 fills the
  // view. Taking 0.75 off brings the viewer nearer and so widens the angle: 60 degrees gives 1.732
  // - 0.75 = 0.982, and 2 * atan2(1, 0.982) is about 91 degrees before the cap.
  const float half = f * 0.5f / kDefenceDegrees;
  // atan2 goes on past 90 degrees when the difference turns negative, where a plain arctangent of
  // the quotient would flip its sign. An input of 120 degrees gives 0.577 - 0.75 = -0.173 and
  // comes out near 200 before the cap.
  const float widened = 2.f * std::atan2(1.f, 1.f / std::tan(half) - 0.75f) * kDefenceDegrees;
  if (!std::isfinite(widened)) return kMaxDeathFieldOfView;
  return widened < kMaxDeathFieldOfView ? widened : kMaxDeathFieldOfView;
}

void P::StartDeathCamera() {
  Entity* chase = CameraManager::Instance().GetPlayerCamera(GetOwner(), 0);
  CoCamera* camera = chase ? chase->GetComponent<CoCamera>() : nullptr;
  CoGameCameraController* c = chase ? chase->GetComponent<CoGameCameraController>() : nullptr;
  if (!camera || !c || m_deathCameraHandle != -1) return;
  const CameraSettings* settings = CameraSettingsOf(kCam_Death);
  // Missing kCam_Death settings don't stop the death view: the handle stays -1, and the focus with
  // its wider angle still begins.
  m_deathCameraHandle =
      settings ? c->PushSettings(settings, kDeathCameraSlot, GetOwner(), false) : -1;
  const float widened = DeathFieldOfView(c->GetFieldOfView());
  m_defenceLog.deathFieldOfView = widened;
  c->m_focusBlend = 0.001f;
  c->BeginFocus(GetOwner(), {0.f, 0.f, 0.f}, camera->GetWorldPosition(), true, true, widened, 0.f);
  // Uses the two focus flags as they stand after BeginFocus, so this line has to stay behind that
  // call.
  c->m_focusCombined = c->m_focusActive && c->m_focusHold ? 1 : 0;
}

void P::EndDeathCamera() {
  Entity* chase = CameraManager::Instance().GetPlayerCamera(GetOwner(), 0);
  CoGameCameraController* c = chase ? chase->GetComponent<CoGameCameraController>() : nullptr;
  if (!c) return;
  c->PopSettings(m_deathCameraHandle);
  c->EndFocus();
}

// --- the defence's pieces ---------------------------------------------------------------

void P::FaceCameraView() {
  Entity* owner = GetOwner();
  auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  CoGameCameraController* c = GetGameCamera();
  auto* cameraTransform = c && c->GetOwner() ? c->GetOwner()->GetComponent<CoTransform>() : nullptr;
  if (!transform || !cameraTransform) return;
  // The camera's heading, upright, turned half a circle: the hero looks where
  // the camera looks.
  const vec3 view = cameraTransform->GetWorldForward();
  // A view almost straight up or down has no usable yaw, so the hero keeps the facing he has.
  if (view.x * view.x + view.z * view.z < 0.00001f) return;
  quat facing;
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, std::atan2(view.x, view.z) * kDefenceDegrees});
  transform->SetWorldRotation(facing);
  // PointBlockFocus reads the hero's Z axis, so it has to follow SetWorldRotation; before it, the
  // focus would go along the old facing.
  PointBlockFocus();
}

void P::PointBlockFocus() {
  Entity* owner = GetOwner();
  Component* c = owner ? owner->GetKnownComponent(kKC_Locomotion) : nullptr;
  auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  if (!c || !transform || !c->GetType()->IsA(CachedTypeOf<CoLocomotion>())) return;
  vec3 f = transform->GetWorldZAxis();
  // With the height removed the focus direction stays level, whatever the hero's tilt.
  f.y = 0.f;
  static_cast<CoLocomotion*>(c)->FocusOnPoint(m_blockFocusSlot, 5, true, f);
}

void P::ReleaseBlockFocus() {
  Entity* owner = GetOwner();
  Component* c = owner ? owner->GetKnownComponent(kKC_Locomotion) : nullptr;
  // Slots below 0 mean no focus is held. The slot goes back to -1 in each case, so calling this
  // twice releases nothing twice.
  if (c && c->GetType()->IsA(CachedTypeOf<CoLocomotion>()) && m_blockFocusSlot >= 0)
    static_cast<CoLocomotion*>(c)->ReleaseFocus(m_blockFocusSlot);
  m_blockFocusSlot = -1;
}

void P::ReleaseChargeEffect() {
  // Resolve tells whether the effect still exists, so one that has already ended isn't released
  // again. The handle is emptied either way, which lets Fire, Exit and OnDamaged call this without
  // a test of their own.
  if (m_chargeEffect.Resolve()) EffectServices::Release(m_chargeEffect, true);
  m_chargeEffect = EffectHandle();
}

// Reverses EnterDefenceStance in one place for both blocks and the aim: override off, default
// stance back, turning on, focus given up. While the stance is suspended the default isn't put
// back here.
void P::EndDefenceStance() {
  if (CoLocomotionCharacter* l = GetLocomotion()) {
    l->SetOverrideStance(nullptr, 0.1f);
    if (!l->IsStanceSuspended()) l->SetDefaultStance(0.1f);
    l->m_turningDisabled = false;
  }
  ReleaseBlockFocus();
}

void P::GuardBreak() {
  // In a plain block the stagger plays through BreakBlock, which sets the latch itself; in other
  // states just the latch is set. PlayerBlocking::Enter clears it, so it doesn't carry over into
  // the next block.
  if (auto* block = dynamic_cast<PlayerBlocking*>(CurrentState())) block->BreakBlock();
  else m_blockLatch = true;
}

// --- blocking ---------------------------------------------------------------------------

void P::PlayerBlocking::Enter() {
  P* p = Player();
  p->SetMoveInput({0.f, 0.f, 0.f});
  m_blockStartTime = p->Now();
  m_enforceMinBlockTime = m_parried = false;
  // A latch left over from an earlier guard break would make HandleInput ignore the player and
  // UpdateIdle end this block at once.
  p->m_blockLatch = false;
  // The block is held with the weapon from kSLOT_MeleeAlt1, if there is one. Exit goes by
  // m_selectedWeaponSlot, so that field decides what the hero holds afterwards.
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    if (Entity* item = inventory->GetWeaponInSlot(kSLOT_MeleeAlt1))
      if (CoPickup* pickup = GetPickup(item)) inventory->EquipWeapon(pickup, false);
  if (CoDamageable* d = p->GetDamageable()) d->SetBlocking(true);
  p->OnActionPerformed(kPA_MeleeBlock);
  if (CoLocomotionCharacter* l = p->GetLocomotion())
    EnterDefenceStance(p, this, l->GetBlockStance());
  // Set before RestartLock, so that a running lock starts again with the block's camera settings.
  // With no lock running, the block hint takes the camera.
  p->m_blocking = true;
  if (!RestartLock(p)) p->AddBlockCameraHint();
  p->FaceCameraView();
}

void P::PlayerBlocking::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  p->AddStamina(p->m_staminaRecoverBlocking * dt);
  p->FaceCameraView();
}

void P::PlayerBlocking::UpdateIdle(float dt) {
  (void)dt;
  // m_parried holds the block up from the parry until this call; after that the button decides
  // again.
  m_parried = false;
  // The block ends here and not in BreakBlock, so that the stagger clip gets its time first.
  if (Player()->m_blockLatch) {
    Player()->Goto<PlayerOnGround>();
    return;
  }
  KeepDefenceStance(Player());
}

void P::PlayerBlocking::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  // A broken block takes no input until UpdateIdle leaves the state, so the player can't attack or
  // step out of the stagger.
  if (!c || p->m_blockLatch) return;
  // CommonInput can start or end the target lock, so the lock is compared before and after it. A
  // lock that has just begun drops the block hint, and one that has just ended brings the hint
  // back, which keeps the two from steering the camera together.
  const bool locked = p->m_zTargeting.IsActive();
  CommonInput(input);
  if (!locked && p->m_zTargeting.IsActive()) p->RemoveBlockCameraHint();
  else if (locked && !p->m_zTargeting.IsActive()) p->AddBlockCameraHint();
  vec3 direction{0.f, 0.f, 0.f};
  if (p->IsAbilityAllowed(kPA_Movement)) {
    direction = p->GetStickWorldDirection(c, input, kSI_Move);
    float stick[2];
    Stick(c, input, kSI_Move, stick);
    // The length is compared squared: 0.001 stands for a push of about 0.03, and a smaller one
    // isn't reported as movement.
    if (stick[0] * stick[0] + stick[1] * stick[1] > 0.001f) p->OnActionPerformed(kPA_Movement);
  }
  // A full push of length 1 becomes 0.5 while blocking. When movement isn't allowed the direction
  // is still zero, so this line also stops the hero.
  p->SetMoveInput(direction * 0.5f);
  // Letting go of the button ends the block unless a parry is under way or a minimum time is
  // enforced. With m_enforceMinBlockTime set and m_blockMinTime at 0.5, a button let go after 0.2
  // s keeps the block up for another 0.3 s.
  const bool stays = Held(c, input, kBI_Block) || m_parried ||
                     (m_enforceMinBlockTime && p->Now() - m_blockStartTime < p->m_blockMinTime);
  if (!stays) {
    p->Goto<PlayerOnGround>();
    return;
  }
  if (Pressed(c, input, kBI_Evade)) {
    p->Goto<PlayerMegaBlocking>();
    return;
  }
  // Stamina equal to the cost is enough: with a cost of 20, the attack goes ahead at 20 and is
  // refused at 19.
  if (!Pressed(c, input, kBI_PrimaryMeleeAttack) || p->m_staminaReducePerAttack > p->m_stamina ||
      !p->IsAbilityAllowed(kPA_MeleeAttack) || p->OnSteepGround())
    return;
  CoInventory* inventory = GetInventory(p->GetOwner());
  // The normal melee slot has to hold a weapon, although the attack is made with the one in
  // kSLOT_MeleeAlt1, which in turn needs a base pose.
  if (!inventory || !WeaponOf(inventory->GetWeaponInSlot(kSLOT_Melee))) return;
  Entity* blockWeapon = inventory->GetWeaponInSlot(kSLOT_MeleeAlt1);
  MeleeWeapon* melee = FindMeleeWeapon(blockWeapon);
  if (!melee || melee->GetBasePose().IsNull()) return;
  if (CoPickup* pickup = GetPickup(blockWeapon)) pickup->SetDrawn(true);
  if (auto* attack = dynamic_cast<PlayerMeleeAttack*>(p->Goto<PlayerBlockingMeleeAttack>())) {
    // The new state gets this same input straight away, button records first and then the choice
    // of move, so the press that opened the attack isn't lost.
    attack->UpdateButtonRecords(input);
    attack->SelectNextMove(input);
  }
}

void P::PlayerBlocking::OnMessage(Message* message) {
  if (DefenceKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerBlocking::OnDamaged(const DamageResult* result) {
  // Turns a blocked hit into a parry when each check below passes: stance clip, team relation,
  // damage type, time since the block began and direction. A failed check returns and leaves the
  // block as it was. The result pointer must not be null.
  P* p = Player();
  Entity* attacker = const_cast<EntityRef&>(result->Info.Attacker).Get();
  CoLocomotionCharacter* l = p->GetLocomotion();
  Stance* stance = l ? l->GetCurrentStance() : nullptr;
  if (!attacker || !l || !stance || stance->m_parryAnim.IsNull()) return;
  auto* myTeam = p->GetOwner()->GetComponent<CoTeam>();
  auto* theirTeam = attacker->GetComponent<CoTeam>();
  if (!myTeam || !theirTeam ||
      TeamRelationOfTeams(int(theirTeam->GetTeam()), int(myTeam->GetTeam())) != 2)
    return;
  const DamageTypes type = result->Info.Type;
  if (type != kDAMAGE_Normal && type != kDAMAGE_Strong && type != kDAMAGE_Heavy &&
      type != kDAMAGE_Massive)
    return;
  // The parry has to come early in the block. With m_maxParryTime at 0.3, a hit 0.2 s after the
  // start is parried, and one after 0.4 s is just blocked.
  if (!(p->m_maxParryTime > p->Now() - m_blockStartTime)) return;
  CoInventory* inventory = GetInventory(p->GetOwner());
  MeleeWeapon* weapon = inventory ? FindMeleeWeapon(inventory->GetCurrentWeaponEntity()) : nullptr;
  auto* mine = p->GetOwner()->GetComponent<CoTransform>();
  auto* theirs = attacker->GetComponent<CoTransform>();
  if (!weapon || !mine || !theirs) return;
  vec3 d = theirs->GetWorldPosition() - mine->GetWorldPosition();
  const float length = vec3::Length(d);
  if (length > 0.f) d = d / length;
  const vec3 f = mine->GetWorldZAxis();
  // The sum is the cosine of the angle between the hero's facing and the way to the attacker: 1
  // straight ahead, 0 beside him, -1 behind. An m_maxParryRatio of 0.5 accepts up to 60 degrees on
  // either side. Height counts too, as d isn't flattened.
  if (!(p->m_maxParryRatio <= f.x * d.x + f.y * d.y + f.z * d.z)) return;
  // Earlier actions, such as the stance's start clip, are dropped first so that they don't hold up
  // the parry clip.
  ClearActions();
  // The rate fits the clip to the weapon's parry time: a clip of 1.2 s and a time of 0.4 s give
  // rate 3. A time of zero or less leaves the rate alone and so avoids the division.
  if (PlayAnimAction* parry = PlayAnim(stance->m_parryAnim, kAP_AIAnim, 0.f))
    if (weapon->GetParryAnimTime() > 0.f)
      if (const AnimResource* clip = stance->m_parryAnim.Get())
        parry->SetRate(clip->m_duration / weapon->GetParryAnimTime());
  quat facing;
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, std::atan2(d.x, d.z) * kDefenceDegrees});
  mine->SetWorldRotation(facing);
  m_parried = true;
  // The attacker is answered with a kDAMAGE_Parry hit that carries the flinch distance and time of
  // the hero's weapon; d points from the hero to him.
  if (CoDamageable* target = attacker->GetComponent<CoDamageable>()) {
    DamageResult out;
    target->TakeDamage(
        out, DamageInfo(p->GetOwner(), p->GetOwner(), 0.f, 0.f, kDAMAGE_Parry,
                        theirs->GetWorldPosition(), d, {0.f, 0.f, 0.f},
                        weapon->GetParryFlinchDistance(), weapon->GetParryFlinchTime(), false));
  }
  ++p->m_defenceLog.parries;
  p->m_defenceLog.lastParried = EntityRef(attacker);
  // A start time of zero makes the elapsed time as large as the clock itself, so once the clock is
  // past m_maxParryTime the same block can't parry again. An enforced minimum block time runs out
  // in the same way.
  m_blockStartTime = 0.f;
}

void P::PlayerBlocking::BreakBlock() {
  P* p = Player();
  p->m_blockLatch = true;
  ++p->m_defenceLog.guardBreaks;
  CoLocomotionCharacter* l = p->GetLocomotion();
  Stance* stance = l ? l->GetBlockStance() : nullptr;
  // Without a forward stagger clip the latch alone ends the block, at the next UpdateIdle.
  if (stance && !stance->m_staggerAnims[kDIRECTION_Forward].IsNull())
    PlayAnim(stance->m_staggerAnims[kDIRECTION_Forward], kAP_AIAnim, 0.f);
}

void P::PlayerBlocking::Exit() {
  P* p = Player();
  if (CoDamageable* d = p->GetDamageable()) d->SetBlocking(false);
  // Cleared before RestartLock below, so that a running lock returns to its settings for a hero
  // who isn't blocking.
  p->m_blocking = false;
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    inventory->EquipSlot(p->m_selectedWeaponSlot, false);
  p->EndDefenceStance();
  if (!RestartLock(p)) p->RemoveBlockCameraHint();
}

// --- the mega block -----------------------------------------------------------------------

void P::PlayerMegaBlocking::Enter() {
  P* p = Player();
  p->SetMoveInput({0.f, 0.f, 0.f});
  if (CoDamageable* d = p->GetDamageable()) {
    d->SetBlocking(true);
    // The mega block's own response table applies until Exit empties the override. Both ends test
    // the same field, so it has to stay as it is while the state is active.
    if (!p->m_megaBlockDamageResponseTable.IsNull())
      d->DamageResponsesOverride() = p->m_megaBlockDamageResponseTable;
  }
  p->OnActionPerformed(kPA_MeleeBlock);
  p->m_blocking = p->m_megaBlocking = true;
  p->AddMegaBlockCameraHint();
  p->AddStamina(-p->m_staminaReducePerMegaBlockEnter);
  if (CoLocomotionCharacter* l = p->GetLocomotion())
    if (Stance* stance = l->GetMegaBlockStance()) l->SetOverrideStance(stance, 0.1f);
  PlayAnim(p->m_megaBlockEnterAnim, kAP_AIAnim);
  // The idle clip is added behind the enter clip. HandleInput tells by the running clip which of
  // the two phases the hero is in.
  if (!p->m_megaBlockIdleAnim.IsNull()) {
    auto* idle = new (kMem_Entity) PlayAnimAction(p->m_megaBlockIdleAnim, -1);
    idle->m_priority = kAP_AIAnim;
    AddAction(idle);
  }
  if (auto* t = p->GetOwner()->GetComponent<CoTransform>())
    p->m_megaBlockSoundHandle =
        SoundManager::Instance().PlayCueAt(p->m_megaBlockSound, t->GetWorldPosition(), false);
}

void P::PlayerMegaBlocking::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  // Stamina comes back at twice the plain block's rate, so 5 per second there is 10 here. Unlike
  // the plain block, this update doesn't turn the hero with the camera.
  p->AddStamina(2.f * p->m_staminaRecoverBlocking * dt);
}

void P::PlayerMegaBlocking::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c || p->m_blockLatch) return;
  CommonInput(input);
  PlayAnimAction* a = RunningAnim();
  // Clips are compared as references.
  const bool entering = a && a->GetAnim() == p->m_megaBlockEnterAnim;
  // Letting go of the button during the enter clip has no effect until that clip is over; then the
  // button is read again.
  if (!Held(c, input, kBI_Block) && !entering) {
    p->Goto<PlayerOnGround>();
    return;
  }
  // The way back to the plain block is open from the idle clip or with no clip running. An evade
  // press during the enter clip is dropped.
  if (a && !(a->GetAnim() == p->m_megaBlockIdleAnim)) return;
  if (Pressed(c, input, kBI_Evade)) p->Goto<PlayerBlocking>();
}

void P::PlayerMegaBlocking::OnMessage(Message* message) {
  if (DefenceKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerMegaBlocking::OnDamaged(const DamageResult* result) {
  P* p = Player();
  Entity* attacker = const_cast<EntityRef&>(result->Info.Attacker).Get();
  // The counter blast answers an Armageddon hit that dealt no damage, provided the attacker still
  // exists.
  if (result->Info.Type == kDAMAGE_Armageddon && result->DamageDealt <= 0.f && attacker) {
    auto* mine = p->GetOwner()->GetComponent<CoTransform>();
    auto* theirs = attacker->GetComponent<CoTransform>();
    if (mine && theirs) {
      ExplosionData blast;
      blast.SetRadius(100.f);
      blast.SetDamageAmount(10.f);
      blast.m_damageType = kDAMAGE_Armageddon;
      blast.SetImpulseDir(mine->GetWorldPosition() - theirs->GetWorldPosition());
      blast.SetImpulseMag(1.f);
      blast.m_allowFriendlyFire = false;
      blast.m_damageResponseDistance = 9999.f;
      blast.m_damageResponseTime = 1.f;
      ++p->m_defenceLog.counterBlasts;
      // The blast is centred on the attacker, with the hero passed as the entity behind it and
      // friendly fire off.
      ApplyExplosion(theirs->GetWorldPosition(), blast, p->GetOwner(), p->GetOwner(), p->GetOwner(),
                     1.f, nullptr);
    }
  }
  // One damage result ends the mega block, whether it was countered or not.
  p->Goto<PlayerOnGround>();
}

void P::PlayerMegaBlocking::Exit() {
  P* p = Player();
  if (CoDamageable* d = p->GetDamageable()) {
    d->SetBlocking(false);
    if (!p->m_megaBlockDamageResponseTable.IsNull())
      d->DamageResponsesOverride() = RsRef<DamageResponseTable>();
  }
  p->m_megaBlocking = p->m_blocking = false;
  // A cue that has already ended no longer resolves and isn't stopped a second time.
  if (p->m_megaBlockSoundHandle.Resolve()) p->m_megaBlockSoundHandle.Stop(false);
  p->m_megaBlockSoundHandle = SoundHandle();
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    inventory->EquipSlot(p->m_selectedWeaponSlot, false);
  p->EndDefenceStance();
  if (!RestartLock(p)) p->RemoveBlockCameraHint();
}

// --- evading ------------------------------------------------------------------------------

void P::PlayerEvading::Enter() { Player()->OnActionPerformed(kPA_Evade); }

void P::PlayerEvading::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  PlayAnimAction* a = RunningAnim();
  float stick[2];
  Stick(c, input, kSI_Move, stick);
  // Moving cuts the evade short once the clip's time is past 0.65. Before that, or with the stick
  // at rest, the evade goes on until UpdateIdle.
  if (a && a->GetTime() > 0.65f && stick[0] * stick[0] + stick[1] * stick[1] > 0.001f)
    p->Goto<PlayerOnGround>();
}

void P::PlayerEvading::UpdateIdle(float dt) {
  (void)dt;
  if (CoLocomotionCharacter* l = Player()->GetLocomotion()) {
    l->SetOverrideStance(nullptr, 0.1f);
    if (!l->IsStanceSuspended()) l->SetDefaultStance(0.1f);
  }
  Player()->Goto<PlayerOnGround>();
}

void P::PlayerEvading::Exit() {
  // Repeats the stance reset of UpdateIdle for the ways out that don't pass through it, such as
  // the early exit by stick and a death.
  if (CoLocomotionCharacter* l = Player()->GetLocomotion()) {
    l->SetOverrideStance(nullptr, 0.1f);
    if (!l->IsStanceSuspended()) l->SetDefaultStance(0.1f);
  }
}

void P::PlayerEvading::OnMessage(Message* message) {
  if (DefenceKilled(message)) Player()->Goto<PlayerInLimbo>();
}

// --- ranged aiming ------------------------------------------------------------------------

void P::PlayerRangedAiming::Enter() {
  P* p = Player();
  p->ResetRangedCharge();
  if (CoLocomotionCharacter* l = p->GetLocomotion())
    EnterDefenceStance(p, this, l->GetBlockStance());
  p->FaceCameraView();
  p->m_aiming = true;
  m_released = false;
  // The lock is let go before the ranged hint goes on, so that they don't compete for the camera.
  // Exit doesn't start it again.
  p->m_zTargeting.Release();
  if (TrelHUD* hud = p->GetTrelHUD()) {
    hud->m_elementFlags |= TrelHUD::kElement_Crosshair;
    hud->RefreshElementVisibility();
  }
  p->AddRangedCameraHint();
}

void P::PlayerRangedAiming::Exit() {
  P* p = Player();
  p->ReleaseChargeEffect();
  p->m_rangedChargeTime = 0.f;
  p->m_chargeLevel[0] = p->m_chargeLevel[1] = 0;
  p->m_aiming = false;
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    inventory->EquipSlot(p->m_selectedWeaponSlot, false);
  p->RemoveRangedCameraHint();
  if (TrelHUD* hud = p->GetTrelHUD()) {
    hud->m_elementFlags &= ~TrelHUD::kElement_Crosshair;
    hud->RefreshElementVisibility();
  }
  p->EndDefenceStance();
}

namespace {

// The charge effect of a level, on the wrist, and the weapon one level up.
void StartChargeLevel(P* p, CoWeapon* weapon, const RsRef<Effect>& effect, vec3 offset) {
  // The controller keeps one effect handle, so the lower level's effect has to go before the new
  // handle overwrites it.
  p->ReleaseChargeEffect();
  Entity* owner = p->GetOwner();
  Entity* held = weapon->GetOwner();
  auto* t = held ? held->GetComponent<CoTransform>() : nullptr;
  if (!effect.IsNull() && t && owner->GetWorld()) {
    vec3 muzzle = t->GetWorldPosition();
    quat rotation = t->GetWorldRotation();
    weapon->GetAttachPoint(muzzle, rotation);
    p->m_chargeEffect =
        CreateEntityEffect(effect, held, int32_t(owner->GetWorld()->GetNumber()), muzzle, rotation);
    // The effect is created at the weapon's attach point and from then on rides on the hero's
    // wrist joint, shifted by the level's offset.
    if (EffectInstance* instance = p->m_chargeEffect.Resolve()) {
      auto* skeleton = static_cast<CoSkeleton*>(owner->GetKnownComponent(kKC_Skeleton));
      instance->AttachToJoint(skeleton, Name("Rt_Wrist"), Transform{offset, quat::kIdentity});
    }
    ++p->m_defenceLog.chargeEffects;
  }
  p->m_defenceLog.lastChargeOffset = offset;
  // Comes last because the code above still uses the weapon that is being replaced. The caller has
  // to fetch the current weapon again afterwards.
  p->EquipNextChargeWeapon();
}

void ShakeForCharge(P* p, bool level2) {
  // A jolt of 0.1 without fades, asked for again on each Update while the charge is held, so the
  // repeats run on as one shake. Level 2 has strength 0.08 against 0.03 for level 1.
  CameraShakeData shake;
  shake.m_duration = 0.1f;
  shake.m_fadeInTime = 0.f;
  shake.m_fadeOutTime = 0.f;
  shake.m_strength = level2 ? 0.08f : 0.03f;
  shake.m_controllerRumble.m_duration = 0.1f;
  shake.m_controllerRumble.m_lowFrequencyStrength = level2 ? 0.15f : 0.05f;
  shake.m_controllerRumble.m_highFrequencyStrength = level2 ? 0.3f : 0.15f;
  shake.m_controllerRumble.m_priority = 0.5f;
  ++p->m_defenceLog.shakes;
  p->m_defenceLog.lastShakeStrength = shake.m_strength;
  const RumbleData& r = shake.m_controllerRumble;
  p->m_defenceLog.lastRumble[0] = r.m_duration;
  p->m_defenceLog.lastRumble[1] = r.m_lowFrequencyStrength;
  p->m_defenceLog.lastRumble[2] = r.m_highFrequencyStrength;
  p->m_defenceLog.lastRumble[3] = r.m_priority;
  if (CoGameCameraController* c = p->GetGameCamera()) c->StartShake(shake);
}

}  // namespace

void P::PlayerRangedAiming::Fire() {
  P* p = Player();
  CoWeapon* weapon = CurrentWeapon(p);
  CoGameCameraController* c = p->GetGameCamera();
  auto* view = c && c->GetOwner() ? c->GetOwner()->GetComponent<CoTransform>() : nullptr;
  vec3 direction{0.f, 0.f, 1.f};
  // The shot goes where the camera looks; without a camera it follows the hero's own facing.
  if (view) direction = view->GetWorldForward();
  else if (auto* t = p->GetOwner()->GetComponent<CoTransform>()) direction = t->GetWorldZAxis();
  if (weapon) {
    weapon->SetTargetPoint(direction, true);
    weapon->StartFiring(1);
  }
  ++p->m_defenceLog.fires;
  p->m_defenceLog.lastFireDirection = direction;
  // Keeps Update from firing again during the same clip and moves the stamina rate to
  // m_rangedStaminaRates[0].
  m_released = true;
  p->ResetRangedCharge();
  p->ReleaseChargeEffect();
}

void P::PlayerRangedAiming::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  // Level 2 is tested before level 1, because reaching it leaves the level 1 flag set. Entry 0 is
  // for after the shot, 1 for no charge, 2 for level 1 and 3 for level 2.
  const float rate = m_released            ? p->m_rangedStaminaRates[0]
                     : p->m_chargeLevel[1] ? p->m_rangedStaminaRates[3]
                     : p->m_chargeLevel[0] ? p->m_rangedStaminaRates[2]
                                           : p->m_rangedStaminaRates[1];
  p->AddStamina(rate * dt);
  // Running out of stamina loses the charge and brings back the selected ranged weapon in place of
  // a charged one. The aim itself goes on.
  if (p->m_stamina <= 0.01f) {
    p->ResetRangedCharge();
    p->ReleaseChargeEffect();
    p->EquipSlotWeapon(p->m_selectedRangedSlot);
  }
  p->FaceCameraView();
  PlayAnimAction* a = RunningAnim();
  CoWeapon* weapon = CurrentWeapon(p);
  if (!weapon) return;
  // At most one level starts in an Update, and its flag is set first so that it doesn't start
  // again on the next one.
  if (!p->m_chargeLevel[1] && p->m_rangedChargeTime > kLevel2Time) {
    p->m_chargeLevel[1] = 1;
    StartChargeLevel(p, weapon, weapon->m_chargeEffect2, {-2.0f, -0.45f, -0.2f});
  } else if (!p->m_chargeLevel[0] && p->m_rangedChargeTime > kLevel1Time) {
    p->m_chargeLevel[0] = 1;
    StartChargeLevel(p, weapon, weapon->m_chargeEffect, {-2.0f, -0.45f, 0.0f});
  }
  // The swap may have changed the weapon in hand.
  weapon = CurrentWeapon(p);
  if (!weapon) return;
  const float release = weapon->m_firingAnimReleaseFraction;
  if ((p->m_chargeLevel[0] || p->m_chargeLevel[1]) &&
      (!a || (!(a->GetTime() > release) && !m_released)))
    ShakeForCharge(p, p->m_chargeLevel[1] != 0);
  if (!a) {
    KeepDefenceStance(p);
    // The charge grows just while no clip runs, so the time spent in a start or throw clip adds
    // nothing.
    p->m_rangedChargeTime += dt;
    return;
  }
  // With a release point of 0.4 and a reset point of 0.8, a throw clip fires at 0.4, does nothing
  // at 0.6 because m_released is set, and at 0.8 takes the selected weapon back and clears the
  // clip for the next charge.
  if (a->GetTime() >= release && !m_released) {
    Fire();
  } else if (a->GetTime() >= weapon->m_firingAnimResetFraction) {
    m_released = false;
    p->EquipSlotWeapon(p->m_selectedRangedSlot);
    ClearActions();
  }
}

void P::PlayerRangedAiming::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return;
  CommonInput(input);
  vec3 direction{0.f, 0.f, 0.f};
  if (p->IsAbilityAllowed(kPA_Movement)) {
    direction = p->GetStickWorldDirection(c, input, kSI_Move);
    float stick[2];
    Stick(c, input, kSI_Move, stick);
    if (stick[0] * stick[0] + stick[1] * stick[1] > 0.001f) p->OnActionPerformed(kPA_Movement);
  }
  p->SetMoveInput(direction * 0.5f);
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    if (WeaponOf(inventory->GetWeaponInSlot(kSLOT_Ranged)) &&
        (Pressed(c, input, kBI_CycleWeaponDown) || Pressed(c, input, kBI_CycleWeaponUp) ||
         Pressed(c, input, kBI_SelectItem0) || Pressed(c, input, kBI_SelectItem1) ||
         Pressed(c, input, kBI_SelectItem3))) {
      // The charge is dropped before the switch, so what was built up on one weapon doesn't pass
      // to the next.
      p->ResetRangedCharge();
      p->ReleaseChargeEffect();
      p->HandleWeaponInput(input);
    }
  if (Held(c, input, kBI_PrimaryRangedAttack)) return;
  if (PlayAnimAction* a = RunningAnim()) {
    // With the button up, a running clip keeps the state alive until its time reaches 0.6, so that
    // a throw isn't cut off at its start.
    if (!a->GetNode() || a->GetTime() < 0.6f) return;
    p->Goto<PlayerOnGround>();
    return;
  }
  // Letting go starts the throw clip; the shot itself leaves later, when Update sees the clip
  // reach the release point.
  if (Released(c, input, kBI_PrimaryRangedAttack)) {
    CoLocomotionCharacter* l = p->GetLocomotion();
    Stance* stance = l ? l->GetBlockStance() : nullptr;
    if (stance && stance->m_rangedAttackAnims.Count() != 0 &&
        !stance->m_rangedAttackAnims[0].anim.IsNull()) {
      if (PlayAnimAction* a = PlayAnim(stance->m_rangedAttackAnims[0].anim, kAP_AIAnim, 0.f)) {
        a->SetRate(1.f);
        a->m_translationScale = {1.f, 1.f, 1.f};
        a->ApplyTranslationScale();
      }
      return;
    }
    // No throw clip: the throw leaves at once and the aim ends.
    Fire();
  }
  p->Goto<PlayerOnGround>();
}

void P::PlayerRangedAiming::OnMessage(Message* message) {
  if (DefenceKilled(message)) Player()->Goto<PlayerInLimbo>();
}

void P::PlayerRangedAiming::OnDamaged(const DamageResult* result) {
  (void)result;
  P* p = Player();
  // A single damage result breaks the aim and loses the charge.
  p->ReleaseChargeEffect();
  p->m_rangedChargeTime = 0.f;
  p->m_chargeLevel[0] = p->m_chargeLevel[1] = 0;
  p->Goto<PlayerOnGround>();
}
