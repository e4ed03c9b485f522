// The combo action's tick beside a plain loop.
// ComboActionUpdate: 64 fighters each running a move with two hot weapons (no
// pose evaluation: the nodes' times are set, then the actions tick). Per fighter
// and tick: the rate from the playback speeds and the weapon's attack rate, the
// no-interrupt window, the two instances' damage and effect windows with the
// sweep fractions, and the weapons' writes. The peer does the same over flat
// arrays: the speed lookup and rate, the window overlaps, the sweep fractions,
// the trail flag, and the same writes to plain weapon records.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "combat/CoDamageable.h"
#include "core/Thread.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/combo/ComboAnimAction.h"
#include "player/control/PlayerControlStartup.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/Action.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Times the same combo move twice, through the engine's actions and through flat arrays. Scene
// builds the fighters once and starts their actions; the first benchmark then sets each node's
// time and ticks the action, whose writes reach BenchWeapon through the MeleeWeapon interface. The
// second feeds the same times to PlainStep, which keeps its state in PlainFighters. The windows
// and speeds stand both in kRecord and in PlainFighters, so a change to one needs the same change
// in the other. Both sides keep their state between runs of a benchmark.
constexpr int kFighters = 64;
// One thirtieth of the one-second clip, the same step by which the benchmarks advance the node
// times. The times are set directly and are not summed from kDt.
constexpr float kDt = 1.f / 30.f;

// A weapon that keeps what a move writes to it, as a weapon's fields would.
class BenchWeapon : public CoPickup, public MeleeWeapon {
 public:
  float GetDamageMultiplier() override { return 1.f; }
  // Stays at 1 here, which PlainStep mirrors with a constant factor of 1.
  float GetAttackRateMultiplier() override { return rate; }
  void SetActive(bool on, uint32_t, Entity*) override { active = on; }
  void SetSweepFractions(float a, float b) override {
    sweep[0] = a;
    sweep[1] = b;
  }
  void SetMeleeDamageType(DamageTypes t) override { type = t; }
  void SetMeleeDamageImpulse(vec3 d, float m) override {
    dir = d;
    mag = m;
  }
  float GetMeleeFlinchTime() override { return flinch[0]; }
  float GetMeleeFlinchDistance() override { return flinch[1]; }
  void SetMeleeFlinch(float t, float d) override {
    flinch[0] = t;
    flinch[1] = d;
  }
  // Adds to the scale and does not set it, so an amount added when a window opens must be taken
  // off again for the scale to return to 1.
  void AddDamageScale(float a) override { scale += a; }
  void PlayWarmupEffect() override {}
  void StopWarmupEffect() override {}
  void StartTrail() override {}
  void SetTrailEffect(const RsRef<Effect>&, const Name&) override {}
  void ClearTrailEffect() override {}
  void SetTrailPlaying(bool p) override { trail = p; }
  void EndTrail() override {}
  void SetMeleeHitEffect(const RsRef<Effect>&) override {}
  void AddMeleeHitListener(MeleeHitListener*) override {}
  void RemoveMeleeHitListener(MeleeHitListener*) override {}
  RsRef<ComboPose> GetBasePose() override { return RsRef<ComboPose>(); }
  bool GrantsUpgrade(const Name&) override { return false; }
  float GetParryAnimTime() override { return 0.f; }
  float GetParryFlinchTime() override { return 0.f; }
  float GetParryFlinchDistance() override { return 0.f; }

  float rate = 1.f;
  bool active = false, trail = false;
  float sweep[2] = {0.f, 1.f};
  DamageTypes type = kDAMAGE_None;
  vec3 dir{0.f, 0.f, 0.f};
  float mag = 0.f, flinch[2] = {0.f, 0.f}, scale = 1.f;
};

// As the weapons' adapter would: the weapon component by its class, no search
// of the class tree.
MeleeWeapon* FindBenchWeapon(Entity* e) {
  CoPickup* pickup = e->GetComponent<CoPickup>();
  // The cast is unchecked and holds only while every CoPickup in this scene is a BenchWeapon. It
  // has to go through BenchWeapon because CoPickup and MeleeWeapon are unrelated bases, and the
  // step to the second base adjusts the pointer.
  return pickup ? static_cast<BenchWeapon*>(pickup) : nullptr;
}

const char kRecord[] =
    "ComboAnim{Animation=@Clip;NoInterruptWindow=<0.2,0.6>;StopOnContact=false;"
    "PlaybackSpeeds=[<0,1>,<0.3,1.5>,<0.7,0.8>];"
    "HotWeapons=[HotWeapon{DamageWindow=<0.3,0.5>;Slot=kSLOT_Melee;},"
    "HotWeapon{DamageWindow=<0.4,0.6>;EffectWindow=<0.35,0.65>;Slot=kSLOT_MeleeAlt1;}];}";

struct Scene {
  Rs_InstanceMgr* instances = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
  std::vector<std::unique_ptr<Action>> roots;
  std::vector<ComboAnimAction*> actions;

  // Binds an object made in memory to a resource name. The names have to match those listed in the
  // fake container, and the reference put in held lives as long as the scene. That reference is
  // typed AnimResource for the move too; the descriptor passed in carries the real type.
  void Install(const char* name, const Rs_Descriptor* type, void* object) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    rs_ref::SetObject(&h, type, object);
  }

  Scene() {
    InitMainThread();
    InitPlayerControlGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // Set before the fighters are made, since their actions already start inside this constructor.
    SetMeleeWeaponFinder(&FindBenchWeapon);
    instances = new Rs_InstanceMgr;
    files = std::make_unique<RsFakeContainer>(
        "combo bench", std::vector<RsFakeContainer::Item>{{"Clip", RegisterAnimResourceType()},
                                                          {"Move", ComboAnimDescriptor()}});
    files->EnsureRegistered();
    Rs_RegisterFileNames(0, files.get());
    blend_test::ClipShape shape;
    shape.duration = 1.f;
    shape.joints = 2;
    Install("Clip", RegisterAnimResourceType(),
            blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), 1.f).release());
    // The clip is installed first because the record refers to it by name. The length leaves out
    // the terminating zero that sizeof counts.
    Install("Move", ComboAnimDescriptor(),
            ReadComboAnimText(kRecord, uint32_t(sizeof kRecord - 1), "bench"));
    RsRef<ComboAnim> move;
    move.SetName("Move");
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    for (int i = 0; i < kFighters; ++i) {
      Entity* e = Entity::Create(Name("Fighter"), world);
      Domain::GetKnown(kKD_Debug)->AddEntity(e);
      e->AddComponent(new (kMem_Entity) CoTransform());
      auto* skeleton = new (kMem_Entity) CoSkeleton;
      skeleton->Init(rig.get());
      e->AddComponent(skeleton);
      e->AddComponent(new (kMem_Entity) CoDamageable());
      auto* inventory = new (kMem_Entity) CoInventory();
      e->AddComponent(inventory);
      // These are the two slots that the hot weapons in kRecord name, so each hot weapon has an
      // entity of its own.
      for (int32_t slot : {kSLOT_Melee, kSLOT_MeleeAlt1}) {
        Entity* w = Entity::Create(Name("Axe"), world);
        Domain::GetKnown(kKD_Debug)->AddEntity(w);
        w->AddComponent(new (kMem_Entity) CoTransform());
        w->AddComponent(new (kMem_Entity) BenchWeapon());
        inventory->SetSlot(slot, w);
      }
      inventory->EquipSlot(kSLOT_Melee, false);
      auto root = std::make_unique<Action>();
      root->SetOwner(skeleton);
      auto* action = new (kMem_Entity)
          ComboAnimAction({0.f, 0.f, 1.f}, move, nullptr, false, false, false, false);
      root->AddChild(action);
      root->Update(kDt);  // starts it
      // Plain pointers for the benchmark loop; roots holds the parent actions, which have to stay
      // alive beside them.
      actions.push_back(action);
      roots.push_back(std::move(root));
    }
  }
};

Scene& TheScene() {
  // Never deleted, so no entity, action or resource reference is torn down during static
  // destruction at exit.
  static Scene* scene = new Scene();
  return *scene;
}

void ComboActionUpdate_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  int tick = 0;
  for (auto _ : state) {
    // The base time runs from 0 to 29/30 and starts over every 30 ticks. The offset of 0.001 per
    // fighter reaches 0.063, nearly two ticks, so the fighters do not all cross a window's edge on
    // the same tick.
    const float base = float(tick++ % 30) / 30.f;
    for (int i = 0; i < kFighters; ++i) {
      ComboAnimAction* a = scene.actions[size_t(i)];
      if (BlendNode_Control* node = a->GetNode()) node->SetTime(base + float(i) * 0.001f);
      // Ticks the action itself and not its root, which keeps the parent's update out of the
      // measurement.
      benchmark::DoNotOptimize(a->OnTick(kDt));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFighters);
}
// The argument only labels the result; the loop takes its count from kFighters.
BENCHMARK(ComboActionUpdate_Ours)->Arg(kFighters)->Unit(benchmark::kMicrosecond);

struct PlainWeapon {
  bool active = false, trail = false;
  float sweep[2] = {0.f, 1.f};
  float scale = 1.f, flinch[2] = {0.f, 0.f}, mag = 0.f;
  int type = 0;
};

struct PlainFighters {
  float speedStart[3] = {0.f, 0.3f, 0.7f};
  float speedValue[3] = {1.f, 1.5f, 0.8f};
  float damage[2][2] = {{0.3f, 0.5f}, {0.4f, 0.6f}};
  // The first hot weapon in kRecord gives no EffectWindow, so its damage window is repeated here.
  float effect[2][2] = {{0.3f, 0.5f}, {0.35f, 0.65f}};
  float noInterrupt[2] = {0.2f, 0.6f};
  std::vector<float> previous = std::vector<float>(kFighters, 0.f);
  std::vector<float> rate = std::vector<float>(kFighters, 1.f);
  std::vector<uint8_t> uninterruptible = std::vector<uint8_t>(kFighters, 0);
  // Indexed by 2 * fighter + weapon, as weapons is; the three vectors above are indexed by fighter
  // alone.
  std::vector<uint8_t> open = std::vector<uint8_t>(2 * kFighters, 0);
  std::vector<PlainWeapon> weapons = std::vector<PlainWeapon>(2 * kFighters);
};

void PlainStep(PlainFighters& f, int i, float t) {
  float speed = 1.f;
  // The starts must be in rising order: the last one not after t wins. At t = 0.5 the starts 0 and
  // 0.3 pass and 0.7 ends the loop, giving 1.5.
  for (int k = 0; k < 3; ++k) {
    if (f.speedStart[k] > t) break;
    speed = f.speedValue[k];
  }
  f.rate[size_t(i)] = 1.f * speed * 1.f;
  f.uninterruptible[size_t(i)] = f.noInterrupt[0] <= t && t <= f.noInterrupt[1];
  for (int w = 0; w < 2; ++w) {
    const size_t at = size_t(2 * i + w);
    PlainWeapon& weapon = f.weapons[at];
    float p = f.previous[size_t(i)];
    const float c = t;
    // A previous time later than the current one means the clip has wrapped, so it moves back by
    // the clip's length of 1. Going from 0.95 to 0.01, p becomes -0.05 and the step stays positive
    // at 0.06.
    if (p > c) p -= 1.f;
    const float lo = p > f.damage[w][0] ? p : f.damage[w][0];
    const float hi = c < f.damage[w][1] ? c : f.damage[w][1];
    // The step and the window overlap when the later start is not past the earlier end; touching
    // at one point counts.
    const bool meets = hi >= lo;
    // The open flag limits these writes to the tick on which the window opens and the tick on
    // which it closes. In between only the sweep and the trail change.
    if (!f.open[at] && meets) {
      f.open[at] = 1;
      weapon.type = kDAMAGE_Normal;
      weapon.mag = 2.f;
      weapon.flinch[0] = weapon.flinch[1] = -1.f;
      weapon.scale += 0.f;
      weapon.active = true;
    } else if (f.open[at] && !meets) {
      f.open[at] = 0;
      weapon.flinch[0] = weapon.flinch[1] = 0.f;
      weapon.scale -= 0.f;
      weapon.active = false;
    }
    // The last test avoids a division by zero when the time has not moved since the previous step.
    if (f.open[at] && meets && c - p > 0.f) {
      // The part of this step that lies inside the window, as fractions of the step. From 0.28 to
      // 0.32 with a window of 0.3 to 0.5, the sweep is 0.5 to 1.
      weapon.sweep[0] = (lo - p) / (c - p);
      weapon.sweep[1] = (hi - p) / (c - p);
    }
    // Looks at the current time alone, not at the whole step, and does not depend on the open
    // flag.
    weapon.trail = f.effect[w][0] <= c && c <= f.effect[w][1];
  }
  // Stored after the weapon loop because both weapons measure their step from the same previous
  // time.
  f.previous[size_t(i)] = t;
}

void ComboActionUpdate_PeerPlainComboLoop(benchmark::State& state) {
  TheScene();  // the same start-up
  // Static, so the open flags and previous times carry over when the library calls this function
  // again, while tick restarts at 0.
  static PlainFighters fighters;
  int tick = 0;
  for (auto _ : state) {
    const float base = float(tick++ % 30) / 30.f;
    for (int i = 0; i < kFighters; ++i) PlainStep(fighters, i, base + float(i) * 0.001f);
    benchmark::DoNotOptimize(fighters.weapons.data());
  }
  state.SetItemsProcessed(state.iterations() * kFighters);
}
BENCHMARK(ComboActionUpdate_PeerPlainComboLoop)->Arg(kFighters)->Unit(benchmark::kMicrosecond);

}  // namespace
