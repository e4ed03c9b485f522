// One 30 Hz step of one 64-joint character on one thread: a walk and an idle
// cross-faded at 0.3 with a half-weight overlay on the upper body (half the
// joints). Ours runs the stack's advance and the skeleton's whole evaluation
// (gather, sampling of the compressed clips, accumulation, bind fill,
// normalisation, root motion); the peer keeps the same source keys uncompressed
// and does the plain glm thing: binary search, glm::slerp per clip and joint, a
// per-joint weighted blend and the root delta from two samples with the wrap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/AnimResource.h"
#include "anim/BlendCombinators.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CompressedClipWriter.h"
#include "anim/RigBuilder.h"
#include "BenchCharacter.h"
#include "anim/Skeleton.h"

namespace {

using namespace bench_character;

void AnimCharacterBlend_Ours(benchmark::State& state) {
  std::unique_ptr<Rig> rig = OurRig();
  auto walk = OurRecord(kWalk), idle = OurRecord(kIdle), wave = OurRecord(kWave);
  if (!rig || !walk->m_clip || !idle->m_clip || !wave->m_clip) {
    state.SkipWithError("the rig or a clip did not build");
    return;
  }
  Skeleton skeleton(rig.get());
  skeleton.m_postEvents = false;
  BlendStack stack(&skeleton, 0.0f);
  const Name root = BlendNode_Control::RootMask();
  auto* fade = new BlendNode_CrossFade(
      new BlendNode_Control(walk.get(), true, root, BlendNode_Control::kRootTranslation, false),
      new BlendNode_Control(idle.get(), true, root, 0u, false));
  fade->SetBlend(0.3f);
  stack.AddNode(fade, kAP_Movement, 0.0f, 0.0f);
  stack.AddNode(new BlendNode_Control(wave.get(), true, Name("J2"), 0u, false), kAP_Overlay, 0.0f,
                0.0f, 0.5f);
  float travelled = 0.0f;
  for (auto _ : state) {
    skeleton.m_breatheTotal = 0.0f;
    stack.Update(nullptr, kStep);
    travelled += skeleton.m_rootDelta.position.z;
    benchmark::DoNotOptimize(skeleton.Pose().Locals().Data());
    skeleton.ClearStep();
  }
  benchmark::DoNotOptimize(travelled);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void AnimCharacterBlend_Peer(benchmark::State& state) {
  const PeerClip walk(kWalk), idle(kIdle), wave(kWave);
  const PeerClip* clips[3] = {&wave, &walk, &idle};  // claim order
  const float weights[3] = {0.5f, 0.7f, 0.3f};
  float times[3] = {0.0f, 0.0f, 0.0f};
  std::vector<bool> upper(kJoints);
  for (uint32_t j = 0; j < kJoints; ++j) upper[j] = InUpperBody(j);
  std::vector<PeerPose> pose(kJoints);
  std::vector<float> remaining(kJoints);
  const PeerPose bind = {glm::quat(1, 0, 0, 0), glm::vec3(0.0f, 0.2f, 0.0f)};
  float travelled = 0.0f;
  for (auto _ : state) {
    // Advance with the wrap; the walk's root moves by the two samples' difference.
    float delta = 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float before = times[c];
      float after = before + kStep;
      const bool wrapped = after >= clips[c]->duration;
      if (wrapped) after -= clips[c]->duration;
      if (c == 1)
        delta = wrapped ? clips[c]->Root(clips[c]->duration) - clips[c]->Root(before) +
                              clips[c]->Root(after) - clips[c]->Root(0.0f)
                        : clips[c]->Root(after) - clips[c]->Root(before);
      times[c] = after;
    }
    for (uint32_t j = 0; j < kJoints; ++j) {
      pose[j].rotation = glm::quat(0, 0, 0, 0);
      pose[j].position = glm::vec3(0.0f);
    }
    std::fill(remaining.begin(), remaining.end(), 1.0f);
    for (int c = 0; c < 3; ++c) {
      const PeerClip& clip = *clips[c];
      size_t a, b;
      float w;
      clip.Locate(times[c], a, b, w);
      for (uint32_t j = 0; j < kJoints; ++j) {
        if (c == 0 && !upper[j]) continue;
        const float claim = std::min(weights[c], remaining[j]);
        if (claim <= 0.00001f) continue;
        remaining[j] -= claim;
        const glm::quat q = glm::slerp(clip.rotations[j][a], clip.rotations[j][b], w);
        const glm::vec3 p = glm::mix(clip.positions[j][a], clip.positions[j][b], w);
        const float sign = glm::dot(pose[j].rotation, q) < 0.0f ? -1.0f : 1.0f;
        pose[j].rotation = pose[j].rotation + q * (sign * claim);
        pose[j].position += p * claim;
      }
    }
    for (uint32_t j = 0; j < kJoints; ++j) {
      if (remaining[j] > 0.00001f) {
        const float sign = glm::dot(pose[j].rotation, bind.rotation) < 0.0f ? -1.0f : 1.0f;
        pose[j].rotation = pose[j].rotation + bind.rotation * (sign * remaining[j]);
        pose[j].position += bind.position * remaining[j];
      }
      pose[j].rotation = glm::normalize(pose[j].rotation);
    }
    travelled += delta * 0.7f;
    benchmark::DoNotOptimize(pose.data());
  }
  benchmark::DoNotOptimize(travelled);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(AnimCharacterBlend_Ours);
BENCHMARK(AnimCharacterBlend_Peer);
