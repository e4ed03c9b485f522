#pragma once
// Lays out compressed clips, and chooses which frames to keep as keys. Channels
// come as values at every source frame; each channel's `keyed` flags say which
// inner frames of its time blocks are stored. ChooseKeys sets them so that the
// decoders' own interpolation stays within a tolerance at every source frame.
// Offline code: one thread at a time.
#include <cstdint>

#include "anim/CompressedAnimation.h"
#include "core/Array.h"

struct CompressedClipSource {
  struct Channel {
    uint16_t target = 0;
    bool constant = false;
    Array<float> values{kMem_AnimData};   // components × frames, or components when constant
    Array<uint8_t> keyed{kMem_AnimData};  // one flag a frame; empty: no inner keys
  };
  enum Kind { kRotation, kScale, kTranslation, kFloat };

  float fps = 30.0f;
  float duration = 1.0f;
  uint32_t frameCount = 2;    // source frames, the last one at the duration
  uint32_t blockFrames = 32;  // frames a time block spans, 1 to 64
  uint16_t jointCount = 0;
  uint16_t floatCount = 0;
  uint8_t encodings[4] = {Anim::kACT_None, Anim::kACT_None, Anim::kACT_None, Anim::kACT_None};
  Array<Channel> channels[4] = {Array<Channel>{kMem_AnimData}, Array<Channel>{kMem_AnimData},
                                Array<Channel>{kMem_AnimData}, Array<Channel>{kMem_AnimData}};
  bool hasRootRotation = false, hasRootTranslation = false;
  Channel rootRotation, rootTranslation;

  static uint32_t Components(int kind) { return kind == kRotation ? 4 : kind == kFloat ? 1 : 3; }
};

// The block's bytes; false (logged on "Anim") when the source cannot be laid out.
bool WriteCompressedClip(const CompressedClipSource& source, Array<uint8_t>& out);

// Keys for every animated channel of `kind` (or a root channel with kind and
// encoding 0): the fewest inner frames, added worst first, that keep the
// decoded value within `tolerance` of the source at every frame.
void ChooseKeys(const CompressedClipSource& source, int kind, uint8_t encoding, float tolerance,
                CompressedClipSource::Channel& channel);
// The largest difference between the decoded clip and the source over every
// source frame, per kind (rotation, scale, translation, float, root).
void MeasureError(const CompressedClipSource& source, const uint8_t* block, float (&error)[5]);
