#pragma once
// The joint hierarchy resource: names, parents, bind pose, inverse bind matrices
// and levels of detail of at most 255 joints. Joint indices are bytes; 255 is no
// joint. A loaded rig uses one body block in place. Rigs never change once built,
// so any thread may read one.
#include <cstdint>

#include "anim/JointTransform.h"
#include "anim/ReadBuffer.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Mat4.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class MemFile;

constexpr uint8_t kNoJoint = 255;

// A joint or channel: its name's offset in the names block, a word kept as it came,
// and the name's hash.
struct RigJoint {
  uint16_t nameOffset;
  uint16_t extra;
  uint32_t nameHash;
};
using RigChannel = RigJoint;

// Kept and written back; nothing in animation reads it.
struct RigIndexPair {
  uint16_t a, b;
};

// Eight words a record: the physics side reads them as joint capsules.
struct RigExtensionRecord {
  uint32_t words[8];
};

struct RigExtension {
  float value = 0.0f;
  Array<RigExtensionRecord> records{kMem_Container};
};

class Rig {
 public:
  static constexpr uint32_t kMaxJoints = 255;
  static constexpr uint32_t kMaxLevels = 8;
  static constexpr uint32_t kExtensionTag = 0x76726167;
  static constexpr uint32_t kEndTag = 0x20726967;

  Rig() = default;
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Builds the rig from a header stream and the body at `body`'s position, which
  // stays in use: on success the caller hands the body block to the rig with
  // AdoptBody. False, logged on "Anim" with `file`, for anything malformed.
  bool Read(BinaryStreamReader& header, MemFile& body, const char* file);
  // Takes over a body block from anim_buffer::Alloc that Read pointed into.
  void AdoptBody(uint8_t* block) { m_body = block; }
  // Header and body parts, little-endian; the body ends padded to 128 bytes.
  bool Write(BinaryStreamWriter& header, BinaryStreamWriter& body) const;
  // Reads a rig from two byte ranges, copying the body into a block of its own;
  // null (logged) when they are malformed.
  static Rig* Load(const uint8_t* header, uint32_t headerSize, const uint8_t* body,
                   uint32_t bodySize, const char* file);

  // The first joint from `start` on, wrapping to 0, whose hash is the name's;
  // kNoJoint when none is.
  uint8_t FindJoint(const Name& name, uint32_t start = 0) const;
  // The same by the name's hash, for callers probing names they need not intern.
  uint8_t FindJointByHash(uint32_t hash, uint32_t start = 0) const;
  // The joint's bind transform in model space.
  void GetBindModelTransform(JointTransform& out, uint8_t joint) const;
  // The joint's bind transform placed under `given`, taken as the pose of
  // `ancestor`; joint 0's bind stands in when the walk reaches it first.
  void GetBindTransformUnder(uint8_t joint, const Transform& given, Transform& out,
                             uint8_t ancestor) const;
  // Appends the named joint and its level-0 descendants in index order; joint 0's
  // name replaces the list with every level-0 joint. An unknown name adds nothing.
  void GetSubtree(Array<uint8_t>& joints, const Name& name) const;
  // True when b is a (or on a's parent chain); false for kNoJoint.
  bool IsAncestorJoint(uint8_t a, uint8_t b) const;
  bool IsAncestorJointByName(const Name& a, const Name& b) const;

  const char* JointName(uint8_t joint) const { return m_names + m_joints[joint].nameOffset; }
  const char* ChannelName(uint32_t channel) const {
    return m_names + m_channels[channel].nameOffset;
  }
  uint32_t LevelCount(uint32_t level) const { return m_jointsPerLevel[level]; }
  uint32_t ObjectMemory() const;

  uint64_t m_identity = 5;
  uint8_t* m_body = nullptr;  // owned, anim_buffer block
  const char* m_names = nullptr;
  uint32_t m_namesSize = 0;
  uint32_t m_jointCount = 0;
  const RigJoint* m_joints = nullptr;
  const int16_t* m_parents = nullptr;
  uint32_t m_pairCount = 0;
  const RigIndexPair* m_pairs = nullptr;
  uint32_t m_channelCount = 0;
  const RigChannel* m_channels = nullptr;
  uint32_t m_levelCount = 0;
  uint8_t m_jointsPerLevel[kMaxLevels] = {};
  const mat4* m_inverseBind = nullptr;
  // Owned anim_buffer block, made at read: m_inverseBind laid out by
  // pose_kernels::LayBindLanes for skinning; null if memory ran out.
  float* m_inverseBindLanes = nullptr;
  RigExtension* m_extension = nullptr;  // owned
  const JointTransform* m_bindPose = nullptr;
  vec4 m_boundsMin = {0, 0, 0, 0};
  vec4 m_boundsMax = {0, 0, 0, 0};
};

// The "Rig" resource type's manager.
class RigRsManager : public AdoptingRsMgr<Rig, kMem_TitleMisc, 0, kMem_AnimRuntime> {
 public:
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// Registers the "Rig" type (idempotent) and answers its descriptor.
Rs_Descriptor* RegisterRigResourceType();
RS_DESCRIPTOR_OF(Rig, RegisterRigResourceType());
DECLARE_TYPE_SPELLING(Rig, "class Rig");
