// Sampling a 64-joint, 2 s, 30 fps clip at 1,000 fixed pseudo-random times: our
// compressed clip (rotations stored as floats, then as smallest-three) against
// the same source keys kept uncompressed in a plain glm reference (binary search
// on the key times, glm::mix and glm::slerp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/CompressedClipWriter.h"

namespace {

constexpr uint32_t kJoints = 64;
// Both ends have a key, hence 61 and not 60; the last one lies exactly at 2 s.
constexpr uint32_t kFrames = 61;  // 2 s at 30 fps
constexpr float kFps = 30.0f;

// Every joint turns about its own axis and bobs; smooth, as captured motion is.
void SourceKey(uint32_t joint, uint32_t frame, float rot[4], float pos[3]) {
  const float t = float(frame) / kFps;
  const float angle = 0.6f * std::sin(2.0f * t + 0.37f * float(joint));
  const float ax = std::sin(float(joint)), ay = std::cos(float(joint)), az = 0.5f;
  const float len = std::sqrt(ax * ax + ay * ay + az * az);
  // Scales the axis to unit length along with the half-angle sine, so that rot is a unit
  // quaternion in x, y, z, w order.
  const float s = std::sin(angle * 0.5f) / len;
  rot[0] = ax * s, rot[1] = ay * s, rot[2] = az * s, rot[3] = std::cos(angle * 0.5f);
  pos[0] = 0.1f * float(joint % 7);
  pos[1] = 0.2f + 0.05f * std::sin(3.0f * t + float(joint));
  pos[2] = 0.0f;
}

std::vector<float> Times() {
  // The fixed seed gives our side and the peer the same 1,000 times, all from 0 up to 2 s, so no
  // sample runs past the last key.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> d(0.0f, 2.0f);
  std::vector<float> times(1000);
  for (float& t : times) t = d(rng);
  return times;
}

// Builds the compressed clip from SourceKey's values and owns it. The translation encoding is
// fixed, so runs with different arguments differ only in how rotations are stored.
struct OurClip {
  std::vector<uint8_t> bytes;
  CompressedSkeletalAnimation* clip = nullptr;
  explicit OurClip(uint8_t rotationEncoding) {
    CompressedClipSource s;
    s.fps = kFps;
    s.duration = 2.0f;
    s.frameCount = kFrames;
    s.jointCount = kJoints;
    s.encodings[CompressedClipSource::kRotation] = rotationEncoding;
    s.encodings[CompressedClipSource::kTranslation] = Anim::kACT_None;
    for (uint32_t j = 0; j < kJoints; ++j) {
      CompressedClipSource::Channel r, p;
      r.target = p.target = uint16_t(j);
      for (uint32_t f = 0; f < kFrames; ++f) {
        float rot[4], pos[3];
        SourceKey(j, f, rot, pos);
        r.values.Append(rot, 4);
        p.values.Append(pos, 3);
      }
      s.channels[CompressedClipSource::kRotation].Add(r);
      s.channels[CompressedClipSource::kTranslation].Add(p);
    }
    // Runs once the channels hold all their values and before the clip is written. A nonzero kind
    // passes 0.001 and a zero kind 0.0001, so the two sorts of channel get different limits.
    for (int kind : {CompressedClipSource::kRotation, CompressedClipSource::kTranslation})
      for (CompressedClipSource::Channel& c : s.channels[kind])
        ChooseKeys(s, kind, s.encodings[kind], kind ? 0.001f : 0.0001f, c);
    Array<uint8_t> block(kMem_Temp1);
    // If writing fails, clip stays null; Ours tests for that, and deleting null in the destructor
    // does nothing.
    if (WriteCompressedClip(s, block))
      clip = CompressedSkeletalAnimation::Load(block.Data(), block.Count(), "bench");
  }
  ~OurClip() { delete clip; }
};

struct PeerTrack {
  std::vector<float> times;
  std::vector<glm::quat> rotations;
  std::vector<glm::vec3> positions;
};

std::vector<PeerTrack> PeerClip() {
  std::vector<PeerTrack> tracks(kJoints);
  for (uint32_t j = 0; j < kJoints; ++j)
    for (uint32_t f = 0; f < kFrames; ++f) {
      float rot[4], pos[3];
      SourceKey(j, f, rot, pos);
      // Each track keeps its own copy of the key times, so the peer searches once per joint and
      // not once per pose.
      tracks[j].times.push_back(float(f) / kFps);
      // SourceKey puts w at index 3, but glm's constructor wants it first.
      tracks[j].rotations.push_back(glm::quat(rot[3], rot[0], rot[1], rot[2]));
      tracks[j].positions.push_back(glm::vec3(pos[0], pos[1], pos[2]));
    }
  return tracks;
}

void Ours(benchmark::State& state, uint8_t encoding) {
  OurClip ours(encoding);
  if (!ours.clip) {
    state.SkipWithError("the clip did not build");
    return;
  }
  const std::vector<float> times = Times();
  // Allocated once, outside the timed loop; each SamplePose call writes to the same 64 transforms.
  std::vector<JointTransform> pose(kJoints, JointTransform::kIdentity);
  for (auto _ : state) {
    for (float t : times) {
      ours.clip->SamplePose(pose.data(), t, kJoints);
      // Stands inside the inner loop so that the compiler must produce every pose, not just the
      // last of the 1,000.
      benchmark::DoNotOptimize(pose.data());
    }
  }
  // An item is one joint at one time, so an iteration counts 1,000 * 64 = 64,000 of them, as in
  // the peer.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(times.size()) * kJoints);
}

struct PeerPose {
  glm::quat rotation;
  glm::vec3 position;
};

void Peer(benchmark::State& state) {
  const std::vector<PeerTrack> tracks = PeerClip();
  const std::vector<float> times = Times();
  std::vector<PeerPose> pose(kJoints);
  for (auto _ : state) {
    for (float t : times) {
      for (uint32_t j = 0; j < kJoints; ++j) {
        const PeerTrack& k = tracks[j];
        const size_t hi =
            size_t(std::upper_bound(k.times.begin(), k.times.end(), t) - k.times.begin());
        // For t = 1.99 the first later key is 60, so a = 59, b = 60 and w = 59.7 - 59 = 0.7. Past
        // the last key both would be 60, and the test on the next line then gives 0 instead of
        // dividing by zero.
        const size_t b = std::min(hi, k.times.size() - 1), a = hi ? hi - 1 : 0;
        const float w = b == a ? 0.0f : (t - k.times[a]) / (k.times[b] - k.times[a]);
        pose[j].rotation = glm::slerp(k.rotations[a], k.rotations[b], w);
        pose[j].position = glm::mix(k.positions[a], k.positions[b], w);
      }
      benchmark::DoNotOptimize(pose.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(times.size()) * kJoints);
}

void ClipSampleFloatRot_Ours(benchmark::State& state) { Ours(state, Anim::kACT_None); }
// The peer has no encoding to choose: both of its benchmarks do the same work, each as the partner
// of one of ours.
void ClipSampleFloatRot_Peer(benchmark::State& state) { Peer(state); }
void ClipSampleSmallest3_Ours(benchmark::State& state) { Ours(state, Anim::kACT_Smallest3_48); }
void ClipSampleSmallest3_Peer(benchmark::State& state) { Peer(state); }

}  // namespace

BENCHMARK(ClipSampleFloatRot_Ours);
BENCHMARK(ClipSampleFloatRot_Peer);
BENCHMARK(ClipSampleSmallest3_Ours);
BENCHMARK(ClipSampleSmallest3_Peer);
