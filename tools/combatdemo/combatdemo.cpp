// combatdemo enums | table FILE|NAME | hits [--data DIR] FILE [--noise N]: the
// combat tables with their values in registration order; a damage response
// table's pairs and its candidates by damage type; and a hit script run on units
// spawned from the data folder's prototypes in world 0 at 1/30 s, one line a hit
// ("LABEL: dealt D health H dir P/S state S draws N messages M heard L", and the
// response clip when one was queued), one line a "show", and last "world hash H".
// explode and swing: the Bomb's explosion among eight units around it, one line
// per damage description and a summary; a sword swung by a grunt at one target,
// one line per hit and the sweeps and hits counted.
// --noise N first keeps N heap blocks and makes and frees N entities, so that
// handles and addresses differ: the text must not. Diagnostics go to standard
// error; exit status 1 for a script or data fault, 2 for bad usage.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HitScript.h"
#include "ShootDemo.h"
#include "WeaponDemo.h"
#include "FadeDemo.h"
#include "KillDemo.h"
#include "KnockDemo.h"
#include "ToolCli.h"
#include "WorldSession.h"
#include "anim/PlayAnimAction.h"
#include "combat/CoDamageable.h"
#include "combat/CombatEnums.h"
#include "combat/CombatMessages.h"
#include "combat/CombatStartup.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "player/CoLocomotionAnimation.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/EffectServices.h"
#include "world/stubs/StubLog.h"
#include "world/CoControllerAgent.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

using combat_demo::Command;

// Added and removed with a null context, since it needs no state of its own.
void ToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

const char kUsage[] =
    "Usage: combatdemo enums\n"
    "       combatdemo table FILE|NAME [--data DIR]\n"
    "       combatdemo hits [--data DIR] FILE [--noise N]\n"
    "       combatdemo explode [--data DIR] [--dir X Y Z] [--type T] [--amount A]\n"
    "                          [--impulse M] [--radius R] [--armour a,b,c,d]\n"
    "       combatdemo swing [--data DIR] [--subdivide D] [--turn DEG] [--move M]\n"
    "                        [--ticks N] [--target front|behind|crate|wall] [--sword 1|2]\n"
    "                        [--gap G]\n"
    "       combatdemo fade [--data DIR] --factory|--duration D|--range MIN,MAX\n"
    "                       [--cameras N]\n"
    "       combatdemo ragdoll [--data DIR] [--impulse X Y Z] [--dead]\n"
    "       combatdemo impale [--data DIR] [--anims all|back] [--dead]\n"
    "       combatdemo kill [--data DIR] [--gore on|off] [--network on|off] [--joints N]\n"
    "                       [--type T] [--impulse X Y Z] [--killer none|ai|player]\n"
    "       combatdemo shoot WEAPON [--data DIR] [--scene open|line|hostile|wall|impale]\n"
    "                        [--target NAME|--aim-distance D] [--target-velocity X Y Z]\n"
    "                        [--set ATTR VALUE]... [--shots N] [--bullets N --spread DEG]\n"
    "                        [--interval S --jitter F] [--ticks N]\n"
    "Prints the combat tables, a damage response table's pairs and candidates, or the\n"
    "hits of a script taken by units spawned from DIR's prototypes (default data); the\n"
    "Bomb's explosion among units at the origin; a sword swung at one target; a body\n"
    "fading out (a factory CoFadeOut, or a CoDerez of fade D or lifetime MIN to MAX\n"
    "with fade 2, seen by N cameras, default 1); a grunt thrown by a hit, or carried on\n"
    "a spear and let go, alive or dead, each change of its state, layer and clips by tick;\n"
    "a lethal hit on a grunt, with its gibs, the kill statistics and its derez; a ranged\n"
    "weapon's shots down +z (line: g1, g2, a crate and g3 at 5, 10, 15 and 20 m; hostile:\n"
    "a wall at 5 m before an enemy at 10; wall: a wooden wall at 5 m), each shot, hit,\n"
    "ray end, lead and projectile event.\n"
    "  --data DIR  the data folder\n"
    "  --noise N   keep N heap blocks and make and free N entities first (the text\n"
    "              must not change)\n"
    "Example: combatdemo hits data/Demo/Combat/intake.hits\n";

// ---- enums ----

int PrintEnums() {
  Array<const char*> names(kMem_Temp1);
  Array<int> values(kMem_Temp1);
  EnumRegistry::GetAll(names, values);
  for (const CombatEnumTable& table : kCombatEnumTables) {
    printf("%s %u", table.name, EnumRegistry::CountOf(table.key));
    for (uint32_t i = 0; i < names.Count(); ++i) {
      int value = 0;
      // Comparing the value drops a name that another enum registered with a different number. If
      // X were 0 in this table and 3 in another, the entry X=3 looks up 0 here and is skipped.
      if (EnumRegistry::TryValueOf(table.key, names[i], &value) && value == values[i])
        printf(" %s=%d", names[i], value);
    }
    printf("\n");
  }
  return 0;
}

// ---- table ----

const char* EnumName(EnumKey key, int value) {
  const char* name = EnumRegistry::NameOf(key, value);
  return name ? name : "?";
}

// Prints the pairs by index, then for each damage type the indices of its candidates; types
// without candidates get no line. Optional fields appear only where the pair sets them.
void PrintTable(const DamageResponseTable& t) {
  for (uint32_t i = 0; i < t.m_damagePairs.Count(); ++i) {
    const DamagePair& p = t.m_damagePairs[i];
    printf("pair %u: %s probability %g", i, p.m_response->GetType()->GetName().CStr(),
           double(p.m_probability));
    // A threshold at the very bottom of the float range, such as -FLT_MAX (about -3.4028e38),
    // counts as not set.
    if (p.m_minDamage > -3.4e38f) printf(" mindamage %g", double(p.m_minDamage));
    if (p.m_minOverdamage > -3.4e38f) printf(" minoverdamage %g", double(p.m_minOverdamage));
    if (p.m_minImpulseMag != 0.f) printf(" minimpulse %g", double(p.m_minImpulseMag));
    // Tests the Set flag and not the value, so a pair that sets blocking to 0 prints "blocking 0"
    // while one that says nothing prints nothing.
    if (p.m_blockingSet) printf(" blocking %d", int(p.m_blockingInternal));
    if (p.m_noInterruptSet) printf(" nointerrupt %d", int(p.m_noInterruptInternal));
    if (p.m_knockedDownSet) printf(" knockeddown %d", int(p.m_knockedDownInternal));
    printf(" types [");
    for (uint32_t k = 0; k < p.m_damageTypes.Count(); ++k)
      printf("%s%s", k ? " " : "",
             EnumName(EnumRegistry::KeyOf<DamageTypes>(), p.m_damageTypes[k]));
    printf("] directions [");
    for (uint32_t k = 0; k < p.m_directions.Count(); ++k)
      printf("%s%s", k ? " " : "", EnumName(EnumRegistry::KeyOf<Directions>(), p.m_directions[k]));
    printf("]\n");
  }
  for (int type = 0; type < kDamageTypeCount; ++type) {
    const Array<const DamagePair*>& list = t.CandidatesOf(type);
    if (list.IsEmpty()) continue;
    printf("%s:", EnumName(EnumRegistry::KeyOf<DamageTypes>(), type));
    // The candidates point into m_damagePairs itself, so the subtraction gives the same number as
    // the "pair N" lines above.
    for (const DamagePair* p : list) printf(" %d", int(p - t.m_damagePairs.Data()));
    printf("\n");
  }
}

// Takes a path or a bare table name. A name X becomes "Unmunged/X.DmgRT", which is relative, so
// the caller must have entered the data folder before. The table read is owned here and deleted
// after printing.
int RunTable(const char* what) {
  std::string text;
  std::string path = what;
  if (access(what, F_OK) != 0 && what[0] != '/' && !strchr(what, '.'))
    path = std::string("Unmunged/") + what + ".DmgRT";
  if (!tool::ReadInputFile(path.c_str(), &text)) return 1;
  DamageResponseTable* t =
      ReadDamageResponseTable(text.c_str(), uint32_t(text.size()), path.c_str());
  if (!t) return tool::Fail("%s: not a damage response table", path.c_str());
  PrintTable(*t);
  delete t;
  return 0;
}

// ---- hits ----

// Hears every hit a unit takes.
struct Listener : DamageableListener {
  void OnDamaged(const DamageResult*, Entity*) override { ++heard; }
  int heard = 0;
};

// Set to 0 before each hit, so it holds the damage messages delivered during that hit alone, to
// whichever receivers.
int g_damageMessages = 0;
void CountMessages(Message* message, RTTIObject&) {
  if (IsMessage<DamageMessage>(message)) ++g_damageMessages;
}

// Collects the cues of one hit as " hit NAME" or " block NAME", with "-" for a cue without a name.
// Each entry brings its own leading space, which is why the printing format has none after
// "sounds".
std::string g_sounds;
void HearSound(const CoDamageable*, const SoundCue& cue, bool block) {
  g_sounds += block ? " block " : " hit ";
  g_sounds += cue.name.IsEmpty() ? "-" : cue.name.CStr();
}

// The listener sits on the heap so that the pointer registered with the damageable stays good when
// the Unit is moved into, or inside, the vector.
struct Unit {
  std::string name;
  EntityRef entity;
  CoDamageable* damageable = nullptr;
  std::unique_ptr<Listener> listener;
};

const char* StateOf(CoDamageable* d) {
  KQ::State* s = d->GetCurrentResponse();
  return s ? s->GetType()->GetName().CStr() : "none";
}

// Looks only at the first active action of the current response. Null means no response, no active
// action, or a first action that is not an animation.
PlayAnimAction* Playing(CoDamageable* d) {
  auto* state = static_cast<ComponentState*>(d->GetCurrentResponse());
  Action* a = state ? state->FirstActiveAction() : nullptr;
  return a && a->GetType()->IsA(PlayAnimAction::StaticType()) ? static_cast<PlayAnimAction*>(a)
                                                              : nullptr;
}

// The clip's index in the stance's flinch or stagger list, -1 for another clip.
int EntryOf(CoDamageable* d, const RsRef<AnimResource>& anim) {
  // Flinch and stagger lists share the direction as index, so the answer tells the direction but
  // not which of the two lists matched. No locomotion component or no stance also gives -1.
  auto* l = d->GetOwner()->GetComponent<CoLocomotionAnimation>();
  const Stance* s = l ? l->GetCurrentStance() : nullptr;
  if (!s) return -1;
  for (int i = 0; i < kDIRECTION_Num; ++i)
    if (s->m_flinchAnims[i] == anim || s->m_staggerAnims[i] == anim) return i;
  return -1;
}

// The unit's +z axis in world space; an entity without a transform counts as unturned, (0, 0, 1).
vec3 ForwardOf(Entity* e) {
  auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
  vec3 f{0, 0, 1};
  if (t) quat::Rotate(f, vec3{0, 0, 1}, t->GetWorldRotation());
  return f;
}

// Draws made since `before`, found by stepping a copy (at most 10,000).
int DrawsSince(const Random& before, const Random& now) {
  Random copy = before;
  for (int n = 0; n < 10000; ++n) {
    // Both the position and the next value must agree before the copy counts as caught up. After
    // three draws the first match comes at n = 3; no draws match at once with 0. Running past the
    // limit gives -1.
    if (copy.GetIndex() == now.GetIndex() && copy.PeekUInt32() == now.PeekUInt32()) return n;
    copy.NextUInt32();
  }
  return -1;
}

// A zero the text shows as 0, never -0.
double Shown(float v) { return v == 0.f ? 0.0 : double(v); }

bool SetAttribute(Unit& u, const Command& c, const char* file) {
  CoDamageable* d = u.damageable;
  // Blocking goes through its setter and is not looked up as an attribute. Any text other than
  // "true" or "1" switches it off.
  if (c.proto == "Blocking") {
    d->SetBlocking(c.value == "true" || c.value == "1");
    return true;
  }
  // Looks among CoDamageable's attributes only, so a script cannot set fields of a unit's other
  // components this way.
  const AttributeList& list = CoDamageable::GetAttributes();
  Attribute* attribute = FindAttribute(c.proto.c_str(), list);
  if (!attribute) {
    fprintf(stderr, "combatdemo: %s:%d: unknown attribute '%s'\n", file, c.line, c.proto.c_str());
    return false;
  }
  TextInputDataStream in(c.value.c_str(), uint32_t(c.value.size()));
  attribute->Read(static_cast<Object*>(static_cast<RTTIObject*>(d)), in);
  if (in.HasError()) {
    fprintf(stderr, "combatdemo: %s:%d: bad value '%s' for %s\n", file, c.line, c.value.c_str(),
            c.proto.c_str());
    return false;
  }
  return true;
}

// One run of 32-bit FNV-1a over the bytes, with h carried from call to call, so the order of the
// calls is part of the result. The multiplication wraps modulo 2^32, as unsigned arithmetic does.
uint32_t Mix(uint32_t h, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Runs the script's commands in order against units it spawns itself. A fault in a command sets
// status to 1 and leaves the loop; the world hash is then not printed, but hooks, listeners and
// units are still cleaned up.
int RunHits(const std::vector<Command>& script, const char* file, int noise) {
  SimulationManager& sim = SimulationManager::Instance();
  SimWorld* world = sim.GetWorld(0);
  std::vector<std::unique_ptr<char[]>> blocks;
  // Made before the first unit, so that the script's entities get other handles and addresses than
  // in a run without noise. blocks keeps the heap blocks alive until the function returns.
  tool::MakeNoise<CoTransform>(noise, blocks);
  Message::SetDeliveryHook(&CountMessages);
  CoDamageable::SetSoundHook(&HearSound);
  std::vector<Unit> units;
  // The pointer is into the vector, so it holds only until the next unit is added. The commands
  // below use it without a null test, so a script must spawn a unit before it names it.
  auto find = [&units](const std::string& name) -> Unit* {
    for (Unit& u : units)
      if (u.name == name) return &u;
    return nullptr;
  };
  std::string label = "hit";
  int status = 0;
  Domain* domain = Domain::GetKnown(kKD_Debug);
  for (const Command& c : script) {
    if (c.verb == Command::kUnit) {
      RTTIPrototype* prototype = RTTIPrototype::Find(c.proto.c_str());
      quat rotation;
      quat::FromAxisAngle(rotation, vec4{0.f, 1.f, 0.f, c.yaw});
      Entity* e = prototype ? Prototype::SpawnEntity(prototype, domain, true, {c.x, c.y, c.z},
                                                     rotation, 1.f)
                            : nullptr;
      CoDamageable* d = e ? e->GetComponent<CoDamageable>() : nullptr;
      // Covers all three ways to fail, told apart in the message: no prototype, no entity, or an
      // entity without a CoDamageable.
      if (!d) {
        fprintf(stderr, "combatdemo: %s:%d: prototype '%s' gives no damageable unit (%s)\n", file,
                c.line, c.proto.c_str(),
                !prototype ? "no such prototype"
                : !e       ? "no entity"
                           : "no CoDamageable");
        status = 1;
        break;
      }
      // A negative team leaves the unit whatever team its prototype gave it.
      if (c.team >= 0) {
        if (auto* team = e->GetComponent<CoTeam>()) team->SetTeam(TeamType(c.team), true);
        else e->AddComponent(new (kMem_Entity) CoTeam(TeamType(c.team)));
      }
      // Created through its reflected type, whose Create answers a base object, hence the cast.
      if (c.player)
        e->AddComponent(static_cast<Component*>(CoControllerPlayer::StaticType()->Create()));
      Unit u;
      u.name = c.name;
      u.entity = EntityRef(e);
      u.damageable = d;
      u.listener = std::make_unique<Listener>();
      d->AddListener(u.listener.get());
      units.push_back(std::move(u));
    } else if (c.verb == Command::kSet) {
      if (!SetAttribute(*find(c.name), c, file)) {
        status = 1;
        break;
      }
    } else if (c.verb == Command::kResist) {
      find(c.name)->damageable->Resistance().Add(c.number);
    } else if (c.verb == Command::kStep) {
      for (int i = 0; i < c.steps; ++i) world->Step();
    } else if (c.verb == Command::kCase) {
      label = c.name;
    } else if (c.verb == Command::kShow) {
      Unit* u = find(c.name);
      // With no animation playing, the remaining time prints as -1.00.
      PlayAnimAction* a = Playing(u->damageable);
      printf("%s: health %g state %s remaining %.2f\n", c.name.c_str(),
             Shown(u->damageable->GetCurrentHealth()), StateOf(u->damageable),
             a ? double(a->m_timeLimit) : -1.0);
    } else if (c.verb == Command::kHit) {
      Unit* target = find(c.name);
      // A hit may name no attacker; the damage then carries a null entity in both places.
      Unit* attacker = c.by.empty() ? nullptr : find(c.by);
      Entity* by = attacker ? attacker->entity.Get() : nullptr;
      DamageInfo info(by, by, c.damage, 0.f, DamageTypes(c.type), {0, 0, 0}, {0, 0, 0},
                      {c.impulse[0], c.impulse[1], c.impulse[2]}, c.distance, c.time, false);
      // A copy of the generator from before the hit, so DrawsSince can replay it. The listener
      // count, message count and sounds are likewise taken or cleared here, so the printed line
      // covers this one hit.
      const Random before = world->GetRandom();
      const int heard = target->listener->heard;
      g_damageMessages = 0;
      g_sounds.clear();
      // Kept only to be compared afterwards and never read through, as the hit may end that
      // action.
      PlayAnimAction* previous = Playing(target->damageable);
      DamageResult r;
      target->damageable->TakeDamage(r, info);
      printf("%s: dealt %g health %g dir %s/%s state %s draws %d messages %d heard %d\n",
             label.c_str(), Shown(r.DamageDealt), Shown(target->damageable->GetCurrentHealth()),
             EnumName(EnumRegistry::KeyOf<Directions>(), r.HitDirection),
             EnumName(EnumRegistry::KeyOf<Directions>(), r.SecondaryHitDirection),
             StateOf(target->damageable), DrawsSince(before, world->GetRandom()), g_damageMessages,
             target->listener->heard - heard);
      if (!g_sounds.empty()) printf("%s: sounds%s\n", label.c_str(), g_sounds.c_str());
      PlayAnimAction* now = Playing(target->damageable);
      // Printed only when the hit brought another animation action; a hit that leaves the running
      // one in place adds no line.
      if (now && now != previous) {
        const vec3 f = ForwardOf(target->entity.Get());
        const vec3 s = now->m_translationScale;
        printf("%s: anim entry %d rate %.2f rootscale %g %g %g forward %.2f %.2f %.2f\n",
               label.c_str(), EntryOf(target->damageable, now->GetAnim()), double(now->GetRate()),
               Shown(s.x), Shown(s.y), Shown(s.z), Shown(std::round(f.x * 100.f) / 100.f),
               Shown(std::round(f.y * 100.f) / 100.f), Shown(std::round(f.z * 100.f) / 100.f));
      }
    }
  }
  if (status == 0) {
    // The hash takes each unit's health, state name and forward vector in spawn order, then the
    // generator's index and state. It takes the characters of the state name and not its address,
    // which would differ between runs.
    uint32_t h = 0x811c9dc5u;
    for (Unit& u : units) {
      const float health = u.damageable->GetCurrentHealth();
      h = Mix(h, &health, sizeof health);
      const char* state = StateOf(u.damageable);
      h = Mix(h, state, strlen(state));
      const vec3 f = ForwardOf(u.entity.Get());
      h = Mix(h, &f, sizeof f);
    }
    const Random& random = world->GetRandom();
    const uint32_t index = random.GetIndex();
    h = Mix(h, &index, sizeof index);
    h = Mix(h, random.GetState(), sizeof(uint32_t) * Random::kStateSize);
    printf("world hash %08x\n", h);
  }
  // Sends the results out before the teardown, so they come ahead of anything it logs to standard
  // error.
  fflush(stdout);
  // Unhooked before the units go, so that messages sent while destroying them no longer reach the
  // counters.
  Message::SetDeliveryHook(nullptr);
  CoDamageable::SetSoundHook(nullptr);
  for (Unit& u : units) {
    if (Entity* e = u.entity.Get()) {
      // The listener is freed together with units at the return, so the damageable must drop it
      // first.
      u.damageable->RemoveListener(u.listener.get());
      e->Destroy();
    }
  }
  return status;
}

// The world, the resources and the prototypes of the data folder (already entered).
Rs_InstanceMgr* StartWorld() {
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  // The openers and the munging switch are set before the IO manager and the resource thread
  // start, so both begin with the final settings.
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  // After the resources, whose loose files the prototypes name.
  PrototypeRsMgr::JoinLoadThread(PrototypeRsMgr::StartLoadThread());
  return instances;
}

// Pending entity deletions go first, then the domains and the simulation, and only then the
// resources they may still use. The manager has to unload and shut down before it is deleted, and
// the file pool outlives it.
void StopWorld(Rs_InstanceMgr* instances) {
  SimulationManager& sim = SimulationManager::Instance();
  sim.FlushDeletedEntities();
  Domain::ShutdownDomains();
  sim.Shutdown();
  EffectServices::ClearAll();
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  PrototypeRsMgr::UnloadAll();
  StubLog::Shutdown();
}

// The weapon verbs: "--data DIR" anywhere, the rest theirs.
int RunWeaponVerb(const std::string& verb, int argc, char** argv) {
  const char* dataDir = "data";
  std::vector<char*> rest;
  for (int i = 2; i < argc; ++i) {
    // The last --data wins. One at the very end without a folder stays in rest and is left to the
    // verb's own parser.
    if (strcmp(argv[i], "--data") == 0 && i + 1 < argc) dataDir = argv[++i];
    else rest.push_back(argv[i]);
  }
  const int n = int(rest.size());
  // Only a check, whose result is thrown away; the Run function parses again. It lets bad options
  // end here before the log, the world and the prototypes are started.
  const bool parses = verb == "explode"   ? combat_demo::ExplodeArgumentsParse(n, rest.data())
                      : verb == "fade"    ? combat_demo::FadeArgumentsParse(n, rest.data())
                      : verb == "ragdoll" ? combat_demo::RagdollArgumentsParse(n, rest.data())
                      : verb == "impale"  ? combat_demo::ImpaleArgumentsParse(n, rest.data())
                      : verb == "kill"    ? combat_demo::KillArgumentsParse(n, rest.data())
                      : verb == "shoot"   ? combat_demo::ShootArgumentsParse(n, rest.data())
                                          : combat_demo::SwingArgumentsParse(n, rest.data());
  if (!parses) return tool::BadUsage();
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  InitCombatGlobals();
  // Stays 1 when the data folder is missing or cannot be entered.
  int status = 1;
  if (tool::CheckFolder(dataDir) && tool::EnterDataFolder(dataDir)) {
    Rs_InstanceMgr* instances = StartWorld();
    status = verb == "explode"   ? combat_demo::RunExplode(n, rest.data())
             : verb == "fade"    ? combat_demo::RunFade(n, rest.data())
             : verb == "ragdoll" ? combat_demo::RunRagdoll(n, rest.data())
             : verb == "impale"  ? combat_demo::RunImpale(n, rest.data())
             : verb == "kill"    ? combat_demo::RunKill(n, rest.data())
             : verb == "shoot"   ? combat_demo::RunShoot(n, rest.data())
                                 : combat_demo::RunSwing(n, rest.data());
    // Puts the verb's text out before StopWorld can log anything.
    fflush(stdout);
    StopWorld(instances);
  }
  log.RemoveListener(nullptr, &ToStderr);
  return status;
}

}  // namespace

// The demo verbs bring their own options and go to RunWeaponVerb; enums, table and hits share the
// small parser below, with at most one FILE.
int main(int argc, char** argv) {
  tool::SetUsage("combatdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  const std::string verb = argv[1];
  if (verb == "explode" || verb == "swing" || verb == "fade" || verb == "ragdoll" ||
      verb == "impale" || verb == "kill" || verb == "shoot")
    return RunWeaponVerb(verb, argc, argv);
  const char* dataDir = "data";
  const char* file = nullptr;
  int noise = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      dataDir = argv[++i];
    } else if (strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
      char* end = nullptr;
      // "12x" stops before its end and is refused, as are negative counts and anything above
      // 100000.
      const long n = strtol(argv[++i], &end, 10);
      if (*end || n < 0 || n > 100000) return tool::BadUsage("--noise takes a count");
      noise = int(n);
    } else if (argv[i][0] == '-' || file) {
      return tool::BadUsage();
    } else {
      file = argv[i];
    }
  }
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ToStderr, nullptr);
  InitCombatGlobals();
  // The enumerations have to be registered before any verb runs, since the tables and the hit
  // lines look names up in the registry.
  RegisterCombatEnumerations();
  int status = 0;
  if (verb == "enums") {
    if (file) return tool::BadUsage();
    status = PrintEnums();
  } else if (verb == "table") {
    // For a bare name the middle condition does the work of entering the data folder, where
    // RunTable then finds the relative path. A file path is used as it stands, from the starting
    // folder, without needing a data folder at all.
    if (!file) return tool::BadUsage();
    // A path that exists, is absolute or has an extension is a file; else a name.
    if (access(file, F_OK) == 0 || file[0] == '/' || strchr(file, '.')) status = RunTable(file);
    else if (!tool::CheckFolder(dataDir) || !tool::EnterDataFolder(dataDir)) status = 1;
    else status = RunTable(file);
  } else if (verb == "hits") {
    if (!file) return tool::BadUsage();
    std::string text;
    // The script is read before the data folder is entered, so FILE is relative to where the tool
    // was started. It is parsed here too, so a faulty script ends with 1 without loading a world.
    if (!tool::ReadInputFile(file, &text)) return 1;
    std::vector<Command> script;
    std::string error;
    if (!combat_demo::ParseHitScript(text, file, script, error)) {
      fprintf(stderr, "combatdemo: %s\n", error.c_str());
      return 1;
    }
    // StartWorld loads from the current folder, so this has to succeed first.
    if (!tool::CheckFolder(dataDir) || !tool::EnterDataFolder(dataDir)) return 1;
    Rs_InstanceMgr* instances = StartWorld();
    status = RunHits(script, file, noise);
    StopWorld(instances);
  } else {
    return tool::BadUsage();
  }
  log.RemoveListener(nullptr, &ToStderr);
  return status;
}
