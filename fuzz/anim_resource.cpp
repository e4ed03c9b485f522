// Munged animation resources from arbitrary bytes: two bytes give the header
// part's length, the rest is the data part. Accepted clips are sampled at times
// the input chooses, and at times that are not numbers or far out.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitAnimGlobals();
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    return true;
  }();
  (void)ready;
  if (size < 6) return 0;
  float fuzzed;
  memcpy(&fuzzed, data, 4);
  uint32_t headerSize = uint32_t(data[4]) | uint32_t(data[5]) << 8;
  data += 6;
  size -= 6;
  if (headerSize > size) headerSize = uint32_t(size);
  AnimResource* r =
      LoadAnimResource(data, headerSize, data + headerSize, uint32_t(size - headerSize), "fuzz");
  if (!r) return 0;
  const SkeletalAnimation& clip = *r->m_clip;
  JointTransform pose[256];
  float floats[256];
  const uint32_t joints = clip.GetJointCount() < 256 ? clip.GetJointCount() : 256;
  const uint32_t channels = clip.GetFloatChannelCount() < 256 ? clip.GetFloatChannelCount() : 256;
  for (float t : {fuzzed, 0.0f, clip.GetDuration(), NAN, 1e30f, -1e30f}) {
    for (JointTransform& j : pose) j = JointTransform::kIdentity;
    clip.SamplePose(pose, t, joints);
    clip.SampleFloatChannels(floats, t, channels);
    Transform delta;
    clip.GetRootMotionDelta(delta, 0.0f, t, -2);
    Array<AnimEvent*> events(kMem_Temp1);
    r->CollectEvents(events, t, t + 1.0f);
  }
  delete r;
  return 0;
}
