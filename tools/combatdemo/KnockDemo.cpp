/*
 * Runs two scripted reactions of a grunt, a throw by an explosion and an impalement on a moving
 * spear, and prints them as a log of changes. Both runs spawn a floor and a grunt, let it settle,
 * take a first look for a baseline, apply the damage, then look again after each world step. Watch
 * gathers the state as text and prints the parts that differ from the last look, so a Seen value
 * has to be carried through the whole run. The impale run also alters the stance's animation slots
 * for its duration and writes the old ones back at the end.
 */
#include "KnockDemo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "combat/CoDamageable.h"
#include "combat/DamageResponseStates.h"
#include "combat/Impalement.h"
#include "player/CoLocomotionAnimation.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIPrototype.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace combat_demo {
namespace {

// One set of options serves both verbs: impulse is read by the ragdoll run, allAnims by the impale
// run, and dead by both.
struct KnockOptions {
  vec3 impulse{0.f, 0.f, -300.f};
  bool dead = false;
  bool allAnims = true;
};

bool ParseKnockFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = float(v);
  return true;
}

// impale picks which options exist: --impulse is refused for the impale verb and --anims for the
// ragdoll verb, while --dead is taken by both.
bool ParseKnock(int argc, char** argv, KnockOptions& o, bool impale) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--dead")) {
      o.dead = true;
    } else if (!impale && !strcmp(a, "--impulse") && i + 3 < argc) {
      if (!ParseKnockFloat(argv[i + 1], &o.impulse.x) ||
          !ParseKnockFloat(argv[i + 2], &o.impulse.y) ||
          !ParseKnockFloat(argv[i + 3], &o.impulse.z))
        return false;
      i += 3;
    } else if (impale && !strcmp(a, "--anims") && i + 1 < argc) {
      const char* v = argv[++i];
      if (!strcmp(v, "all")) o.allAnims = true;
      else if (!strcmp(v, "back")) o.allAnims = false;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

Entity* SpawnKnock(const char* prototype, vec3 at) {
  RTTIPrototype* p = RTTIPrototype::Find(prototype);
  if (!p) {
    fprintf(stderr, "combatdemo: no prototype '%s' in the data\n", prototype);
    return nullptr;
  }
  return Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, quat::kIdentity, 1.f);
}

// Keeps the part after the last slash, so "grunt/hit/fall" gives "fall". The result points into
// the resource's own name and is not a copy.
const char* ShortClip(const RsRef<AnimResource>& anim) {
  const char* name = rs_ref::GetShortName(anim.GetHandle());
  if (!name) return "none";
  const char* slash = strrchr(name, '/');
  return slash ? slash + 1 : name;
}

// Rounds to two places and then replaces a negative zero, so a tiny drift such as -0.003 prints as
// 0.00 and not -0.00.
double Shown2(float v) {
  const double r = std::round(double(v) * 100.0) / 100.0;
  return r == 0.0 ? 0.0 : r;
}

// What the watcher compares tick by tick.
struct Seen {
  // These start out empty while Watch writes "none" for a missing part, so the first look prints
  // even the parts that are absent.
  std::string state, layer, physics, action, flail, pose;
};

// Joins the clips playing on one layer with commas. Nodes that are fading out are left out, so a
// blend shows its target and not the clip it leaves. The kind test comes before the cast, which
// holds for animation nodes. A missing skeleton, stack or layer gives "none", the same as a layer
// with no clips.
std::string LayerText(Entity* e, int32_t priority) {
  auto* s = static_cast<CoSkeleton*>(e->GetKnownComponent(kKC_Skeleton));
  BlendStack* stack = s ? s->GetMasterBlendStack() : nullptr;
  BlendStack::Layer* layer = stack ? stack->GetLayer(priority) : nullptr;
  std::string out;
  if (layer)
    for (const BlendStack::Entry& en : layer->entries)
      if (en.node && !en.fadingOut && en.node->GetKind() == kBNK_Animation)
        out += std::string(out.empty() ? "" : ",") +
               ShortClip(static_cast<BlendNode_Control*>(en.node)->Animation());
  return out.empty() ? "none" : out;
}

// Prints what changed since the last look; answers the response state's name.
std::string Watch(int tick, Entity* e, Seen& seen) {
  auto* d = e->GetComponent<CoDamageable>();
  KQ::State* state = d ? d->GetCurrentResponse() : nullptr;
  Seen now;
  now.state = state ? state->GetType()->GetName().CStr() : "none";
  CoPhysicsCharacter* character = GetPhysicsCharacter(e);
  now.layer = character ? std::to_string(character->GetCollisionLayer()) : "none";
  StateMachine* machine = character ? character->GetStateMachine() : nullptr;
  KQ::State* phys = machine ? machine->GetCurrent() : nullptr;
  now.physics = phys ? phys->GetType()->GetName().CStr() : "none";
  // The active action can be asked of states derived from BaseState; for another kind of state the
  // cast is skipped and the action reads "none".
  auto* base = state && state->GetType()->IsA(CoDamageable::BaseState::StaticType())
                   ? static_cast<CoDamageable::BaseState*>(state)
                   : nullptr;
  Action* first = base ? base->FirstActiveAction() : nullptr;
  now.action = first ? first->GetType()->GetName().CStr() : "none";
  // The clip name is made part of the action text, so a change of clip is reported even when the
  // action type stays the same.
  if (first && first->GetType()->IsA(PlayAnimAction::StaticType()))
    now.action += std::string(" ") + ShortClip(static_cast<PlayAnimAction*>(first)->GetAnim());
  now.flail = LayerText(e, kAP_AIAnim);
  now.pose = LayerText(e, kAP_Idle);
  auto report = [&](const char* what, const std::string& was, const std::string& is) {
    if (was != is) printf("tick %d %s %s\n", tick, what, is.c_str());
  };
  report("state", seen.state, now.state);
  report("layer", seen.layer, now.layer);
  report("physics", seen.physics, now.physics);
  report("action", seen.action, now.action);
  // The flail and pose fields appear in the output as clips7 and clips2; search for those labels
  // when reading a log.
  report("clips7", seen.flail, now.flail);
  report("clips2", seen.pose, now.pose);
  seen = now;
  return now.state;
}

// Steps until a living body has been back in Idle for a second, or `limit`.
void WatchUntilSettled(SimWorld* world, Entity* grunt, Seen& seen, int from, int limit) {
  EntityRef ref(grunt);
  int idleSince = -1;
  for (int tick = from; tick <= limit; ++tick) {
    world->Step();
    // The raw pointer passed in may be stale after a step, so the body is fetched through the ref
    // again before each look.
    Entity* live = ref.Get();
    if (!live || live->IsPendingDestruction()) {
      printf("tick %d destroyed\n", tick);
      return;
    }
    const std::string state = Watch(tick, live, seen);
    if (state == "CoDamageable::Idle") {
      if (idleSince < 0) idleSince = tick;
      if (tick - idleSince >= 30) break;
    }
  }
  // Reached when the loop breaks or hits the limit; a body destroyed on the way has returned above
  // and prints no position.
  Entity* live = ref.Get();
  auto* t = live ? static_cast<CoTransform*>(live->GetKnownComponent(kKC_Transform)) : nullptr;
  if (t) {
    const vec3 p = t->GetWorldPosition();
    printf("at %.2f %.2f %.2f\n", Shown2(p.x), Shown2(p.y), Shown2(p.z));
  }
}

}  // namespace

bool RagdollArgumentsParse(int argc, char** argv) {
  KnockOptions o;
  return ParseKnock(argc, argv, o, false);
}

bool ImpaleArgumentsParse(int argc, char** argv) {
  KnockOptions o;
  return ParseKnock(argc, argv, o, true);
}

int RunRagdoll(int argc, char** argv) {
  KnockOptions o;
  if (!ParseKnock(argc, argv, o, false)) return 2;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* ground = SpawnKnock("Arena", {0.f, -0.5f, 0.f});
  Entity* grunt = SpawnKnock("Grunt", {0.f, 0.f, 0.f});
  if (!ground || !grunt) return 1;
  for (int i = 0; i < 10; ++i) world->Step();  // standing on the floor
  Seen seen;
  // The baseline look prints the grunt's settled condition as tick 0, so later lines show what the
  // hit changed.
  Watch(0, grunt, seen);
  auto* d = grunt->GetComponent<CoDamageable>();
  // The grunt's table throws a body for an explosion; a lethal one kills it.
  DamageInfo info(nullptr, nullptr, o.dead ? 1000.f : 1.f, 0.f, kDAMAGE_Explosion, {0.f, 1.f, 0.f},
                  {0.f, 0.f, 1.f}, o.impulse, -1.f, -1.f, false);
  DamageResult result;
  d->TakeDamage(result, info);
  printf("hit impulse %.2f %.2f %.2f dead %d\n", Shown2(o.impulse.x), Shown2(o.impulse.y),
         Shown2(o.impulse.z), int(d->IsDead()));
  // No step has run since the hit, so tick 1 shows what TakeDamage changed by itself; the first
  // world step after the hit is tick 2.
  Watch(1, grunt, seen);
  WatchUntilSettled(world, grunt, seen, 2, o.dead ? 240 : 600);
  return 0;
}

int RunImpale(int argc, char** argv) {
  KnockOptions o;
  if (!ParseKnock(argc, argv, o, true)) return 2;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* ground = SpawnKnock("Arena", {0.f, -0.5f, 0.f});
  Entity* grunt = SpawnKnock("Grunt", {0.f, 0.f, 0.f});
  if (!ground || !grunt) return 1;
  auto* locomotion = grunt->GetComponent<CoLocomotionAnimation>();
  for (int i = 0; i < 10; ++i) world->Step();
  // Asked after the steps, so this is the stance the grunt has once it has settled.
  Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  if (!stance) {
    fprintf(stderr, "combatdemo: the grunt has no stance\n");
    return 1;
  }
  // The slots are edited in the stance itself, so their old refs are kept here and written back
  // before the run ends.
  AnimRef kept[kDIRECTION_Num];
  for (int i = 0; i < kDIRECTION_Num; ++i) kept[i] = stance->m_directionalImpaledAnims[i];
  if (!o.allAnims)
    for (int i = 0; i < kDIRECTION_Num; ++i)
      if (i != kDIRECTION_Backward) stance->m_directionalImpaledAnims[i] = AnimRef();
  // The spear: a bare transform a metre up, ahead of the grunt.
  Entity* spear = Entity::Create(Name("Spear"), world);
  Domain::GetKnown(kKD_Debug)->AddEntity(spear);
  auto* spearAt = new (kMem_Entity) CoTransform;
  spear->AddComponent(spearAt);
  spearAt->SetWorldPosition({0.f, 1.f, 1.f});
  Seen seen;
  Watch(0, grunt, seen);
  printf("can impale %d\n", int(ImpalementHandler::CanImpale(grunt)));
  ImpalementHandler handler;
  // Victim, impaler and blend time are set before Pin, and the direction is read after it.
  handler.SetVictim(grunt);
  handler.SetImpaler(spear);
  handler.m_blendTime = 0.1f;
  handler.Pin(nullptr, nullptr);
  const char* side =
      EnumRegistry::NameOf(EnumRegistry::KeyOf<Directions>(), handler.GetDirection());
  printf("direction %s\n", side ? side : "?");
  auto* t = static_cast<CoTransform*>(grunt->GetKnownComponent(kKC_Transform));
  // Taken from the local rotation, so it is relative to a parent if the grunt has one; an unturned
  // grunt gives 0 0 1.
  const vec3 f = quat::GetZAxis(t->GetLocalRotation());
  printf("local forward %.2f %.2f %.2f\n", Shown2(f.x), Shown2(f.y), Shown2(f.z));
  auto* d = grunt->GetComponent<CoDamageable>();
  // The spear is passed as the first entity and the impulse is zero, so the grunt's movement here
  // doesn't come from a push by the hit.
  DamageInfo info(spear, nullptr, o.dead ? 1000.f : 1.f, 0.f, kDAMAGE_Impale, {0.f, 1.f, 0.f},
                  {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f}, -1.f, -1.f, false);
  DamageResult result;
  d->TakeDamage(result, info);
  printf("impaled %d dead %d\n", int(d->IsImpaled()), int(d->IsDead()));
  Watch(1, grunt, seen);
  // Carried forward for a second, then it sticks, and a second later lets go.
  for (int tick = 2; tick <= 60; ++tick) {
    // Moves the spear from where it was placed, up by a thirtieth and ahead by a tenth per tick:
    // tick 15 puts it at height 1.5 and 2.5 ahead, tick 30 at height 2 and 4 ahead. From tick 31
    // it stays there.
    if (tick <= 30)
      spearAt->SetWorldPosition({0.f, 1.f + float(tick) / 30.f, 1.f + float(tick) / 10.f});
    if (tick == 30) {
      // Flipped before the step of tick 30, so that step and the look after it already see the new
      // direction.
      handler.Flip();
      const char* flipped =
          EnumRegistry::NameOf(EnumRegistry::KeyOf<Directions>(), handler.GetDirection());
      printf("tick %d flip %s\n", tick, flipped ? flipped : "?");
    }
    world->Step();
    Watch(tick, grunt, seen);
  }
  handler.Release();
  printf("tick 60 release impaled %d\n", int(d->IsImpaled()));
  // Tick 60 is looked at a second time with no step between, so what prints here was changed by
  // Release alone.
  Watch(60, grunt, seen);
  WatchUntilSettled(world, grunt, seen, 61, o.dead ? 240 : 600);
  for (int i = 0; i < kDIRECTION_Num; ++i) stance->m_directionalImpaledAnims[i] = kept[i];
  // Destroyed after Release, so the handler has let the grunt go before its impaler is removed.
  spear->Destroy();
  return 0;
}

}  // namespace combat_demo
