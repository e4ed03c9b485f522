// Every world position of a 10,000-node transform tree read once a frame, beside
// a flat peer: a std::vector of {parent index, local transform} in parent-first
// order whose world transforms are all recomputed each frame with the same math
// (turn the local position by the parent's rotation, add the parent's position,
// multiply the rotations and normalise). Two frames: the root moved (every node
// changes) and 1% of the leaves moved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/Quat.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "world/CoTransform.h"
#include "world/WorldRegistration.h"

namespace {

constexpr int kNodes = 10000;
constexpr int kBranching = 4;

// The tree's shape and locals, shared by both sides: node i hangs under
// (i - 1) / kBranching, so parents come first.
struct Shape {
  std::vector<int> parent;
  std::vector<Transform> local;
  std::vector<int> leaves;
  Shape() {
    Random random(7);
    parent.resize(kNodes);
    local.resize(kNodes);
    std::vector<bool> hasChild(kNodes, false);
    for (int i = 0; i < kNodes; ++i) {
      parent[size_t(i)] = i == 0 ? -1 : (i - 1) / kBranching;
      if (i) hasChild[size_t(parent[size_t(i)])] = true;
      vec3 axis{random.NextUnit() - 0.5f, random.NextUnit() + 0.1f, random.NextUnit() - 0.5f};
      vec3::Normalize(axis);
      quat rotation;
      quat::FromAxisAngle(rotation, {axis.x, axis.y, axis.z, random.NextUnit() * 90.f});
      local[size_t(i)] = {{random.NextUnit(), random.NextUnit(), random.NextUnit()}, rotation};
    }
    for (int i = 0; i < kNodes; ++i)
      if (!hasChild[size_t(i)]) leaves.push_back(i);
  }
  // Every hundredth leaf.
  std::vector<int> MovedLeaves() const {
    std::vector<int> out;
    for (size_t i = 0; i < leaves.size(); i += 100) out.push_back(leaves[i]);
    return out;
  }
};

const Shape& TheShape() {
  static const Shape shape;
  return shape;
}

vec3 Nudge(int frame) { return {0.001f * float(frame % 97), 0.f, 0.5f}; }

// ---- ours ----

struct OursTree {
  std::unique_ptr<CoTransform[]> nodes;
  OursTree() : nodes(new CoTransform[kNodes]) {
    // As in the game: the simulation thread is the known main thread.
    static const bool mainThread = (InitMainThread(), true);
    (void)mainThread;
    const Shape& shape = TheShape();
    for (int i = 0; i < kNodes; ++i) {
      const Transform& local = shape.local[size_t(i)];
      const int p = shape.parent[size_t(i)];
      if (p < 0) nodes[size_t(i)].SetLocalTransform(local.rotation, local.position);
      else nodes[size_t(i)].SetParent(&nodes[size_t(p)], &local);
    }
  }
  float ReadAll() const {
    float sum = 0.f;
    for (int i = 0; i < kNodes; ++i) sum += nodes[size_t(i)].GetWorldPosition().y;
    return sum;
  }
};

// ---- the peer ----

struct PeerNode {
  int parent;
  Transform local;
};

struct PeerTree {
  std::vector<PeerNode> nodes;
  std::vector<Transform> world;
  PeerTree() {
    const Shape& shape = TheShape();
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back({shape.parent[size_t(i)], shape.local[size_t(i)]});
    world.resize(kNodes);
  }
  float RecomputeAndReadAll() {
    float sum = 0.f;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const PeerNode& n = nodes[i];
      Transform& w = world[i];
      if (n.parent < 0) {
        w = n.local;
      } else {
        const Transform& p = world[size_t(n.parent)];
        quat::Rotate(w.position, n.local.position, p.rotation);
        w.position += p.position;
        quat::Multiply(w.rotation, n.local.rotation, p.rotation);
        quat::SafeNormalize(w.rotation);
      }
      sum += w.position.y;
    }
    return sum;
  }
};

void TransformTreeRootMoved_Ours(benchmark::State& state) {
  OursTree tree;
  int frame = 0;
  for (auto _ : state) {
    tree.nodes[0].SetLocalPosition(Nudge(++frame));
    benchmark::DoNotOptimize(tree.ReadAll());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(TransformTreeRootMoved_Ours);

void TransformTreeRootMoved_Peer(benchmark::State& state) {
  PeerTree tree;
  int frame = 0;
  for (auto _ : state) {
    tree.nodes[0].local.position = Nudge(++frame);
    benchmark::DoNotOptimize(tree.RecomputeAndReadAll());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(TransformTreeRootMoved_Peer);

void TransformTreeLeavesMoved_Ours(benchmark::State& state) {
  OursTree tree;
  const std::vector<int> moved = TheShape().MovedLeaves();
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (int leaf : moved) tree.nodes[size_t(leaf)].SetLocalPosition(Nudge(frame));
    benchmark::DoNotOptimize(tree.ReadAll());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(TransformTreeLeavesMoved_Ours);

void TransformTreeLeavesMoved_Peer(benchmark::State& state) {
  PeerTree tree;
  const std::vector<int> moved = TheShape().MovedLeaves();
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (int leaf : moved) tree.nodes[size_t(leaf)].local.position = Nudge(frame);
    benchmark::DoNotOptimize(tree.RecomputeAndReadAll());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kNodes);
}
BENCHMARK(TransformTreeLeavesMoved_Peer);

}  // namespace
