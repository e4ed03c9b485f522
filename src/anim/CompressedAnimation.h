#pragma once
// Compressed clips: one block of bytes made offline and decoded in place. A fixed
// header (constants, channel lists, constant values, block and frame tables) and
// time blocks of at most 64 frames, each with start values, per-frame key masks
// and keys for rotations, scales, translations, float channels and the root.
// Everything a sample reads is checked once, when the block is loaded; the
// decoders then trust it. Clips never change: any thread may sample one.
#include <cstdint>

#include "anim/SkeletalAnimation.h"

class MemFile;
struct CompressedKeyCache;
struct CompressedKeyIndex;

namespace Anim {
// Value encodings of a channel kind.
enum CompressionType : uint32_t {
  kACT_None = 0,          // 32-bit floats
  kACT_Half = 1,          // 16-bit half floats
  kACT_Smallest3_48 = 2,  // rotations in 48 bits
  kACT_Smallest3_32 = 3,  // not decoded
  kACT_Bitpacked = 4,     // not decoded
};
}  // namespace Anim

// Header field offsets of a compressed block.
namespace compressed_layout {
constexpr uint32_t kDuration = 4, kFps = 8, kFixedSize = 12, kFlags = 14, kJointCount = 18,
                   kFloatCount = 20, kFrameEntries = 22, kEncodings = 28, kRootEncodings = 32,
                   kCounts = 52, kBlockTable = 68, kFrameTable = 72, kConstants = 76,
                   kIndexLists = 96;
constexpr uint32_t kBlockHeaderSize = 36;
constexpr uint16_t kFlagRootTranslation = 2, kFlagRootRotation = 4;
// Bytes every read buffer holds past a block, for the mask reads' look-ahead.
constexpr uint32_t kSpareBytes = 64;
constexpr uint32_t kMaxInnerFrames = 63;
// Padding entries of the channel lists name a scratch target from the real count
// up to the count rounded up (joints to 8, floats to 4), never past target 255.
// A sampling array holds the rounded-up count plus one: 257 entries fit any clip.
constexpr uint32_t kMaxSampleTargets = 257;
}  // namespace compressed_layout

class CompressedSkeletalAnimation : public SkeletalAnimation {
 public:
  // Takes over `block` (an anim_buffer block of `size` bytes with kSpareBytes
  // zeroed after them) that Check accepted.
  CompressedSkeletalAnimation(uint8_t* block, uint32_t size);
  ~CompressedSkeletalAnimation() override;

  // Null, logged with `file`, unless every offset, count and key section of the
  // `size` bytes at `block` (followed by kSpareBytes readable bytes) holds.
  static bool Check(const uint8_t* block, uint32_t size, const char* file);
  // Copies the bytes into a block of its own; null (logged) when Check refuses them.
  static CompressedSkeletalAnimation* Load(const uint8_t* bytes, uint32_t size, const char* file);

  bool HasRootMotion() const override;
  uint32_t GetJointCount() const override;
  uint32_t GetFloatChannelCount() const override;
  float GetDuration() const override;
  // Decodes into scratch that holds the padding targets, then copies `count`.
  void SamplePose(JointTransform* out, float time, uint32_t count) const override;
  void SampleFloatChannels(float* out, float time, uint32_t count) const override;
  // The header's fixed part.
  bool GetSampleMemory(SampleMemoryRange& out, uint32_t jointCount) const override;
  // The kind word to the header writer, the block's bytes to the data writer.
  bool Write(BinaryStreamWriter& header, BinaryStreamWriter& data) const override;

  const uint8_t* Header() const { return m_block; }
  // The block's key masks laid out for the decoder's search; null when no time
  // block is short enough for it or memory ran out (sampling is the same without).
  const CompressedKeyIndex* KeyIndex() const { return m_keyIndex; }
  // Leaves the block to whoever allocated it: a read that failed after the clip was
  // made hands its buffer back to the manager that frees it.
  void Disown() { m_ownsBlock = false; }
  uint32_t Size() const { return m_size; }
  // A bit per joint target (four words) whose rotation and translation the
  // decode always writes (a constant, or an animated channel it is asked for):
  // only its scale comes from anywhere else.
  const uint64_t* RotationAndTranslationTargets() const { return m_rotTrans; }
  // Whether the decode never writes a scale: each target's scale is then the
  // one it was filled with.
  bool WritesNoScales() const { return m_noScales; }

 protected:
  bool SampleRoot(JointTransform& out, float time) const override;

 private:
  uint8_t* m_block;
  uint32_t m_size;
  CompressedKeyIndex* m_keyIndex;
  uint64_t m_rotTrans[4] = {0, 0, 0, 0};
  bool m_noScales = false;
  bool m_ownsBlock = true;
};

// Reads the compressed clip at the stream's position to its end. The clip takes
// over the stream's buffer (an anim_buffer block); the caller marks it adopted
// once everything around the clip has been read, or calls Disown.
CompressedSkeletalAnimation* ReadCompressedAnimation(MemFile& data, const char* file);

// Decodes joints below jointCount and float channels below floatCount of the
// checked block at `header`. Arrays must hold every target the lists name,
// padding included (joints rounded up to 8, floats to 4, plus one); a null array or zero
// count skips that half. `hint`, when given, is the time block to decode.
// `wanted`, when given, holds a bit per joint target (four words): animated
// channels of other targets are left undecoded, their entries unwritten.
// `index`, when given, is BuildKeyIndex's for this header: the same results, faster.
// `cache`, when given with the index, is CreateKeyCache's for this header: the
// same results again, for whoever samples the clip step after step.
void SampleCompressed(JointTransform* joints, float* floats, uint8_t jointCount, uint8_t floatCount,
                      float time, const uint8_t* hint, const uint8_t* header,
                      const uint64_t* wanted = nullptr, const CompressedKeyIndex* index = nullptr,
                      CompressedKeyCache* cache = nullptr);
// What one sampler of a clip keeps between its samples: each kind's last list of
// wanted channels and, for scales and translations, each channel's last key pair
// decoded. A clip played step by step mostly stays between the same two vector
// keys, so most pairs serve again. Null when the clip has no key index or memory
// ran out. One thread at a time.
CompressedKeyCache* CreateKeyCache(const CompressedSkeletalAnimation& clip);
void FreeKeyCache(CompressedKeyCache* cache);
// Each time block's key masks (blocks of up to 31 inner frames) in four-lane form
// with the keys before each channel, for the checked block at `header`, which
// must outlive it. Null when no block is that short, or out of memory.
CompressedKeyIndex* BuildKeyIndex(const uint8_t* header);
void FreeKeyIndex(CompressedKeyIndex* index);
// Identity, then the root channels the header marks.
void SampleCompressedRoot(JointTransform& out, float time, const uint8_t* hint,
                          const uint8_t* header);
// The time block holding `frame`: a binary search over the first frames.
uint32_t FindBlockForFrame(const uint8_t* header, float frame);

// Rotation blend of the float-encoded rotations: shorter arc, polynomial angle
// and sines, not normalised.
quat FastSlerp(const quat& a, const quat& b, float t);
// Half float to float by moving the bit fields: no special cases.
float FastHalfToFloat(uint16_t h);
// The 48-bit smallest-three rotation of six big-endian bytes.
quat FromSmallest3_48(const uint8_t* bytes);
