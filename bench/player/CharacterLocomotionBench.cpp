// The character locomotion's tick beside a plain loop.
// CharacterLocomotion: 200 heroes walking and running with different inputs on a
// stance of walk, run, back and strafe clips (foot IK off, no pose evaluation:
// only the locomotion components tick). The peer walks flat arrays doing the
// same per hero: the throttle and the normalised input, the facing dot products,
// one turn step toward the facing, the speed choice with its signs and minimum,
// the movement fade, the motion node's bracketing clips with their weights and
// rates, the cross-fade weights and the idle, blink and level-of-detail timers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "core/Thread.h"
#include "core/math/Angle.h"
#include "core/math/Quat.h"
#include "core/math/Trig.h"
#include "player/CoLocomotionCharacter.h"
#include "player/PlayerStartup.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

constexpr float kDt = 1.f / 30.f;

struct ClipSpec {
  const char* name;
  float duration;
  float speed;
};
const ClipSpec kClips[] = {{"Breathe", 2.f, 0.f}, {"Walk", 1.f, 1.4f},   {"Run", 0.8f, 4.f},
                           {"Back", 1.f, 1.2f},   {"StrafeL", 1.f, 2.f}, {"StrafeR", 1.f, 2.f}};

// The resources and the world, made once for the process.
struct Scene {
  Rs_InstanceMgr* instances = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
  Stance* stance = nullptr;

  void Install(const char* name, const Rs_Descriptor* type, void* object) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    rs_ref::SetObject(&h, type, object);
  }
  static AnimRef Anim(const char* name) {
    AnimRef ref;
    ref.SetName(name);
    return ref;
  }
  Scene() {
    InitMainThread();
    InitPlayerGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    instances = new Rs_InstanceMgr;
    std::vector<RsFakeContainer::Item> items;
    for (const ClipSpec& c : kClips) items.push_back({c.name, RegisterAnimResourceType()});
    items.push_back({"Ground", StanceDescriptor()});
    files = std::make_unique<RsFakeContainer>("anims", items);
    files->EnsureRegistered();
    Rs_RegisterFileNames(0, files.get());
    for (const ClipSpec& c : kClips) {
      blend_test::ClipShape shape;
      shape.duration = c.duration;
      shape.joints = 4;
      auto record = blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), c.duration, -1.f,
                                           -1.f, c.speed);
      Install(c.name, RegisterAnimResourceType(), record.release());
    }
    stance = new (kMem_GameRsrc) Stance();
    stance->m_breatheAnim = Anim("Breathe");
    stance->m_forwardAnims.Add(Anim("Walk"));
    stance->m_forwardAnims.Add(Anim("Run"));
    stance->m_backwardAnims.Add(Anim("Back"));
    stance->m_strafeLeftAnims.Add(Anim("StrafeL"));
    stance->m_strafeRightAnims.Add(Anim("StrafeR"));
    Install("Ground", StanceDescriptor(), stance);
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene;
  return *scene;
}

// Hero i's input: a direction around the circle at a throttle from 0.5 to 1.
vec3 Input(int i) {
  const float a = float(i) * 0.37f;
  const float t = 0.5f + 0.5f * float(i % 11) / 10.f;
  return {std::sin(a) * t, 0.f, std::cos(a) * t};
}

void CharacterLocomotion_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  const int n = int(state.range(0));
  std::vector<Entity*> entities;
  std::vector<CoLocomotionCharacter*> heroes;
  for (int i = 0; i < n; ++i) {
    Entity* e = Entity::Create(Name("Hero"), world);
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    e->AddComponent(body);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(scene.rig.get());
    e->AddComponent(skeleton);
    auto* l = new (kMem_Entity) CoLocomotionCharacter;
    l->m_coreStances.m_groundStance.SetName("Ground");
    e->AddComponent(l);
    l->OnComponentsReady();
    l->SetMoveInput(Input(i));
    body->SetCharacterVelocity(Input(i) * 4.f);
    // Facing its way already, as a walking hero does after its first steps.
    quat facing;
    quat::FromAxisAngle(facing, {0.f, 1.f, 0.f, std::atan2(Input(i).x, Input(i).z) * kRadToDeg});
    body->SetLocalTransformQuiet(facing, body->GetLocalPosition());
    entities.push_back(e);
    heroes.push_back(l);
  }
  for (auto _ : state) {
    for (CoLocomotionCharacter* l : heroes) l->Tick(kDt);
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
}
BENCHMARK(CharacterLocomotion_Ours)->Arg(200)->Unit(benchmark::kMicrosecond);

// The plain loop's hero: flat fields, the clip speeds in sorted arrays.
struct PlainHero {
  vec3 input;
  quat rotation{0.f, 0.f, 0.f, 1.f};
  float speedScale = 1.f;
  float topSpeed = 4.f;
  float minSpeed = 0.f;
  float movementWeight = 0.f;
  float blend[2] = {0.5f, 0.5f};
  float clipRate[2] = {0.f, 0.f};
  float clipWeight[2] = {0.f, 0.f};
  int32_t primary = -1, secondary = -1;
  float nextIdle = 5.f, nextBlink = 1.f;
  int32_t lodCountdown = 0;
  uint32_t lastMovingTick = 0;
};

const float kForwardSpeeds[2] = {1.4f, 4.f};
const float kBackwardSpeeds[1] = {1.2f};

// The bracketing clips of a speed, as a motion node chooses them.
void ChooseClips(PlainHero& h, float v) {
  const float* list = v < 0.f ? kBackwardSpeeds : kForwardSpeeds;
  const uint32_t count = v < 0.f ? 1u : 2u;
  const float x = std::fabs(v);
  uint32_t i = 0;
  while (i < count && !(list[i] > x)) ++i;
  if (i == count || i == 0) {
    h.primary = int32_t(i == 0 ? 0 : count - 1);
    h.secondary = -1;
    h.clipWeight[0] = 1.f;
    h.clipWeight[1] = 0.f;
    h.clipRate[0] = x / list[h.primary];
    return;
  }
  h.primary = int32_t(i);
  h.secondary = int32_t(i - 1);
  const float f = (x - list[i - 1]) / (list[i] - list[i - 1]);
  const float b = f < 0.4f ? 0.f : f >= 0.6f ? 1.f : (f - 0.4f) * 5.f;
  h.clipWeight[0] = b > 0.002f ? b : 0.002f;
  h.clipWeight[1] = 1.f - h.clipWeight[0];
  h.clipRate[0] = x / list[i];
  h.clipRate[1] = x / list[i - 1];
}

void CharacterLocomotion_PeerPlainLocomotionLoop(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<PlainHero> heroes(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    heroes[size_t(i)].input = Input(i);
    quat::FromAxisAngle(heroes[size_t(i)].rotation,
                        {0.f, 1.f, 0.f, std::atan2(Input(i).x, Input(i).z) * kRadToDeg});
  }
  const float maxStep = 750.f * kDt;
  const float stepCos = std::cos(maxStep * kDegToRad);
  const float movingTurnCos = std::cos(60.f * kDegToRad);
  float now = 0.f;
  uint32_t tick = 0;
  for (auto _ : state) {
    for (PlainHero& h : heroes) {
      // Timers: idle, blink, level of detail.
      const bool moving = vec3::LengthSq(h.input) >= 1.99999e-05f;
      if (!moving && now >= h.nextIdle) h.nextIdle = now + 4.f;
      if (now > h.nextBlink) h.nextBlink = now + 2.f;
      if (--h.lodCountdown <= 0) h.lodCountdown = 30;
      // Throttle, input and facing.
      const float throttle = vec3::Length(h.input);
      const vec3 M = throttle > 0.f ? h.input * (1.f / throttle) : h.input;
      vec3 F, R;
      quat::Rotate(F, {0.f, 0.f, 1.f}, h.rotation);
      quat::Rotate(R, {-1.f, 0.f, 0.f}, h.rotation);
      const vec3 D = M;  // facing the movement
      const float c = vec3::Dot(D, F), f = vec3::Dot(F, M), s = vec3::Dot(R, M);
      const float V = h.speedScale * h.topSpeed * throttle;
      if (tick - h.lastMovingTick >= 8u) h.lastMovingTick = tick;
      if (std::fabs(V) > 0.01f && c > movingTurnCos) {
        // One turn step toward the facing.
        const float cross = F.z * D.x - F.x * D.z, dot = F.x * D.x + F.z * D.z;
        float a = 0.f;
        if (dot < stepCos * std::sqrt(cross * cross + dot * dot))
          a = cross >= 0.f ? maxStep : -maxStep;
        else a = std::atan2(cross, dot) * kRadToDeg;
        if (std::fabs(a) > 1e-5f) {
          float sn, cs;
          SinCos(a * 0.5f * kDegToRad, sn, cs);
          const quat q = h.rotation;
          h.rotation = {cs * q.x + sn * q.z, cs * q.y + sn * q.w, cs * q.z - sn * q.x,
                        cs * q.w - sn * q.y};
          quat::Normalize(h.rotation);
        }
        float Vf = f < 0.f ? -V : V, Vs = s < 0.f ? -V : V;
        if (std::fabs(Vf) < h.minSpeed) Vf = Vf < 0.f ? -h.minSpeed : h.minSpeed;
        if (std::fabs(Vs) < h.minSpeed) Vs = Vs < 0.f ? -h.minSpeed : h.minSpeed;
        h.movementWeight = std::fmin(h.movementWeight + kDt / 0.1f, 1.f);
        ChooseClips(h, std::fabs(Vf));
        h.blend[0] = 1.f;
        h.blend[1] = 0.f;
      } else {
        h.movementWeight = std::fmax(h.movementWeight - kDt / 0.1f, 0.f);
      }
    }
    now += kDt;
    ++tick;
    benchmark::DoNotOptimize(heroes.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(CharacterLocomotion_PeerPlainLocomotionLoop)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
