// The response choice and the damage intake beside plain loops doing the same
// work. DamageResponseChoice: 30 candidates of which only the last passes, one
// draw of the world's generator each; the peer walks 30 records in a std::vector,
// testing their type and direction lists with std::find, with the same draws.
// DamageIntakeHit: 10,000 hits on 1,000 grunts sharing one table, each hit sending
// its two messages and telling one listener; the peer does the same arithmetic on
// plain records, finds the first matching record and allocates its two messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "combat/CoDamageable.h"
#include "combat/CombatStartup.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "core/Thread.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Two pairs of benchmarks time the choice of a response from a table and the handling of a whole
// hit. Both engine sides begin with Init, whose static initialiser sets up the thread, the combat
// globals, the resource manager and the worlds once per process. Both peers choose through
// PeerChoose, timed alone in the first pair and called for each hit in the second. The tables make
// every search run to the end: in one the only passing candidate comes last, in the other none
// passes.
void Init() {
  static const bool done = [] {
    InitMainThread();
    InitCombatGlobals();
    new Rs_InstanceMgr;
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return true;
  }();
  (void)done;
}

// 29 pairs that fail on their damage floor, then one that passes.
std::string ChoiceTableText(int pairs) {
  // Strong and Backward, the values the benchmark asks for, stand last in their lists, so a
  // front-to-back search has to go through each list in full.
  std::string text = "DamageResponseTable{DamagePairs=[";
  for (int i = 0; i < pairs; ++i) {
    if (i) text += ",";
    text +=
        "DamagePair{DamageTypes=[kDAMAGE_Weak,kDAMAGE_Normal,kDAMAGE_Strong];"
        "Directions=[kDIRECTION_Forward,kDIRECTION_Left,kDIRECTION_Backward];";
    // The last pair gets no floor, so the 10 damage dealt in the benchmark, below 1000, can pass
    // there only.
    if (i + 1 < pairs) text += "MinDamage=1000;";
    text += "Response=CoDamageable::FriendlyResponse{};}";
  }
  return text + "];}";
}

void DamageResponseChoice_Ours(benchmark::State& state) {
  Init();
  const std::string text = ChoiceTableText(int(state.range(0)));
  // The table belongs to this function, which deletes it after the loop.
  DamageResponseTable* table = ReadDamageResponseTable(text.c_str(), uint32_t(text.size()), "b");
  CoDamageable damageable;
  DamageResult r;
  r.Info.Type = kDAMAGE_Strong;
  r.HitDirection = kDIRECTION_Backward;
  r.DamageDealt = 10.f;
  for (auto _ : state) benchmark::DoNotOptimize(damageable.ChooseFrom(*table, r, false));
  state.SetItemsProcessed(state.iterations());
  delete table;
}
BENCHMARK(DamageResponseChoice_Ours)->Arg(30);

// The defaults make an unset condition pass: floors at the bottom of the float range, an empty
// list that accepts any value, and a flag that counts only when its Set partner is true.
struct PeerPair {
  float probability = 1.f;
  float minDamage = -3.402823466e38f;
  float minOverdamage = -3.402823466e38f;
  float minImpulse = 0.f;
  std::vector<int> types;
  std::vector<int> directions;
  bool blockingSet = false, blocking = false;
  bool noInterruptSet = false, noInterrupt = false;
  bool knockedDownSet = false, knockedDown = false;
  uint32_t priority = 0;
  int response = 0;
};

// The same tests in the same order as the intake's choice.
int PeerChoose(const std::vector<PeerPair>& pairs, Random& random, int type, int direction,
               float dealt, float health, float impulseSq, bool blocked) {
  for (const PeerPair& p : pairs) {
    // The draw comes before any test, so each candidate reached uses exactly one, even if it fails
    // at once. The product maps the integer to 0..1: 2147483648 gives 0.5.
    const float roll = float(double(random.NextUInt32()) * (1.0 / 4294967296.0));
    if (p.blockingSet && p.blocking != blocked) continue;
    if (p.noInterruptSet && p.noInterrupt) continue;
    if (p.knockedDownSet && p.knockedDown) continue;
    // Written as a negated comparison, so a NaN on either side rejects the candidate; the floors
    // below work the same way.
    if (!(roll <= p.probability)) continue;
    if (!(dealt >= p.minDamage)) continue;
    // Overdamage is health below zero with its sign turned: a health of -5 counts as 5.
    if (!(-health >= p.minOverdamage)) continue;
    // Both sides are squared, which saves a square root.
    if (!(impulseSq >= p.minImpulse * p.minImpulse)) continue;
    if (!p.types.empty() && std::find(p.types.begin(), p.types.end(), type) == p.types.end())
      continue;
    if (!p.directions.empty() &&
        std::find(p.directions.begin(), p.directions.end(), direction) == p.directions.end())
      continue;
    return p.response;
  }
  // No candidate passed; the tables number their responses from 0 up, so -1 cannot be mistaken for
  // one.
  return -1;
}

std::vector<PeerPair> PeerChoiceTable(int pairs) {
  std::vector<PeerPair> out(static_cast<size_t>(pairs));
  for (int i = 0; i < pairs; ++i) {
    out[size_t(i)].types = {kDAMAGE_Weak, kDAMAGE_Normal, kDAMAGE_Strong};
    out[size_t(i)].directions = {kDIRECTION_Forward, kDIRECTION_Left, kDIRECTION_Backward};
    if (i + 1 < pairs) out[size_t(i)].minDamage = 1000.f;
    // Numbered from 1, so a table of 30 answers 30 when its last record is chosen.
    out[size_t(i)].response = i + 1;
  }
  return out;
}

void DamageResponseChoice_Peer(benchmark::State& state) {
  const std::vector<PeerPair> pairs = PeerChoiceTable(int(state.range(0)));
  Random random;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        PeerChoose(pairs, random, kDAMAGE_Strong, kDIRECTION_Backward, 10.f, 100.f, 0.f, false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DamageResponseChoice_Peer)->Arg(30);

// ---- The intake ----

constexpr int kGrunts = 1000;
// Ten rounds over the grunts: each is hit once before any is hit again.
constexpr int kHits = 10000;

// The grunts' table: the first candidate wants a block, so no response is
// entered, and a second answers other types only.
const char kIntakeTable[] =
    "DamageResponseTable{DamagePairs=["
    "DamagePair{DamageTypes=[kDAMAGE_Normal,kDAMAGE_Strong];Blocking=true;"
    "Response=CoDamageable::FriendlyResponse{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Heavy];Response=CoDamageable::FriendlyResponse{};}];}";

struct CountingListener : DamageableListener {
  void OnDamaged(const DamageResult* result, Entity*) override { sum += result->DamageDealt; }
  float sum = 0.f;
};

void DamageIntakeHit_Ours(benchmark::State& state) {
  Init();
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Debug);
  // The length leaves out the terminating zero that sizeof counts. The table goes to `shared`
  // below and is not deleted by hand here.
  DamageResponseTable* table =
      ReadDamageResponseTable(kIntakeTable, uint32_t(sizeof kIntakeTable - 1), "bench");
  std::vector<CoDamageable*> grunts;
  std::vector<std::unique_ptr<CountingListener>> listeners;
  RsRef<DamageResponseTable> shared;
  shared.SetObject(table);
  for (int i = 0; i < kGrunts; ++i) {
    Entity* e = Entity::Create(Name("Grunt"), world);
    auto* t = new (kMem_Entity) CoTransform;
    e->AddComponent(t);
    t->SetWorldPosition({float(i % 40) * 3.f, 0.f, float(i / 40) * 3.f});
    auto* d = new (kMem_Entity) CoDamageable;
    d->DamageResponses() = shared;
    e->AddComponent(d);
    // At this size a float cannot register a loss of 10, so the grunts never run out of health
    // however long the run.
    d->SetCurrentHealth(1e30f);
    listeners.push_back(std::make_unique<CountingListener>());
    // The grunt gets a raw pointer. It stays valid as the vector grows because each listener is
    // its own heap object, and the listeners outlive the teardown below.
    d->AddListener(listeners.back().get());
    grunts.push_back(d);
  }
  for (auto _ : state) {
    for (int h = 0; h < kHits; ++h) {
      CoDamageable* victim = grunts[size_t(h % kGrunts)];
      // An attacker is never its own victim: that would need 6h + 1, an odd number, to be a
      // multiple of 1000. A given victim meets the same attacker in every round, since adding 1000
      // to h changes neither index.
      Entity* attacker = grunts[size_t((h * 7 + 1) % kGrunts)]->GetOwner();
      // Alternate types: a repeated kind within 15 steps would send no messages.
      DamageInfo info(attacker, attacker, 10.f, 0.f,
                      (h / kGrunts) % 2 ? kDAMAGE_Strong : kDAMAGE_Normal, {0, 0, 0}, {0, 0, 1},
                      {0, 0, 0}, -1.f, -1.f, false);
      DamageResult r;
      victim->TakeDamage(r, info);
      benchmark::DoNotOptimize(r.DamageDealt);
    }
  }
  state.SetItemsProcessed(state.iterations() * kHits);
  for (CoDamageable* d : grunts) d->GetOwner()->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  // Runs while the listeners and the shared table still exist, as both are locals of this
  // function.
  Component::DeleteQueued();
}
BENCHMARK(DamageIntakeHit_Ours)->Unit(benchmark::kMillisecond);

// The virtual destructor is needed because messages are deleted through the base pointer.
struct PeerMessage {
  virtual ~PeerMessage() = default;
  virtual void Deliver(int& counter) { ++counter; }
};
struct PeerDamageMessage : PeerMessage {
  int attacker = -1, victim = -1, source = -1;
  float damage = 0.f;
  int type = 0;
  vec3 direction{0, 1, 0};
};
struct PeerListener {
  virtual ~PeerListener() = default;
  virtual void OnDamaged(float dealt) { sum += dealt; }
  float sum = 0.f;
};
struct PeerGrunt {
  vec3 position;
  quat rotation{0, 0, 0, 1};
  float health = 1e30f;
  float resistance = 0.f;
  float multipliers[5] = {1, 1, 1, 1, 1};
  int lastAttacker = -1;
  // The last message lies far in the past, so the first hit always passes the 15-step test.
  // lastStep never advances in this benchmark, so afterwards the gap is 0 and only the change of
  // type lets messages through.
  int64_t lastStep = 0, lastMessageStep = -(int64_t(1) << 40);
  int lastType = 0;
  int messages = 0;
  PeerListener* listener = nullptr;
};

// The volatile round trip forces each result to be rounded to a 32-bit float and keeps the steps
// from being merged.
inline float F32(float v) {
  volatile float r = v;
  return r;
}

void DamageIntakeHit_Peer(benchmark::State& state) {
  std::vector<PeerGrunt> grunts(kGrunts);
  std::vector<PeerListener> listeners(kGrunts);
  for (int i = 0; i < kGrunts; ++i) {
    grunts[size_t(i)].position = {float(i % 40) * 3.f, 0.f, float(i / 40) * 3.f};
    grunts[size_t(i)].listener = &listeners[size_t(i)];
  }
  // Mirrors kIntakeTable: the first record fails because the hits are unblocked, the second
  // because its type never occurs, so both are visited and -1 comes back.
  std::vector<PeerPair> pairs(2);
  pairs[0].types = {kDAMAGE_Normal, kDAMAGE_Strong};
  pairs[0].blockingSet = pairs[0].blocking = true;
  pairs[1].types = {kDAMAGE_Heavy};
  Random random;
  uint64_t getHit = 1;
  for (auto _ : state) {
    for (int h = 0; h < kHits; ++h) {
      const int v = h % kGrunts;
      const int a = (h * 7 + 1) % kGrunts;
      PeerGrunt& g = grunts[size_t(v)];
      const int type = (h / kGrunts) % 2 ? kDAMAGE_Strong : kDAMAGE_Normal;
      // Points from the victim to the attacker, flattened to the ground. The length test below
      // avoids dividing by nearly zero when the two stand together.
      vec3 reaction = grunts[size_t(a)].position - g.position;
      reaction.y = 0.f;
      const float length = vec3::Length(reaction);
      if (length >= 0.00001f) reaction = reaction / length;
      vec3 forward, side;
      quat::Rotate(forward, {0, 0, 1}, g.rotation);
      quat::Rotate(side, {-1, 0, 0}, g.rotation);
      const float f = vec3::Dot(forward, reaction);
      const float s = vec3::Dot(side, reaction);
      // The larger of the two components picks the side, and a tie goes to the side axis. Victim 0
      // at the origin with attacker 1 at x = 3 gives f = 0 and s = -1, hence 2.
      const int dir = std::fabs(s) < std::fabs(f) ? (f > 0.f ? 0 : 1) : (s > 0.f ? 3 : 2);
      const float dealt = F32(F32(F32(1.f - g.resistance) * g.multipliers[dir]) * 10.f);
      // The value stays below the modulus, so the product is under 2^46 and fits. The modulus is
      // prime, so a start of 1 never reaches 0.
      getHit = (getHit * 16708u) % 2147483647u;
      benchmark::DoNotOptimize(getHit);
      // Saved before being overwritten, because the message test below compares this hit with the
      // one before.
      const int previous = g.lastAttacker;
      const int previousType = g.lastType;
      g.lastAttacker = a;
      g.lastType = type;
      g.health = F32(g.health - dealt);
      benchmark::DoNotOptimize(PeerChoose(pairs, random, type, dir, dealt, g.health, 0.f, false));
      // Messages are held back only when attacker and type repeat within 15 steps. The type
      // alternates each round, also from the tenth round to the next iteration's first, so every
      // hit sends both.
      if (!(previous == a && g.lastStep - g.lastMessageStep < 15 && type == previousType)) {
        g.lastMessageStep = g.lastStep;
        PeerMessage* damage = new PeerDamageMessage;
        damage->Deliver(g.messages);
        delete damage;
        PeerMessage* did = new PeerMessage;
        // The second message counts for the attacker, the first for the victim.
        did->Deliver(grunts[size_t(a)].messages);
        delete did;
      }
      // Outside the message test, so the listener hears of each hit.
      g.listener->OnDamaged(dealt);
    }
  }
  state.SetItemsProcessed(state.iterations() * kHits);
}
BENCHMARK(DamageIntakeHit_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
