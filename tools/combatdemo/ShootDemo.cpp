/*
 * Fires one ranged weapon at a small scene and turns what happens into text. RunShoot parses the
 * options, spawns the scene, a bare holder and the weapon, then steps the world while events print
 * themselves: PrintShot handles fired-weapon messages, PrintProjectileEvent projectiles and
 * PrintDamage hits. The two hooks are plain functions, so they reach the run through the file's
 * globals, whose pointers RunShoot clears again before it returns. ParseShoot serves both the
 * check made before the world starts and the run itself.
 */
#include "ShootDemo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "combat/CoDamageable.h"
#include "combat/CoProjectile.h"
#include "combat/CoWeapon.h"
#include "combat/CombatMessages.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace combat_demo {
namespace {

struct ShootSetting {
  const char* attribute;
  const char* value;
};

// The strings point into argv and are not copied. Some defaults mean "not given" and leave the
// weapon's own value alone: bullets -1, spread 0, jitter -1 and interval -2, so an --interval of
// -2 or lower changes nothing either.
struct ShootOptions {
  const char* weapon = nullptr;
  const char* scene = "open";
  const char* target = nullptr;
  bool hasAimDistance = false;
  float aimDistance = 10.f;
  bool hasTargetVelocity = false;
  vec3 targetVelocity{0.f, 0.f, 0.f};
  std::vector<ShootSetting> settings;
  int shots = 1;
  int bullets = -1;
  float spread = 0.f;
  float interval = -2.f;
  float jitter = -1.f;
  int ticks = 90;
};

// Takes the text only as a whole: strtod has to stop at the terminator, so "5m" fails, and so do
// "inf" and "nan". The empty text needs its own test because strtod stops at the terminator there
// too. *out is written on success only.
bool ShootFloat(const char* text, float* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!*text || *end || !std::isfinite(v)) return false;
  *out = float(v);
  return true;
}

// Both bounds are allowed values. A number too large for long comes back from strtol as LONG_MAX
// or LONG_MIN, which lies outside the ranges asked for here, so it is refused as well.
bool ShootCount(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (!*text || *end || n < lo || n > hi) return false;
  *out = int(n);
  return true;
}

// The weapon's prototype name has to come first, before the options; a first argument starting
// with '-' is refused.
bool ParseShoot(int argc, char** argv, ShootOptions& o) {
  if (argc < 1 || argv[0][0] == '-') return false;
  o.weapon = argv[0];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Whether n values follow argv[i]. An option short of its values matches no branch and falls
    // to the last else, like an unknown one: with "--target-velocity 1 0" at the end, i + 3 equals
    // argc and the parse fails.
    auto more = [&](int n) { return i + n < argc; };
    if (!strcmp(a, "--scene") && more(1)) {
      o.scene = argv[++i];
      if (strcmp(o.scene, "open") && strcmp(o.scene, "line") && strcmp(o.scene, "hostile") &&
          strcmp(o.scene, "wall") && strcmp(o.scene, "impale"))
        return false;
    } else if (!strcmp(a, "--target") && more(1)) {
      o.target = argv[++i];
    } else if (!strcmp(a, "--aim-distance") && more(1)) {
      if (!ShootFloat(argv[++i], &o.aimDistance)) return false;
      o.hasAimDistance = true;
    } else if (!strcmp(a, "--target-velocity") && more(3)) {
      if (!ShootFloat(argv[i + 1], &o.targetVelocity.x) ||
          !ShootFloat(argv[i + 2], &o.targetVelocity.y) ||
          !ShootFloat(argv[i + 3], &o.targetVelocity.z))
        return false;
      o.hasTargetVelocity = true;
      i += 3;
    } else if (!strcmp(a, "--set") && more(2)) {
      o.settings.push_back({argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (!strcmp(a, "--shots") && more(1)) {
      if (!ShootCount(argv[++i], 1, 1000, &o.shots)) return false;
    } else if (!strcmp(a, "--bullets") && more(1)) {
      if (!ShootCount(argv[++i], 0, 256, &o.bullets)) return false;
    } else if (!strcmp(a, "--spread") && more(1)) {
      if (!ShootFloat(argv[++i], &o.spread)) return false;
    } else if (!strcmp(a, "--interval") && more(1)) {
      if (!ShootFloat(argv[++i], &o.interval)) return false;
    } else if (!strcmp(a, "--jitter") && more(1)) {
      if (!ShootFloat(argv[++i], &o.jitter) || o.jitter < 0.f) return false;
    } else if (!strcmp(a, "--ticks") && more(1)) {
      if (!ShootCount(argv[++i], 1, 100000, &o.ticks)) return false;
    } else {
      return false;
    }
  }
  // The aim is either a unit or a point, so the two options exclude each other.
  return !(o.target && o.hasAimDistance);
}

// A zero the text shows as 0.00, never -0.00.
double Tidy(float v, double scale = 100.0) {
  // At scale 100, -0.004 rounds to -0.0, which compares equal to 0.0 and is swapped for the
  // positive zero; 1.236 gives 1.24.
  const double r = std::round(double(v) * scale) / scale;
  return r == 0.0 ? 0.0 : r;
}

struct PrintDamage : DamageableListener {
  std::string name;
  void OnDamaged(const DamageResult* result, Entity*) override {
    if (result) printf("hit %s dealt %g\n", name.c_str(), Tidy(result->DamageDealt));
  }
};

// The listener is borrowed from RunShoot's list and stays null for a unit without a CoDamageable.
struct SceneUnit {
  std::string name;
  EntityRef entity;
  PrintDamage* listener;
};
// Points at a local vector of RunShoot, so it must be null again before that function returns.
std::vector<SceneUnit>* g_units = nullptr;
SimWorld* g_shootWorld = nullptr;
EntityRef g_holder;
int g_shotCount = 0;

// The scene's own name for a unit placed by RunShoot, which tells g1 from g2 though both are
// Grunts; other entities, such as projectiles, show their base name.
std::string NameOf(Entity* e) {
  if (!e) return "none";
  if (g_units)
    for (SceneUnit& u : *g_units)
      if (u.entity.Get() == e) return u.name;
  return e->GetBaseName().CStr();
}

uint32_t ShootTick() { return g_shootWorld ? g_shootWorld->GetTotalTicks() : 0; }

// Sees messages of all types to all receivers, so it keeps only the fired-weapon ones that reach
// the holder; the same message delivered elsewhere would otherwise raise the shot count again.
void PrintShot(Message* message, RTTIObject& receiver) {
  if (!message->GetType()->IsA(FiredWeaponMessage::StaticType())) return;
  if (&receiver != static_cast<RTTIObject*>(g_holder.Get())) return;
  auto* m = static_cast<FiredWeaponMessage*>(message);
  Entity* projectile = m->m_projectile.Get();
  // A projectile's own z axis replaces the line from muzzle to target, so the yaw shows where that
  // projectile really heads. Yaw is 0 along +z and grows towards +x: a direction of (1, 0, 1)
  // prints 45.0. A direction with no horizontal part prints 0.
  vec3 d = m->m_targetPosition - m->m_firePosition;
  if (projectile)
    if (auto* t = static_cast<CoTransform*>(projectile->GetKnownComponent(kKC_Transform)))
      d = quat::GetZAxis(t->GetWorldTransform().rotation);
  const float yaw = (d.x == 0.f && d.z == 0.f) ? 0.f : std::atan2(d.x, d.z) * 57.29578f;
  printf("shot %d tick %u from %.2f %.2f %.2f to %.2f %.2f %.2f target %s projectile %s yaw %.1f\n",
         ++g_shotCount, ShootTick(), Tidy(m->m_firePosition.x), Tidy(m->m_firePosition.y),
         Tidy(m->m_firePosition.z), Tidy(m->m_targetPosition.x), Tidy(m->m_targetPosition.y),
         Tidy(m->m_targetPosition.z), NameOf(m->m_target.Get()).c_str(),
         projectile ? NameOf(projectile).c_str() : "none", Tidy(yaw, 10.0));
}

void PrintProjectileEvent(CoProjectile* p, CoProjectile::Event event, Entity* on) {
  // Indexed by the event's integer value, so the order of the words has to follow the enum.
  static const char* const kWords[] = {"stuck", "destroyed", "range", "passed", "carried"};
  printf("projectile %s tick %u %s", NameOf(p->GetOwner()).c_str(), ShootTick(),
         kWords[int(event)]);
  if (on) printf(" %s", NameOf(on).c_str());
  if (event == CoProjectile::kEvent_Stuck)
    if (Entity* victim = p->GetImpaler().Victim()) printf(" pinned %s", NameOf(victim).c_str());
  printf("\n");
}

Entity* SpawnAt(const char* prototype, vec3 at) {
  RTTIPrototype* p = RTTIPrototype::Find(prototype);
  if (!p) {
    fprintf(stderr, "combatdemo: no prototype '%s' in the data\n", prototype);
    return nullptr;
  }
  return Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, quat{0, 0, 0, 1}, 1.f);
}

bool ApplySetting(CoWeapon* weapon, const ShootSetting& s) {
  const Attribute* a = weapon->GetType()->FindAttributeByName(Name(s.attribute));
  if (!a) {
    fprintf(stderr, "combatdemo: the weapon has no attribute '%s'\n", s.attribute);
    return false;
  }
  // The value reaches the attribute's reader as text closed by ';', so "5" is read from "5;".
  const std::string text = std::string(s.value) + ";";
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  a->Read(static_cast<Object*>(static_cast<RTTIObject*>(weapon)), in);
  return true;
}

}  // namespace

bool ShootArgumentsParse(int argc, char** argv) {
  ShootOptions o;
  return ParseShoot(argc, argv, o);
}

// Answers 0 for a run, 1 when a prototype is missing and 2 for bad options, an unknown target or
// an unknown attribute. Failures after the spawning only set status, so they still pass through
// the cleanup at the end.
int RunShoot(int argc, char** argv) {
  ShootOptions o;
  if (!ParseShoot(argc, argv, o)) return tool::BadUsage();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  g_shootWorld = world;
  std::vector<SceneUnit> units;
  std::vector<std::unique_ptr<PrintDamage>> listeners;
  g_units = &units;
  // Spawns one unit and lists it. False for a missing prototype stops the && chain of a scene,
  // while the units placed before it stay listed and get destroyed below.
  auto add = [&](const char* name, const char* prototype, vec3 at, TeamType team) {
    Entity* e = SpawnAt(prototype, at);
    if (!e) return false;
    if (auto* t = e->GetComponent<CoTeam>()) t->SetTeam(team, true);
    units.push_back({name, EntityRef(e), nullptr});
    if (auto* d = e->GetComponent<CoDamageable>()) {
      // Held by pointer so that the address given to AddListener stays good when the vector grows.
      listeners.push_back(std::make_unique<PrintDamage>());
      listeners.back()->name = name;
      units.back().listener = listeners.back().get();
      d->AddListener(listeners.back().get());
    }
    return true;
  };
  Entity* ground = SpawnAt("Arena", {0.f, -0.5f, 0.f});
  bool built = ground != nullptr;
  // Without the ground no scene is built. The "open" scene matches no branch and keeps the ground
  // alone.
  if (!built) {
  } else if (!strcmp(o.scene, "line")) {
    built = add("g1", "Grunt", {0.f, 0.f, 5.f}, kTEAM_Hostile) &&
            add("g2", "Grunt", {0.f, 0.f, 10.f}, kTEAM_Hostile) &&
            add("crate", "CombatCrate", {0.f, 1.f, 15.f}, kTEAM_Neutral) &&
            add("g3", "Grunt", {0.f, 0.f, 20.f}, kTEAM_Hostile);
  } else if (!strcmp(o.scene, "hostile")) {
    built = add("Wall", "Wall", {0.f, 1.5f, 5.f}, kTEAM_Neutral) &&
            add("enemy", "Grunt", {0.f, 0.f, 10.f}, kTEAM_Hostile);
  } else if (!strcmp(o.scene, "wall")) {
    built = add("Wall", "WoodWall", {0.f, 1.5f, 5.f}, kTEAM_Neutral);
  } else if (!strcmp(o.scene, "impale")) {
    built = add("g1", "OmniGrunt", {0.f, 0.f, 5.f}, kTEAM_Hostile) &&
            add("Wall", "WoodWall", {0.f, 1.5f, 10.f}, kTEAM_Neutral);
  }
  Entity* holder = Entity::Create(Name("Archer"), world, Domain::GetKnown(kKD_Debug));
  auto* ht = new (kMem_Entity) CoTransform;
  holder->AddComponent(ht);
  ht->SetWorldPosition({0.f, 1.f, 0.f});
  holder->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
  Entity* weaponEntity = SpawnAt(o.weapon, {0.f, 1.f, 0.f});
  CoWeapon* weapon = GetWeapon(weaponEntity);
  int status = 0;
  if (!built || !weapon) {
    fprintf(stderr, "combatdemo: the shot's units are not in the data\n");
    status = 1;
  }
  Entity* target = nullptr;
  if (status == 0 && o.target) {
    for (SceneUnit& u : units)
      if (u.name == o.target) target = u.entity.Get();
    if (!target) {
      fprintf(stderr, "combatdemo: no '%s' in the scene\n", o.target);
      status = 2;
    }
  }
  if (status == 0) {
    weapon->PickUp(holder);
    for (const ShootSetting& s : o.settings)
      if (!ApplySetting(weapon, s)) status = 2;
  }
  if (status == 0) {
    // Applied after the --set values, so where both touch the same value these options win.
    if (o.bullets >= 0) weapon->SetNumBulletsPerShot(uint32_t(o.bullets));
    if (o.spread != 0.f) weapon->SetSpreadAngle(o.spread);
    if (o.interval > -2.f) weapon->SetFireInterval(o.interval);
    if (o.jitter >= 0.f) weapon->m_fireIntervalPercentOffset = o.jitter;
    if (target) weapon->SetTargetEntity(target);
    else weapon->SetTargetPoint({0.f, 1.f, o.hasAimDistance ? o.aimDistance : 10.f}, false);
    // The holder and the count have to be set before StartFiring, since PrintShot compares
    // receivers with g_holder.
    g_holder.Set(holder);
    g_shotCount = 0;
    Message::SetDeliveryHook(&PrintShot);
    CoProjectile::SetEventHook(&PrintProjectileEvent);
    weapon->StartFiring(o.shots);
    int fired = 0;
    for (int i = 0; i < o.ticks; ++i) {
      // Set again before every step, so the target keeps this velocity whatever the last step made
      // of it.
      if (o.hasTargetVelocity && target)
        if (auto* p = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics)))
          p->SetVelocity(o.targetVelocity);
      // PrintShot raises the count during Step. The ray and lead lines therefore come after the
      // tick's shot lines, once per tick even if several shots fell in it.
      const int before = g_shotCount;
      world->Step();
      if (g_shotCount != before) {
        ++fired;
        if (weapon->m_rangedWeaponMode == kRWM_Ray)
          printf("ray end %.2f\n", Tidy(weapon->GetLastRayLength()));
        if (weapon->GetLastLead() > 0.f) printf("lead %.2f\n", Tidy(weapon->GetLastLead()));
      }
    }
    (void)fired;
    Message::SetDeliveryHook(nullptr);
    CoProjectile::SetEventHook(nullptr);
    g_holder.Set(nullptr);
  }
  // The listeners are locals of this function, so each is taken off its unit before they go out of
  // scope.
  for (SceneUnit& u : units)
    if (Entity* e = u.entity.Get()) {
      if (auto* d = e->GetComponent<CoDamageable>())
        if (u.listener) d->RemoveListener(u.listener);
      e->Destroy();
    }
  if (weaponEntity) weaponEntity->Destroy();
  if (ground) ground->Destroy();
  holder->Destroy();
  // Flushed while g_units and the world pointer are still set; only then are they cleared.
  SimulationManager::Instance().FlushDeletedEntities();
  g_units = nullptr;
  g_shootWorld = nullptr;
  return status;
}

}  // namespace combat_demo
