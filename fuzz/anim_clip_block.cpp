// Compressed clip blocks from arbitrary bytes. An accepted block is sampled at
// times inside, at and past its ends, and at times that are not numbers, then
// step by step through its key index and a key cache.
#include <cmath>
#include <cstdint>

#include "anim/CompressedAnimation.h"
#include "core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    return true;
  }();
  (void)quiet;
  CompressedSkeletalAnimation* clip =
      CompressedSkeletalAnimation::Load(data, uint32_t(size), "fuzz");
  if (!clip) return 0;
  const float d = clip->GetDuration();
  const float times[] = {0.0f, d * 0.37f, d, d * 2.0f, -1.0f, NAN, 1e30f, -1e30f, INFINITY};
  JointTransform pose[compressed_layout::kMaxSampleTargets];
  float floats[compressed_layout::kMaxSampleTargets];
  for (float t : times) {
    for (JointTransform& j : pose) j = JointTransform::kIdentity;
    clip->SamplePose(pose, t, clip->GetJointCount());
    clip->SampleFloatChannels(floats, t, clip->GetFloatChannelCount());
    // The direct entry point with arrays of every padding target.
    SampleCompressed(pose, floats, uint8_t(clip->GetJointCount()),
                     uint8_t(clip->GetFloatChannelCount()), t, nullptr, clip->Header());
    Transform delta;
    clip->GetRootMotionDelta(delta, t, d * 0.5f, 1);
  }
  // Step after step through the index and a sampler's cache, as a playing clip
  // is sampled: the index's per-frame key rows are read only on this path.
  if (CompressedKeyCache* cache = CreateKeyCache(*clip)) {
    for (int step = 0; step < 40; ++step) {
      const float t = d * float(step) / 37.0f;
      for (JointTransform& j : pose) j = JointTransform::kIdentity;
      SampleCompressed(pose, floats, uint8_t(clip->GetJointCount()),
                       uint8_t(clip->GetFloatChannelCount()), t, nullptr, clip->Header(), nullptr,
                       clip->KeyIndex(), cache);
    }
    FreeKeyCache(cache);
  }
  delete clip;
  return 0;
}
