#pragma once
// Assembles a rig's munged header and body from joint lists: names, parents and
// bind transforms in, hashes, inverse bind matrices, offsets and padding out. The
// rig text loader and the tools build rigs through it. One thread at a time.
#include <cstdint>

#include "anim/JointTransform.h"
#include "core/Array.h"
#include "core/String.h"

class Rig;

struct RigBuilder {
  struct Joint {
    String name;
    int16_t parent;  // -1 for joint 0 only
    JointTransform bind;
  };
  Array<Joint> joints{kMem_AnimData};
  Array<String> channels{kMem_AnimData};
  uint8_t levels[8] = {};
  uint32_t levelCount = 0;
  uint64_t identity = 5;
  vec3 boundsMin = {0, 0, 0};
  vec3 boundsMax = {0, 0, 0};
  bool hasExtension = false;
  float extensionValue = 0.0f;
  Array<uint32_t> extensionWords{kMem_AnimData};  // eight a record

  // The header and body parts, little-endian.
  void Write(Array<uint8_t>& header, Array<uint8_t>& body) const;
  // A rig read back from Write's bytes; null (logged) when they are refused.
  Rig* Build(const char* file) const;
};
