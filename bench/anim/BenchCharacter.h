/*
 * Generates the motion of a 64-joint character from sine curves and packs it twice, so that both
 * sides of a benchmark start from the same numbers. SourceKey gives one joint's rotation and
 * position at a time; OurRecord feeds these keys to the clip compressor, while PeerClip stores
 * them as they are. Both take their key count from Frames and place key f at f / kFps. Parent
 * defines the hierarchy that OurRig builds. A failed compression shows only as a null m_clip in
 * the returned record, so callers must check that field.
 */
#pragma once
// The 64-joint character of the animation benchmarks: its rig and clips as the
// engine keeps them (compressed) and as the glm peers keep them (plain keys).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "anim/AnimResource.h"
#include "anim/CompressedClipWriter.h"
#include "anim/RigBuilder.h"

namespace bench_character {

constexpr uint32_t kJoints = 64;
constexpr float kFps = 30.0f;
constexpr float kStep = 1.0f / 30.0f;
constexpr uint32_t kUpper = 2;  // the overlay's joint: it and its subtree

// A binary heap's layout: the children of j are 2j + 1 and 2j + 2, so joints 5 and 6 both hang
// from 2. A parent's index is always lower than its child's, which lets poses be built in one
// ascending pass.
inline int32_t Parent(uint32_t j) { return j == 0 ? -1 : int32_t((j - 1) / 2); }

inline bool InUpperBody(uint32_t j) {
  // Climbs to the root looking for kUpper: 13 goes to 6 and then 2, a hit, while 7 goes through 3,
  // 1 and 0 and ends at -1. In all 31 of the 64 joints qualify.
  for (int32_t k = int32_t(j); k >= 0; k = Parent(uint32_t(k)))
    if (uint32_t(k) == kUpper) return true;
  return false;
}

struct ClipShape {
  float duration;
  float amplitude, speed;  // of the joints' swing
  float rootSpeed;         // metres a second along z
};
// The walk's speed over 1 s and the idle's over 2 s both come to about one full sine period, so
// the swing meets itself at the loop.
inline const ClipShape kWalk = {1.0f, 0.6f, 6.2832f, 1.4f};
inline const ClipShape kIdle = {2.0f, 0.1f, 3.1416f, 0.0f};
inline const ClipShape kWave = {2.0f, 0.9f, 4.0f, 0.0f};

inline void SourceKey(const ClipShape& c, uint32_t joint, float t, float rot[4], float pos[3]) {
  const float angle = c.amplitude * std::sin(c.speed * t + 0.37f * float(joint));
  const float ax = std::sin(float(joint)), ay = std::cos(float(joint)), az = 0.5f;
  const float len = std::sqrt(ax * ax + ay * ay + az * az);
  // Dividing by the axis length here makes the quaternion, stored x, y, z, w, a unit one.
  const float s = std::sin(angle * 0.5f) / len;
  rot[0] = ax * s, rot[1] = ay * s, rot[2] = az * s, rot[3] = std::cos(angle * 0.5f);
  pos[0] = 0.1f * float(joint % 7);
  pos[1] = 0.2f + 0.05f * std::sin(3.0f * t + float(joint));
  pos[2] = 0.0f;
}

// The extra key closes the clip at its full duration: 31 keys for 1 s, 61 for 2 s.
inline uint32_t Frames(const ClipShape& c) { return uint32_t(std::lround(c.duration * kFps)) + 1; }

inline std::unique_ptr<AnimResource> OurRecord(const ClipShape& c) {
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
  // A clip without root speed gets no root track at all; for the walk, frame 15 lies at z = 0.7.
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

inline std::unique_ptr<Rig> OurRig() {
  RigBuilder b;
  for (uint32_t j = 0; j < kJoints; ++j) {
    RigBuilder::Joint joint;
    char name[16];
    snprintf(name, sizeof name, "J%u", j);
    // The names matter to masks: the overlay in the blend benchmark picks its subtree by "J2",
    // which is joint kUpper.
    joint.name.Assign(j == 0 ? "Root" : name);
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
        // glm's constructor takes w first, while SourceKey writes it last.
        rotations[j].push_back(glm::quat(rot[3], rot[0], rot[1], rot[2]));
        positions[j].push_back(glm::vec3(pos[0], pos[1], pos[2]));
      }
    }
  }
  // Finds the keys around t and the weight of the later one: t = 0.05 gives keys 1 and 2 with w =
  // 0.5. At or past the last key, or before the first, a and b coincide and w is 0, which also
  // avoids dividing by zero.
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

}  // namespace bench_character
