#pragma once
// The animation resource: one clip with the side data playback needs without
// decoding it (the rig joints its tracks drive, the rig channels its floats feed,
// duration, average root motion, loop ranges) and its own event keys. Built once
// by its manager, then only read: any thread may read a loaded record.
#include <cstdint>

#include "anim/AnimEvent.h"
#include "anim/CompressedAnimation.h"
#include "anim/ReadBuffer.h"
#include "anim/SkeletalAnimation.h"
#include "core/Array.h"
#include "reflect/EnumRegistry.h"
#include "resources/RsAssetFile.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "reflect/TypeSpelling.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class MemFile;

struct AnimLoopRange {
  float start, end;  // seconds
};

class AnimResource {
 public:
  static constexpr uint32_t kEventTag = 0x616E6576;  // "vena"
  static constexpr uint32_t kEndTag = 0x616E696D;    // "mina"

  AnimResource() = default;
  ~AnimResource();
  AnimResource(const AnimResource&) = delete;
  AnimResource& operator=(const AnimResource&) = delete;

  // Fills an empty record from its stored form: the header part through `header`
  // (in `order`), a compressed clip's block from `data`. With `adoptData` the clip
  // takes `data`'s buffer (an anim_buffer block) over; otherwise it copies it.
  // False, logged on "Anim" with `file`, when anything is malformed.
  bool Read(MemFile* data, BinaryStreamReader& header, ByteOrder order, bool adoptData,
            const char* file);
  bool Write(BinaryStreamWriter& header, BinaryStreamWriter& data) const;
  // Appends the events of keys with t0 <= time < t1, in key order.
  void CollectEvents(Array<AnimEvent*>& out, float t0, float t1) const;
  // Builds the side table block for n1 track joints and n2 channels.
  bool AllocSideTables(uint8_t n1, uint8_t n2);

  uint64_t m_stamp = 0;
  int32_t m_readSize = 0;
  uint8_t m_trackJointCount = 0;
  uint8_t m_channelCount = 0;
  uint8_t* m_sideTables = nullptr;  // owned: both tables
  uint8_t* m_trackJoints = nullptr;
  uint8_t* m_channelMap = nullptr;
  SkeletalAnimation* m_clip = nullptr;  // owned
  float m_duration = 0.0f;
  float m_inverseDuration = 0.0f;
  vec3 m_rootVelocity = {0, 0, 0};
  float m_motionSpeed = 0.0f;
  float m_turnRate = 0.0f;
  Array<AnimEventKey> m_events{kMem_AnimData};
  InlineArray<AnimLoopRange, 1> m_loopRanges{kMem_AnimData};

 private:
  bool ReadParts(MemFile* data, BinaryStreamReader& header, ByteOrder order, bool adoptData,
                 const char* file);
};
DECLARE_TYPE_SPELLING(AnimResource, "class AnimResource");

// The "AnimResource" type's manager. Read buffers carry 64 spare bytes for the
// compressed decoders' look-ahead; the buffer a compressed clip adopts is freed by
// the clip, every other one once construction is over.
class AnimResourceRsMgr : public AdoptingRsMgr<AnimResource, kMem_AnimData, 64, kMem_AnimData> {
 public:
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// Builds a record from a header part and a data part, copying the data; null
// (logged) when they are malformed.
AnimResource* LoadAnimResource(const uint8_t* header, uint32_t headerSize, const uint8_t* data,
                               uint32_t dataSize, const char* file);

enum AnimCompressionType : int32_t {
  kSpline = 0,
  kWavelet = 1,
  kDelta = 2,
  kUncompressed = 3,
  kPiecewise = 4,
};
DECLARE_TYPE_SPELLING(AnimCompressionType, "enum AnimCompressionType");

enum AnimQuantizationType : int32_t {
  kFloat = 0,
  kHalf = 1,
  kBitpack = 2,
  kSmallest3 = 3,
  kOptimal = 4,
};
DECLARE_TYPE_SPELLING(AnimQuantizationType, "enum AnimQuantizationType");

// The layers of a blend stack; higher layers claim joints first.
enum AnimationPriority : int32_t {
  kAP_AnimSimulation,
  kAP_Breathe,
  kAP_Idle,
  kAP_Turn,
  kAP_Movement,
  kAP_Gesture,
  kAP_Overlay,
  kAP_AIAnim,
  kAP_AIAnimOverlay,
  kAP_AIAnimOverlay2,
  kAP_FaceAnim,
  kAP_TavimoBindpose,
  kAP_Tavimo,
  kAP_FootIK,
  kAP_SecondaryIK,
  kAP_HeadLook,
  kAP_LeftEye,
  kAP_RightEye,
  kAP_EyeBlink,
  kAP_RootAdjust,
  kAP_Simulation,
  kAP_Cinematic,
  kAP_CinematicOverlay,
  kAP_CinematicOverlay2,
  kAP_CinematicLipsync,
  kAP_Gib,
};
DECLARE_TYPE_SPELLING(AnimationPriority, "enum AnimationPriority");

// How clips of a resource are to be compressed when munged.
struct AnimCompressionParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(AnimCompressionParams)

 public:
  AnimCompressionType m_compressionType = kDelta;
  AnimQuantizationType m_rotationCompression = kOptimal;
  AnimQuantizationType m_scaleCompression = kHalf;
  AnimQuantizationType m_translationCompression = kOptimal;
  AnimQuantizationType m_morphCompression = kHalf;
  float m_positionTolerance = 0.001f;
  float m_rotationTolerance = 0.0001f;
  float m_scaleTolerance = 0.001f;
  float m_minMorphDelta = 0.01f;
  float m_rootMotionTolerance = 0.0001f;
  Array<String> m_restrictJoints{kMem_Container};
};

// Start-up: the enumerations, the classes and the "AnimResource" type.
void RegisterAnimEnums();
bool RegisterAnimResourceClasses();
Rs_Descriptor* RegisterAnimResourceType();
RS_DESCRIPTOR_OF(AnimResource, RegisterAnimResourceType());
