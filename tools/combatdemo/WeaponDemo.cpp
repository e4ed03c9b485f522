/*
 * Runs two close-range weapon tests on freshly spawned units and prints what the damage code
 * reports. RunExplode copies the Bomb's explosion data, applies the overrides, sets it off once
 * without stepping the world, and prints the lines its listeners gathered. RunSwing moves a sword
 * by hand, one pose per world step, and PrintHit prints hits as they come in through the weapon's
 * hit hook. That hook is a plain function, so the tick, the first hit and the target are kept in
 * globals that RunSwing sets up before swinging.
 */
#include "WeaponDemo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "combat/Explosion.h"
#include "gameplay/inventory/CoInventory.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIPrototype.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace combat_demo {
namespace {

// A zero the text shows as 0, never -0.
double Shown(float v) {
  // -0.004 rounds to -0.0, which equals 0.0 and is returned as the positive zero.
  const double r = std::round(double(v) * 100.0) / 100.0;
  return r == 0.0 ? 0.0 : r;
}

// The whole text has to be a finite number: "3x", "nan" and the empty text fail and leave *out as
// it was.
bool ParseFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v)) return false;
  *out = float(v);
  return true;
}

// Yaw is in degrees about +y. Null, with a message, when the data has no such prototype.
Entity* Spawn(const char* prototype, vec3 at, float yaw = 0.f) {
  RTTIPrototype* p = RTTIPrototype::Find(prototype);
  if (!p) {
    fprintf(stderr, "combatdemo: no prototype '%s' in the data\n", prototype);
    return nullptr;
  }
  quat rotation;
  quat::FromAxisAngle(rotation, vec4{0.f, 1.f, 0.f, yaw});
  return Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, rotation, 1.f);
}

// Works on an entity with or without a CoTeam, adding the component when there is none.
void SetTeam(Entity* e, TeamType team) {
  if (auto* t = e->GetComponent<CoTeam>()) t->SetTeam(team, true);
  else e->AddComponent(new (kMem_Entity) CoTeam(team));
}

// ---- explode ----

struct ExplodeOptions {
  bool hasDir = false;
  vec3 dir{0.f, 0.f, 1.f};
  const char* type = nullptr;
  bool hasAmount = false, hasImpulse = false, hasRadius = false, hasArmour = false;
  float amount = 0.f, impulse = 0.f, radius = 0.f;
  float armour[4] = {1.f, 1.f, 1.f, 1.f};
};

bool ParseExplode(int argc, char** argv, ExplodeOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    auto more = [&](int n) { return i + n < argc; };
    if (!strcmp(a, "--dir") && more(3)) {
      if (!ParseFloat(argv[i + 1], &o.dir.x) || !ParseFloat(argv[i + 2], &o.dir.y) ||
          !ParseFloat(argv[i + 3], &o.dir.z))
        return false;
      o.hasDir = true;
      i += 3;
    } else if (!strcmp(a, "--type") && more(1)) {
      o.type = argv[++i];
    } else if (!strcmp(a, "--amount") && more(1)) {
      if (!ParseFloat(argv[++i], &o.amount)) return false;
      o.hasAmount = true;
    } else if (!strcmp(a, "--impulse") && more(1)) {
      if (!ParseFloat(argv[++i], &o.impulse)) return false;
      o.hasImpulse = true;
    } else if (!strcmp(a, "--radius") && more(1)) {
      if (!ParseFloat(argv[++i], &o.radius)) return false;
      o.hasRadius = true;
    } else if (!strcmp(a, "--armour") && more(1)) {
      std::string list = argv[++i];
      int n = 0;
      size_t start = 0;
      while (n < 4) {
        const size_t comma = list.find(',', start);
        // With no comma left, npos as the length takes the rest of the list. An empty part, as in
        // "1,,2,3", fails in ParseFloat.
        const std::string part =
            list.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!ParseFloat(part.c_str(), &o.armour[n++])) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (n != 4 || list.find(',', start) != std::string::npos) return false;
      o.hasArmour = true;
    } else {
      return false;
    }
  }
  return true;
}

// Stores its lines instead of printing them; RunExplode prints them once the explosion is over.
// Results without Intake leave no line.
struct Heard : DamageableListener {
  void OnDamaged(const DamageResult* result, Entity*) override {
    if (!result || !result->Intake) return;
    char line[256];
    snprintf(line, sizeof line, "%s dealt %g impulse %.2f %.2f %.2f", name.c_str(),
             Shown(result->DamageDealt), Shown(result->Info.Impulse.x),
             Shown(result->Info.Impulse.y), Shown(result->Info.Impulse.z));
    lines->push_back(line);
  }
  std::string name;
  std::vector<std::string>* lines = nullptr;
};

}  // namespace

bool ExplodeArgumentsParse(int argc, char** argv) {
  ExplodeOptions o;
  return ParseExplode(argc, argv, o);
}

int RunExplode(int argc, char** argv) {
  ExplodeOptions o;
  if (!ParseExplode(argc, argv, o)) return tool::BadUsage();
  // The type name is resolved before anything is spawned, so an unknown one ends as bad usage with
  // nothing to clean up.
  int damageType = kDAMAGE_Explosion;
  if (o.type &&
      !EnumRegistry::TryValueOf(EnumRegistry::KeyOf<DamageTypes>(), o.type, &damageType)) {
    fprintf(stderr, "combatdemo: unknown damage type '%s'\n", o.type);
    return tool::BadUsage();
  }
  Entity* bomb = Spawn("Bomb", {0.f, 0.f, 0.f});
  CoWeapon* weapon = GetWeapon(bomb);
  if (!weapon || !weapon->GetMeleeAttackExplosion()) {
    fprintf(stderr, "combatdemo: the Bomb carries no explosion\n");
    return 1;
  }
  // A copy, so the overrides below leave the weapon's own explosion data unchanged.
  ExplosionData data(*weapon->GetMeleeAttackExplosion());
  if (o.hasDir) data.SetImpulseDir(o.dir);
  if (o.type) data.m_damageType = DamageTypes(damageType);
  if (o.hasAmount) data.SetDamageAmount(o.amount);
  if (o.hasImpulse) data.SetImpulseMag(o.impulse);
  if (o.hasRadius) data.SetRadius(o.radius);
  struct Placed {
    const char* name;
    const char* prototype;
    vec3 at;
  };
  // Ranges from the blast at the origin run from 2 (g0, g1) through 3 (up, overhead), 4 and 5 to 8
  // (far), so that changing --radius changes who is reached.
  const Placed placed[] = {
      {"g0", "Grunt", {-2.f, 0.f, 0.f}},
      {"g1", "Grunt", {2.f, 0.f, 0.f}},
      {"g2", "Grunt", {5.f, 0.f, 0.f}},
      {"up", "Grunt", {0.f, 3.f, 0.f}},
      {"tank", "CombatCrate", {0.f, 0.5f, 4.f}},
      {"crate", "CombatCrate", {0.f, 0.5f, -3.f}},
      {"barrel", "CombatBarrel", {-4.f, 0.5f, 0.f}},
      {"far", "Grunt", {8.f, 0.f, 0.f}},
  };
  std::vector<std::string> lines;
  // Sized once and never grown, because the units keep pointers to its elements as listeners.
  std::vector<Heard> heard(sizeof placed / sizeof placed[0]);
  std::vector<EntityRef> units;
  Entity* ignored = nullptr;
  for (size_t i = 0; i < heard.size(); ++i) {
    Entity* e = Spawn(placed[i].prototype, placed[i].at);
    if (!e) return 1;
    units.emplace_back(e);
    // g0 goes to ApplyExplosion as its ignored entity. It has a listener like the others, so any
    // damage it took would show.
    if (i == 0) ignored = e;
    if (auto* d = e->GetComponent<CoDamageable>()) {
      // The tank is the same crate prototype as "crate"; only this armour type, set before the
      // blast, sets them apart.
      if (!strcmp(placed[i].name, "tank")) d->m_armorType = kARMOR_Vehicle;
      heard[i].name = placed[i].name;
      heard[i].lines = &lines;
      d->AddListener(&heard[i]);
    }
  }
  const int32_t count = ApplyExplosion({0.f, 0.f, 0.f}, data, bomb, nullptr, ignored, 1.f,
                                       o.hasArmour ? o.armour : weapon->m_damageModifiers);
  for (const std::string& line : lines) printf("%s\n", line.c_str());
  const ExplosionReport& r = LastExplosionReport();
  printf("explode: count %d descriptions %d effects %d buffs %d shakes %d\n", count, r.descriptions,
         r.effects, r.buffs, r.shakes);
  for (size_t i = 0; i < units.size(); ++i) {
    if (Entity* e = units[i].Get()) {
      // heard dies with this function, so the units must let go of it first.
      if (auto* d = e->GetComponent<CoDamageable>()) d->RemoveListener(&heard[i]);
      e->Destroy();
    }
  }
  bomb->Destroy();
  return 0;
}

// ---- swing ----

namespace {

// With the defaults the sword turns from -50 to 50 degrees and moves from x -0.5 to 0.5 in a
// single tick. Turn and move are per tick, so more ticks make a longer swing, not a finer one.
struct SwingOptions {
  bool hasSubdivide = false;
  float subdivide = 30.f;
  float turn = 100.f;
  float move = 1.f;
  int ticks = 1;
  const char* target = "front";
  int sword = 1;
  int gap = -1;
};

// Options come strictly in pairs, so a last option without a value is refused at once.
bool ParseSwing(int argc, char** argv, SwingOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const bool more = i + 1 < argc;
    if (!more) return false;
    const char* v = argv[++i];
    if (!strcmp(a, "--subdivide")) {
      if (!ParseFloat(v, &o.subdivide) || o.subdivide < 0.f) return false;
      o.hasSubdivide = true;
    } else if (!strcmp(a, "--turn")) {
      if (!ParseFloat(v, &o.turn)) return false;
    } else if (!strcmp(a, "--move")) {
      if (!ParseFloat(v, &o.move)) return false;
    } else if (!strcmp(a, "--ticks")) {
      char* end = nullptr;
      const long n = strtol(v, &end, 10);
      // An empty value reads as 0 and falls below the lower bound.
      if (*end || n < 1 || n > 1000) return false;
      o.ticks = int(n);
    } else if (!strcmp(a, "--target")) {
      if (strcmp(v, "front") && strcmp(v, "behind") && strcmp(v, "crate") && strcmp(v, "wall"))
        return false;
      o.target = v;
    } else if (!strcmp(a, "--sword")) {
      if (strcmp(v, "1") && strcmp(v, "2")) return false;
      o.sword = v[0] - '0';
    } else if (!strcmp(a, "--gap")) {
      char* end = nullptr;
      const long n = strtol(v, &end, 10);
      if (*end || n < 1 || n > 1000) return false;
      o.gap = int(n);
    } else {
      return false;
    }
  }
  // The second swing starts after the first has ended.
  return o.gap < 0 || o.gap > o.ticks;
}

// Raised just before each step of a swing, so the first swinging step is tick 1 and a recorded hit
// tick is above 0.
int g_swingTick = 0;
int g_firstHitTick = -1;
EntityRef g_swingTarget;
const char* g_swingTargetName = "";
// The target goes by the name of its --target option, other entities by their own name. Only the
// first hit of the run sets g_firstHitTick, which is what --gap counts from.
void PrintHit(CoWeapon*, Entity* hit, const DamageResult& result, vec3 impulse) {
  if (g_firstHitTick < 0) g_firstHitTick = g_swingTick;
  const char* name = hit == g_swingTarget.Get() ? g_swingTargetName : hit->GetName().CStr();
  if (result.Intake)
    printf("hit %s tick %d dealt %g impulse %.2f %.2f %.2f\n", name, g_swingTick,
           Shown(result.DamageDealt), Shown(impulse.x), Shown(impulse.y), Shown(impulse.z));
  else
    printf("hit %s tick %d dealt none impulse %.2f %.2f %.2f\n", name, g_swingTick,
           Shown(impulse.x), Shown(impulse.y), Shown(impulse.z));
}

}  // namespace

bool SwingArgumentsParse(int argc, char** argv) {
  SwingOptions o;
  return ParseSwing(argc, argv, o);
}

int RunSwing(int argc, char** argv) {
  SwingOptions o;
  if (!ParseSwing(argc, argv, o)) return tool::BadUsage();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* ground = Spawn("Arena", {0.f, -0.5f, 0.f});
  Entity* holder = Spawn("Grunt", {0.f, 0.f, 0.f});
  Entity* sword = Spawn(o.sword == 2 ? "Sword2" : "Sword", {0.f, 0.f, 0.f});
  const bool behind = !strcmp(o.target, "behind");
  Entity* target = nullptr;
  if (!strcmp(o.target, "front")) target = Spawn("Grunt", {0.f, 0.f, 1.f});
  else if (behind) target = Spawn("Grunt", {0.f, 0.f, -1.f});
  else if (!strcmp(o.target, "crate")) target = Spawn("CombatCrate", {0.f, 0.5f, 1.2f});
  else target = Spawn("Wall", {1.f, 1.f, 1.5f}, 90.f);
  CoWeapon* weapon = GetWeapon(sword);
  CoInventory* inventory = GetInventory(holder);
  if (!holder || !target || !weapon || !inventory) {
    fprintf(stderr, "combatdemo: the swing's units are not in the data\n");
    return 1;
  }
  g_swingTarget.Set(target);
  g_swingTargetName = o.target;
  SetTeam(holder, kTEAM_Player0);
  if (o.hasSubdivide) weapon->SetSubdivide(o.subdivide);
  inventory->SetSlot(kSLOT_Melee, sword);
  inventory->EquipSlot(kSLOT_Melee, false);
  auto* hand = static_cast<CoTransform*>(sword->GetKnownComponent(kKC_Transform));
  // For a target behind, the arc is the front one turned by 180 degrees (-50 to 130), and place
  // mirrors z to -0.8.
  const float startYaw = behind ? 130.f : -50.f;
  float yaw = startYaw;
  float x = -o.move * 0.5f;
  auto place = [&] {
    quat turn;
    quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, yaw});
    hand->SetLocalTransform(turn, {x, 1.f, behind ? -0.8f : 0.8f});
  };
  place();
  CoWeapon::SetHitHook(&PrintHit);
  g_swingTick = 0;
  g_firstHitTick = -1;
  // This step runs with the sword already at its start pose.
  world->Step();  // inactive: the swing starts from here
  auto swing = [&] {
    for (int i = 0; i < o.ticks; ++i) {
      yaw += o.turn;
      x += o.move;
      place();
      // Switched on after the first move and before its step, so the first active step goes from
      // the start pose to the first pose.
      if (i == 0) weapon->SetActive(true, 0, nullptr);
      ++g_swingTick;
      world->Step();
    }
    weapon->SetActive(false, 0, nullptr);
  };
  swing();
  if (o.gap > 0 && g_firstHitTick > 0) {
    // Back to the start, then the same swing so its first tick lands G after the hit.
    yaw = startYaw;
    x = -o.move * 0.5f;
    place();
    // With one tick, a first hit at tick 1 and --gap 5, second is 6: the loop idles up to tick 5
    // and the swing's first step is tick 6. As the gap is longer than the swing, at least one idle
    // step passes with the sword inactive and back at its start.
    const int second = g_firstHitTick + o.gap;
    while (g_swingTick + 1 < second) {
      ++g_swingTick;
      world->Step();
    }
    swing();
  }
  CoWeapon::SetHitHook(nullptr);
  g_swingTarget.Set(nullptr);
  // Read before the sword, which owns the weapon, is destroyed.
  printf("swing: sweeps %u hits %u\n", weapon->GetSweepCount(), weapon->GetAppliedHitCount());
  target->Destroy();
  sword->Destroy();
  holder->Destroy();
  if (ground) ground->Destroy();
  return 0;
}

}  // namespace combat_demo
