// Matrix and quaternion operations against GLM; culling of 100,000 spheres and
// boxes against a plain per-plane scalar loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <vector>

#include "core/math/Box3.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "core/math/OcclusionVolume.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Quat.h"
#include "core/math/Sphere.h"

namespace {

// Times matrix, quaternion and culling code against GLM or plain scalar loops, with both sides of
// a pair reading the same input. Two data sets are built once, on first use, from a generator with
// a fixed seed, and are shared by the benchmarks that need them. MatrixLoop and CullLoop fetch the
// data before timing starts, run the given operation over the whole set in each iteration and
// count single operations as items. Results go to shared output arrays that each pass overwrites,
// so no benchmark depends on another having run.
constexpr int kMatrices = 256;
constexpr int kObjects = 100000;

// A linear congruential generator whose state wraps at 32 bits; the fixed start makes the data the
// same in every run.
struct Lcg {
  uint32_t s = 12345;
  float Next(float lo, float hi) {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and give a fraction from 0 to just below 1. The first
    // call turns s into 87628868, which shifts down to 342300, a fraction of about 0.0204, so
    // Next(-180, 180) returns about -172.66.
    return lo + (hi - lo) * float(s >> 8) / float(1 << 24);
  }
};

struct MatrixData {
  std::vector<mat4> a, b, out;
  std::vector<glm::mat4> ga, gb, gout;
  std::vector<quat> qa, qb, qout;
  std::vector<glm::quat> gqa, gqb, gqout;
  MatrixData()
      : a(kMatrices),
        b(kMatrices),
        out(kMatrices),
        ga(kMatrices),
        gb(kMatrices),
        gout(kMatrices),
        qa(kMatrices),
        qb(kMatrices),
        qout(kMatrices),
        gqa(kMatrices),
        gqb(kMatrices),
        gqout(kMatrices) {
    Lcg rng;
    for (int i = 0; i < kMatrices; ++i) {
      // Braced lists evaluate from left to right, so the order of the random draws is fixed.
      mat4::FromEuler(a[i], {rng.Next(-180, 180), rng.Next(-90, 90), rng.Next(-180, 180)});
      mat4::FromEuler(b[i], {rng.Next(-180, 180), rng.Next(-90, 90), rng.Next(-180, 180)});
      a[i].SetRow3(3, {rng.Next(-9, 9), rng.Next(-9, 9), rng.Next(-9, 9)});
      // Changing one element makes b more than a pure rotation, so its inverse is not simply its
      // transpose.
      b[i].m[0][0] += rng.Next(0.5f, 2);
      // GLM gets the same 16 floats in the same memory order, which relies on both matrix types
      // having the same size.
      std::memcpy(glm::value_ptr(ga[i]), &a[i], sizeof(mat4));
      std::memcpy(glm::value_ptr(gb[i]), &b[i], sizeof(mat4));
      quat::FromMatrix(a[i], qa[i]);
      quat::FromMatrix(b[i], qb[i]);
      // GLM's constructor takes w first, so the components are passed one by one.
      gqa[i] = glm::quat(qa[i].w, qa[i].x, qa[i].y, qa[i].z);
      gqb[i] = glm::quat(qb[i].w, qb[i].x, qb[i].y, qb[i].z);
    }
  }
};

MatrixData& Matrices() {
  static MatrixData data;
  return data;
}

// Runs op(data, i) over every matrix or quaternion pair each iteration.
template <typename Op>
void MatrixLoop(benchmark::State& state, Op op) {
  MatrixData& d = Matrices();
  for (auto _ : state) {
    for (int i = 0; i < kMatrices; ++i) op(d, i);
    // Makes the compiler treat the outputs as read, so it cannot drop the stores of a pass.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}

void Mat4Multiply_Ours(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { matrix::Multiply(d.out[i], d.a[i], d.b[i]); });
}

void Mat4Multiply_Peer(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { d.gout[i] = d.ga[i] * d.gb[i]; });
}

void Mat4Inverse_Ours(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { mat4::Inverse(d.b[i], nullptr, d.out[i]); });
}

void Mat4Inverse_Peer(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { d.gout[i] = glm::inverse(d.gb[i]); });
}

void QuatMultiply_Ours(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { quat::Multiply(d.qout[i], d.qa[i], d.qb[i]); });
}

void QuatMultiply_Peer(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { d.gqout[i] = d.gqb[i] * d.gqa[i]; });
}

void QuatSlerp_Ours(benchmark::State& state) {
  MatrixLoop(state, [](MatrixData& d, int i) { quat::Slerp(d.qout[i], d.qa[i], d.qb[i], 0.3f); });
}

void QuatSlerp_Peer(benchmark::State& state) {
  MatrixLoop(state,
             [](MatrixData& d, int i) { d.gqout[i] = glm::slerp(d.gqa[i], d.gqb[i], 0.3f); });
}

// A camera frustum and an occluder in front of it, with objects scattered so
// that both answers are common.
struct CullData {
  Frustum frustum;
  OcclusionVolume volume;
  std::vector<Sphere> spheres;
  std::vector<Box3> boxes;
  // One byte per object, 1 or 0, rewritten by each culling pass.
  std::vector<uint8_t> result;
  CullData() : spheres(kObjects), boxes(kObjects), result(kObjects) {
    mat4 view, proj, clipToWorld;
    mat4::MakeLookAt({0, 5, 0}, {10, 0, -100}, {0, 1, 0}, view);
    mat4::MakePerspective(proj, 70.0f, 16.0f / 9.0f, 0.5f, 300.0f);
    // The view comes first in the product, then the projection; the inverse leads from clip space
    // back to the world, which is what the frustum is built from.
    mat4::Inverse(view * proj, nullptr, clipToWorld);
    Frustum::FromMatrix(clipToWorld, frustum);
    OrientedBox3 wall = {mat4::kIdentity, {20, 10, 1}};
    wall.frame.SetRow3(3, {5, 5, -40});
    // The viewpoint is the same as the one given to MakeLookAt, so the wall hides objects from the
    // camera whose frustum is tested.
    OcclusionVolume::FromOrientedBox(wall, {0, 5, 0}, volume);
    Lcg rng;
    for (int i = 0; i < kObjects; ++i) {
      // The range reaches behind the camera, past the far distance of 300 and well to both sides,
      // so many objects fall outside the frustum.
      vec3 c = {rng.Next(-200, 200), rng.Next(-50, 50), rng.Next(-320, 20)};
      spheres[i] = {c, rng.Next(0.2f, 5)};
      vec3 e = {rng.Next(0.2f, 4), rng.Next(0.2f, 4), rng.Next(0.2f, 4)};
      // Here e is half the box's size and at least 0.2 on each axis, so min stays below max. A
      // centre x of 10 with e.x = 1 gives 9 to 11.
      boxes[i] = {c - e, c + e};
    }
  }
};

CullData& Cull() {
  static CullData data;
  return data;
}

// Runs pass(data) over all objects each iteration.
template <typename Pass>
void CullLoop(benchmark::State& state, Pass pass) {
  CullData& d = Cull();
  for (auto _ : state) {
    pass(d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void FrustumSpheres_Ours(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    Frustum::TestSpheres(d.frustum.planes, d.spheres.data(), kObjects, d.result.data());
  });
}

// Frustum normals point outwards, so a sphere is culled once it lies wholly beyond one plane. With
// radius 2, a distance of 2.5 culls it and exactly 2 keeps it. A sphere near a corner can be
// outside the frustum and still count as visible.
void FrustumSpheres_Peer(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    for (int i = 0; i < kObjects; ++i) {
      const Sphere& s = d.spheres[i];
      bool visible = true;
      for (const Plane& p : d.frustum.planes)
        if (p.Distance(s.centre) > s.radius) {
          visible = false;
          break;
        }
      d.result[i] = visible;
    }
  });
}

void FrustumSpheresOneByOne_Ours(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    for (int i = 0; i < kObjects; ++i)
      d.result[i] = Frustum::TestSphere(d.frustum.planes, d.spheres[i].centre, d.spheres[i].radius);
  });
}

// The peer loop already handles one sphere at a time, so it serves for this comparison too.
void FrustumSpheresOneByOne_Peer(benchmark::State& state) { FrustumSpheres_Peer(state); }

void FrustumBoxes_Ours(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    Frustum::TestBoxes(d.frustum.planes, d.boxes.data(), kObjects, d.result.data());
  });
}

void FrustumBoxes_Peer(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    for (int i = 0; i < kObjects; ++i) {
      const Box3& b = d.boxes[i];
      bool visible = true;
      for (const Plane& p : d.frustum.planes) {
        // Picks the corner with the smallest distance to the plane; if even that one is outside,
        // the whole box is. For normal.x = -1 and x from 3 to 5 it takes 5, as -5 is less than -3.
        vec3 c = {p.normal.x < 0 ? b.max.x : b.min.x, p.normal.y < 0 ? b.max.y : b.min.y,
                  p.normal.z < 0 ? b.max.z : b.min.z};
        if (p.Distance(c) > 0) {
          visible = false;
          break;
        }
      }
      d.result[i] = visible;
    }
  });
}

void OcclusionSpheres_Ours(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    OcclusionVolume::ContainsSpheres(d.volume, d.spheres.data(), kObjects, d.result.data());
  });
}

void OcclusionSpheres_Peer(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    for (int i = 0; i < kObjects; ++i) {
      const Sphere& s = d.spheres[i];
      bool hidden = true;
      // Hidden means wholly inside every plane, so one failure settles it. With radius 2, a
      // distance of -2.5 passes and -2 does not. The negated comparison also makes a NaN distance
      // count as not hidden.
      for (const Plane& p : d.volume.planes)
        if (!(p.Distance(s.centre) < -s.radius)) {
          hidden = false;
          break;
        }
      d.result[i] = hidden;
    }
  });
}

void OcclusionBoxes_Ours(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    OcclusionVolume::ContainsBoxes(d.volume, d.boxes.data(), kObjects, d.result.data());
  });
}

void OcclusionBoxes_Peer(benchmark::State& state) {
  CullLoop(state, [](CullData& d) {
    for (int i = 0; i < kObjects; ++i) {
      const Box3& b = d.boxes[i];
      bool hidden = true;
      for (const Plane& p : d.volume.planes) {
        // The opposite choice to the frustum test: the corner farthest along the normal must be
        // inside, for then the other seven are too.
        vec3 c = {p.normal.x < 0 ? b.min.x : b.max.x, p.normal.y < 0 ? b.min.y : b.max.y,
                  p.normal.z < 0 ? b.min.z : b.max.z};
        if (!(p.Distance(c) < 0)) {
          hidden = false;
          break;
        }
      }
      d.result[i] = hidden;
    }
  });
}

}  // namespace

BENCHMARK(Mat4Multiply_Ours);
BENCHMARK(Mat4Multiply_Peer);
BENCHMARK(Mat4Inverse_Ours);
BENCHMARK(Mat4Inverse_Peer);
BENCHMARK(QuatMultiply_Ours);
BENCHMARK(QuatMultiply_Peer);
BENCHMARK(QuatSlerp_Ours);
BENCHMARK(QuatSlerp_Peer);
BENCHMARK(FrustumSpheres_Ours);
BENCHMARK(FrustumSpheres_Peer);
BENCHMARK(FrustumSpheresOneByOne_Ours);
BENCHMARK(FrustumSpheresOneByOne_Peer);
BENCHMARK(FrustumBoxes_Ours);
BENCHMARK(FrustumBoxes_Peer);
BENCHMARK(OcclusionSpheres_Ours);
BENCHMARK(OcclusionSpheres_Peer);
BENCHMARK(OcclusionBoxes_Ours);
BENCHMARK(OcclusionBoxes_Peer);
