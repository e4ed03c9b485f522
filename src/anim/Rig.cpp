/*
 * Turns the two-part byte form of a joint hierarchy into a rig and back, and answers name lookups
 * and bind pose walks on it. Read checks the header and the tables, then points the rig's fields
 * into the body block; that block must outlive them and goes to the rig through AdoptBody once
 * Read has succeeded. Load and ConstructObject both follow that order, one on a copy, the other on
 * the resource's own block. The queries check little themselves and lean on Read's rule that a
 * parent's index is below its child's.
 */
#include "anim/Rig.h"

#include <cmath>
#include <cstring>

#include "anim/PoseKernels.h"
#include "anim/ReadBuffer.h"
#include "core/Log.h"
#include "core/StringHash.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"

namespace {

// The order is that of the offset table in the header. It also indexes kSectionNames and the sizes
// in Read, so all of these change together.
enum Section { kNames, kJoints, kParents, kPairs, kChannels, kBindPose, kInverseBind, kEnd };
const char* const kSectionNames[] = {"names",    "joints",    "parents",      "pairs",
                                     "channels", "bind pose", "inverse bind", "end"};

// A short or failed read gives a count other than n, so both come out as false.
bool ReadRaw(BinaryStreamReader& r, void* out, uint32_t n) {
  return r.GetFile()->Read(out, n) == int32_t(n);
}

// A name record must point at a terminated text inside the names block.
bool NameFits(const RigJoint& j, const char* names, uint32_t size) {
  // This test comes first because the subtraction below would wrap for an offset past the block.
  // With a 9-byte block, offset 5 leaves 4 bytes in which to find the terminator.
  if (j.nameOffset >= size) return false;
  return memchr(names + j.nameOffset, 0, size - j.nameOffset) != nullptr;
}

}  // namespace

// The tables are not freed one by one: they lie inside m_body or, in a rig filled by RigBuilder,
// in arrays the builder owns while m_body stays null.
Rig::~Rig() {
  delete m_extension;
  anim_buffer::Free(m_body);
  anim_buffer::Free(reinterpret_cast<uint8_t*>(m_inverseBindLanes));
}

bool Rig::Read(BinaryStreamReader& header, MemFile& body, const char* file) {
  const int64_t bodyPos = body.Tell();
  // Section offsets count from the body's position at the call, not from the start of its memory.
  // No field of the rig changes until the last check has passed, so a refused read leaves the rig
  // as it was.
  uint8_t* base = body.Data() + bodyPos;
  const uint64_t bodySize = uint64_t(body.GetSize() - bodyPos);
  if (!file) file = "rig";
// The text is joined to the prefix as one literal, so each use passes file first. It returns
// without freeing anything: once the extension exists, it has to be deleted before this is used.
#define RIG_REFUSE(...)                                 \
  do {                                                  \
    LOG_ERROR(kLogCh_Anim, "Rig \"%s\": " __VA_ARGS__); \
    return false;                                       \
  } while (0)
  uint32_t version = 0;
  File* h = header.GetFile();
  if (!header.ReadU32(&version))
    RIG_REFUSE("header: no version word in %lld bytes", file, (long long)h->GetSize());
  if (version != 0) RIG_REFUSE("header: version %u is not 0", file, version);
  uint64_t identity = 0;
  uint32_t namesSize = 0, jointCount = 0, pairCount = 0, channelCount = 0, levelCount = 0;
  uint8_t levels[kMaxLevels];
  float bounds[8];
  uint32_t offsets[8];
  if (!ReadRaw(header, &identity, 8) || !header.ReadU32(&namesSize) ||
      !header.ReadU32(&jointCount) || !header.ReadU32(&pairCount) ||
      !header.ReadU32(&channelCount) || !header.ReadU32(&levelCount) ||
      !ReadRaw(header, levels, 8) || !ReadRaw(header, bounds, 32) || !ReadRaw(header, offsets, 32))
    RIG_REFUSE("header: cut short at byte %lld of %lld", file, (long long)h->Tell(),
               (long long)h->GetSize());
  // With at most 255 joints the highest index is 254, which keeps 255 free for kNoJoint and lets
  // the searches cast an index to a byte.
  if (jointCount == 0 || jointCount > kMaxJoints)
    RIG_REFUSE("header: joint count %u outside 1-255", file, jointCount);
  if (levelCount < 1 || levelCount > kMaxLevels)
    RIG_REFUSE("header: level count %u outside 1-8", file, levelCount);
  // A level counts joints from index 0 on, so a coarser level is a shorter run of the same list.
  // Counts 40, 25, 10 pass; 40, 10, 25 are refused at level 2. Entries past levelCount are kept
  // unchecked.
  for (uint32_t k = 0; k < levelCount; ++k) {
    if (levels[k] > jointCount)
      RIG_REFUSE("levels: level %u counts %u joints of %u", file, k, levels[k], jointCount);
    if (k > 0 && levels[k] > levels[k - 1])
      RIG_REFUSE("levels: level %u counts %u joints, more than the level before", file, k,
                 levels[k]);
  }
  if (levels[0] == 0) RIG_REFUSE("levels: level 0 counts no joints", file);
  if (uint64_t(offsets[kEnd]) != uint64_t(offsets[kInverseBind]) + 64ull * jointCount)
    RIG_REFUSE("end: offset %u is not the inverse bind section's end", file, offsets[kEnd]);
  // Bytes per section, in Section order. The products and the sum below are 64-bit, so a huge
  // count fails the range test instead of wrapping round to a small size.
  const uint64_t sizes[8] = {
      namesSize,           8ull * jointCount,  2ull * jointCount,  4ull * pairCount,
      8ull * channelCount, 48ull * jointCount, 64ull * jointCount, 0};
  for (int s = 0; s < 8; ++s) {
    if (offsets[s] % 16 != 0)
      RIG_REFUSE("%s: offset %u is not 16-byte aligned", file, kSectionNames[s], offsets[s]);
    if (offsets[s] + sizes[s] > bodySize)
      RIG_REFUSE("%s: section at %u of %llu bytes runs past the body's %llu", file,
                 kSectionNames[s], offsets[s], (unsigned long long)sizes[s],
                 (unsigned long long)bodySize);
  }
  // The extension, when present, is read into a block of its own.
  uint32_t tag = 0;
  if (!header.ReadU32(&tag))
    RIG_REFUSE("extension: cut short at byte %lld of %lld", file, (long long)h->Tell(),
               (long long)h->GetSize());
  RigExtension* extension = nullptr;
  // Any other word means no extension; Write puts 0 there.
  if (tag == kExtensionTag) {
    uint32_t bodyLength = 0, count = 0;
    float value = 0.0f;
    if (!header.ReadU32(&bodyLength) || !header.ReadFloat(&value) || !header.ReadU32(&count))
      RIG_REFUSE("extension: cut short at byte %lld of %lld", file, (long long)h->Tell(),
                 (long long)h->GetSize());
    // Compared with the bytes left before anything is allocated, so a false count cannot ask for
    // gigabytes.
    if (uint64_t(count) * 32 > uint64_t(h->GetSize() - h->Tell()))
      RIG_REFUSE("extension: %u records run past the header", file, count);
    extension = new (kMem_AnimData) RigExtension;
    extension->value = value;
    extension->records.SetCapacityExact(count);
    extension->records.Resize(count);
    if (count && !ReadRaw(header, extension->records.Data(), count * 32)) {
      delete extension;
      RIG_REFUSE("extension: %u records cut short at byte %lld", file, count, (long long)h->Tell());
    }
  }
  if (!header.ExpectU32(kEndTag)) {
    delete extension;
    RIG_REFUSE("end tag: missing at byte %lld", file, (long long)h->Tell() - 4);
  }
  // The sections are known to lie inside the body by now, so these pointers can be followed. The
  // tables are used in place, without byte swapping or copying.
  const char* names = reinterpret_cast<const char*>(base + offsets[kNames]);
  const auto* joints = reinterpret_cast<const RigJoint*>(base + offsets[kJoints]);
  const auto* parents = reinterpret_cast<const int16_t*>(base + offsets[kParents]);
  const auto* channels = reinterpret_cast<const RigChannel*>(base + offsets[kChannels]);
  const auto* bind = reinterpret_cast<const JointTransform*>(base + offsets[kBindPose]);
  const auto* inverse = reinterpret_cast<const mat4*>(base + offsets[kInverseBind]);
  for (uint32_t i = 0; i < jointCount; ++i) {
    if (!NameFits(joints[i], names, namesSize)) {
      delete extension;
      RIG_REFUSE("joints: name of joint %u at offset %u is not a text inside the %u-byte names",
                 file, i, joints[i].nameOffset, namesSize);
    }
    // Parents before children is what the rest relies on: walks up the chain go to ever smaller
    // indices and so end at joint 0, and GetSubtree needs just one forward pass.
    if (i == 0 ? parents[0] != -1 : (parents[i] < 0 || uint32_t(parents[i]) >= i)) {
      delete extension;
      RIG_REFUSE("parents: parent of joint %u is %d, %s", file, i, parents[i],
                 i == 0 ? "not -1 (the root)" : "not a joint before it");
    }
  }
  for (uint32_t i = 0; i < channelCount; ++i)
    if (!NameFits(channels[i], names, namesSize)) {
      delete extension;
      RIG_REFUSE("channels: name of channel %u at offset %u is not a text inside the %u-byte names",
                 file, i, channels[i].nameOffset, namesSize);
    }
  // Both tables are scanned as flat runs of floats, 12 or 16 a joint, so dividing by that number
  // gives the joint to report: float 30 of the bind pose belongs to joint 30 / 12 = 2.
  const struct {
    const char* section;
    const float* values;
    uint32_t perJoint;
  } floats[] = {{"bind pose", &bind[0].translation.x, 12},
                {"inverse bind", &inverse[0].m[0][0], 16}};
  for (const auto& f : floats)
    for (uint64_t k = 0; k < uint64_t(f.perJoint) * jointCount; ++k)
      if (!std::isfinite(f.values[k])) {
        delete extension;
        RIG_REFUSE("%s: joint %u holds %g", file, f.section, uint32_t(k / f.perJoint),
                   double(f.values[k]));
      }
#undef RIG_REFUSE
  // Nothing below can refuse the input, so what an earlier Read left can go now.
  delete m_extension;
  m_extension = extension;
  m_identity = identity;
  m_names = names;
  m_namesSize = namesSize;
  m_jointCount = jointCount;
  m_joints = joints;
  m_parents = parents;
  m_pairCount = pairCount;
  m_pairs = reinterpret_cast<const RigIndexPair*>(base + offsets[kPairs]);
  m_channelCount = channelCount;
  m_channels = channels;
  m_levelCount = levelCount;
  memcpy(m_jointsPerLevel, levels, sizeof levels);
  m_bindPose = bind;
  m_inverseBind = inverse;
  anim_buffer::Free(reinterpret_cast<uint8_t*>(m_inverseBindLanes));
  // A failed allocation does not fail the read: the lanes stay null and m_inverseBind still holds
  // the matrices.
  m_inverseBindLanes = reinterpret_cast<float*>(anim_buffer::Alloc(
      pose_kernels::BindLaneBlocks(jointCount) * pose_kernels::kBindLaneFloats * 4, 0,
      kMem_AnimData));
  if (m_inverseBindLanes) pose_kernels::LayBindLanes(inverse, jointCount, m_inverseBindLanes);
  m_boundsMin = {bounds[0], bounds[1], bounds[2], bounds[3]};
  m_boundsMax = {bounds[4], bounds[5], bounds[6], bounds[7]};
  return true;
}

bool Rig::Write(BinaryStreamWriter& header, BinaryStreamWriter& body) const {
  File* hf = header.GetFile();
  File* bf = body.GetFile();
  const int64_t start = bf->Tell();
  uint32_t offsets[8];
  memset(offsets, 0xFF, sizeof offsets);
  bool ok = true;
  // Once one write fails, ok stays false and later calls do nothing. Empty sections are skipped,
  // so their pointers may be null.
  auto raw = [&](File* f, const void* p, uint64_t n) {
    if (n && ok) ok = f->Write(p, uint32_t(n)) == int32_t(n);
  };
  // Relative to where the body began, to match the base Read takes from the body's position.
  auto mark = [&](int s) { offsets[s] = uint32_t(bf->Tell() - start); };
  mark(kNames);
  raw(bf, m_names, m_namesSize);
  body.PadTo(16);
  mark(kJoints);
  raw(bf, m_joints, 8ull * m_jointCount);
  body.PadTo(16);
  mark(kParents);
  raw(bf, m_parents, 2ull * m_jointCount);
  body.PadTo(16);
  mark(kPairs);
  raw(bf, m_pairs, 4ull * m_pairCount);
  body.PadTo(16);
  mark(kChannels);
  raw(bf, m_channels, 8ull * m_channelCount);
  // Read asks for 16-byte alignment only; the two big tables get 128. From position 0, 20 bytes of
  // names and 3 joints without pairs or channels put joints at 32, parents at 64, bind pose at 128
  // and inverse bind at 384.
  body.PadTo(128);
  mark(kBindPose);
  raw(bf, m_bindPose, 48ull * m_jointCount);
  body.PadTo(128);
  mark(kInverseBind);
  raw(bf, m_inverseBind, 64ull * m_jointCount);
  // Marked before the padding, since Read wants exactly inverse bind plus 64 bytes a joint: 384 +
  // 192 = 576 in that example, while the body goes on to 640.
  mark(kEnd);
  body.PadTo(128);
  // From here on the header's fields follow in the order Read takes them, starting with version 0.
  ok = ok && header.WriteU32(0);
  raw(hf, &m_identity, 8);
  ok = ok && header.WriteU32(m_namesSize) && header.WriteU32(m_jointCount) &&
       header.WriteU32(m_pairCount) && header.WriteU32(m_channelCount) &&
       header.WriteU32(m_levelCount);
  raw(hf, m_jointsPerLevel, 8);
  const float bounds[8] = {m_boundsMin.x, m_boundsMin.y, m_boundsMin.z, 0.0f,
                           m_boundsMax.x, m_boundsMax.y, m_boundsMax.z, 0.0f};
  raw(hf, bounds, 32);
  raw(hf, offsets, 32);
  if (m_extension) {
    const uint32_t count = m_extension->records.Count();
    // The second word is the body's length with its final padding; Read steps over it without
    // using it.
    ok = ok && header.WriteU32(kExtensionTag) && header.WriteU32(uint32_t(bf->Tell() - start)) &&
         header.WriteFloat(m_extension->value) == 1 && header.WriteU32(count);
    raw(hf, m_extension->records.Data(), 32ull * count);
  } else {
    ok = ok && header.WriteU32(0);
  }
  return ok && header.WriteU32(kEndTag);
}

Rig* Rig::Load(const uint8_t* header, uint32_t headerSize, const uint8_t* body, uint32_t bodySize,
               const char* file) {
  uint8_t* block = anim_buffer::Alloc(bodySize, 0, kMem_AnimRuntime);
  if (!block) return nullptr;
  if (bodySize) memcpy(block, body, bodySize);
  MemFile headerFile(file ? file : "rig header", header, headerSize, true);
  MemFile bodyFile(file ? file : "rig body", block, bodySize, true);
  BinaryStreamReader reader(&headerFile, ByteOrder::kLittleEndian);
  auto* rig = new (kMem_AnimRuntime) Rig;
  // The block is adopted only after success. On failure the rig does not own it yet, so it is
  // freed separately here.
  if (!rig->Read(reader, bodyFile, file)) {
    delete rig;
    anim_buffer::Free(block);
    return nullptr;
  }
  rig->AdoptBody(block);
  return rig;
}

uint8_t Rig::FindJoint(const Name& name, uint32_t start) const {
  return FindJointByHash(name.Hash(), start);
}

uint8_t Rig::FindJointByHash(uint32_t hash, uint32_t start) const {
  // A start past the end becomes the joint count, which leaves the first loop empty and the second
  // to search everything. With 5 joints and start 3 the order is 3, 4, 0, 1, 2. Only hashes are
  // compared.
  const uint32_t from = start < m_jointCount ? start : m_jointCount;
  for (uint32_t i = from; i < m_jointCount; ++i)
    if (m_joints[i].nameHash == hash) return uint8_t(i);
  for (uint32_t i = 0; i < from; ++i)
    if (m_joints[i].nameHash == hash) return uint8_t(i);
  return kNoJoint;
}

void Rig::GetBindModelTransform(JointTransform& out, uint8_t joint) const {
  JointTransform cur = m_bindPose[joint];
  // Applies each parent's bind on the way up, joint 0's last. The index is not range-checked, and
  // joint 0 counts as the root without a look at its parent entry.
  for (int32_t p = joint ? m_parents[joint] : -1; p >= 0; p = p ? m_parents[p] : -1)
    JointTransform::Multiply(cur, cur, m_bindPose[p]);
  out = cur;
}

void Rig::GetBindTransformUnder(uint8_t joint, const Transform& given, Transform& out,
                                uint8_t ancestor) const {
  if (joint == 0) {
    out = JointTransform::ToTransform(m_bindPose[0]);
    return;
  }
  JointTransform cur = m_bindPose[joint];
  int32_t p = m_parents[joint];
  // With parents -1, 0, 1, 2, joint 3 and ancestor 1, this applies bind 2 and stops at 1, where
  // given replaces bind 1. If joint is itself the ancestor, the walk starts above it and ends on
  // joint 0's bind, with given unused.
  while (p != ancestor && p != 0) {
    JointTransform::Multiply(cur, cur, m_bindPose[p]);
    p = m_parents[p];
  }
  const JointTransform top = p == ancestor ? JointTransform::FromTransform(given) : m_bindPose[0];
  JointTransform::Multiply(cur, cur, top);
  out = JointTransform::ToTransform(cur);
}

void Rig::GetSubtree(Array<uint8_t>& joints, const Name& name) const {
  const uint32_t level0 = m_jointsPerLevel[0];
  // Joint 0 is matched by its text, other joints by hash. This is also the one case that clears
  // the list first.
  if (!strcmp(name.CStr(), JointName(0))) {
    joints.Clear();
    for (uint32_t i = 0; i < level0; ++i) joints.Add(uint8_t(i));
    return;
  }
  const uint8_t root = FindJoint(name, 0);
  if (root == kNoJoint || root >= level0) return;
  bool inTree[kMaxJoints] = {};
  inTree[root] = true;
  joints.Add(root);
  // Joints past level 0 are left out. With parents -1, 0, 1, 0, 2 and root 1, joint 2 joins
  // through 1, 3 is skipped and 4 joins through 2. Starting after root also keeps joint 0's -1
  // from being used as an index.
  for (uint32_t i = root + 1u; i < level0; ++i)
    if (inTree[m_parents[i]]) {
      inTree[i] = true;
      joints.Add(uint8_t(i));
    }
}

bool Rig::IsAncestorJoint(uint8_t a, uint8_t b) const {
  // Only a indexes the parent table, so only a is checked against the count; a b out of range is
  // just never met.
  if (a == kNoJoint || b == kNoJoint || a >= m_jointCount) return false;
  for (int32_t j = a; j >= 0; j = m_parents[j])
    if (j == b) return true;
  return false;
}

bool Rig::IsAncestorJointByName(const Name& a, const Name& b) const {
  const uint8_t ia = FindJoint(a, 0), ib = FindJoint(b, 0);
  if (ia == kNoJoint || ib == kNoJoint) return false;
  // The walk starts from the higher index, as an ancestor has the lower one. The argument order
  // therefore does not matter: the answer is whether either joint is above the other, or both are
  // the same.
  return ia > ib ? IsAncestorJoint(ia, ib) : IsAncestorJoint(ib, ia);
}

uint32_t Rig::ObjectMemory() const {
  // 122 bytes a joint are its record (8), parent (2), bind transform (48) and inverse bind matrix
  // (64).
  return 122 * m_jointCount + 8 * m_channelCount + 4 * m_pairCount + m_namesSize + 128;
}

// --- manager ---

void* RigRsManager::ConstructObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                    uint32_t*, const Array<MemFile*>& data, RsFile* source,
                                    MemFile* header) {
  const char* file = source && source->GetPath() ? source->GetPath() : "rig";
  if (data.IsEmpty() || !header) {
    LOG_ERROR(kLogCh_Anim, "Rig \"%s\": the read has no %s part", file, header ? "body" : "header");
    return nullptr;
  }
  BinaryStreamReader reader(header, ByteOrder::kLittleEndian);
  auto* rig = new (kMem_AnimRuntime) Rig;
  if (!rig->Read(reader, *data[0], file)) {
    delete rig;
    return nullptr;
  }
  // Only a successful read takes the block from the resource's file. It passes through Adopt first
  // because the rig's destructor releases it with anim_buffer::Free.
  uint8_t* block = data[0]->Data();
  anim_buffer::Adopt(block);
  rig->AdoptBody(block);
  return rig;
}

void RigRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                              void* object, uint32_t* outReadInfo, File* secondary, File* main) {
  // Set before the null checks, so the caller gets a value even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !secondary || !main) return;
  BinaryStreamWriter header(secondary, ByteOrder::kLittleEndian);
  BinaryStreamWriter body(main, ByteOrder::kLittleEndian);
  // The header goes to secondary and the body to main. A failure can only be logged, as there is
  // no result to return.
  if (!static_cast<const Rig*>(object)->Write(header, body) || body.PadTo(16) < 0)
    LOG_ERROR(kLogCh_Anim, "Rig: writing the munged form failed");
}

uint32_t RigRsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const Rig*>(object)->ObjectMemory() : 0;
}

namespace {
RigRsManager g_rigManager;
Rs_Descriptor g_rigType("Rig", "Rig", "Rig Resource", sizeof(Rig), kRsCat_Animation, 0x110, 0, 0,
                        &g_rigManager);
}  // namespace

Rs_Descriptor* RegisterRigResourceType() {
  // The local static makes Register run once, on the first call, even when several threads arrive
  // together.
  static Rs_Descriptor* const type = Rs_Descriptor::Register(&g_rigType, nullptr, nullptr, nullptr);
  return type;
}
