// The melee states: the hero walks its weapon's combo graph, one move at a time,
// by the attack and evade buttons; the blocking variant holds the block while it
// does.
#include <cmath>
#include <cstring>

#include "anim/BlendNode_Control.h"
#include "combat/CoDamageable.h"
#include "combat/CombatMessages.h"
#include "combat/DamageScript.h"
#include "combat/stubs/CoVoice.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/combo/ComboAnimAction.h"
#include "player/combo/MeleeWeapon.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"

using P = CoControllerTrelPlayer;
using Melee = CoControllerTrelPlayer::PlayerMeleeAttack;

// IsPlayerUnderControl in PlayerScriptFunctions.cpp lists both state names as text, so a rename
// here has to be made there as well. The blocking state names PlayerMeleeAttack as its base.
RTTI_DEFINE_CLASS_EX(P::PlayerMeleeAttack, P::BaseState,
                     "CoControllerTrelPlayer::PlayerMeleeAttack",
                     "class CoControllerTrelPlayer::PlayerMeleeAttack", kMem_Entity,
                     &rtti_detail::Construct<P::PlayerMeleeAttack>)
RTTI_NO_ATTRIBUTES(P::PlayerMeleeAttack)
RTTI_DEFINE_CLASS_EX(P::PlayerBlockingMeleeAttack, P::PlayerMeleeAttack,
                     "CoControllerTrelPlayer::PlayerBlockingMeleeAttack",
                     "class CoControllerTrelPlayer::PlayerBlockingMeleeAttack", kMem_Entity,
                     &rtti_detail::Construct<P::PlayerBlockingMeleeAttack>)
RTTI_NO_ATTRIBUTES(P::PlayerBlockingMeleeAttack)

bool RegisterTrelPlayerMeleeStates() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY_NAMED(P::PlayerMeleeAttack, "CoControllerTrelPlayer::PlayerMeleeAttack"),
      RTTI_CLASS_ENTRY_NAMED(P::PlayerBlockingMeleeAttack,
                             "CoControllerTrelPlayer::PlayerBlockingMeleeAttack")};
  return RegisterClasses("player melee states", kClasses);
}

namespace {

// Looks at the weapon entity in use now, not at the selected slot. The result can be null, so
// ResetCombo tests it before asking for a base pose.
MeleeWeapon* CurrentMeleeWeapon(const Entity* owner) {
  CoInventory* inventory = GetInventory(owner);
  return FindMeleeWeapon(inventory ? inventory->GetCurrentWeaponEntity() : nullptr);
}

bool NearZero(vec3 v) {
  return std::fabs(v.x) < 0.00001f && std::fabs(v.y) < 0.00001f && std::fabs(v.z) < 0.00001f;
}

// Compares only the part after the last slash or backslash, so the folder does not matter. The
// match is exact and case-sensitive: "x/javelin_rolldodge_back" passes, while the same name with a
// suffix does not.
bool IsRollDodge(const RsRef<AnimResource>& anim) {
  const char* name = anim.IsNull() ? nullptr : rs_ref::GetShortName(anim.GetHandle());
  if (!name) return false;
  const char* file = name;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\') file = c + 1;
  for (const char* roll : {"javelin_rolldodge_forward", "javelin_rolldodge_back",
                           "javelin_rolldodge_left", "javelin_rolldodge_right"})
    if (!strcmp(file, roll)) return true;
  return false;
}

}  // namespace

// Simulation time, or 0 without an owner or world. UpdateButton stamps records with it and
// SelectNextMove compares those stamps for equality, so both must read the same clock within one
// input pass.
float Melee::Now() const {
  Entity* owner = Player()->GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? float(world->GetSimulationTime()) : 0.f;
}

// Only the first active action is looked at, and its type is checked before the cast. Null means
// no combo animation is leading, and each caller tests for that.
ComboAnimAction* Melee::RunningCombo() const {
  Action* first = FirstActiveAction();
  return first && first->GetType()->IsA(CachedTypeOf<ComboAnimAction>())
             ? static_cast<ComboAnimAction*>(first)
             : nullptr;
}

void Melee::ResetCombo() {
  m_progress = m_elapsed = 0.f;
  m_currentAnim = nullptr;
  m_currentAnimRef = RsRef<ComboAnim>();
  m_currentMove = m_pendingMove = nullptr;
  m_attackDirection = {0.f, 0.f, 1.f};
  m_endPose = nullptr;
  m_endPoseRef = RsRef<ComboPose>();
  // The base pose is the root of the combo graph: its transitions are the first moves on offer.
  // Without a melee weapon m_endPose stays null, which makes SelectNextMove refuse and Enter leave
  // the state.
  if (MeleeWeapon* weapon = CurrentMeleeWeapon(Player()->GetOwner())) {
    m_endPoseRef = weapon->GetBasePose();
    m_endPose = m_endPoseRef.IsNull() ? nullptr : m_endPoseRef.Get();
  }
  m_previousEndPose = nullptr;
  m_previousEndPoseRef = RsRef<ComboPose>();
  m_isEvade = false;
}

// A press starts a new record, a release wipes the charge, and a hold becomes a charge once
// m_meleeChargeTime has passed. With a charge time of 0.4 and a press at 10.0, the first input
// pass at 10.4 or later sets the charge. The value -1 marks "not charged".
void Melee::UpdateButton(ButtonRecord& r, const InputState& input, int32_t role) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  const float now = Now();
  r.held = Held(c, input, role);
  if (Pressed(c, input, role)) {
    r.pressTime = now;
    r.pressProgress = m_progress;
    r.charged = false;
    r.chargeTime = r.chargeProgress = -1.f;
  } else if (!r.held) {
    r.charged = false;
    r.chargeTime = r.chargeProgress = -1.f;
  } else if (!r.charged && p->m_meleeChargeTime <= now - r.pressTime) {
    r.charged = true;
    r.chargeTime = now;
    r.chargeProgress = m_progress;
  }
}

void Melee::UpdateButtonRecords(const InputState& input) {
  if (!Player()->GetControls()) return;
  UpdateButton(m_attackButton, input, kBI_PrimaryMeleeAttack);
  UpdateButton(m_evadeButton, input, kBI_Evade);
}

// Both ends of a window count as inside: with a window of 0.2 to 0.5, progress 0.5 still forbids
// the dodge. With no animation running there is nothing to forbid it.
bool Melee::IsOutsideNoDodgeWindows() const {
  if (!m_currentAnim) return true;
  for (const Range<float>& w : m_currentAnim->m_noDodgeWindows)
    if (w.min <= m_progress && m_progress <= w.max) return false;
  return true;
}

bool Melee::MoveRequirementsMet(const ComboMove& move) {
  P* p = Player();
  if (move.m_relicAttack && !p->IsAbilityAllowed(kPA_PlayedAnyChant)) return false;
  // Upgrades are weighed only for a move that has neither transitions nor a combo animation of its
  // own. A move with either one passes here, whatever upgrades it lists.
  if (move.m_transitionUpgrades.Count() == 0 || move.m_transitions.Count() ||
      !move.m_comboAnimation.IsNull())
    return true;
  // One complete entry is enough, but every name within it is needed. With entries {A, B} and {C},
  // owning C passes and owning only A does not. An entry without names passes.
  for (const ComboUpgrade& entry : move.m_transitionUpgrades) {
    bool all = true;
    for (const Name& name : entry.names) all = all && p->HasComboMoveUpgrade(name);
    if (all) return true;
  }
  return false;
}

bool Melee::SelectNextMove(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c) return false;
  const float now = Now();
  const bool attackPressed = Pressed(c, input, kBI_PrimaryMeleeAttack);
  // UpdateButtonRecords has to run before this method in the same input pass, since it stamps
  // chargeTime with the same time that is read here.
  const bool attackChargedNow = now == m_attackButton.chargeTime;
  const bool secondChargedNow = now == m_secondButton.chargeTime;
  const bool dualCharge = (attackChargedNow && secondChargedNow) ||
                          (m_attackButton.charged && secondChargedNow) ||
                          (m_secondButton.charged && attackChargedNow);
  const bool dualSpecial = dualCharge && (!m_currentMove || !m_currentMove->m_specialAttack);
  // Attack wins when both buttons are held, so an evasion is considered only while the attack
  // button is up.
  const bool evadeHeld = Held(c, input, kBI_Evade) && !Held(c, input, kBI_PrimaryMeleeAttack);
  const bool withinDualThreshold = m_elapsed < p->m_dualButtonTimeThreshold;
  bool inComboWindow = false;
  if (evadeHeld) {
    // An evasion ignores the combo window. It needs only that no evade is flagged and that the
    // animation's no-dodge windows are not in effect.
    inComboWindow = !m_isEvade && IsOutsideNoDodgeWindows();
  } else if (!m_currentAnim) {
    inComboWindow = true;
  } else if (ComboAnimAction* running = RunningCombo(); running && running->IsPastBreakout()) {
    inComboWindow = true;
  } else {
    // What counts is the progress at which a button was pressed or charged, not the present
    // progress. With a window of 0.3 to 0.6, a press at 0.4 whose charge completes at 0.7 still
    // qualifies through the press.
    const Range<float>& w = m_currentAnim->m_comboWindow;
    for (float at : {m_attackButton.pressProgress, m_secondButton.pressProgress,
                     m_attackButton.chargeProgress, m_secondButton.chargeProgress})
      if (w.min <= at && at <= w.max) inComboWindow = true;
  }
  if (!m_endPose) return false;
  // A held evade passes even outside its window, so that the move can be picked now and left
  // pending for later.
  if (!evadeHeld && !inComboWindow && !(dualSpecial && withinDualThreshold)) return false;
  // Something must have happened in this pass: a press, a fresh charge or a held evade. A button
  // that was merely charged earlier does not pick a move again.
  if (!attackPressed && !attackChargedNow && !secondChargedNow && !dualCharge &&
      !(evadeHeld && !m_isEvade))
    return false;
  const vec3 direction = p->GetStickWorldDirection(c, input, kSI_Move);
  // A centred stick gives a direction of its own for evasions. For an attack the relative
  // direction is computed even then.
  const Directions stick =
      NearZero(direction) && evadeHeld
          ? kDIRECTION_None
          : GetRelativeDirection(p->GetOwner(), direction, p->m_meleeMoveRatio);
  const float distance = 0.f;  // the aim point is the player's own position
  float speed = 0.f;
  if (auto* physics = static_cast<CoPhysics*>(p->GetOwner()->GetKnownComponent(kKC_Physics))) {
    const vec3 v = physics->GetVelocity();
    vec3 f{0.f, 0.f, 1.f};
    quat::Rotate(f, {0.f, 0.f, 1.f}, physics->GetWorldRotation());
    // Speed is the velocity along the facing axis, without its sign. Facing +z with velocity (3,
    // 0, -4) gives 4, so sideways motion does not help to meet m_requiredSpeed. Without physics it
    // stays 0.
    speed = std::fabs(f.x * v.x + f.y * v.y + f.z * v.z);
  }
  const Array<ComboMove>& list =
      evadeHeld ? m_endPose->m_evasionTransitions : m_endPose->m_transitions;
  const ComboMove* chosen = nullptr;
  // The first move that passes every test is taken, so the order of the transition list is its
  // priority.
  for (const ComboMove& move : list) {
    if (move.m_targetMode == kTARGETMODE_ZTargeted) continue;
    bool trigger = evadeHeld;
    if (!trigger) {
      // A press triggers only plain moves. Charged moves need their button's charge, and a special
      // one needs both buttons charged.
      const bool plain = !move.m_charged && !move.m_relicAttack && !move.m_specialAttack;
      trigger = (attackPressed && inComboWindow && move.m_requiredSpeed <= speed && plain) ||
                (m_attackButton.charged && inComboWindow && move.m_charged && !move.m_relicAttack &&
                 !move.m_specialAttack) ||
                (m_secondButton.charged && inComboWindow && move.m_charged && move.m_relicAttack &&
                 !move.m_specialAttack) ||
                (m_attackButton.charged && m_secondButton.charged &&
                 (inComboWindow || withinDualThreshold) && move.m_charged && move.m_specialAttack);
    }
    if (!trigger) continue;
    if (!evadeHeld && distance > move.m_maxRange) continue;
    if (!MoveRequirementsMet(move)) continue;
    bool listed = false;
    // The stick direction must be listed by the move, so a move with an empty direction list is
    // never chosen.
    for (Directions d : move.m_directions) listed = listed || d == stick;
    if (!listed) continue;
    chosen = &move;
    break;
  }
  if (!chosen) return false;
  m_attackDirection = direction;
  m_pendingMove = chosen;
  // A special attack may cut an ordinary move short early on. Clearing m_currentAnim matters as
  // much as clearing the actions, since StartMove otherwise waits for that animation's transition
  // point.
  if (chosen->m_specialAttack && withinDualThreshold && m_currentMove &&
      !m_currentMove->m_specialAttack) {
    ClearActions();
    m_currentAnim = nullptr;
  }
  // The evasion was picked inside a no-dodge window. It stays in m_pendingMove, and the StartMove
  // call at the end of Update tries it again.
  if (evadeHeld && !inComboWindow) return false;
  m_isEvade = evadeHeld;
  return StartMove(0.f, evadeHeld);
}

// Starts m_pendingMove if its gates allow. Every refusal returns before any combo state changes
// and leaves the move pending, so Update can retry it. The random draw comes before the gates, so
// each retry draws again.
bool Melee::StartMove(float elapsed, bool isEvasion) {
  if (!m_pendingMove) return false;
  P* p = Player();
  Entity* owner = p->GetOwner();
  Random* random = p->GetRandom();
  RsRef<ComboAnim> animRef;
  RsRef<ComboPose> poseRef;
  Random fallback;
  if (!DrawComboTransition(*m_pendingMove, random ? *random : fallback, &animRef, &poseRef))
    return false;
  ComboAnim* anim = animRef.Get();
  if (!anim) return false;
  // An attack waits for the running animation's transition point: with the point at 0.6 and
  // progress at 0.4 it stays pending. An evasion does not wait.
  if (!isEvasion && m_currentAnim && m_currentAnim->m_transitionPoint > m_progress) return false;
  const float cost = m_isEvade ? p->m_staminaReducePerEvade : p->m_staminaReducePerAttack;
  // Having exactly the cost is enough, and a berserker is not checked. The action is reported only
  // after this gate, so a refused move is not counted as performed.
  if (!p->IsBerserker() && cost > p->m_stamina) return false;
  p->OnActionPerformed(m_isEvade ? kPA_Evade : uint32_t(kPA_MeleeAttack));
  m_progress = 0.f;
  m_isEvade = false;
  m_elapsed = elapsed;
  CoInventory* inventory = GetInventory(owner);
  if (CoPickup* weapon = inventory ? inventory->GetCurrentWeapon() : nullptr)
    weapon->SetDrawn(true);
  // The move about to become current points into the pose it was picked from. That pose therefore
  // moves to the previous slot, where Update searches it for a charged version of the move. Saving
  // it must come before m_endPose is overwritten.
  m_previousEndPoseRef = m_endPoseRef;
  m_previousEndPose = m_endPose;
  m_endPoseRef = poseRef;
  m_endPose = poseRef.IsNull() ? nullptr : poseRef.Get();
  m_currentAnimRef = animRef;
  m_currentAnim = anim;
  const ComboMove* move = m_currentMove = m_pendingMove;
  m_pendingMove = nullptr;
  Array<TargetCandidate> candidates(kMem_Temp1);
  p->AddRegionCandidates(candidates, 3.402823466e38f);
  Entity* target = p->PickTarget(nullptr, candidates, 2, p->m_meleeAutoTargetDistance,
                                 CachedTypeOf<CoDamageable>(), true, false);
  // The player's voice remarks on whom it goes for.
  PlayAttackLine(p->GetDamageable(), target);
  if (ComboAnimAction* running = RunningCombo()) {
    // The same animation is drawn while its loop can still go on, so the running action takes the
    // new target and keeps playing. The steps below, including the voice line and the
    // announcement, are then skipped.
    if (running->GetRecord() == anim && running->HasLoopWindow() && !running->IsPastLoopWindow()) {
      running->Retarget(target);
      return true;
    }
    running->m_timeLimit = 0.f;  // ends at its next update
  }
  const SimWorld* world = owner->GetWorld();
  auto* team = owner->GetComponent<CoTeam>();
  const vec3 at = owner->GetComponent<CoTransform>()
                      ? owner->GetComponent<CoTransform>()->GetWorldPosition()
                      : vec3{0.f, 0.f, 0.f};
  if (move->m_playMeleeComboSuccessVO) {
    if (CoVoiceBase* voice = owner->GetComponent<CoVoiceBase>())
      voice->PlayTrigger(Name("DT_MeleeComboSuccess"));
    if (world && team) {
      auto* done = new (kMem_Object) AvatarCompletedMeleeComboMsg();
      done->SetSource(owner);
      const_cast<SimWorld*>(world)->BroadcastByRelation(at, done, CoVoice::kSeeEventDistance,
                                                        int(team->GetTeam()), 1);
    }
  }
  const bool damaging = anim->HasDamageWindow();
  auto* action =
      new (kMem_Entity) ComboAnimAction(m_attackDirection, animRef, target, !move->m_specialAttack,
                                        move->m_finalMove, damaging, false);
  if (isEvasion) action->m_blendIn = 0.f;
  action->m_rootFlags = 3;
  AddAction(action);
  // The steps below concern attacks that can hurt, so a move without a damage window, such as a
  // plain dodge, is done here.
  if (!damaging) return true;
  // If the pose also offers a charged move of the same kind, the player may still be holding the
  // button for it. The uncharged move then plays at the charge multiplier until Update sets the
  // rate back to 1.
  if (!move->m_charged && m_previousEndPose)
    for (const ComboMove& other : m_previousEndPose->m_transitions)
      if (other.m_charged && other.m_relicAttack == move->m_relicAttack &&
          other.m_specialAttack == move->m_specialAttack) {
        action->m_rateMultiplier = p->m_meleeChargeAnimationMultiplier;
        break;
      }
  // A negative or unlimited range counts as 5, and the broadcast reaches 3 further. A move with
  // range 4 is announced within 7, an unlimited one within 8.
  const float range =
      move->m_maxRange < 0.f || move->m_maxRange >= 3.402823466e38f ? 5.f : move->m_maxRange;
  // The broadcast takes the message over. Without a world or a team nothing is sent, so it has to
  // be deleted here.
  auto* announce = new (kMem_Object) DoingMeleeAttackMessage();
  announce->m_attacker = EntityRef(owner);
  announce->m_anim = animRef;
  if (world && team)
    const_cast<SimWorld*>(world)->BroadcastByRelation(at, announce, range + 3.f,
                                                      int(team->GetTeam()), 2);
  else delete announce;
  return true;
}

void Melee::Enter() {
  P* p = Player();
  p->HaltMovement();
  ResetCombo();
  m_attackButton = m_secondButton = m_evadeButton = ButtonRecord();
  m_inputTime = -2.f;
  // ResetCombo finds an end pose only when a melee weapon is in use. Without one there is no move
  // to start from, so the state is left at once.
  if (!m_endPose) p->Goto<PlayerOnGround>();
}

void Melee::Exit() { Player()->EndKillCam(); }

void Melee::Update(float dt) {
  CommonUpdate(dt);
  P* p = Player();
  // CommonUpdate may have switched states. Going on would then steer the player from a state that
  // is no longer current.
  if (GetMachine()->GetCurrent() != this) return;
  // A move must have been started by HandleInput before the first update, since entering the state
  // clears m_currentAnim and a null one sends the player back to the ground.
  if (!m_currentAnim || !p->IsAbilityAllowed(kPA_MeleeAttack)) {
    p->Goto<PlayerOnGround>();
    return;
  }
  ComboAnimAction* running = RunningCombo();
  if (running && !m_isEvade) {
    ButtonRecord& r =
        m_currentMove && m_currentMove->m_relicAttack ? m_secondButton : m_attackButton;
    const float now = m_inputTime;
    // HandleInput sets m_inputTime and this method resets it to -2 at the end, so a charge is
    // acted on only in the update that follows the input pass in which it completed. The value -2
    // cannot match the -1 of an uncharged button.
    if (m_previousEndPose && r.held && r.charged && r.chargeTime == now && m_currentAnim &&
        running->GetTime() <= m_currentAnim->m_chargeTransitionPoint) {
      const ComboMove* found = nullptr;
      bool continues = false;
      // Searches the pose that offered the current move for its charged counterpart, with the same
      // relic and special flags. A current move that is itself charged can only be followed by
      // itself, and only if its animation has a loop window.
      for (const ComboMove& candidate : m_previousEndPose->m_transitions) {
        if (!candidate.m_charged || candidate.m_relicAttack != m_currentMove->m_relicAttack ||
            candidate.m_specialAttack != m_currentMove->m_specialAttack)
          continue;
        const bool same = &candidate == m_currentMove;
        const bool keepsOn = same && running->HasLoopWindow();
        if (!keepsOn && m_currentMove->m_charged) continue;
        if (!MoveRequirementsMet(candidate)) continue;
        found = &candidate;
        continues = keepsOn;
        break;
      }
      if (found) {
        m_pendingMove = found;
        // Going from the plain to the charged version cuts the animation short, and the null
        // m_currentAnim lets StartMove skip the transition point. A loop is left running so that
        // StartMove can retarget it.
        if (!m_currentMove->m_charged && !continues) {
          ClearActions();
          m_currentAnim = nullptr;
        }
      } else {
        running->m_rateMultiplier = 1.f;
      }
    } else if (!r.held || !m_previousEndPose || Now() - r.pressTime >= p->m_meleeChargeTime) {
      running->m_rateMultiplier = 1.f;
    }
    // Progress is the animation's own time, which windows and transition points are compared with.
    // m_elapsed is in seconds and serves the dual-button threshold.
    m_progress = running->GetTime();
    m_elapsed = running->GetNode() ? running->GetNode()->Seconds() : 0.f;
  }
  m_inputTime = -2.f;
  // Retries a move that an earlier pass left pending. With none pending it returns at once.
  StartMove(0.f, false);
}

void Melee::UpdateIdle(float dt) {
  (void)dt;
  P* p = Player();
  if (p->IsKillCamActive()) return;
  if (m_evadeButton.held) {
    // The cast yields null when the switch did not end in the blocking state. If this state is
    // then still current, the player goes to the ground rather than staying in a finished combo.
    if (auto* block = dynamic_cast<PlayerBlocking*>(p->Goto<PlayerBlocking>()))
      block->m_enforceMinBlockTime = !m_isEvade;
    else if (GetMachine()->GetCurrent() == this) p->Goto<PlayerOnGround>();
    return;
  }
  p->Goto<PlayerOnGround>();
}

void Melee::HandleInput(const InputState& input) {
  P* p = Player();
  const ControllerConfig* c = p->GetControls();
  if (!c || p->IsKillCamActive()) return;
  CommonInput(input);
  // The records must be brought up to date before SelectNextMove, which reads the press and charge
  // stamps of this same pass.
  UpdateButtonRecords(input);
  m_inputTime = Now();
  if (ComboAnimAction* running = RunningCombo(); running && running->IsPastBreakout()) {
    float stick[2];
    Stick(c, input, kSI_Move, stick);
    // Past the breakout point, moving the stick ends the combo. The test uses the squared length,
    // so a tilt of 0.01 gives 0.0001 and already counts.
    if (stick[0] * stick[0] + stick[1] * stick[1] > 0.00001f) {
      p->Goto<PlayerOnGround>();
      return;
    }
    // With the stick at rest the combo starts over: the next attack is picked from the base pose
    // of the weapon in the selected slot, not from the pose the last move ended in.
    if (m_endPose) {
      CoInventory* inventory = GetInventory(p->GetOwner());
      MeleeWeapon* weapon = FindMeleeWeapon(
          inventory ? inventory->GetWeaponInSlot(p->m_selectedWeaponSlot) : nullptr);
      m_endPoseRef = weapon ? weapon->GetBasePose() : RsRef<ComboPose>();
      m_endPose = m_endPoseRef.IsNull() ? nullptr : m_endPoseRef.Get();
    }
  }
  SelectNextMove(input);
  // Weapon buttons work here only during a javelin roll dodge and with a ranged weapon owned. The
  // running action is fetched again because SelectNextMove may have replaced it.
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    if (WeaponOf(inventory->GetWeaponInSlot(kSLOT_Ranged)) &&
        (Pressed(c, input, kBI_CycleWeaponDown) || Pressed(c, input, kBI_CycleWeaponUp) ||
         Pressed(c, input, kBI_SelectItem0) || Pressed(c, input, kBI_SelectItem1) ||
         Pressed(c, input, kBI_SelectItem3)))
      if (ComboAnimAction* running = RunningCombo(); running && IsRollDodge(running->GetAnim())) {
        p->ResetRangedCharge();
        p->HandleWeaponInput(input);
      }
}

void Melee::OnMessage(Message* message) {
  P* p = Player();
  if (!message) return;
  const RTTIType* type = message->GetType();
  if (type->IsA(CachedTypeOf<KilledMessage>())) {
    p->Goto<PlayerInLimbo>();
  } else if (type->IsA(CachedTypeOf<PhysicsStateChanged>())) {
    const CoPhysicsCharacter* body = p->GetPhysicsCharacter();
    // The body's state is recognised by its registered type name, so these strings must match
    // those names exactly. Any other state leaves the combo running.
    const KQ::State* state = body ? body->GetCurrentState() : nullptr;
    const Name name = state ? state->GetType()->GetName() : Name();
    if (name == Name("CoPhysicsCharacter::PhysFalling")) p->Goto<PlayerFalling>();
    else if (name == Name("CoPhysicsCharacter::PhysKnockedDown")) p->Goto<PlayerKnockedDown>();
  } else if (type->IsA(CachedTypeOf<KillingBlowMessage>())) {
    auto* blow = static_cast<KillingBlowMessage*>(message);
    if (p->ShouldStartKillCam(*blow)) p->StartKillCam(blow->m_victim.Get());
  }
}

void P::PlayerBlockingMeleeAttack::Enter() {
  P* p = Player();
  // The block is raised before the base Enter runs and before the target lock is restarted, so
  // both already see m_blocking as true.
  if (CoDamageable* d = p->GetDamageable()) d->SetBlocking(true);
  p->m_blocking = true;
  PlayerMeleeAttack::Enter();
  if (p->m_zTargeting.IsActive()) {
    p->m_zTargeting.Release();
    p->m_zTargeting.Start();
  } else {
    p->AddBlockCameraHint();
  }
}

// The base Exit is not called. Its single step, EndKillCam, is repeated here, so a step added to
// the base has to be added here too. The block flags are cleared before the lock restarts,
// mirroring Enter.
void P::PlayerBlockingMeleeAttack::Exit() {
  P* p = Player();
  if (CoDamageable* d = p->GetDamageable()) d->SetBlocking(false);
  p->m_blocking = false;
  if (CoInventory* inventory = GetInventory(p->GetOwner()))
    inventory->EquipSlot(p->m_selectedWeaponSlot, false);
  p->EndKillCam();
  if (p->m_zTargeting.IsActive()) {
    p->m_zTargeting.Release();
    p->m_zTargeting.Start();
  } else {
    p->RemoveBlockCameraHint();
  }
}
