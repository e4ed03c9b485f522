// Camera matrices: 1,000 cameras' screen and reference families (projection,
// inverse, view, products, three frustums) against the same outputs from GLM.
// Moving cameras rebuild every time on both sides; still cameras under
// three-deep parents let ours see that nothing changed, while GLM rebuilds.
#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vector>

#include "camera/CameraRegistration.h"
#include "camera/CoCamera.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

constexpr float kFov = 45.0f, kAspect = 16.0f / 9.0f, kNear = 0.25f, kFar = 4096.0f;

// A linear congruential generator that wraps modulo 2^32. The top 24 bits fit a float exactly, and
// dividing them by 2^24 gives a fraction from 0 to just under 1, which is scaled to the range. The
// fixed seed makes runs repeatable.
struct Lcg {
  uint32_t s = 12345;
  float Next(float lo, float hi) {
    s = s * 1664525u + 1013904223u;
    return lo + (hi - lo) * float(s >> 8) / float(1 << 24);
  }
};

// The engine's cameras: each on its own entity, optionally under a chain of
// three parents.
struct OurCameras {
  std::vector<CoCamera*> cameras;
  std::vector<CoTransform*> roots;
  explicit OurCameras(int count, bool parented) {
    // The benchmark may construct this struct many times in one process; the static makes the
    // global set-up run only the first time.
    static const bool ready = [] {
      InitCameraGlobals();
      SimulationManager::Instance().Init();
      SimulationManager::Instance().CreateWorlds();
      return true;
    }();
    (void)ready;
    SimWorld* world = SimulationManager::Instance().GetWorld(2);
    Lcg r;
    for (int i = 0; i < count; ++i) {
      CoTransform* parent = nullptr;
      // Each pass hangs a new transform under the previous one; the first has no parent and is
      // noted in roots. The camera then goes under the third, so its world transform depends on
      // three local ones.
      if (parented)
        for (int depth = 0; depth < 3; ++depth) {
          Entity* e = Entity::Create(Name("Rig"), world);
          auto* t = new (kMem_Entity) CoTransform();
          e->AddComponent(t);
          if (parent) t->SetParent(parent, nullptr);
          else roots.push_back(t);
          t->SetLocalPosition({r.Next(-5, 5), r.Next(-5, 5), r.Next(-5, 5)});
          parent = t;
        }
      Entity* e = Entity::Create(Name("Camera"), world);
      auto* camera = new (kMem_Entity) CoCamera();
      e->AddComponent(camera);
      // 1280 / 720 is 16:9, the same ratio as kAspect on the GLM side.
      camera->SetViewportSize(1280, 720);
      if (parent) camera->SetParent(parent, nullptr);
      camera->SetLocalPosition({r.Next(-50, 50), r.Next(0, 20), r.Next(-50, 50)});
      CoCamera::SetViewDirection(camera, {r.Next(-1, 1), r.Next(-0.5f, 0.5f), r.Next(-1, 1)});
      // Building the matrices once here means the unchanged row starts timing with cameras that
      // are already up to date.
      camera->UpdateMatrices();
      cameras.push_back(camera);
    }
  }
};

struct GlmFrustum {
  glm::vec4 planes[6];
};

// Planes from the eight corners the inverse view-projection unprojects.
void GlmFrustumFrom(const glm::mat4& inverseViewProjection, GlmFrustum& out) {
  glm::vec3 c[8];
  for (int i = 0; i < 8; ++i) {
    const glm::vec4 ndc((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 0.0f : 1.0f,
                        1.0f);
    const glm::vec4 p = inverseViewProjection * ndc;
    // The inverse projection leaves w other than 1, so the division is needed to get a real point.
    c[i] = glm::vec3(p) / p.w;
  }
  // The corner order sets the side the normal faces, and the orders below make the normals point
  // out of the frustum. In view space the near plane has normal (0, 0, 1) and offset 0.25, so a
  // point inside at z = -1 gives -0.75. Swapping two corners would flip the sign.
  auto plane = [&](int a, int b, int d) {
    const glm::vec3 n = glm::normalize(glm::cross(c[b] - c[a], c[d] - c[a]));
    return glm::vec4(n, -glm::dot(n, c[a]));
  };
  out.planes[0] = plane(4, 5, 6);  // near
  out.planes[1] = plane(0, 2, 1);  // far
  out.planes[2] = plane(2, 6, 3);  // top
  out.planes[3] = plane(0, 1, 4);  // bottom
  out.planes[4] = plane(0, 4, 2);  // left
  out.planes[5] = plane(1, 3, 5);  // right
}

struct GlmCamera {
  glm::quat rotation;
  glm::vec3 position;
  glm::mat4 parents;  // the chain above, composed
  glm::mat4 projection, inverseProjection, view, viewProjection, inverseViewProjection;
  glm::mat4 referenceProjection, referenceInverseProjection, referenceViewProjection,
      referenceInverseViewProjection;
  GlmFrustum world, viewSpace, reference;
};

struct PeerCameras {
  std::vector<GlmCamera> cameras;
  // One matrix per camera at each depth, root first; without parents they are identities.
  std::vector<glm::mat4> chain[3];
  explicit PeerCameras(int count, bool parented) {
    Lcg r;
    cameras.resize(size_t(count));
    for (int depth = 0; depth < 3; ++depth) chain[depth].resize(size_t(count));
    for (GlmCamera& c : cameras) {
      // The position in the vector serves as the index into the chains, which holds because the
      // vector is not resized during the loop.
      const size_t i = size_t(&c - cameras.data());
      for (int depth = 0; depth < 3; ++depth)
        chain[depth][i] =
            parented ? glm::translate(glm::mat4(1.0f),
                                      glm::vec3(r.Next(-5, 5), r.Next(-5, 5), r.Next(-5, 5)))
                     : glm::mat4(1.0f);
      c.position = glm::vec3(r.Next(-50, 50), r.Next(0, 20), r.Next(-50, 50));
      c.rotation = glm::angleAxis(r.Next(-3, 3), glm::vec3(0, 1, 0));
    }
  }
  // Rebuilds everything from position, rotation and the composed parents, with nothing kept from
  // the previous call. Translation stands left of rotation, so the camera turns about its own
  // position.
  static void Build(GlmCamera& c, const glm::mat4& parents) {
    const glm::mat4 world =
        parents * glm::translate(glm::mat4(1.0f), c.position) * glm::mat4_cast(c.rotation);
    c.projection = glm::perspectiveRH_ZO(glm::radians(kFov), kAspect, kNear, kFar);
    c.inverseProjection = glm::inverse(c.projection);
    c.view = glm::inverse(world);
    c.viewProjection = c.projection * c.view;
    // The inverse of projection * view is inverse view * inverse projection, and the inverse view
    // is world, so a product replaces a third general inverse.
    c.inverseViewProjection = world * c.inverseProjection;
    GlmFrustumFrom(c.inverseViewProjection, c.world);
    // Unprojecting without the world matrix leaves the corners, and so the planes, in view space.
    GlmFrustumFrom(c.inverseProjection, c.viewSpace);
    // The reference family has its own fixed ratio. It equals kAspect here, yet it is computed in
    // full because it is a separate output.
    c.referenceProjection = glm::perspectiveRH_ZO(glm::radians(kFov), 16.0f / 9.0f, kNear, kFar);
    c.referenceInverseProjection = glm::inverse(c.referenceProjection);
    c.referenceViewProjection = c.referenceProjection * c.view;
    c.referenceInverseViewProjection = world * c.referenceInverseProjection;
    GlmFrustumFrom(c.referenceInverseViewProjection, c.reference);
  }
};

void CameraMatrices_Ours(benchmark::State& state) {
  OurCameras ours(int(state.range(0)), false);
  float t = 0.0f;
  for (auto _ : state) {
    t += 0.01f;
    for (CoCamera* camera : ours.cameras) {
      const vec3 at = camera->GetLocalPosition();
      // The step itself grows, 0.01 then 0.02 then 0.03, so after three iterations a camera has
      // moved 0.06. The position keeps changing, which stops UpdateMatrices from finding still
      // cameras.
      camera->SetLocalPosition({at.x + t, at.y, at.z});
      camera->UpdateMatrices();
    }
    benchmark::DoNotOptimize(ours.cameras.back()->GetReferenceWorldFrustum());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void CameraMatrices_Peer(benchmark::State& state) {
  PeerCameras peer(int(state.range(0)), false);
  float t = 0.0f;
  const glm::mat4 identity(1.0f);
  for (auto _ : state) {
    t += 0.01f;
    for (GlmCamera& c : peer.cameras) {
      // The same growing step as on the engine's side.
      c.position.x += t;
      PeerCameras::Build(c, identity);
    }
    benchmark::DoNotOptimize(peer.cameras.back().reference);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void CameraMatricesUnchanged_Ours(benchmark::State& state) {
  OurCameras ours(int(state.range(0)), true);
  for (auto _ : state) {
    // Nothing moves after construction, so this times the check for changes through the parent
    // chain.
    for (CoCamera* camera : ours.cameras) camera->UpdateMatrices();
    benchmark::DoNotOptimize(ours.cameras.back()->GetReferenceWorldFrustum());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void CameraMatricesUnchanged_Peer(benchmark::State& state) {
  PeerCameras peer(int(state.range(0)), true);
  for (auto _ : state) {
    for (GlmCamera& c : peer.cameras) {
      const size_t i = size_t(&c - peer.cameras.data());
      // Root first, then down to the camera's direct parent. Composing the chain is inside the
      // timed loop, as part of a full rebuild.
      PeerCameras::Build(c, peer.chain[0][i] * peer.chain[1][i] * peer.chain[2][i]);
    }
    benchmark::DoNotOptimize(peer.cameras.back().reference);
  }
  // Counts cameras, not passes: 200 iterations over 1000 cameras are 200,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(CameraMatrices_Ours)->Arg(1000);
BENCHMARK(CameraMatrices_Peer)->Arg(1000);
BENCHMARK(CameraMatricesUnchanged_Ours)->Arg(1000);
BENCHMARK(CameraMatricesUnchanged_Peer)->Arg(1000);
