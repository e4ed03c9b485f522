// Munged rigs from arbitrary bytes: the first two bytes give the header part's
// length, the rest is the body. An accepted rig is walked joint by joint.
#include <cstdint>

#include "anim/Rig.h"
#include "core/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    Log::Get().SetThreshold(kLogCh_Anim, -1);
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  uint32_t headerSize = uint32_t(data[0]) | uint32_t(data[1]) << 8;
  data += 2;
  size -= 2;
  if (headerSize > size) headerSize = uint32_t(size);
  Rig* rig = Rig::Load(data, headerSize, data + headerSize, uint32_t(size - headerSize), "fuzz");
  if (!rig) return 0;
  Array<uint8_t> subtree(kMem_Temp1);
  for (uint32_t j = 0; j < rig->m_jointCount; ++j) {
    JointTransform model;
    rig->GetBindModelTransform(model, uint8_t(j));
    Transform under;
    rig->GetBindTransformUnder(uint8_t(j), Transform{{1, 2, 3}, quat::kIdentity}, under,
                               uint8_t(j / 2));
    const Name name(rig->JointName(uint8_t(j)));
    rig->FindJoint(name, j);
    rig->GetSubtree(subtree, name);
    rig->IsAncestorJoint(uint8_t(j), 0);
  }
  for (uint32_t c = 0; c < rig->m_channelCount; ++c) (void)Name(rig->ChannelName(c));
  delete rig;
  return 0;
}
