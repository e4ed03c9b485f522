/*
 * Turns per-frame channel values into one block of bytes and measures how far the sampled result
 * strays from them. ChooseKeys is run first for each animated channel and marks the inner frames
 * worth storing; WriteCompressedClip then lays out header, tables and time blocks from those
 * flags; MeasureError samples the finished bytes and compares them with the source. TimeBlocks
 * gives the first two the same split into blocks, and both encode through Encode, so errors are
 * judged on the values that get stored. Offsets are patched in once the data they point to has its
 * place.
 */
#include "anim/CompressedClipWriter.h"

#include <cmath>
#include <cstring>

#include "anim/ReadBuffer.h"
#include "core/Log.h"
#include "core/math/HalfFloat.h"
#include "core/math/Scalar.h"

using namespace compressed_layout;
using Source = CompressedClipSource;

namespace {

// inner counts the frames strictly between this block's first frame and the next block's first
// frame.
struct TimeBlock {
  uint32_t first, inner;
};

// Splits the clip so that neighbouring blocks share a boundary and the last source frame begins no
// block here. With 70 frames in blocks of 32 the result is {0, 31}, {32, 31}, {64, 4}, and frame
// 69 is left for the writer's end block. frameCount must be at least 1, or last wraps, and
// blockFrames at least 1, or first never advances.
Array<TimeBlock> TimeBlocks(const Source& s) {
  Array<TimeBlock> blocks(kMem_AnimData);
  const uint32_t last = s.frameCount - 1;
  for (uint32_t first = 0; first < last;) {
    const uint32_t end = first + s.blockFrames < last ? first + s.blockFrames : last;
    blocks.Add({first, end - first - 1});
    first = end;
  }
  return blocks;
}

uint16_t Half(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return FloatToHalf(bits);
}

// Appends one value in its stored form. Only rotations have the 48-bit form, written high byte
// first; for the other kinds, every encoding but kACT_None means half floats. Floats and halves
// are copied in the host's byte order.
void Encode(int kind, uint8_t enc, const float* v, Array<uint8_t>& out) {
  if (kind == Source::kRotation && enc == Anim::kACT_Smallest3_48) {
    const uint64_t p = quat::Pack48({v[0], v[1], v[2], v[3]});
    for (int b = 5; b >= 0; --b) out.Add(uint8_t(p >> (8 * b)));
    return;
  }
  const uint32_t comps = Source::Components(kind);
  for (uint32_t c = 0; c < comps; ++c) {
    if (enc == Anim::kACT_None) {
      out.Append(reinterpret_cast<const uint8_t*>(v + c), 4);
    } else {
      const uint16_t h = Half(v[c]);
      out.Append(reinterpret_cast<const uint8_t*>(&h), 2);
    }
  }
}

// The value the decoder will see for a source value.
void Quantise(int kind, uint8_t enc, const float* v, float* out) {
  const uint32_t comps = Source::Components(kind);
  if (kind == Source::kRotation && enc == Anim::kACT_Smallest3_48) {
    Array<uint8_t> bytes(kMem_AnimData);
    Encode(kind, enc, v, bytes);
    const quat q = FromSmallest3_48(bytes.Data());
    out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
    return;
  }
  for (uint32_t c = 0; c < comps; ++c)
    out[c] = enc == Anim::kACT_None ? v[c] : FastHalfToFloat(Half(v[c]));
}

// Must blend as the sampling code does, since ChooseKeys decides from this result which frames can
// be dropped. That is why the slerp depends on both the encoding and whether the channel is a root
// one.
void Interpolate(int kind, uint8_t enc, bool root, const float* a, const float* b, float t,
                 float* out) {
  if (kind == Source::kRotation) {
    const quat qa = {a[0], a[1], a[2], a[3]}, qb = {b[0], b[1], b[2], b[3]};
    quat r;
    if (enc == Anim::kACT_None && !root) r = FastSlerp(qa, qb, t);
    else quat::Slerp(r, qa, qb, t);
    out[0] = r.x, out[1] = r.y, out[2] = r.z, out[3] = r.w;
    return;
  }
  for (uint32_t c = 0; c < Source::Components(kind); ++c) out[c] = a[c] + (b[c] - a[c]) * t;
}

// The largest difference in a single component, not an angle or a distance. q and -q are the same
// rotation, so b is negated when the dot product is negative; otherwise two equal rotations could
// differ by up to 2.
float Difference(int kind, const float* a, const float* b) {
  float sign = 1.0f;
  if (kind == Source::kRotation && a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0)
    sign = -1.0f;
  float worst = 0.0f;
  for (uint32_t c = 0; c < Source::Components(kind); ++c)
    worst = std::fmax(worst, std::fabs(a[c] - sign * b[c]));
  return worst;
}

// Valid only for channels with a value for every frame; a constant channel holds just one.
const float* At(const Source::Channel& ch, int kind, uint32_t frame) {
  return ch.values.Data() + Source::Components(kind) * frame;
}

// A channel whose flags were never set has an empty array and so counts as having no inner keys.
bool Keyed(const Source::Channel& ch, uint32_t frame) {
  return frame < ch.keyed.Count() && ch.keyed[frame];
}

// Little-endian field writers over a byte array.
void Put16(Array<uint8_t>& b, uint32_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Array<uint8_t>& b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Pad(Array<uint8_t>& b, uint32_t alignment) {
  while (b.Count() % alignment) b.Add(0);
}

}  // namespace

// Works greedily, block by block: each pass rebuilds the unkeyed inner frames from their
// neighbouring keys, then keys the one that is furthest off, until none exceeds the tolerance.
// Block ends need no flag because they are stored anyway. Flags from an earlier call are
// discarded.
void ChooseKeys(const Source& s, int kind, uint8_t enc, float tolerance, Source::Channel& ch) {
  // Roots are recognised by address, so ch must be the source's own member; a copy of a root
  // channel would be judged with the wrong slerp.
  const bool root = &ch == &s.rootRotation || &ch == &s.rootTranslation;
  ch.keyed.Clear();
  ch.keyed.Resize(s.frameCount);
  memset(ch.keyed.Data(), 0, s.frameCount);
  const uint32_t comps = Source::Components(kind);
  for (const TimeBlock& tb : TimeBlocks(s)) {
    for (;;) {
      float worst = -1.0f;
      uint32_t worstFrame = 0;
      uint32_t p = 0;
      for (uint32_t j = 1; j <= tb.inner; ++j) {
        if (ch.keyed[tb.first + j]) {
          p = j;
          continue;
        }
        // p and q are the nearest stored frames on either side of j, as offsets in the block. q
        // may reach inner + 1, the next block's first frame. With one key at 10, frame 4 has p = 0
        // and q = 10 and is blended at t = 0.4.
        uint32_t q = j + 1;
        while (q <= tb.inner && !ch.keyed[tb.first + q]) ++q;
        float a[4], b[4], v[4];
        // Both ends pass through the encoding first, so that the loss from packing counts towards
        // the error.
        Quantise(kind, enc, At(ch, kind, tb.first + p), a);
        Quantise(kind, enc, At(ch, kind, tb.first + q), b);
        Interpolate(kind, enc, root, a, b, float(j - p) / float(q - p), v);
        const float e = Difference(kind, v, At(ch, kind, tb.first + j));
        if (e > worst) worst = e, worstFrame = j;
      }
      // worst stays at -1 when no unkeyed inner frame is left, so for a tolerance of 0 or more the
      // loop ends after at most inner + 1 passes.
      if (worst <= tolerance) break;
      ch.keyed[tb.first + worstFrame] = 1;
    }
  }
  (void)comps;
}

// Writes front to back: header space, index lists, constants, frame table, block table, then the
// time blocks. On failure out may hold a partial block, which must not be used.
bool WriteCompressedClip(const Source& s, Array<uint8_t>& out) {
  out.Clear();
  // A block spans its first frame plus its inner frames, hence the + 1 on the inner limit.
  if (s.frameCount < 2 || s.blockFrames < 1 || s.blockFrames > kMaxInnerFrames + 1 ||
      s.jointCount > 255 || s.floatCount > 255) {
    LOG_ERROR(kLogCh_Anim, "Compressed clip: %u frames in blocks of %u cannot be laid out",
              s.frameCount, s.blockFrames);
    return false;
  }
  const Array<TimeBlock> blocks = TimeBlocks(s);
  // One more than the blocks: the end entry holds the last source frame, which the final block
  // needs as its right-hand neighbour.
  const uint32_t entries = blocks.Count() + 1;
  // Channels split into constant and animated lists, each in target order.
  Array<const Source::Channel*> lists[8];
  for (int k = 0; k < 4; ++k) {
    lists[k] = Array<const Source::Channel*>(kMem_AnimData);
    lists[4 + k] = Array<const Source::Channel*>(kMem_AnimData);
    for (const Source::Channel& ch : s.channels[k]) lists[(ch.constant ? 0 : 4) + k].Add(&ch);
    // Insertion sort by target; channels with equal targets keep their source order. The lists
    // point into s, which must stay unchanged while they are used.
    for (int l : {k, 4 + k})
      for (uint32_t i = 1; i < lists[l].Count(); ++i)
        for (uint32_t j = i; j > 0 && lists[l][j]->target < lists[l][j - 1]->target; --j) {
          const Source::Channel* t = lists[l][j];
          lists[l][j] = lists[l][j - 1];
          lists[l][j - 1] = t;
        }
  }
  static const uint32_t kPad[8] = {8, 4, 4, 4, 8, 4, 4, 4};
  // Only reserves the header; its fields are filled in at the end, when counts and offsets are
  // known.
  out.Resize(kIndexLists);
  memset(out.Data(), 0, kIndexLists);
  for (int l = 0; l < 8; ++l) {
    // Padding names the first target past the real ones: the sampling arrays hold
    // one entry more than the rounded-up count, so a whole rig has one too.
    const uint32_t real = l % 4 == Source::kFloat ? s.floatCount : s.jointCount;
    // Five constant rotations in a 60-joint clip give eight entries, the last three naming target
    // 60.
    const uint32_t n = lists[l].Count(), padded = RoundUpToMultiple(n, kPad[l]);
    for (uint32_t i = 0; i < padded; ++i) {
      const uint16_t target = i < n ? lists[l][i]->target : uint16_t(real);
      out.Append(reinterpret_cast<const uint8_t*>(&target), 2);
    }
  }
  // Constant values, padded to groups of four where the decoder reads four.
  uint32_t constantAt[4];
  for (int k = 0; k < 4; ++k) {
    Pad(out, 4);
    constantAt[k] = out.Count();
    const uint8_t enc = s.encodings[k];
    const uint32_t n = lists[k].Count();
    // Floats and 48-bit rotations are written without filler. Five half-float translations become
    // eight, 48 bytes instead of 30.
    const bool grouped = !(k == Source::kFloat || (k == 0 && enc == Anim::kACT_Smallest3_48));
    const uint32_t padded = grouped ? RoundUpToMultiple(n, 4) : n;
    for (uint32_t i = 0; i < padded; ++i) {
      // Filler value: the identity for a rotation, zeros for the other kinds, which read at most
      // the first three numbers.
      const float zero[4] = {0, 0, 0, 1};
      Encode(k, enc, i < n ? lists[k][i]->values.Data() : zero, out);
    }
  }
  Pad(out, 8);
  const uint32_t frameTableAt = out.Count();
  // For 70 frames in blocks of 32 the pairs are (0, 31), (32, 31), (64, 4) and, for the end entry,
  // (69, 0).
  for (uint32_t k = 0; k < entries; ++k) {
    const uint16_t first = uint16_t(k < blocks.Count() ? blocks[k].first : s.frameCount - 1);
    const uint16_t inner = uint16_t(k < blocks.Count() ? blocks[k].inner : 0);
    out.Append(reinterpret_cast<const uint8_t*>(&first), 2);
    out.Append(reinterpret_cast<const uint8_t*>(&inner), 2);
  }
  // Eight zeroed bytes per entry. The first four receive the block's offset from the start of out
  // once that block is begun; the others stay 0.
  const uint32_t blockTableAt = out.Count();
  out.Resize(out.Count() + 8 * entries);
  memset(out.Data() + blockTableAt, 0, 8 * entries);
  Pad(out, 16);
  const uint32_t fixedSize = out.Count();
  // The header keeps this size in 16 bits.
  if (fixedSize > 0xFFFF) {
    LOG_ERROR(kLogCh_Anim, "Compressed clip: fixed part of %u bytes is too long", fixedSize);
    return false;
  }
  // Time blocks, the end block last.
  for (uint32_t k = 0; k < entries; ++k) {
    Pad(out, 16);
    const uint32_t at = out.Count();
    Put32(out, blockTableAt + 8 * k, at);
    const bool endBlock = k == blocks.Count();
    const uint32_t first = endBlock ? s.frameCount - 1 : blocks[k].first;
    const uint32_t inner = endBlock ? 0 : blocks[k].inner;
    // Sections in file order: 0-3 the first frame's values by kind, 4-5 the same for root rotation
    // and translation, 6-9 key bits by kind, 10-11 root key bits, 12-15 inner key values by kind,
    // 16-17 root inner key values. The end block fills only 0-5.
    Array<uint8_t> sections[18];
    for (auto& a : sections) a = Array<uint8_t>(kMem_AnimData);
    for (int kind = 0; kind < 4; ++kind) {
      const uint8_t enc = s.encodings[kind];
      const Array<const Source::Channel*>& anim = lists[4 + kind];
      // Unlike the constants, animated floats are padded to groups of four too.
      const bool grouped = !(kind == 0 && enc == Anim::kACT_Smallest3_48);
      const uint32_t padded = grouped ? RoundUpToMultiple(anim.Count(), 4) : anim.Count();
      for (uint32_t i = 0; i < padded; ++i) {
        const float zero[4] = {0, 0, 0, 1};
        Encode(kind, enc, i < anim.Count() ? At(*anim[i], kind, first) : zero, sections[kind]);
      }
      if (endBlock) continue;
      // Key bits run on from channel to channel without realigning, highest bit first. With 31
      // inner frames, frame 1 of the second channel is bit 31, mask 0x01 in the fourth byte.
      // Filler channels get no bits, and key values follow in the same order as the set bits.
      uint32_t bit = 0;
      for (const Source::Channel* ch : anim)
        for (uint32_t j = 1; j <= inner; ++j, ++bit) {
          if (bit % 8 == 0) sections[6 + kind].Add(0);
          if (Keyed(*ch, first + j)) {
            sections[6 + kind].Last() |= uint8_t(0x80 >> (bit % 8));
            Encode(kind, enc, At(*ch, kind, first + j), sections[12 + kind]);
          }
        }
    }
    const Source::Channel* roots[2] = {s.hasRootRotation ? &s.rootRotation : nullptr,
                                       s.hasRootTranslation ? &s.rootTranslation : nullptr};
    for (int r = 0; r < 2; ++r) {
      if (!roots[r]) continue;
      const int kind = r ? Source::kTranslation : Source::kRotation;
      // Roots are stored as full floats whatever the clip's encodings say, so their keys have to
      // be chosen with kACT_None.
      Encode(kind, Anim::kACT_None, At(*roots[r], kind, first), sections[4 + r]);
      if (endBlock) continue;
      for (uint32_t j = 1; j <= inner; ++j) {
        if ((j - 1) % 8 == 0) sections[10 + r].Add(0);
        if (Keyed(*roots[r], first + j)) {
          sections[10 + r].Last() |= uint8_t(0x80 >> ((j - 1) % 8));
          Encode(kind, Anim::kACT_None, At(*roots[r], kind, first + j), sections[16 + r]);
        }
      }
    }
    out.Resize(at + kBlockHeaderSize);
    memset(out.Data() + at, 0, kBlockHeaderSize);
    for (int i = 0; i < 18; ++i) {
      const uint32_t n = sections[i].Count();
      // The root sections 4, 5, 10 and 11 have one-byte sizes in the block header, the others two
      // bytes.
      if ((i == 4 || i == 5 || i == 10 || i == 11) ? n > 255 : n > 0xFFFF) {
        LOG_ERROR(kLogCh_Anim, "Compressed clip: block %u section %d of %u bytes is too long", k, i,
                  n);
        return false;
      }
      out.Append(sections[i].Data(), n);
    }
    // Where each section's size sits in the block header. The sections lie back to back, so a
    // section starts after the header plus all sizes before it.
    static const uint32_t kSizeAt[18] = {0,  2,  4,  6,  8,  9,  10, 12, 14,
                                         16, 18, 19, 20, 22, 24, 26, 28, 30};
    for (int i = 0; i < 18; ++i) {
      if (i == 4 || i == 5 || i == 10 || i == 11)
        out[at + kSizeAt[i]] = uint8_t(sections[i].Count());
      else Put16(out, at + kSizeAt[i], sections[i].Count());
    }
    Put16(out, at + 34, kBlockHeaderSize);
  }
  // Next-block offsets, now that every block has its place.
  for (uint32_t k = 0; k + 1 < entries; ++k) {
    uint32_t a, b;
    memcpy(&a, out.Data() + blockTableAt + 8 * k, 4);
    memcpy(&b, out.Data() + blockTableAt + 8 * (k + 1), 4);
    if (b - a > 0xFFFF) {
      LOG_ERROR(kLogCh_Anim, "Compressed clip: block %u is longer than 65535 bytes", k);
      return false;
    }
    Put16(out, a + 32, b - a);
  }
  // The header.
  memcpy(out.Data() + kDuration, &s.duration, 4);
  memcpy(out.Data() + kFps, &s.fps, 4);
  Put16(out, kFixedSize, fixedSize);
  Put16(out, kFlags,
        (s.hasRootTranslation ? kFlagRootTranslation : 0) |
            (s.hasRootRotation ? kFlagRootRotation : 0));
  Put16(out, kJointCount, s.jointCount);
  Put16(out, kFloatCount, s.floatCount);
  Put16(out, kFrameEntries, entries);
  for (int k = 0; k < 4; ++k) {
    out[kEncodings + k] = s.encodings[k];
    // These are the real channel counts; the filler in the lists is not included.
    Put16(out, kCounts + 4 * k, lists[k].Count());
    Put16(out, kCounts + 4 * k + 2, lists[4 + k].Count());
    // Relative to the field itself, so the block can be loaded at any address.
    Put32(out, kConstants + 4 * k, constantAt[k] - (kConstants + 4 * k));
  }
  // This offset counts from four bytes past its field, while the frame table's counts from the
  // field.
  Put32(out, kBlockTable, blockTableAt - (kBlockTable + 4));
  Put32(out, kFrameTable, frameTableAt - kFrameTable);
  if (out.Count() <= kIndexLists) out.Resize(kIndexLists + 16);
  return true;
}

// Samples the block at each source frame's time and keeps the largest Difference per kind.
// Constant channels are checked as well, which shows their packing loss. Targets must stay below
// kMaxSampleTargets, as they index the local arrays.
void MeasureError(const Source& s, const uint8_t* block, float (&error)[5]) {
  for (float& e : error) e = 0.0f;
  JointTransform joints[kMaxSampleTargets];
  float floats[kMaxSampleTargets];
  for (uint32_t f = 0; f < s.frameCount; ++f) {
    for (JointTransform& j : joints) j = JointTransform::kIdentity;
    for (float& v : floats) v = 0.0f;
    const float time = float(f) / s.fps;
    SampleCompressed(joints, floats, uint8_t(s.jointCount ? s.jointCount : 1),
                     uint8_t(s.floatCount ? s.floatCount : 1), time, nullptr, block);
    for (int kind = 0; kind < 4; ++kind)
      for (const Source::Channel& ch : s.channels[kind]) {
        const float* want = ch.constant ? ch.values.Data() : At(ch, kind, f);
        const JointTransform& j = joints[ch.target];
        // Points at the first component; Difference then reads the rest as consecutive floats.
        const float* got = kind == Source::kRotation ? &j.rotation.x
                           : kind == Source::kScale  ? &j.scale.x
                           : kind == Source::kFloat  ? &floats[ch.target]
                                                     : &j.translation.x;
        error[kind] = std::fmax(error[kind], Difference(kind, got, want));
      }
    // Root rotation and translation share error[4], so it holds the worse of the two.
    if (s.hasRootRotation || s.hasRootTranslation) {
      JointTransform root;
      SampleCompressedRoot(root, time, nullptr, block);
      if (s.hasRootRotation)
        error[4] = std::fmax(error[4], Difference(Source::kRotation, &root.rotation.x,
                                                  At(s.rootRotation, Source::kRotation, f)));
      if (s.hasRootTranslation)
        error[4] = std::fmax(error[4], Difference(Source::kTranslation, &root.translation.x,
                                                  At(s.rootTranslation, Source::kTranslation, f)));
    }
  }
}
