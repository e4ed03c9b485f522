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
#include "anim/Skeleton.h"

namespace {

constexpr uint32_t kJoints = 64;
constexpr float kFps = 30.0f;
constexpr float kStep = 1.0f / 30.0f;
constexpr uint32_t kUpper = 2;  // the overlay's joint: it and its subtree

int32_t Parent(uint32_t j) { return j == 0 ? -1 : int32_t((j - 1) / 2); }

bool InUpperBody(uint32_t j) {
  for (int32_t k = int32_t(j); k >= 0; k = Parent(uint32_t(k)))
    if (uint32_t(k) == kUpper) return true;
  return false;
}

struct ClipShape {
  float duration;
  float amplitude, speed;  // of the joints' swing
  float rootSpeed;         // metres a second along z
};
const ClipShape kWalk = {1.0f, 0.6f, 6.2832f, 1.4f};
const ClipShape kIdle = {2.0f, 0.1f, 3.1416f, 0.0f};
const ClipShape kWave = {2.0f, 0.9f, 4.0f, 0.0f};

void SourceKey(const ClipShape& c, uint32_t joint, float t, float rot[4], float pos[3]) {
  const float angle = c.amplitude * std::sin(c.speed * t + 0.37f * float(joint));
  const float ax = std::sin(float(joint)), ay = std::cos(float(joint)), az = 0.5f;
  const float len = std::sqrt(ax * ax + ay * ay + az * az);
  const float s = std::sin(angle * 0.5f) / len;
  rot[0] = ax * s, rot[1] = ay * s, rot[2] = az * s, rot[3] = std::cos(angle * 0.5f);
  pos[0] = 0.1f * float(joint % 7);
  pos[1] = 0.2f + 0.05f * std::sin(3.0f * t + float(joint));
  pos[2] = 0.0f;
}

uint32_t Frames(const ClipShape& c) { return uint32_t(std::lround(c.duration * kFps)) + 1; }

std::unique_ptr<AnimResource> OurRecord(const ClipShape& c) {
  CompressedClipSource s;
  s.fps = kFps;
  s.duration = c.duration;
  s.frameCount = Frames(c);
  s.jointCount = kJoints;
  s.encodings[CompressedClipSource::kRotation] = Anim::kACT_Smallest3_48;
  s.encodings[CompressedClipSource::kTranslation] = Anim::kACT_Half;
  for (uint32_t j = 0; j < kJoints; ++j) {
    CompressedClipSource::Channel r, p;
    r.target = p.target = uint16_t(j);
    for (uint32_t f = 0; f < s.frameCount; ++f) {
      float rot[4], pos[3];
      SourceKey(c, j, float(f) / kFps, rot, pos);
      r.values.Append(rot, 4);
      p.values.Append(pos, 3);
    }
    s.channels[CompressedClipSource::kRotation].Add(r);
    s.channels[CompressedClipSource::kTranslation].Add(p);
  }
  for (int kind : {CompressedClipSource::kRotation, CompressedClipSource::kTranslation})
    for (CompressedClipSource::Channel& ch : s.channels[kind])
      ChooseKeys(s, kind, s.encodings[kind], kind ? 0.001f : 0.0001f, ch);
  if (c.rootSpeed != 0.0f) {
    s.hasRootTranslation = true;
    for (uint32_t f = 0; f < s.frameCount; ++f) {
      const float v[3] = {0.0f, 0.0f, c.rootSpeed * float(f) / kFps};
      s.rootTranslation.values.Append(v, 3);
    }
    ChooseKeys(s, CompressedClipSource::kTranslation, 0, 0.0001f, s.rootTranslation);
  }
  Array<uint8_t> block(kMem_Temp1);
  auto r = std::make_unique<AnimResource>();
  if (!WriteCompressedClip(s, block)) return r;
  r->m_clip = CompressedSkeletalAnimation::Load(block.Data(), block.Count(), "bench");
  r->m_duration = c.duration;
  r->m_inverseDuration = 1.0f / c.duration;
  r->AllocSideTables(uint8_t(kJoints), 0);
  for (uint32_t j = 0; j < kJoints; ++j) r->m_trackJoints[j] = uint8_t(j);
  return r;
}

std::unique_ptr<Rig> OurRig() {
  RigBuilder b;
  for (uint32_t j = 0; j < kJoints; ++j) {
    RigBuilder::Joint joint;
    joint.name.Assign(j == 0 ? "Root" : ("J" + std::to_string(j)).c_str());
    joint.parent = int16_t(Parent(j));
    joint.bind = JointTransform::kIdentity;
    joint.bind.translation = {0.0f, 0.2f, 0.0f, 0.0f};
    b.joints.Add(joint);
  }
  b.levels[0] = kJoints;
  b.levels[1] = 32;
  b.levels[2] = 8;
  b.levelCount = 3;
  return std::unique_ptr<Rig>(b.Build("bench"));
}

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

struct PeerClip {
  float duration;
  std::vector<float> times;
  std::vector<std::vector<glm::quat>> rotations;  // per joint, per key
  std::vector<std::vector<glm::vec3>> positions;
  std::vector<float> root;  // z per key
  explicit PeerClip(const ClipShape& c) : duration(c.duration) {
    const uint32_t frames = Frames(c);
    rotations.resize(kJoints);
    positions.resize(kJoints);
    for (uint32_t f = 0; f < frames; ++f) {
      const float t = float(f) / kFps;
      times.push_back(t);
      root.push_back(c.rootSpeed * t);
      for (uint32_t j = 0; j < kJoints; ++j) {
        float rot[4], pos[3];
        SourceKey(c, j, t, rot, pos);
        rotations[j].push_back(glm::quat(rot[3], rot[0], rot[1], rot[2]));
        positions[j].push_back(glm::vec3(pos[0], pos[1], pos[2]));
      }
    }
  }
  void Locate(float t, size_t& a, size_t& b, float& w) const {
    const size_t hi = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    b = std::min(hi, times.size() - 1);
    a = hi ? hi - 1 : 0;
    w = b == a ? 0.0f : (t - times[a]) / (times[b] - times[a]);
  }
  float Root(float t) const {
    size_t a, b;
    float w;
    Locate(t, a, b, w);
    return root[a] + (root[b] - root[a]) * w;
  }
};

struct PeerPose {
  glm::quat rotation;
  glm::vec3 position;
};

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
