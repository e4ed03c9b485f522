/*
 * Lays joint and channel lists out as the tables of a temporary Rig and has Rig::Write turn them
 * into header and body bytes. That rig borrows the local arrays and never owns a body block, so
 * the arrays must live until the bytes are written. Build feeds the bytes to Rig::Load, which is
 * where malformed lists are refused.
 */
#include "anim/RigBuilder.h"

#include <cstring>

#include "anim/Rig.h"
#include "core/StringHash.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"

void RigBuilder::Write(Array<uint8_t>& header, Array<uint8_t>& body) const {
  const uint32_t n = joints.Count();
  Array<char> names(kMem_AnimData);
  Array<RigJoint> records(kMem_AnimData);
  Array<RigChannel> channelRecords(kMem_AnimData);
  Array<int16_t> parents(kMem_AnimData);
  Array<JointTransform> bind(kMem_AnimData);
  Array<mat4> inverse(kMem_AnimData);
  // Joint and channel names share one block, each with its terminator, which the hash leaves out.
  // "root" and "arm" get offsets 0 and 5 and fill 9 bytes.
  auto addName = [&](const String& text) {
    const uint32_t offset = names.Count();
    const uint32_t length = uint32_t(strlen(text.CStr()));
    names.Append(text.CStr(), length);
    names.Add('\0');
    return RigJoint{uint16_t(offset), 0, NameHash(text.CStr(), length)};
  };
  for (const Joint& j : joints) {
    records.Add(addName(j.name));
    parents.Add(j.parent);
    bind.Add(j.bind);
  }
  for (const String& c : channels) channelRecords.Add(addName(c));
  // Composes the bind transforms from joint i up to the root, as Rig::GetBindModelTransform does,
  // and stores the inverse of the resulting matrix.
  for (uint32_t i = 0; i < n; ++i) {
    JointTransform model = bind[i];
    for (int32_t p = i ? parents[i] : -1; p >= 0 && uint32_t(p) < i; p = p ? parents[p] : -1)
      JointTransform::Multiply(model, model, bind[p]);
    mat4 m, inv;
    JointTransform::ToMatrix(model, m);
    mat4::InverseOrIdentity(m, inv);
    inverse.Add(inv);
  }
  Rig rig;
  rig.m_identity = identity;
  rig.m_names = names.Data();
  rig.m_namesSize = names.Count();
  rig.m_jointCount = n;
  rig.m_joints = records.Data();
  rig.m_parents = parents.Data();
  rig.m_channelCount = channelRecords.Count();
  rig.m_channels = channelRecords.Data();
  rig.m_levelCount = levelCount;
  memcpy(rig.m_jointsPerLevel, levels, sizeof levels);
  rig.m_bindPose = bind.Data();
  rig.m_inverseBind = inverse.Data();
  rig.m_boundsMin = {boundsMin.x, boundsMin.y, boundsMin.z, 0.0f};
  rig.m_boundsMax = {boundsMax.x, boundsMax.y, boundsMax.z, 0.0f};
  if (hasExtension) {
    // Unlike the borrowed tables, the extension belongs to the rig, whose destructor deletes it.
    rig.m_extension = new (kMem_AnimData) RigExtension;
    rig.m_extension->value = extensionValue;
    // Only whole records are kept: 20 words make 2 records and the last 4 are dropped.
    const uint32_t records8 = extensionWords.Count() / 8;
    rig.m_extension->records.Resize(records8);
    if (records8) memcpy(rig.m_extension->records.Data(), extensionWords.Data(), records8 * 32);
  }
  MemFile* h = MemFile::Create("rig header");
  MemFile* b = MemFile::Create("rig body");
  BinaryStreamWriter hw(h, ByteOrder::kLittleEndian);
  BinaryStreamWriter bw(b, ByteOrder::kLittleEndian);
  rig.Write(hw, bw);
  header.Clear();
  header.Append(h->Data(), uint32_t(h->GetSize()));
  body.Clear();
  body.Append(b->Data(), uint32_t(b->GetSize()));
  delete h;
  delete b;
}

Rig* RigBuilder::Build(const char* file) const {
  Array<uint8_t> header(kMem_AnimData), body(kMem_AnimData);
  Write(header, body);
  // Load copies the body into a block of its own, so the rig outlives these arrays.
  return Rig::Load(header.Data(), header.Count(), body.Data(), body.Count(), file);
}
