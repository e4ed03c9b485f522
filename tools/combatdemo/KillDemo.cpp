/*
 * Stages one lethal hit and prints what it leaves behind. The run builds its own rules and
 * session, spawns the ground, a victim and perhaps a killer, gives the victim a death response
 * made from the options, and hangs listeners on both before the hit. The report is printed
 * straight after the hit, from the listeners and from the victim's own fields; then the world
 * steps on and its hash is printed. Process-wide state, which is the session list, the gore switch
 * and the statistics, is set up first and put back on one shared exit path.
 */
#include "KillDemo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "combat/CoDamageable.h"
#include "combat/CombatMessages.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "combat/FadeOut.h"
#include "combat/GibData.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIPrototype.h"
#include "rules/GameRules.h"
#include "rules/StatTable.h"
#include "scene/CoRenderMesh.h"
#include "world/CoControllerAgent.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/EntityRef.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace combat_demo {
namespace {

// type points at a literal or into argv and is not a copy, so the arguments must outlive the
// options.
struct KillOptions {
  bool gore = true;
  bool network = false;
  int joints = -1;
  const char* type = "kDAMAGE_Normal";
  vec3 impulse{0.f, 0.f, 100.f};
  enum Killer { kNone, kAI, kPlayer } killer = kNone;
};

// Either sign is allowed, up to a million in size, so impulses can point along negative axes.
bool ParseKillFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v) || std::fabs(v) > 1e6) return false;
  *out = float(v);
  return true;
}

bool OnOff(const char* text, bool* out) {
  if (!strcmp(text, "on")) *out = true;
  else if (!strcmp(text, "off")) *out = false;
  else return false;
  return true;
}

// Options may come in any order, and a repeated one overwrites the earlier value. An option that
// lacks its value matches no branch and ends in the last return false.
bool ParseKill(int argc, char** argv, KillOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const bool more = i + 1 < argc;
    if (!strcmp(a, "--gore") && more) {
      if (!OnOff(argv[++i], &o.gore)) return false;
    } else if (!strcmp(a, "--network") && more) {
      if (!OnOff(argv[++i], &o.network)) return false;
    } else if (!strcmp(a, "--joints") && more) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      if (*end || n < -1 || n > 64) return false;
      o.joints = int(n);
    } else if (!strcmp(a, "--type") && more) {
      o.type = argv[++i];
      int value = 0;
      // The lookup here is a check, and the number it finds is dropped; RunKill looks the same
      // name up again.
      if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<DamageTypes>(), o.type, &value))
        return false;
    } else if (!strcmp(a, "--impulse") && i + 3 < argc) {
      if (!ParseKillFloat(argv[i + 1], &o.impulse.x) ||
          !ParseKillFloat(argv[i + 2], &o.impulse.y) || !ParseKillFloat(argv[i + 3], &o.impulse.z))
        return false;
      i += 3;
    } else if (!strcmp(a, "--killer") && more) {
      const char* k = argv[++i];
      if (!strcmp(k, "none")) o.killer = KillOptions::kNone;
      else if (!strcmp(k, "ai")) o.killer = KillOptions::kAI;
      else if (!strcmp(k, "player")) o.killer = KillOptions::kPlayer;
      else return false;
    } else {
      return false;
    }
  }
  return true;
}

// Rounds to hundredths and turns negative zero into plain zero: -0.004 rounds to -0.0, which would
// otherwise print as "-0.00" and make equal results look different.
double KillShown(float v) {
  const double r = std::round(double(v) * 100.0) / 100.0;
  return r == 0.0 ? 0.0 : r;
}

// Hears the victim's and the killer's messages.
struct KillHeard : RTTIObject {
  void OnMessage(Message* m) override {
    // IsA accepts derived message types too, and the two tests are independent, so a message that
    // passed both would count in both.
    if (m && m->GetType()->IsA(KilledMessage::StaticType())) ++killed;
    if (m && m->GetType()->IsA(KillingBlowMessage::StaticType())) ++blows;
  }
  int killed = 0, blows = 0;
};

// The parts the death tried, with their gibs' state at the moment of the cut.
struct CutLog : DamageableListener {
  void OnDamaged(const DamageResult*, Entity*) override {}
  void OnDeathCut(const Name& joint, Entity* gib) override {
    char line[160];
    // A null gib means the joint was tried but no part came off; such a joint is logged but left
    // out of joints and gibs.
    if (!gib) {
      snprintf(line, sizeof line, "refused %s", joint.CStr());
    } else {
      auto* physics = static_cast<CoPhysics*>(gib->GetKnownComponent(kKC_Physics));
      // Read inside the callback, before another world step can change the velocity or the mesh. A
      // gib without physics is logged with zero velocity.
      const vec3 v = physics ? physics->GetPendingVelocity() : vec3{0.f, 0.f, 0.f};
      auto* mesh = gib->GetComponent<CoRenderMesh>();
      snprintf(line, sizeof line, "gib %s velocity %.2f %.2f %.2f shown %d", joint.CStr(),
               KillShown(v.x), KillShown(v.y), KillShown(v.z), mesh && mesh->GetActive() ? 1 : 0);
      ++gibs;
      joints.push_back(joint);
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
  std::vector<Name> joints;  // the joints the death cut
  int gibs = 0;
};

// Collects three counters from the global, player and team tables, skipping a missing table or a
// counter the table doesn't hold. Entries carry their own leading space, as in " Deaths=1
// team2.Deaths=0", so the caller prints the result right after "stats:"; the " none" fallback
// follows the same form.
std::string KillStats() {
  std::string out;
  auto add = [&](const std::string& prefix, StatTable* table) {
    if (!table) return;
    for (const char* name : {"Deaths", "MissionTimesDied", "HumanAvatarKills"}) {
      if (!table->Find(Name(name))) continue;
      out += " " + prefix + name + "=" + std::to_string(table->GetCounter(Name(name)));
    }
  };
  add("", &StatTable::Global());
  for (uint32_t p = 0; p < StatTable::PlayerCount(); ++p)
    add("player" + std::to_string(p) + ".", StatTable::Player(int(p)));
  for (int t : {1, 2, 3}) add("team" + std::to_string(t) + ".", StatTable::Team(t));
  return out.empty() ? " none" : out;
}

Entity* SpawnKill(const char* prototype, vec3 at) {
  RTTIPrototype* p = RTTIPrototype::Find(prototype);
  if (!p) {
    fprintf(stderr, "combatdemo: no prototype '%s' in the data\n", prototype);
    return nullptr;
  }
  return Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, quat::kIdentity, 1.f);
}

// The player list takes entities in the order of these calls, so the order decides a player's
// place in it.
void MakePlayer(GameRules& rules, Entity* e) {
  e->AddComponent(static_cast<Component*>(CoControllerPlayer::StaticType()->Create()));
  rules.GetPlayers().Add(EntityRef(e));
}

// Changes the team component the prototype brought, or adds one if it brought none, so the entity
// doesn't end up with two.
void SetKillTeam(Entity* e, TeamType team) {
  if (auto* t = e->GetComponent<CoTeam>()) t->SetTeam(team, true);
  else e->AddComponent(new (kMem_Entity) CoTeam(team));
}

}  // namespace

bool KillArgumentsParse(int argc, char** argv) {
  KillOptions o;
  return ParseKill(argc, argv, o);
}

int RunKill(int argc, char** argv) {
  KillOptions o;
  if (!ParseKill(argc, argv, o)) return 2;
  int type = 0;
  (void)EnumRegistry::TryValueOf(EnumRegistry::KeyOf<DamageTypes>(), o.type, &type);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  // The session is given the address of rules, so rules is declared first and is destroyed after
  // it.
  GameRules rules;
  GameSession session(&rules, o.network);
  SessionManager::Instance().AddSession(&session);
  // Counters start from zero, so the printed statistics belong to this run and not to an earlier
  // one in the same process.
  StatTable::ClearAll();
  const bool goreWas = CoDamageable::IsGoreEnabled();
  CoDamageable::SetGoreEnabled(o.gore);
  int status = 0;
  Entity* ground = SpawnKill("Arena", {0.f, -0.5f, 0.f});
  Entity* victim = SpawnKill("Grunt", {0.f, 0.f, 0.f});
  Entity* killer = o.killer == KillOptions::kNone ? nullptr : SpawnKill("Grunt", {0.f, 0.f, 2.f});
  KillHeard heardVictim, heardKiller;
  CutLog cuts;
  auto* d = victim ? victim->GetComponent<CoDamageable>() : nullptr;
  // A failed spawn sets the status instead of returning, because the session, gore switch and
  // statistics still have to be put back below.
  if (!ground || !victim || !d || (o.killer != KillOptions::kNone && !killer)) {
    status = 1;
  } else {
    // The death answers from one state cutting up to the asked number of parts.
    const std::string text =
        "DamageResponseTable{DamagePairs=[DamagePair{Response=CoDamageable::DeathIdle{"
        "MaxJointsToDismember=" +
        std::to_string(o.joints) + ";};}];}";
    // The victim's ref is replaced with an empty one before the new table is set, so the table
    // goes into a fresh ref and not into the one that came with the victim. With --joints 3 the
    // text holds MaxJointsToDismember=3.
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(
        ReadDamageResponseTable(text.c_str(), uint32_t(text.size()), "kill.DmgRT"));
    d->m_deadBodyLifetime = Range<float>{10.f, 15.f};
    SetKillTeam(victim, TeamType(1));
    if (o.killer == KillOptions::kAI) {
      MakePlayer(rules, victim);
      SetKillTeam(killer, TeamType(2));
    } else if (o.killer == KillOptions::kPlayer) {
      // An empty entry goes in first, so the killer is not at the front of the player list.
      rules.GetPlayers().Add(EntityRef());
      MakePlayer(rules, killer);
      SetKillTeam(killer, TeamType(2));
    }
    for (int i = 0; i < 5; ++i) world->Step();
    // Attached after the five settling steps, so the counts and the log hold what happens from the
    // hit on.
    victim->AddMessageListener(&heardVictim);
    if (killer) killer->AddMessageListener(&heardKiller);
    d->AddListener(&cuts);
    DamageInfo info(nullptr, killer, 1000.f, 0.f, DamageTypes(type), {0.f, 1.f, 0.f},
                    {0.f, 0.f, 1.f}, o.impulse, -1.f, -1.f, false);
    DamageResult result;
    d->TakeDamage(result, info);
    // There is no world step between TakeDamage and the lines below, so they show what the hit did
    // within that one call.
    KQ::State* state = d->GetCurrentResponse();
    printf("died: state %s killed %d killer %s blow %d\n",
           state ? state->GetType()->GetName().CStr() : "none", heardVictim.killed,
           killer ? killer->GetName().CStr() : "none", heardKiller.blows);
    // The damage state the hit reached, and the joints it cut before the death's walk.
    printf("damage state %d\n", d->m_currentDamageState);
    // Found by difference: joints the victim lists as dismembered but the cut listener didn't hear
    // of. If the victim lists A and B and the listener logged B, this prints A.
    for (const Name& joint : d->m_dismemberedJoints)
      if (std::find(cuts.joints.begin(), cuts.joints.end(), joint) == cuts.joints.end())
        printf("state cut %s\n", joint.CStr());
    for (const std::string& line : cuts.lines) printf("%s\n", line.c_str());
    printf("gibs %d caps %u\n", cuts.gibs, d->m_spawnedEntities.Count());
    printf("stats:%s\n", KillStats().c_str());
    if (auto* derez = victim->GetComponent<CoDerez>())
      printf("derez fade %.2f min %.2f start %.2f\n", double(derez->m_fadeDuration),
             double(derez->m_minLifetime), double(derez->m_fadeStart));
    else printf("derez none\n");
    // The listeners are locals of this function, so they are detached while the victim and killer
    // pointers still hold; after the steps below neither pointer is used again.
    d->RemoveListener(&cuts);
    victim->RemoveMessageListener(&heardVictim);
    if (killer) killer->RemoveMessageListener(&heardKiller);
    for (int i = 0; i < 30; ++i) world->Step();
    printf("world hash %08x\n", world->ComputeStateHash());
  }
  // Both outcomes pass through here. RemoveSession must run before the return, since the manager
  // was handed the address of a local.
  CoDamageable::SetGoreEnabled(goreWas);
  StatTable::ClearAll();
  SessionManager::Instance().RemoveSession(&session);
  return status;
}

}  // namespace combat_demo
