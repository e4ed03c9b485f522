// The damage intake and the choice of a response: the one way an entity is hurt,
// and how the table in force answers a hit. Numbers are 32-bit floats rounded
// after every step, as every peer computes them.
#include <cmath>

#include "combat/CoDamageable.h"
#include "combat/CombatMessages.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "combat/stubs/CoVoice.h"
#include "core/Log.h"
#include "core/math/Random.h"
#include "rules/GameRules.h"
#include "world/CoControllerAgent.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"

namespace {

// Forces a value to a 32-bit float even where the compiler would keep more.
inline float F32(float v) {
  // The volatile store and load force the rounding to happen here. Dropping one of these calls
  // could change the last bit of a value and so a comparison that peers must agree on.
  volatile float r = v;
  return r;
}

vec3 PositionOf(Entity* entity) {
  auto* t = entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  return t ? t->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
}

quat RotationOf(Entity* entity) {
  auto* t = entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  return t ? t->GetWorldRotation() : quat::kIdentity;
}

// Horizontal, normalised unless shorter than 0.00001.
vec3 Horizontal(vec3 v) {
  v.y = 0.f;
  const float length = vec3::Length(v);
  // A vector that is nearly vertical or zero is returned almost zero instead of being divided by a
  // tiny length. Callers must accept a result that is not of unit length.
  if (length >= 0.00001f) v = v / length;
  return v;
}

// Whether the class chain of the entity holds the name.
bool IsAByName(const Entity* entity, const Name& name) {
  for (const RTTIType* t = entity ? entity->GetType() : nullptr; t; t = t->Parent())
    if (t->GetName() == name) return true;
  return false;
}

// An empty list matches nothing. A match on a parent class counts, so naming a base class covers
// what derives from it.
bool AnyIsA(const Entity* entity, const Array<Name>& names) {
  for (const Name& n : names)
    if (IsAByName(entity, n)) return true;
  return false;
}

CoVoice* VoiceOf(Entity* entity) { return entity ? entity->GetComponent<CoVoice>() : nullptr; }

// A missing entity or a missing team component on either side means not allied, so such hits are
// handled as hostile ones.
bool Allied(Entity* attacker, Entity* victim) {
  if (!attacker || !victim) return false;
  if (!attacker->GetComponent<CoTeam>() || !victim->GetComponent<CoTeam>()) return false;
  // The attacker's team is the row, the victim's the column.
  return GetTeamRelation(victim, attacker) == 1;
}

// The get-hit generator: a Lehmer generator on its own state, so a hit sound's
// roll never moves the lockstep generator.
float NextGetHitRoll(uint64_t& state) {
  state = (state * 16708u) % 2147483647u;
  const uint32_t u = uint32_t(state ^ (state >> 16));
  return float(double(u) * (1.0 / 4294967296.0));
}

bool TakesHitSoundPath(DamageTypes type) {
  switch (type) {
    case kDAMAGE_None:
    case kDAMAGE_Weak:
    case kDAMAGE_Fire:
    case kDAMAGE_Electricity:
    case kDAMAGE_ElectricityHeavy:
    case kDAMAGE_Breath:
    case kDAMAGE_Fall:
    case kDAMAGE_Drown:
      return true;
    default:
      return false;
  }
}

// Looks entries up by the address of the text, not by its characters, so pass string literals that
// outlive the cache. Each thread has its own 48 entries.
const Name& TriggerName(const char* text) {
  // Interned once each; kept for the process.
  static thread_local struct Cache {
    const char* text[48];
    Name name[48];
    int count = 0;
  } cache;
  for (int i = 0; i < cache.count; ++i)
    if (cache.text[i] == text) return cache.name[i];
  // With the cache full, the name goes into one scratch slot that the next uncached call
  // overwrites. A reference returned from here must be used before then.
  if (cache.count == 48) {
    static thread_local Name scratch;
    scratch = Name(text);
    return scratch;
  }
  cache.text[cache.count] = text;
  cache.name[cache.count] = Name(text);
  return cache.name[cache.count++];
}

// The result tells whether the voice took the line. TakeDamage uses it to fall through from a
// special line to a more general one.
bool Say(CoVoice* voice, const char* trigger) {
  return voice && voice->TriggerDialog(TriggerName(trigger));
}

const char* FactionLine(int faction, bool avatar) {
  switch (faction) {
    case 1:
      return avatar ? "DT_DamageFromAvatar_A" : "DT_DamageFromA";
    case 2:
      return avatar ? "DT_DamageFromAvatar_B" : "DT_DamageFromB";
    case 4:
      return avatar ? "DT_DamageFromAvatar_D" : "DT_DamageFromD";
    case 5:
      return avatar ? "DT_DamageFromAvatar_L" : "DT_DamageFromL";
    default:
      return nullptr;
  }
}

}  // namespace

// Picks the table, then leaves the pairs to ChooseFrom. The state returned belongs to the table
// and serves as a prototype, so it must go through EnterResponse, which clones it, and must not be
// entered itself.
KQ::State* CoDamageable::ChooseResponse(const DamageResult& result, bool blocked) {
  // Switching responses off silences the living only; a dead owner still gets its death response.
  if (!m_damageResponsesEnabled && !m_dead) return nullptr;
  Entity* owner = GetOwner();
  RsRef<DamageResponseTable>* ref = &m_deathResponses;
  if (!m_dead) {
    Entity* attacker = const_cast<EntityRef&>(result.Info.Attacker).Get();
    if (Allied(attacker, owner)) {
      const DamageTypes t = result.Info.Type;
      // Between allies only these three types draw a response. Other allied hits may still cost
      // health when friendly fire is allowed.
      if (t != kDAMAGE_FriendlyParry && t != kDAMAGE_Vehicle && t != kDAMAGE_Armageddon)
        return nullptr;
    }
    ref = m_damageResponsesOverride.IsNull() ? &m_damageResponses : &m_damageResponsesOverride;
  }
  const DamageResponseTable* table = ref->IsNull() ? nullptr : ref->Get();
  return table ? ChooseFrom(*table, result, blocked) : nullptr;
}

// Walks the candidates in table order and returns the first that passes every test, so the order
// of pairs is itself a priority. Nothing is entered or changed here apart from the random
// generator.
KQ::State* CoDamageable::ChooseFrom(const DamageResponseTable& table, const DamageResult& result,
                                    bool blocked) {
  const Array<const DamagePair*>& candidates = table.CandidatesOf(result.Info.Type);
  if (candidates.IsEmpty()) return nullptr;

  KQ::State* current = GetCurrentResponse();
  const BaseState* currentState = current && current->GetType()->IsA(BaseState::StaticType())
                                      ? static_cast<BaseState*>(current)
                                      : nullptr;
  const bool knockedDown = currentState && currentState->IsKnockedDown();
  bool noInterrupt = m_noInterrupt;
  if (!noInterrupt) {
    const float t = Now();
    // Example with a maximum of 3 and a duration of 1: idle was entered at 5 and left at 10. At 14
    // the owner has been away for 4, so it counts as not interruptible. If it returns to idle at
    // 14.5, it still counts at 15, half a second later, but not at 16.
    noInterrupt = F32(t - m_idleLeftTime) > m_maxDamageResponseTime &&
                  (m_idleLeftTime > m_idleEnteredTime ||
                   F32(t - m_idleEnteredTime) < m_autoNoInterruptDuration);
  }
  const uint32_t currentPriority = currentState ? currentState->m_priority : 0u;
  Random* random = GetRandom();
  const float impulseSq = F32(vec3::LengthSq(result.Info.Impulse));
  for (const DamagePair* pair : candidates) {
    // Drawn before any filter, so a walk that stops at the third pair uses three draws whatever
    // the first two failed on. Moving it below a test would shift later results drawn from the
    // same generator.
    const float roll = float(double(random->NextUInt32()) * (1.0 / 4294967296.0));
    auto* response = static_cast<BaseState*>(pair->m_response);
    if (!response) continue;
    // Equal priority is enough to replace the running response. Without one the current priority
    // is 0, and a dead owner skips the comparison altogether.
    if (!(response->m_priority >= currentPriority || m_dead)) continue;
    if (pair->m_blockingSet && pair->m_blockingInternal != blocked) continue;
    if (pair->m_noInterruptSet && pair->m_noInterruptInternal != noInterrupt) continue;
    if (pair->m_knockedDownSet && pair->m_knockedDownInternal != knockedDown) continue;
    // A draw near the top of its range can round up to exactly 1 as a float. The test includes
    // equality, so a probability of 1 still passes.
    if (!(roll <= pair->m_probability)) continue;
    if (!(result.DamageDealt >= pair->m_minDamage)) continue;
    // Overdamage is health below zero: at -30 a pair asking for 25 passes and one asking for 40
    // does not.
    if (!(-m_currentHealth >= pair->m_minOverdamage)) continue;
    // Both sides are squared, which gives the same answer as comparing lengths while the minimum
    // is not negative, and needs no square root.
    if (!(impulseSq >= F32(pair->m_minImpulseMag * pair->m_minImpulseMag))) continue;
    // The type's own list holds only pairs that name the type or none.
    const int32_t direction = result.HitDirection;
    // A full mask of five bits skips the direction test, even for a hit without a usable
    // direction. Otherwise the bit numbered by the direction decides: mask 0x5 accepts direction 2
    // and refuses direction 1. The range check keeps the shift valid.
    if (pair->m_directionMask != 0x1F && !(direction >= 0 && direction < kDIRECTION_Num &&
                                           (pair->m_directionMask >> direction & 1u)))
      continue;
    if (!response->CanRespond(this, &result)) continue;
    return response;
  }
  return nullptr;
}

// Takes ownership of the state, which is deleted here if the owner has no state machine. The
// caller must not touch the pointer after a failure.
void CoDamageable::AddResponseState(KQ::State* state) {
  StateMachine* machine = EnsureStateMachine();
  if (!machine) {
    delete state;
    return;
  }
  const Name& name = state->GetType()->GetName();
  // States are entered by name, so older ones of the same class are all removed first; a leftover
  // could otherwise be found in place of the new one.
  while (machine->RemoveState(name)) {
  }
  machine->AddState(state);
  machine->GotoState(name);
}

// Returns true when the response is running afterwards, whether refreshed or newly entered. The
// argument is a prototype and is left unchanged.
bool CoDamageable::EnterResponse(const DamageResult& result, KQ::State* response) {
  if (!response || !response->GetType()->IsA(BaseState::StaticType())) return false;
  auto* prototype = static_cast<BaseState*>(response);
  Entity* owner = GetOwner();
  const DamageTypes type = result.Info.Type;
  // Cancels the victim's present motion for the four ordinary strengths, but not for a response
  // that knocks down. The threshold is on the squared length, so an impulse must be longer than
  // about 0.088.
  if (owner && !m_dead && !prototype->IsKnockedDown() &&
      (type == kDAMAGE_Normal || type == kDAMAGE_Strong || type == kDAMAGE_Heavy ||
       type == kDAMAGE_Massive) &&
      F32(vec3::LengthSq(result.Info.Impulse)) > 0.0078125f)
    if (CoPhysicsCharacter* body = GetPhysicsCharacter(owner))
      body->SetVelocity(vec3{0.f, 0.f, 0.f});
  KQ::State* current = GetCurrentResponse();
  // A second hit with the same response may just extend the running one. Matching types make the
  // cast valid, since the prototype was checked above.
  if (current && current->GetType() == response->GetType() &&
      static_cast<BaseState*>(current)->Refresh(&result))
    return true;
  // The old response ends before the clone is made, so a failed clone leaves the owner without the
  // old one.
  EndResponse(true);
  BaseState* clone = prototype->Clone(result);
  if (!clone) return false;
  AddResponseState(clone);
  return true;
}

// Runs a hit through its stages in a fixed order: refusals, direction, amount, block, sounds,
// health, response or death, then messages and voice. Each early return leaves the result as
// filled so far, so a later field keeps its starting value.
DamageResult& CoDamageable::TakeDamage(DamageResult& out, const DamageInfo& given) {
  // The result is built in place; a description that lives in it is copied first.
  DamageInfo aliased;
  if (&given == &out.Info) aliased = given;
  const DamageInfo& info = &given == &out.Info ? aliased : given;
  DamageResult& r = out;
  r.Info = info;
  r.ReactionDirection = -info.Impulse;
  r.HitDirection = kDIRECTION_None;
  r.SecondaryHitDirection = kDIRECTION_None;
  r.DamageDealt = 0.f;
  r.Killed = false;
  r.Intake = true;
  r.ShowHitEffects = !m_alwaysShowBlockEffects;
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  Entity* attacker = r.Info.Attacker.Get();
  // Listeners receive the result as it stands at this call; fields set afterwards are not in what
  // they were told.
  auto notifyAndReturn = [&]() -> DamageResult& {
    NotifyDamaged(&r);
    return out;
  };

  // Bad input never reaches the health: listeners hear nothing was dealt.
  if (!IsDamageType(info.Type) || !std::isfinite(info.Damage)) {
    LOG_WARN(kLogCh_Game, "%s: damage of type %d and amount %g ignored",
             owner ? owner->GetName().CStr() : "CoDamageable", int(info.Type), double(info.Damage));
    return notifyAndReturn();
  }
  if (m_dead) return notifyAndReturn();

  if (info.Type == kDAMAGE_Fall && owner && GetControllerPlayer(owner)) {
    GameRules* rules = GameRules::Active();
    if (rules && rules->IsSkirmishMissionActive()) {
      r.Info.Damage = 0.f;
      return out;
    }
  }

  const bool friendlyFire = world && world->IsFriendlyFireAllowed();
  // The friendly parry is let through this rule because it is what the branch below sends back to
  // the attacker. That exemption also ends the recursion, as the nested call cannot enter this
  // branch.
  if (!info.AllowFriendlyFire && !friendlyFire && attacker && Allied(attacker, owner) &&
      info.Type != kDAMAGE_FriendlyParry) {
    NotifyDamaged(&r);
    if (m_friendlyPlayerResponse && GetControllerPlayer(attacker)) {
      r.ReactionDirection = Horizontal(PositionOf(attacker) - PositionOf(owner));
      if (info.Type != kDAMAGE_Parry && info.Type != kDAMAGE_None)
        if (auto* other = attacker->GetComponent<CoDamageable>()) {
          // The victim stands as both source and attacker of the parry, and the direction is
          // turned round because the roles are swapped.
          DamageInfo parry(owner, owner, 0.1f, 0.f, kDAMAGE_FriendlyParry, PositionOf(owner),
                           -r.ReactionDirection, vec3{0.f, 0.f, 0.f}, -1.f, -1.f, false);
          DamageResult dropped;
          other->TakeDamage(dropped, parry);
        }
      if (StateMachine* machine = EnsureStateMachine()) {
        // Moving to Temp first leaves the present response, so AddResponseState does not have to
        // remove the state that is current.
        machine->GotoState<Temp>();
        auto* state = new (kMem_Entity) FriendlyResponse();
        state->m_result = r;
        AddResponseState(state);
      }
    }
    return out;
  }

  if (GetInvulnerable() || m_noInterrupt) return notifyAndReturn();

  // A hit without a source entity skips both class filters. The exclusive list, when filled, must
  // match; a match in the impervious list refuses the hit.
  if (Entity* source = r.Info.Source.Get()) {
    if (!m_exclusivelyDamagedByProto.IsEmpty() && !AnyIsA(source, m_exclusivelyDamagedByProto))
      return notifyAndReturn();
    if (AnyIsA(source, m_imperviousToProto)) return notifyAndReturn();
  }

  vec3 reaction = info.Direction;
  // The attacker's position overrides the given direction, so a projectile that curved in still
  // counts as coming from its shooter.
  if (attacker) reaction = PositionOf(attacker) - PositionOf(owner);
  reaction = Horizontal(reaction);
  r.ReactionDirection = reaction;

  const quat rotation = RotationOf(owner);
  vec3 forward, side;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, rotation);
  quat::Rotate(side, vec3{-1.f, 0.f, 0.f}, rotation);
  const float f = vec3::Dot(forward, reaction);
  const float s = vec3::Dot(side, reaction);
  // The larger component names the main direction and the other the secondary one. With f = 0.8
  // and s = -0.6 the hit is Forward, then Left. If both are 0, as when attacker and victim share a
  // position, it becomes Left, then Backward.
  if (std::fabs(s) < std::fabs(f)) {
    r.HitDirection = f > 0.f ? kDIRECTION_Forward : kDIRECTION_Backward;
    r.SecondaryHitDirection = s > 0.f ? kDIRECTION_Right : kDIRECTION_Left;
  } else {
    r.HitDirection = s > 0.f ? kDIRECTION_Right : kDIRECTION_Left;
    r.SecondaryHitDirection = f > 0.f ? kDIRECTION_Forward : kDIRECTION_Backward;
  }

  // Resistance 0.25, a multiplier of 2 and damage 10 give 0.75, then 1.5, then 15. The order of
  // the products matters because every step is rounded.
  r.DamageDealt =
      F32(F32(F32(1.f - GetDamageResistance()) * m_directionalDamageMultipliers[r.HitDirection]) *
          info.Damage);
  // Written as a negated test so that a NaN is refused along with zero and negative amounts.
  if (!(r.DamageDealt > 0.f)) return notifyAndReturn();

  if (m_blockFlag) {
    const float angle =
        vec3::LengthSq(reaction) > 0.f ? vec3::AngleBetween(forward, reaction) : 90.f;
    // The arc spans both sides of the facing: an arc of 120 covers angles below 60. Without a
    // usable direction the angle is taken as 90, which needs an arc above 180.
    if (F32(2.f * angle) < m_blockArc) {
      KQ::State* chosen = ChooseResponse(r, true);
      // A hit is fully absorbed when no response fits or the chosen one keeps the guard up. Any
      // other response breaks the guard and the damage stands.
      if (!chosen || static_cast<BaseState*>(chosen)->KeepsBlocking()) r.DamageDealt = 0.f;
      if (CoVoice* voice = VoiceOf(owner))
        (void)voice->TriggerDialog(TriggerName("DT_SuccessfulBlock"));
    }
  }

  const bool blockEffects = (m_alwaysShowBlockEffects || (m_blockFlag && r.DamageDealt == 0.f)) &&
                            !TakesHitSoundPath(info.Type);
  if (blockEffects) {
    SoundManager::Instance().PlayCueAt(m_blockSound, info.Position, false);
    if (SoundHook hook = GetSoundHook()) hook(this, m_blockSound, true);
  } else if (world) {
    const float roll = NextGetHitRoll(world->GetHitSoundState());
    if (m_getHitSoundChance > roll) {
      SoundManager::Instance().PlayCueAt(m_getHitSound, info.Position, false);
      if (SoundHook hook = GetSoundHook()) hook(this, m_getHitSound, false);
    }
  }

  // Both are saved before being overwritten; the repeat test further down compares this hit with
  // the one before.
  Entity* previousAttacker = m_lastAttacker.Get();
  const DamageTypes previousType = m_lastDamageType;
  m_lastAttacker = r.Info.Attacker;
  m_lastDamageStep = CurrentStep();
  m_lastDamageType = info.Type;

  if (info.Type != kDAMAGE_Fall && info.Type != kDAMAGE_Drown && r.DamageDealt >= 1.f)
    if (const GibData* gibs = ResolveGibData())
      if (!gibs->m_dismembermentParts.IsEmpty()) {
        const uint32_t pick = GetRandom()->NextUInt32() % gibs->m_dismembermentParts.Count();
        (void)DismemberOnHit(gibs->m_dismembermentParts[pick], info.Impulse * 0.15f);
      }

  if (!m_infiniteHealth) m_currentHealth = F32(m_currentHealth - r.DamageDealt);
  if (m_immortal && m_currentHealth < 1.f) m_currentHealth = 1.f;
  UpdateDamageState();

  if (m_currentHealth <= 0.f) {
    r.Killed = !m_dead;
    Die(r);
  } else {
    // Chosen afresh, since the earlier choice served only to judge the block. An absorbed hit
    // still reaches this point and can play a blocked response.
    const bool blocked = m_blockFlag && r.DamageDealt == 0.f;
    KQ::State* response = ChooseResponse(r, blocked);
    const bool entered = EnterResponse(r, response);
    if (entered && m_playAnimalShockedDialog && attacker && !m_dead && r.DamageDealt > 0.1f) {
      KQ::State* now = GetCurrentResponse();
      if (now && now->GetType()->IsA(Stun::StaticType()))
        (void)Say(VoiceOf(attacker), "DT_AnimalShocked");
    }
  }

  // Thins out messages from a steady source. The step of the last message moves only when a hit
  // gets past this test, so repeated hits by one attacker with one type report once per
  // kRepeatSteps steps. A killing hit is exempt.
  if (!m_dead && attacker == previousAttacker &&
      m_lastDamageStep - m_lastMessageStep < int64_t(kRepeatSteps) && info.Type == previousType)
    return notifyAndReturn();
  m_lastMessageStep = m_lastDamageStep;
  if (!(r.DamageDealt > 0.f)) return notifyAndReturn();

  if (owner) {
    Message* damage = new (kMem_Entity) DamageMessage(
        owner, attacker, owner, r.DamageDealt, info.Type, info.Direction, r.Info.Source.Get());
    Message::Deliver(damage, *owner);
  }
  // The handle is read again because delivering the first message may have removed the attacker;
  // the earlier pointer could be stale.
  if (Entity* live = r.Info.Attacker.Get()) {
    Message* did = new (kMem_Entity) DidDamageMessage();
    did->SetSource(owner);
    Message::Deliver(did, *live);
  }

  CoVoice* voice = m_alwaysShowBlockEffects ? nullptr : VoiceOf(owner);
  if (voice) {
    const DamageTypes t = info.Type;
    if (m_dead) {
      if (t == kDAMAGE_Fall) (void)Say(voice, "DT_Falling");
      else if (t == kDAMAGE_Scorcher) {
        if (!Say(voice, "DT_FaceIsMelting")) (void)Say(voice, "DT_Dying");
      } else {
        (void)Say(voice, "DT_Dying");
      }
    } else if (t != kDAMAGE_Parry && t != kDAMAGE_FriendlyParry) {
      CoTeam* team = attacker ? attacker->GetComponent<CoTeam>() : nullptr;
      const int faction = team ? int(team->GetFaction()) : -1;
      bool said = false;
      // The lines are tried from most to least specific, and each attempt is skipped once one has
      // been taken.
      if (attacker && IsAByName(attacker, TriggerName("A01_AvatarFist")))
        said = Say(voice, "DT_Collision");
      if (!said && t == kDAMAGE_Electricity) said = Say(voice, "DT_Electrocuted");
      if (!said && t == kDAMAGE_Fire) said = Say(voice, "DT_OnFire");
      if (!said && team && GetControllerPlayer(attacker))
        if (const char* line = FactionLine(faction, true)) said = Say(voice, line);
      if (!said && t == kDAMAGE_Vehicle) said = Say(voice, "DT_ReceivedCarDamage");
      if (!said && team) {
        const char* line = FactionLine(faction, false);
        said = Say(voice, line ? line : "DT_ReceivedDamage");
      }
      if (!said && t != kDAMAGE_None) (void)Say(voice, "DT_ReceivedDamage");
    }
  }
  return notifyAndReturn();
}
