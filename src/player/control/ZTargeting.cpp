/*
 * Keeps one target locked for the owner and makes the camera hint, the locomotion focus and the
 * marker agree with it. Update handles the toggle, re-checks the held target and switches on a
 * stick push; it works through Start, SetTarget and Release, which share m_target, m_cameraHint
 * and m_focusSlot. Choosing runs from FindBestInFront or the stick into FindBest, which scores
 * what GatherCandidates collected. A handler must be bound before a lock can start, and Start must
 * add the camera hint before SetTarget can aim it. A lock may be active with no target, in which
 * case camera and body follow the owner's own facing.
 */
#include "player/control/ZTargeting.h"

#include <cmath>

#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "combat/CoDamageable.h"
#include "core/Log.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "input/PadState.h"
#include "physics/PhysicsWorld.h"
#include "player/CoLocomotionCharacter.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "reflect/RTTIPrototype.h"
#include "rules/GameRules.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "world/CoControllerAgent.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"
#include "world/stubs/ControllerConfig.h"

namespace {

CoTransform* ZTransformOf(const Entity* e) {
  return e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
}

// The slot's type is checked before the cast, so a component of another type gives null just as an
// empty slot does.
CoDamageable* ZDamageableOf(const Entity* e) {
  Component* c = e ? e->GetKnownComponent(kKC_Damageable) : nullptr;
  return c && c->GetTypeFast()->IsA(CachedTypeOf<CoDamageable>()) ? static_cast<CoDamageable*>(c)
                                                                  : nullptr;
}

CoLocomotion* ZLocomotionOf(const Entity* e) {
  Component* c = e ? e->GetKnownComponent(kKC_Locomotion) : nullptr;
  return c && c->GetTypeFast()->IsA(CachedTypeOf<CoLocomotion>()) ? static_cast<CoLocomotion*>(c)
                                                                  : nullptr;
}

// The always-valid flag overrides the invalid one: a damageable with both set can still be locked.
bool ZInvalidTarget(const CoDamageable* d) {
  return d->m_invalidPlayerTarget && !d->m_alwaysValidPlayerTarget;
}

// The owner's forward on the ground, normalised; +z when it points up or down.
vec3 ZFlatForward(const Entity* e) {
  CoTransform* t = ZTransformOf(e);
  vec3 f{0.f, 0.f, 1.f};
  if (t) f = t->GetWorldZAxis();
  f.y = 0.f;
  const float length = std::sqrt(f.x * f.x + f.z * f.z);
  // Guards the division below: a near-vertical forward leaves almost nothing on the ground plane
  // to normalise.
  if (length < 0.00001f) return {0.f, 0.f, 1.f};
  return {f.x / length, 0.f, f.z / length};
}

// Whether the entity drawing this machine's screen is the given player; with no
// rules every player is this machine's own.
bool ZIsLocalPlayer(Entity* player) {
  GameRules* rules = GameRules::Active();
  if (!rules) return true;
  Entity* local = rules->GetLocalPlayerEntity();
  // A missing local player counts as a match, so the marker is still updated when the rules name
  // nobody.
  return !local || local == player;
}

}  // namespace

// Swaps an entity whose controller is a CoControllerAgent for the entity that controller reports,
// and falls back to the entity itself. FindBest returns this swapped entity, so m_target normally
// holds the aim entity, not the one that was gathered.
Entity* ZTargeting::AimEntityOf(Entity* entity) {
  if (!entity) return nullptr;
  Component* c = entity->GetKnownComponent(kKC_Controller);
  if (c && c->GetTypeFast()->IsA(CachedTypeOf<CoControllerAgent>())) {
    Entity* body = static_cast<CoControllerAgent*>(c)->GetEntity();
    if (body) return body;
  }
  return entity;
}

// The old handler must still be in place while Reset runs, because Release reaches the camera and
// the locomotion through it. A first Bind skips Reset, so it makes no marker by itself.
void ZTargeting::Bind(ZTargetHandler* handler) {
  if (m_handler) Reset();
  m_handler = handler;
}

void ZTargeting::Reset() {
  Release();
  SpawnIndicator();
}

// --- the lock ---------------------------------------------------------------------

void ZTargeting::Update(const InputState& input, const ControllerConfig* config) {
  if (!m_handler) return;
  Entity* owner = m_handler->GetEntity();
  Entity* target = m_target.Get();
  // Stays true when a transform or team is missing: a test that can't be made does not cost the
  // lock its target.
  bool keep = true;
  if (target) {
    CoTransform* mine = ZTransformOf(owner);
    CoTransform* theirs = ZTransformOf(target);
    if (mine && theirs) {
      const vec3 d = theirs->GetWorldPosition() - mine->GetWorldPosition();
      const float range = m_handler->GetMaxZTargetDistance();
      // Measured in full 3D and compared squared, so no root is needed. A target exactly at the
      // range is kept.
      if (d.x * d.x + d.y * d.y + d.z * d.z > range * range) keep = false;
    }
    if (CoDamageable* damageable = ZDamageableOf(target))
      if (ZInvalidTarget(damageable)) keep = false;
    auto* myTeam = owner ? static_cast<CoTeam*>(owner->GetKnownComponent(kKC_Team)) : nullptr;
    auto* theirTeam = static_cast<CoTeam*>(target->GetKnownComponent(kKC_Team));
    // Relation 1 is one FindBest never accepts, so a target whose team changes to it in mid-lock
    // is dropped here.
    if (myTeam && theirTeam &&
        TeamRelationOfTeams(int(theirTeam->GetTeam()), int(myTeam->GetTeam())) == 1)
      keep = false;
  }
  // Holds the state the button asks for; m_active itself changes only inside Start and Release,
  // which may decline.
  bool wanted = m_active;
  if (CoControllerTrelPlayer::Pressed(config, input, kBI_ZTarget)) wanted = !wanted;
  if (m_active) {
    // Switching off needs a player-driven owner. Otherwise the press has no effect and the target
    // is checked as usual.
    if (!wanted && m_handler->IsPlayerDriven()) {
      Release();
    } else if (!target || !keep) {
      Entity* best = FindBestInFront(kUnbounded);
      // Skipped when there was no target and none is found, so an empty lock does not set its hint
      // and focus again on each call.
      if (target || best) SetTarget(best);
      // The target has just been lost with no replacement, so the lock is rebuilt empty with a new
      // camera hint. m_hadTarget turns false further down, which keeps this to one restart per
      // loss. Start may refuse if the handler no longer wants a lock, and then the lock simply
      // ends.
      if (!best && m_hadTarget) {
        Release();
        Start();
      }
    }
  } else if (wanted) {
    Start();
  }
  // Read again because the branches above may have replaced or cleared the target.
  target = m_target.Get();
  m_hadTarget = target != nullptr;
  if (!target) return;

  // The switch: only the first tick of a push jumps.
  float stick[2];
  CoControllerTrelPlayer::Stick(config, input, kSI_SwitchTarget, stick);
  bool fresh = false;
  // Without a config the index is -1, and the range test below keeps it from indexing stickTimers.
  const int32_t s = config ? config->m_stickInputs[kSI_SwitchTarget] : -1;
  if (s >= 0 && s < kPadStickCount)
    for (int axis = 0; axis < 2; ++axis)
      if (std::fabs(stick[axis]) >= 0.00001f &&
          ButtonRepeatTriggered(input.stickTimers[s][axis], input.frameTime, 1.0f, 0.f))
        fresh = true;
  CoCamera* camera = m_handler->GetCamera();
  if (camera && fresh && !IsStickAtRest(stick)) {
    const vec3 d = CoControllerTrelPlayer::StickToWorld(stick, camera);
    // The search starts from the current target, not the player, so the push means "that way from
    // what is locked". A minimum alignment of 0 drops whatever lies sideways or behind, and only
    // visible candidates count. With no match the present target stays.
    Entity* next = FindBest(d, target, 0.f, true, false, m_handler->GetMaxZTargetDistance());
    if (next) SetTarget(next);
  }

  target = m_target.Get();
  Entity* marker = m_indicator.Get();
  CoTransform* at = ZTransformOf(target);
  CoTransform* markerTransform = ZTransformOf(marker);
  if (at && markerTransform) {
    vec3 p = at->GetWorldPosition();
    // The target's own height is the fallback when there is no physics world, the ground query
    // fails or its result is not finite.
    float ground = p.y;
    SimWorld* world = target->GetWorld();
    if (physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr)
      if (physicsWorld->GetGroundHeight(p, &ground, false) && std::isfinite(ground)) p.y = ground;
    markerTransform->SetWorldPosition(p);
  }
}

void ZTargeting::Start() {
  // The m_active test stops a second Start from adding another hint and losing the index of the
  // first.
  if (!m_handler || m_active || !m_handler->WantsZTarget()) return;
  m_handler->OnZTargetEngaged();
  Entity* best = FindBestInFront(kUnbounded);
  if (CoGameCameraController* camera = m_handler->GetGameCameraController()) {
    // Must come before SetTarget: SetHintTarget does nothing while m_cameraHint is negative.
    m_cameraHint = camera->AddHint(m_handler->GetZTargetCameraSettings(),
                                   m_handler->GetCameraHintKind(), m_handler->GetEntity(), false);
    camera->m_hintBlend = kNoBlend;
  }
  // best may be null. The lock still becomes active, facing forward, and Update goes on searching
  // on later calls.
  SetTarget(best);
  if (CoLocomotionCharacter* l = GetLocomotionCharacter(m_handler->GetEntity()))
    l->m_turnAnimsDisabled = true;
  m_active = true;
}

void ZTargeting::FaceForward() {
  Entity* owner = m_handler ? m_handler->GetEntity() : nullptr;
  CoLocomotion* l = ZLocomotionOf(owner);
  // The vector passed is a unit direction on the ground, not a world position.
  if (l && ZTransformOf(owner)) l->FocusOnPoint(m_focusSlot, 5, true, ZFlatForward(owner));
}

// Undoes Start and SetTarget. The target is cleared first because UpdateIndicator reads m_target
// to decide whether to hide the marker, and the hint is removed last because SetHintTarget still
// needs it. On an inactive lock only the hint removal runs.
void ZTargeting::Release() {
  if (m_handler && m_active) {
    m_target.Release();
    SetHintTarget(nullptr);
    Entity* owner = m_handler->GetEntity();
    if (CoLocomotion* l = ZLocomotionOf(owner); l && ZTransformOf(owner)) {
      FaceForward();
      l->ReleaseFocus(m_focusSlot);
      m_focusSlot = -1;
    }
    UpdateIndicator();
    if (CoLocomotionCharacter* lc = GetLocomotionCharacter(owner)) lc->m_turnAnimsDisabled = false;
    m_active = false;
  }
  RemoveCameraHint();
}

// Null is a valid argument: the camera hint then takes a yaw from the owner's facing and the body
// faces forward. UpdateIndicator comes last because it reads the m_target set here.
void ZTargeting::SetTarget(Entity* entity) {
  m_target.Set(entity);
  SetHintTarget(AimEntityOf(entity));
  Entity* owner = m_handler ? m_handler->GetEntity() : nullptr;
  if (CoLocomotion* l = ZLocomotionOf(owner)) {
    if (entity)
      l->FocusOnEntity(m_focusSlot, AimEntityOf(entity), kFocusChannel_Body, 5, {0.f, 0.f, 0.f});
    else FaceForward();
  }
  UpdateIndicator();
}

void ZTargeting::SetHintTarget(Entity* entity) {
  CoGameCameraController* camera = m_handler ? m_handler->GetGameCameraController() : nullptr;
  if (!camera || m_cameraHint < 0) return;
  camera->SetHintTarget(entity, m_cameraHint);
  if (entity) return;
  if (camera->IsCurrentHint(m_cameraHint)) camera->m_hintBlend = kNoBlend;
  // Looking back along the hero's facing.
  const vec3 f = ZFlatForward(m_handler->GetEntity());
  // Negating both parts turns the facing round, and 57.29578 converts radians to degrees. An owner
  // facing +x, (1, 0, 0), gives atan2(-1, 0), a yaw of -90.
  camera->SetHintYaw(m_cameraHint, std::atan2(-f.x, -f.z) * 57.29578f, false, 0.f);
}

void ZTargeting::RemoveCameraHint() {
  CoGameCameraController* camera = m_handler ? m_handler->GetGameCameraController() : nullptr;
  if (camera && m_cameraHint >= 0) {
    camera->SetHintTarget(nullptr, m_cameraHint);
    camera->RemoveHint(m_cameraHint);
    camera->m_hintBlend = kNoBlend;
  }
  // Reset even when there is no camera, so a repeated call finds nothing to remove and a later
  // Start begins without an index.
  m_cameraHint = -1;
}

// Update's own checks don't look at IsDead, so this is what moves the lock off a dead target.
void ZTargeting::UpdateDeathDelay(float dt) {
  Entity* target = m_target.Get();
  CoDamageable* d = ZDamageableOf(target);
  if (!d || !d->IsDead()) return;
  // The timer is compared before it is advanced. With a delay of 0.5 and dt of 0.25, two calls
  // bring it to 0.5 and the third switches. An owner that isn't player-driven leaves the timer
  // full, so the switch comes on the first call after it is driven again.
  if (m_deathDelay <= m_deathTimer) {
    if (m_handler && m_handler->IsPlayerDriven()) {
      // GatherCandidates skips the dead, so the search can't return through the same dead
      // damageable. Finding nothing sets a null target.
      SetTarget(FindBestInFront(kUnbounded));
      m_deathTimer = 0.f;
    }
  } else {
    m_deathTimer += dt;
  }
}

// --- choosing ---------------------------------------------------------------------

Entity* ZTargeting::FindBestInFront(float range) {
  if (!m_handler) return nullptr;
  const float limit = m_handler->GetMaxZTargetDistance();
  // Caps the request at the handler's maximum, which is how kUnbounded becomes a finite range that
  // the score can divide by.
  const float r = range < limit ? range : limit;
  Entity* owner = m_handler->GetEntity();
  CoTransform* t = ZTransformOf(owner);
  const vec3 d = t ? t->GetWorldZAxis() : vec3{0.f, 0.f, 1.f};
  // The alignment floor of -1e9 lets every direction through; preferFront alone then puts those
  // ahead before those behind.
  return FindBest(d, owner, -1e9f, false, true, r);
}

void ZTargeting::GatherCandidates(Array<ZTargetCandidate>& out, bool visibleOnly, float range) {
  // Cleared before the early returns, so a caller that can't be served gets an empty list and not
  // the previous query's.
  out.Clear();
  if (!m_handler) return;
  CoCamera* camera = m_handler->GetCamera();
  Entity* owner = m_handler->GetEntity();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  CoTransform* mine = ZTransformOf(owner);
  if (!camera || !world || !mine) return;
  // The camera's reference view: a fixed aspect, so every peer sees alike.
  CameraView view;
  camera->GetView(view);
  const vec3 p = mine->GetWorldPosition();
  const float range2 = range * range;
  m_scratch.Clear();
  SimWorld::CollectComponents(m_scratch, *world, CachedTypeOf<CoDamageable>());
  const RTTIType* physicsType = CachedTypeOf<CoPhysics>();
  for (Component* c : m_scratch) {
    auto* d = static_cast<CoDamageable*>(c);
    // Tests the gathered entity's own damageable. FindBest tests validity again on the aim
    // entity's, which may be a different one.
    if (d->IsDead() || ZInvalidTarget(d)) continue;
    Entity* e = c->GetOwner();
    if (!e || e == owner) continue;
    Entity* aim = AimEntityOf(e);
    CoTransform* t = ZTransformOf(aim);
    if (!t) continue;
    const vec3 q = t->GetWorldPosition();
    const float hx = q.x - p.x, hz = q.z - p.z;
    // A flat distance from the owner that ignores height. FindBest applies the full 3D limit
    // later, from its own origin, which may be another entity.
    if (hx * hx + hz * hz > range2) continue;
    bool visible;
    Component* physics = e->GetKnownComponent(kKC_Physics);
    if (physics && physics->GetTypeFast()->IsA(physicsType)) {
      mat4 placed;
      // The bounds come from the gathered entity's physics but are placed with the aim entity's
      // rotation and position; row 3 holds the translation.
      mat4::FromQuat(t->GetWorldRotation(), placed);
      placed.SetRow(3, vec4{q.x, q.y, q.z, 1.f});
      visible =
          CameraView::IsBoundsVisible(&placed, view, static_cast<CoPhysics*>(physics)->GetBounds());
    } else {
      // Without physics bounds the entity counts as visible when its single position is.
      visible = CameraView::IsBoundsVisible(nullptr, view, Box3::FromPoint(q));
    }
    if (!visible && visibleOnly) continue;
    ZTargetCandidate& added = out[out.Add(ZTargetCandidate{e, visible})];
    added.aim = aim;
    // May be null when the aim entity has no damageable; FindBest skips such a candidate.
    added.damageable = aim == e ? d : ZDamageableOf(aim);
    added.position = q;
  }
}

Entity* ZTargeting::FindBest(vec3 direction, Entity* origin, float minAlignment, bool visibleOnly,
                             bool preferFront, float range) {
  if (!m_handler || !m_handler->GetCamera()) return nullptr;
  CoTransform* from = ZTransformOf(origin);
  if (!from) return nullptr;
  const vec3 P = from->GetWorldPosition();
  const float ul =
      std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  // A zero direction stays zero, so each candidate gets alignment 0 and distance alone decides.
  const vec3 u = ul > 0.f ? direction / ul : direction;
  GatherCandidates(m_candidates, visibleOnly, range);
  const int32_t team = m_handler->GetTeam();
  // The co-op rule asks the same of every candidate: whether the player interacts.
  bool playerInteracts = false;
  if (Entity* player = m_handler->GetPlayerEntity()) {
    Component* c = player->GetKnownComponent(kKC_Controller);
    if (c && c->GetTypeFast()->IsA(CachedTypeOf<CoControllerPlayer>()))
      playerInteracts = static_cast<CoControllerPlayer*>(c)->GetInteractor() != nullptr;
  }
  float best = 1e9f;
  bool bestInFront = false, sawVisible = false;
  Entity* result = nullptr;
  for (const ZTargetCandidate& candidate : m_candidates) {
    Entity* e = candidate.entity;
    // Once a visible candidate has passed every test, hidden ones are dropped here. The origin is
    // skipped so that a switch can't pick the target it starts from.
    if ((sawVisible && !candidate.visible) || e == origin || !e) continue;
    auto* theirTeam = static_cast<CoTeam*>(e->GetKnownComponent(kKC_Team));
    CoDamageable* d = candidate.damageable;
    if (!theirTeam || !d || ZInvalidTarget(d)) continue;
    const int32_t relation = TeamRelationOfTeams(int(theirTeam->GetTeam()), int(team));
    // Relations 2 and 0 each need their own permission on the damageable; any other relation is
    // refused.
    if (!((relation == 2 && d->m_allowHostileZTargeting) ||
          (relation == 0 && d->m_allowNeutralZTargeting)))
      continue;
    if (!d->m_allowCoopZTargeting && playerInteracts) continue;
    vec3 v = candidate.position - P;
    const float dist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A candidate at the origin's exact position keeps a zero vector, so its alignment is 0 and
    // not the result of dividing by zero.
    if (dist > 0.f) v = v / dist;
    const float c = u.x * v.x + u.y * v.y + u.z * v.z;
    // dist < range also means range is above zero here, so the score never divides by zero.
    if (!(minAlignment < c && dist < range)) continue;
    if (preferFront && bestInFront && c < 0.f) continue;
    // The factor is 0.5 straight ahead, 1 sideways and 1.5 behind. With a range of 100, a target
    // 20 away dead ahead scores 0.2 * 0.5 = 0.1 and beats one 15 away to the side at 0.15 * 1 =
    // 0.15.
    const float score = (dist / range) * (0.5f * (1.f - c) + 0.5f);
    // The first visible candidate wins whatever its score, replacing a hidden best that may be
    // nearer.
    if (score < best || (candidate.visible && !sawVisible)) {
      best = score;
      bestInFront = bestInFront || c >= 0.f;
      // Returns the aim entity, while the filters above used the gathered entity for its team.
      result = candidate.aim;
    } else if (preferFront && !bestInFront && c >= 0.f) {
      // A candidate in front replaces a best that lies behind even with a worse score. The stored
      // score rises with it, so later ones are compared against the new holder.
      best = score;
      bestInFront = true;
      result = candidate.aim;
    }
    sawVisible = sawVisible || candidate.visible;
  }
  return result;
}

// --- the marker -------------------------------------------------------------------

void ZTargeting::SpawnIndicator() {
  // Does nothing while a marker exists, so repeated Resets don't spawn more of them.
  if (!m_handler || m_indicator.Get()) return;
  Entity* owner = m_handler->GetEntity();
  RTTIPrototype* prototype = RTTIPrototype::Find(Name("ZTargetingVisuals"));
  if (!owner || !prototype) {
    // Static, so the message appears once however many locks lack the prototype.
    static bool told = false;
    if (owner && !told) {
      told = true;
      LOG_INFO(kLogCh_Game,
               "ZTargeting: no \"ZTargetingVisuals\" prototype; the lock has no marker");
    }
    return;
  }
  Entity* marker = Prototype::SpawnEntity(prototype, owner->GetDomain(), true, {0.f, 0.f, 0.f},
                                          quat::kIdentity, 1.f);
  if (!marker) return;
  if (auto* team = marker->GetComponent<CoTeam>())
    team->SetTeam(TeamType(m_handler->GetTeam()), false);
  if (auto* mesh = marker->GetComponent<CoRenderMesh>()) mesh->SetActive(false);
  if (auto* light = marker->GetComponent<CoProjectedLight>()) {
    // The original intensity is kept because UpdateIndicator overwrites the light's value; scaling
    // from that value instead would compound on each call.
    m_indicatorLightIntensity = light->m_intensityScale;
    light->m_enabled = 0;
  }
  m_indicator.Set(marker);
}

void ZTargeting::UpdateIndicator() {
  Entity* marker = m_indicator.Get();
  // For a player who isn't local the marker is left as spawned, with its mesh and light off.
  if (!marker || !m_handler || !ZIsLocalPlayer(m_handler->GetPlayerEntity())) return;
  Entity* target = m_target.Get();
  const bool show = m_showIndicator && target;
  auto* light = marker->GetComponent<CoProjectedLight>();
  auto* mesh = marker->GetComponent<CoRenderMesh>();
  if (light) light->m_enabled = show ? 1 : 0;
  if (mesh) mesh->SetActive(show);
  m_indicatorShown = show;
  if (!show) return;
  Component* physics = target->GetKnownComponent(kKC_Physics);
  // Without physics bounds there is no size to fit, so the marker is shown at the scale it already
  // has.
  if (!physics || !physics->GetTypeFast()->IsA(CachedTypeOf<CoPhysics>())) return;
  const Box3 box = static_cast<CoPhysics*>(physics)->GetBounds();
  const float ex = box.max.x - box.min.x, ez = box.max.z - box.min.z;
  const float e = std::sqrt(ex * ex + ez * ez);
  float g = 1.f;
  if (mesh) {
    // The mesh's own size: its bounds with the scale taken out.
    const Box3& b = mesh->worldBox;
    // worldBox already includes the scale set by an earlier call. Dividing it out makes the result
    // independent of the last target; a scale of zero or less is treated as 1.
    const float s = mesh->GetUniformScale() > 0.f ? mesh->GetUniformScale() : 1.f;
    const float mx = (b.max.x - b.min.x) / s, mz = (b.max.z - b.min.z) / s;
    const float m = std::sqrt(mx * mx + mz * mz);
    if (m > 0.00001f && e > 0.f) {
      // Fits the marker's ground diagonal to 1.75 times the target's. A target 3 by 4 has a
      // diagonal of 5; a mesh of 6 by 8 unscaled has 10, so the scale is 1.75 * 5 / 10 = 0.875.
      g = 1.75f * e / m;
      mesh->SetScale(g);
    }
  }
  m_indicatorScale = g;
  if (light) light->m_intensityScale = m_indicatorLightIntensity * g;
}

// Drops the marker and both references only. The camera hint, the focus slot and m_active are
// cleared by Release. A marker already pending destruction isn't destroyed a second time.
void ZTargeting::Destroy() {
  if (Entity* marker = m_indicator.Get())
    if (!marker->IsPendingDestruction()) marker->Destroy();
  m_indicator.Release();
  m_target.Release();
}
