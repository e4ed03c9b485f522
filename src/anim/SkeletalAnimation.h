#pragma once
// Animation clips: for any time, the local transform of each joint a clip drives,
// its float channel values and its root movement. Three kinds behind one
// interface: key lists (uncompressed), one compressed block, and a fixed pose.
// Clips never change once made; any number of threads may sample one.
#include <cstdint>

#include "anim/JointTransform.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "resources/BinaryStreamReader.h"

class BinaryStreamWriter;
class MemFile;
class RTTIObject;

enum AnimationKind : uint32_t {
  kAnimKind_Uncompressed = 0,
  kAnimKind_Compressed = 1,
  kAnimKind_Pose = 2,
};

// The bytes a sampling job fetches: start rounded down to the alignment (16 below
// 128 bytes of data, else 128), and size << 8 | the data's offset from start.
struct SampleMemoryRange {
  uintptr_t start = 0;
  uint32_t sizeAndOffset = 0;

  static SampleMemoryRange For(const void* data, uint32_t length);
  const void* Data() const { return reinterpret_cast<const void*>(start + (sizeAndOffset & 0xFF)); }
  uint32_t Size() const { return sizeAndOffset >> 8; }
};

class SkeletalAnimation {
 public:
  explicit SkeletalAnimation(AnimationKind kind) : m_kind(kind) {}
  virtual ~SkeletalAnimation() = default;
  SkeletalAnimation(const SkeletalAnimation&) = delete;
  SkeletalAnimation& operator=(const SkeletalAnimation&) = delete;

  AnimationKind GetKind() const { return m_kind; }
  virtual bool HasRootMotion() const = 0;
  virtual uint32_t GetJointCount() const = 0;
  virtual uint32_t GetFloatChannelCount() const = 0;
  // Seconds.
  virtual float GetDuration() const = 0;
  // Writes joints 0 to count - 1 (count at most GetJointCount); components the clip
  // holds no keys for keep what the caller put there.
  virtual void SamplePose(JointTransform* out, float time, uint32_t count) const = 0;
  virtual void SampleFloatChannels(float* out, float time, uint32_t count) const = 0;
  // The root's movement from t0 to t1 in the frame of the pose at t0, after
  // `loops` wraps round the clip (negative: backwards).
  void GetRootMotionDelta(Transform& out, float t0, float t1, int32_t loops) const;
  // The bytes sampling `jointCount` joints reads; false when the clip cannot be
  // sampled from a range.
  virtual bool GetSampleMemory(SampleMemoryRange& out, uint32_t jointCount) const = 0;
  // The kind word to the header writer, then the kind's own form.
  virtual bool Write(BinaryStreamWriter& header, BinaryStreamWriter& data) const;

 protected:
  // The root transform at time t; false (out untouched) when the clip has none.
  virtual bool SampleRoot(JointTransform& /*out*/, float /*time*/) const { return false; }

 private:
  AnimationKind m_kind;
};

struct RotationKey {
  quat rotation;
  float time;
};
struct VectorKey {
  vec3 value;
  float time;
};
struct FloatKey {
  float value;
  float time;
};

struct AnimTrack {
  Name name;
  uint32_t value = 0;  // kept and written back
  Array<RotationKey> rotations{kMem_AnimData};
  Array<VectorKey> translations{kMem_AnimData};
  Array<VectorKey> scales{kMem_AnimData};
};

struct FloatTrack {
  Name name;
  uint32_t value = 0;
  Array<FloatKey> keys{kMem_AnimData};
};

struct AnimObjectEntry {
  RTTIObject* object = nullptr;  // owned, may be null
  uint32_t value = 0;
};

// Key lists per joint, sampled by search and interpolation.
class UncompressedSkeletalAnimation : public SkeletalAnimation {
 public:
  static constexpr uint32_t kStartTag = 0x75637361;  // "ascu"
  static constexpr uint32_t kEndTag = 0x61736375;    // "ucsa"

  UncompressedSkeletalAnimation() : SkeletalAnimation(kAnimKind_Uncompressed) {}
  ~UncompressedSkeletalAnimation() override;

  bool HasRootMotion() const override;
  uint32_t GetJointCount() const override { return m_tracks.Count(); }
  uint32_t GetFloatChannelCount() const override { return m_floatTracks.Count(); }
  float GetDuration() const override { return m_duration; }
  void SamplePose(JointTransform* out, float time, uint32_t count) const override;
  void SampleFloatChannels(float* out, float time, uint32_t count) const override;
  bool GetSampleMemory(SampleMemoryRange&, uint32_t) const override { return false; }
  bool Write(BinaryStreamWriter& header, BinaryStreamWriter& data) const override;

  // Checks what a builder filled in: key times strictly rising and finite, the
  // duration finite and positive. False (logged with `file`) otherwise.
  bool Validate(const char* file) const;

  float m_duration = 0.0f;
  float m_secondFloat = 0.0f;
  uint32_t m_value = 0;
  Array<AnimTrack> m_tracks{kMem_AnimData};
  Array<FloatTrack> m_floatTracks{kMem_AnimData};
  AnimTrack m_root;
  Array<AnimObjectEntry> m_objects{kMem_AnimData};
  Array<float> m_floatPairs{kMem_AnimData};  // two floats a pair
  String m_rigName;
  uint32_t m_rig = 0xFFFFFFF0u;  // the rig's resource handle, none when unnamed

 protected:
  bool SampleRoot(JointTransform& out, float time) const override;
};

// One fixed pose.
class PoseAnimation : public SkeletalAnimation {
 public:
  // Copies the first `count` transforms.
  PoseAnimation(const JointTransform* pose, uint32_t count);
  ~PoseAnimation() override;

  bool HasRootMotion() const override { return false; }
  uint32_t GetJointCount() const override { return m_count; }
  uint32_t GetFloatChannelCount() const override { return 0; }
  float GetDuration() const override { return 1.0f; }
  void SamplePose(JointTransform* out, float time, uint32_t count) const override;
  void SampleFloatChannels(float* out, float time, uint32_t count) const override;
  bool GetSampleMemory(SampleMemoryRange& out, uint32_t jointCount) const override;

 private:
  JointTransform* m_pose = nullptr;
  uint32_t m_count = 0;
};

// Key list sampling shared by every key type: the pair around t interpolated, the
// last key's value outside them; an empty list leaves out untouched.
void SampleKeys(const Array<VectorKey>& keys, float t, float* out3);
void SampleKeys(const Array<RotationKey>& keys, float t, quat& out);
void SampleKeys(const Array<FloatKey>& keys, float t, float& out);

// Reads the kind word, then the kind's form: the uncompressed form from `header`,
// a compressed block from `data`, whose buffer the clip takes over with
// `adoptData` (see ReadCompressedAnimation) and copies without. Null, logged with
// `file`, for anything else.
SkeletalAnimation* ReadSkeletalAnimation(BinaryStreamReader& header, ByteOrder order, MemFile* data,
                                         bool adoptData, const char* file);
// The form after the kind word; `order` is the stream's byte order.
UncompressedSkeletalAnimation* ReadUncompressedAnimation(BinaryStreamReader& header,
                                                         ByteOrder order, const char* file);
