// The chase camera: 8 game cameras after 8 walkers, one 1/30 s frame each (the
// tick and the chase update; the exploration settings without the ground tilt
// and collision), against a hand-written follow camera on GLM doing the same
// maths: the fourth-order spring in sub-steps of 0.1 s, the target spring in 8
// sub-steps, three spherical springs with their clamps toward the same ideals,
// the offset and the look-at.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "CameraBenchWorlds.h"
#include "camera/CameraSettings.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Both benchmarks drive their cameras along the WalkerAt path, indexed by walker and by a frame
// counter that keeps rising across iterations, so the springs chase a moving target. The engine
// side builds its entities in world 2 before the timed loop; each iteration then moves all the
// walkers before any camera ticks and chases. The peer holds its whole state in FollowCamera and
// is handed the walker's position as an argument. Both count n items an iteration, so the rates
// compare per camera update.
constexpr float kFrame = 1.0f / 30.0f;

// Adding i to the time puts the walkers out of step with each other. For i = 2 at frame 30, t is 1
// + 2 = 3, giving x = 20 + 3 sin 3, about 20.42, and z = 6.
glm::vec3 WalkerAt(int i, int frame) {
  const float t = float(frame) * kFrame + float(i);
  return {10.0f * float(i) + 3.0f * std::sin(t), 0.0f, 2.0f * t};
}

CameraSettings BenchSettings() {
  CameraSettings s;
  // The same 1.5 rise is added by hand to the target in FollowCamera::Update; change both
  // together.
  s.m_targetOffsets[0] = {0.0f, 1.5f, 0.0f};
  s.m_enableHeavyDisc = false;
  s.m_enableCollision = false;
  return s;
}

void GameCameraUpdate_Ours(benchmark::State& state) {
  EnsureCameraBenchWorlds();
  const int n = int(state.range(0));
  SimWorld* world = SimulationManager::Instance().GetWorld(2);
  std::vector<CoTransform*> walkers;
  std::vector<CoGameCameraController*> cameras;
  // Cameras are given this object's address, so it is declared where it outlives the whole timed
  // loop.
  const CameraSettings settings = BenchSettings();
  for (int i = 0; i < n; ++i) {
    Entity* walker = Entity::Create(Name("Walker"), world);
    auto* body = new (kMem_Entity) CoTransform();
    walker->AddComponent(body);
    const glm::vec3 at = WalkerAt(i, 0);
    body->SetWorldPosition({at.x, at.y, at.z});
    Entity* e = Entity::Create(Name("GameCamera"), world);
    e->AddComponent(new (kMem_Entity) CoCamera());
    auto* controller = new (kMem_Entity) CoGameCameraController();
    e->AddComponent(controller);
    controller->PushSettings(&settings, kCP_Exploration, walker, true);
    controller->SnapToIdeal();
    walkers.push_back(body);
    cameras.push_back(controller);
  }
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (int i = 0; i < n; ++i) {
      const glm::vec3 at = WalkerAt(i, frame);
      walkers[size_t(i)]->SetWorldPosition({at.x, at.y, at.z});
    }
    for (CoGameCameraController* c : cameras) {
      c->Tick(kFrame);
      c->UpdateChase(kFrame);
    }
    benchmark::DoNotOptimize(cameras[0]->GetSpherical());
  }
  for (CoGameCameraController* c : cameras) c->GetOwner()->Destroy();
  for (CoTransform* w : walkers) w->GetOwner()->Destroy();
  world->Step();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(GameCameraUpdate_Ours)->Arg(8);

// ---- the peer ------------------------------------------------------------------

float Delta(float x, float v, float dt, float k) {
  // This is critical damping for unit mass, so the spring closes in without swinging past from
  // rest: k = 100 gives c = 20.
  const float c = 2.0f * std::sqrt(k);
  auto a = [k, c](float px, float pv) { return -k * px - c * pv; };
  // Four slope samples are weighted 1/6, 1/3, 1/3, 1/6. The result is the change in velocity only;
  // the caller adds it and then moves the position with the new velocity.
  const float ka = dt * a(x, v);
  const float vb = v + ka * 0.5f, kb = dt * a(x + vb * dt * 0.5f, vb);
  const float vc = v + kb * 0.5f, kc = dt * a(x + vc * dt * 0.5f, vc);
  const float vd = v + kc, kd = dt * a(x + vd * dt, vd);
  return (ka + kd) / 6.0f + (kb + kc) / 3.0f;
}

struct FollowCamera {
  glm::vec3 target{0.0f}, targetVelocity{0.0f};
  glm::vec3 spherical{5.0f, 180.0f, -10.0f};  // radius, azimuth, altitude
  glm::vec3 velocity{0.0f};
  glm::mat4 view{1.0f};

  void Update(glm::vec3 walker, float dt) {
    // The ideal azimuth is the camera's own, so that spring sees no displacement and the heading
    // is left alone.
    const glm::vec3 ideal{5.0f, spherical.y, -10.0f};
    const glm::vec3 speed{1.0f, 1.0f, 0.2f}, accel{8.5f, 8.5f, 6.0f}, limit{10.0f, 500.0f, 500.0f};
    // A long frame is cut up: 0.25 s runs as 0.1, 0.1 and 0.05, while kFrame takes one pass. The
    // small cutoff stops rounding residue from causing an extra pass.
    for (float left = dt; left > 1e-6f; left -= 0.1f) {
      const float step = std::min(left, 0.1f);
      for (int i = 0; i < 8; ++i)
        for (int a = 0; a < 3; ++a) {
          targetVelocity[a] += Delta(target[a] - walker[a], targetVelocity[a], step / 8, 1000.0f);
          target[a] += targetVelocity[a] * step / 8;
        }
      // Only the height keeps the spring's lag; x and z are put straight on the walker.
      target.x = walker.x, target.z = walker.z;
      for (int a = 0; a < 3; ++a) {
        float delta = (spherical[a] - ideal[a]) * std::min(speed[a], 1.0f);
        if (std::fabs(delta) < 0.005f) delta = 0.0f;
        // Delta returns a velocity change, so this clamp limits the change per sub-step, not per
        // second.
        const float acc = std::clamp(Delta(delta, velocity[a], step, 100.0f), -accel[a], accel[a]);
        velocity[a] = std::clamp(velocity[a] + acc, -limit[a], limit[a]);
        spherical[a] += velocity[a] * step;
      }
      // The limits keep the polar angle between 30 and 130 degrees, so the view never lines up
      // with the up vector given to lookAt.
      spherical.z = std::clamp(spherical.z, -60.0f, 40.0f);
      const glm::vec3 framed = target + glm::vec3{0.0f, 1.5f, 0.0f};
      // Polar is measured from +Y, so a negative altitude is above the target: -10 gives 80
      // degrees and a rise of 5 cos 80, about 0.87.
      const float az = glm::radians(spherical.y), polar = glm::radians(spherical.z + 90.0f);
      const glm::vec3 offset =
          spherical.x * glm::vec3{std::sin(az) * std::sin(polar), std::cos(polar),
                                  std::cos(az) * std::sin(polar)};
      view = glm::lookAt(framed + offset, framed, glm::vec3{0.0f, 1.0f, 0.0f});
    }
  }
};

void GameCameraUpdate_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<FollowCamera> cameras(static_cast<size_t>(n));
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (int i = 0; i < n; ++i) cameras[size_t(i)].Update(WalkerAt(i, frame), kFrame);
    benchmark::DoNotOptimize(cameras[0].view);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(GameCameraUpdate_Peer)->Arg(8);

}  // namespace
