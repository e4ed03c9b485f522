#pragma once
// Rigs, clips and animation records made in memory for the blend and
// evaluation tests.
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "anim/AnimResource.h"
#include "anim/CompressedClipWriter.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "anim/SkeletalAnimation.h"

namespace blend_test {

// Joint 0 "Root", then "J1".. each under the one before (or all under the root
// when flat); every bind translation (0, 1, 0); levels as given, finest first.
inline std::unique_ptr<Rig> MakeRig(uint32_t joints, std::initializer_list<uint8_t> levels,
                                    bool flat = false, uint32_t channels = 0) {
  RigBuilder b;
  for (uint32_t i = 0; i < joints; ++i) {
    RigBuilder::Joint j;
    j.name.Assign(i == 0 ? std::string("Root").c_str() : ("J" + std::to_string(i)).c_str());
    j.parent = int16_t(i == 0 ? -1 : flat ? 0 : int(i) - 1);
    j.bind = JointTransform::kIdentity;
    if (i) j.bind.translation = {0, 1, 0, 0};
    b.joints.Add(j);
  }
  for (uint32_t c = 0; c < channels; ++c) {
    String name;
    name.Assign(("C" + std::to_string(c)).c_str());
    b.channels.Add(name);
  }
  for (uint8_t l : levels) b.levels[b.levelCount++] = l;
  return std::unique_ptr<Rig>(b.Build("blend test"));
}

// A compressed clip of `joints` tracks at 30 fps: every track holds the rotation
// and translation given; the root moves at `velocity` per second and turns
// `degreesPerSecond` about z.
struct ClipShape {
  float duration = 1.0f;
  uint32_t joints = 1;
  quat rotation = {0, 0, 0, 1};
  vec3 translation = {0, 2, 0};
  bool rootMotion = false;
  vec3 velocity = {0, 0, 1};
  float degreesPerSecond = 0.0f;
};

inline CompressedSkeletalAnimation* MakeCompressedClip(const ClipShape& clip) {
  using Source = CompressedClipSource;
  Source s;
  s.fps = 30.0f;
  s.duration = clip.duration;
  s.frameCount = uint32_t(std::lround(clip.duration * 30.0f)) + 1;
  s.blockFrames = 32;
  s.jointCount = uint16_t(clip.joints);
  for (uint32_t j = 0; j < clip.joints; ++j) {
    Source::Channel r, t;
    r.target = t.target = uint16_t(j);
    r.constant = t.constant = true;
    r.values.Append(&clip.rotation.x, 4);
    t.values.Append(&clip.translation.x, 3);
    s.channels[Source::kRotation].Add(r);
    s.channels[Source::kTranslation].Add(t);
  }
  if (clip.rootMotion) {
    s.hasRootTranslation = s.hasRootRotation = true;
    for (uint32_t f = 0; f < s.frameCount; ++f) {
      const float time = float(f) / 30.0f;
      const float v[3] = {clip.velocity.x * time, clip.velocity.y * time, clip.velocity.z * time};
      s.rootTranslation.values.Append(v, 3);
      const float half = clip.degreesPerSecond * time * 3.14159265f / 360.0f;
      const float q[4] = {0, 0, std::sin(half), std::cos(half)};
      s.rootRotation.values.Append(q, 4);
    }
    ChooseKeys(s, Source::kTranslation, 0, 0.00001f, s.rootTranslation);
    ChooseKeys(s, Source::kRotation, 0, 0.00001f, s.rootRotation);
  }
  Array<uint8_t> bytes(kMem_Temp1);
  if (!WriteCompressedClip(s, bytes)) return nullptr;
  return CompressedSkeletalAnimation::Load(bytes.Data(), bytes.Count(), "blend test");
}

// A record around the clip, whose tracks drive joints 0, 1, ... in order.
inline std::unique_ptr<AnimResource> MakeRecord(SkeletalAnimation* clip, float duration,
                                                float loopStart = -1.0f, float loopEnd = -1.0f,
                                                float motionSpeed = 0.0f) {
  auto r = std::make_unique<AnimResource>();
  r->m_clip = clip;
  r->m_duration = duration;
  r->m_inverseDuration = duration > 0.0f ? 1.0f / duration : 0.0f;
  r->m_motionSpeed = motionSpeed;
  const uint32_t tracks = clip ? clip->GetJointCount() : 0;
  const uint32_t channels = clip ? clip->GetFloatChannelCount() : 0;
  r->AllocSideTables(uint8_t(tracks), uint8_t(channels));
  for (uint32_t t = 0; t < tracks; ++t) r->m_trackJoints[t] = uint8_t(t);
  for (uint32_t c = 0; c < channels; ++c) r->m_channelMap[c] = uint8_t(c);
  if (loopStart >= 0.0f) r->m_loopRanges.Add({loopStart, loopEnd});
  return r;
}

inline std::unique_ptr<AnimResource> MakeClipRecord(const ClipShape& clip, float loopStart = -1.0f,
                                                    float loopEnd = -1.0f) {
  return MakeRecord(MakeCompressedClip(clip), clip.duration, loopStart, loopEnd);
}

}  // namespace blend_test
