/*
 * Turns the text sources of rigs and clips into a RigBuilder and a ClipSource, and samples the
 * clip's key tracks at a frame. Both parsers clear their output, then run ForEachLine with a
 * handler that recognises a statement by its leading words and stores its values. The first bad
 * line is logged with its number and ends the parse, leaving the output partly filled, so it is to
 * be used only after true. Checks that depend on several statements wait until all lines are read,
 * because settings may follow the data they govern.
 */
#include "anim/AnimSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "anim/CompressedClipWriter.h"
#include "anim/Rig.h"
#include "core/Log.h"
#include "core/LooseFile.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"
#include "resources/Rs_Descriptor.h"

namespace {

// One line split into blank-separated words; `rest` is everything after word k.
struct Line {
  // The words point into the source text and are not null-terminated, so they must be used with
  // their lengths and only while the text lives. 24 is enough for the longest joint statement:
  // three words, then t, r and s with their values, make 16.
  const char* words[24];
  size_t lengths[24];
  int count = 0;
  const char* start;
  const char* end;

  // Comparing lengths first keeps "t" from matching "translation". A word past the end is simply
  // no match, so callers may probe words without checking the count.
  bool Is(int k, const char* w) const {
    return k < count && lengths[k] == strlen(w) && !memcmp(words[k], w, lengths[k]);
  }
  String Word(int k) const {
    String s;
    s.Assign(words[k], uint32_t(lengths[k]));
    return s;
  }
  // The number in word k; false when it is not one.
  bool Number(int k, float& out) const {
    // strtof needs a terminator, which the source text lacks, hence the copy and the limit of 31
    // characters. The whole word must be consumed: "1.5" passes, "1.5x" does not. Infinities, NaNs
    // and overflowing values such as "1e99" are refused too, so later comparisons need not expect
    // them.
    if (k >= count || lengths[k] >= 32) return false;
    char buffer[32];
    memcpy(buffer, words[k], lengths[k]);
    buffer[lengths[k]] = 0;
    char* stop = nullptr;
    out = strtof(buffer, &stop);
    return stop == buffer + lengths[k] && std::isfinite(out);
  }
  // Reads a whole number from 0 to 65000, so "12" passes while "12.5" and "-1" fail. Floats hold
  // all integers in this range exactly, so the conversion loses nothing. Joint counts in rigs are
  // read through it as well.
  bool Frame(int k, uint32_t& out) const {
    float f;
    if (!Number(k, f) || f < 0.0f || f > 65000.0f || f != std::floor(f)) return false;
    out = uint32_t(f);
    return true;
  }
};

// Calls `each` for every line that is not blank or a comment, with its number;
// stops at the first false.
template <class F>
bool ForEachLine(const char* text, size_t length, F each) {
  const char* p = text;
  const char* end = text + length;
  // Blank and comment lines advance the number too, so it matches what an editor shows. A last
  // line without a newline ends at the end of the text.
  for (uint32_t number = 1; p < end; ++number) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    if (!eol) eol = end;
    Line line;
    line.start = p;
    line.end = eol;
    const char* q = p;
    while (q < eol && line.count < 24) {
      while (q < eol && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
      // A # starts a comment only at the beginning of a word; inside one, as in "arm#2", it is an
      // ordinary character. Carriage returns count as blanks, so files with either line ending
      // split alike.
      if (q >= eol || *q == '#') break;
      const char* w = q;
      while (q < eol && *q != ' ' && *q != '\t' && *q != '\r') ++q;
      line.words[line.count] = w;
      line.lengths[line.count++] = size_t(q - w);
    }
    p = eol + 1;
    if (line.count && !each(line, number)) return false;
  }
  return true;
}

bool Fail(const char* file, uint32_t line, const char* what) {
  LOG_ERROR(kLogCh_Anim, "Anim source \"%s\" line %u: %s", file, line, what);
  return false;
}

}  // namespace

// Joints get their index from the order of their lines, and a parent has to be defined earlier, so
// a parent's index is below its child's. The first joint is the only root, written with "-" as its
// parent.
bool ParseRigSource(const char* text, size_t length, RigBuilder& out, const char* file) {
  out = RigBuilder();
  bool any = false;
  const bool ok = ForEachLine(text, length, [&](const Line& l, uint32_t n) {
    if (l.Is(0, "joint")) {
      if (l.count < 3) return Fail(file, n, "joint needs a name and a parent");
      if (out.joints.Count() >= Rig::kMaxJoints) return Fail(file, n, "more than 255 joints");
      RigBuilder::Joint j;
      j.name = l.Word(1);
      j.bind = JointTransform::kIdentity;
      j.parent = -1;
      if (!l.Is(2, "-")) {
        const String parent = l.Word(2);
        int32_t found = -1;
        // The search runs to the end without stopping, so of several joints with the same name the
        // last one defined is taken.
        for (uint32_t i = 0; i < out.joints.Count(); ++i)
          if (!strcmp(out.joints[i].name.CStr(), parent.CStr())) found = int32_t(i);
        if (found < 0) return Fail(file, n, "parent is not a joint defined before");
        j.parent = int16_t(found);
      } else if (!out.joints.IsEmpty()) {
        return Fail(file, n, "only the first joint is a root");
      }
      if (out.joints.IsEmpty() && j.parent != -1)
        return Fail(file, n, "the first joint is the root");
      // Reads groups of a letter and its values in any order; groups left out keep the identity.
      // For "joint hip - t 0 1 0 r 0 0 0 1", k is 3 at t, moves by 4 to r at 7, then by 5 to 12,
      // the word count, and stops. The values are written in sequence from the x member, so the
      // components must lie next to each other in memory.
      for (int k = 3; k < l.count;) {
        float* target = l.Is(k, "t")   ? &j.bind.translation.x
                        : l.Is(k, "r") ? &j.bind.rotation.x
                        : l.Is(k, "s") ? &j.bind.scale.x
                                       : nullptr;
        const int comps = l.Is(k, "r") ? 4 : 3;
        if (!target) return Fail(file, n, "expected t, r or s");
        for (int c = 0; c < comps; ++c)
          if (!l.Number(k + 1 + c, target[c])) return Fail(file, n, "expected a number");
        k += 1 + comps;
      }
      out.joints.Add(j);
      any = true;
    } else if (l.Is(0, "levels")) {
      // The count includes the keyword itself, so 2 to 9 words carry 1 to 8 levels.
      if (l.count < 2 || l.count > 9) return Fail(file, n, "levels takes 1 to 8 counts");
      out.levelCount = uint32_t(l.count - 1);
      for (int k = 1; k < l.count; ++k) {
        uint32_t v;
        if (!l.Frame(k, v) || v > 255) return Fail(file, n, "expected a joint count");
        out.levels[k - 1] = uint8_t(v);
      }
    } else if (l.Is(0, "capsule") || l.Is(0, "sphere")) {
      // Ragdoll shapes, in the joint's frame: a capsule's two ends, or a
      // sphere's centre, then the radius.
      const bool capsule = l.Is(0, "capsule");
      const int numbers = capsule ? 7 : 4;
      if (l.count != 2 + numbers)
        return Fail(file, n,
                    capsule ? "capsule takes a joint, two ends and a radius"
                            : "sphere takes a joint, a centre and a radius");
      const String name = l.Word(1);
      int32_t joint = -1;
      for (uint32_t i = 0; i < out.joints.Count(); ++i)
        if (!strcmp(out.joints[i].name.CStr(), name.CStr())) joint = int32_t(i);
      if (joint < 0) return Fail(file, n, "the shape's joint is not a joint defined before");
      float v[7];
      for (int k = 0; k < numbers; ++k)
        if (!l.Number(2 + k, v[k])) return Fail(file, n, "expected a number");
      // A sphere is stored as a capsule whose ends coincide. The radius must move first, since the
      // centre's x then overwrites its place: 1 2 3 0.5 becomes 1 2 3 1 2 3 0.5.
      if (!capsule) v[6] = v[3], v[3] = v[0], v[4] = v[1], v[5] = v[2];
      if (!(v[6] > 0.0f)) return Fail(file, n, "a shape's radius is above 0");
      out.hasExtension = true;
      // Each shape adds eight words: the joint's index, then the bits of seven floats. The bits
      // are copied, not converted, so a reader must take them back as floats.
      out.extensionWords.Add(uint32_t(joint));
      for (float f : v) {
        uint32_t w;
        memcpy(&w, &f, sizeof w);
        out.extensionWords.Add(w);
      }
    } else if (l.Is(0, "channel")) {
      if (l.count != 2) return Fail(file, n, "channel takes a name");
      out.channels.Add(l.Word(1));
    } else if (l.Is(0, "bounds")) {
      float b[6];
      for (int k = 0; k < 6; ++k)
        if (!l.Number(k + 1, b[k])) return Fail(file, n, "bounds takes six numbers");
      out.boundsMin = {b[0], b[1], b[2]};
      out.boundsMax = {b[3], b[4], b[5]};
    } else {
      return Fail(file, n, "unknown statement");
    }
    return true;
  });
  // Tested only after an otherwise good parse, so a source that already failed does not get a
  // second message.
  if (ok && !any) return Fail(file, 0, "no joints");
  return ok;
}

// Counts the frames at both ends: 2 s at 30 fps gives 61, numbered 0 to 60. Rounding keeps a
// product that falls just short of a whole number from losing a frame.
uint32_t ClipSource::FrameCount() const { return uint32_t(std::lround(duration * fps)) + 1; }

void ClipSource::Evaluate(const Track& track, bool rotation, uint32_t frame, float* out) {
  EvaluateAt(track, rotation, float(frame), out);
}

// Writes four floats whatever the track's kind, so `out` needs room for all of them. An empty
// track leaves `out` untouched, which lets a caller put its default there beforehand. Outside the
// keys the first or last one is held.
void ClipSource::EvaluateAt(const Track& track, bool rotation, float frame, float* out) {
  const Array<Key>& k = track.keys;
  if (k.IsEmpty()) return;
  uint32_t i = 0;
  while (i + 1 < k.Count() && float(k[i + 1].frame) <= frame) ++i;
  if (!(frame > float(k[0].frame)) || i + 1 >= k.Count()) {
    const Key& held = !(frame > float(k[0].frame)) ? k[0] : k[k.Count() - 1];
    memcpy(out, held.v, sizeof held.v);
    return;
  }
  // With keys at 10 and 20, frame 15 stops at i = 0 and gives t = 0.5. The divisor is not zero
  // because the parser accepts only rising frames within a track.
  const float t = (frame - float(k[i].frame)) / float(k[i + 1].frame - k[i].frame);
  if (rotation) {
    quat q;
    quat::Slerp(q, {k[i].v[0], k[i].v[1], k[i].v[2], k[i].v[3]},
                {k[i + 1].v[0], k[i + 1].v[1], k[i + 1].v[2], k[i + 1].v[3]}, t);
    out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w;
    return;
  }
  for (int c = 0; c < 4; ++c) out[c] = k[i].v[c] + (k[i + 1].v[c] - k[i].v[c]) * t;
}

bool ParseClipSource(const char* text, size_t length, ClipSource& out, const char* file) {
  out = ClipSource();
  // `frameWord` is the index of the frame number, which exactly `comps` values must follow.
  // "rotation hip 12 0 0 0 1" has its frame in word 2 and four values, seven words in all.
  // Components not given stay 0.
  auto addKey = [&](ClipSource::Track& track, const Line& l, int frameWord, int comps, uint32_t n) {
    ClipSource::Key key = {0, {0, 0, 0, 0}};
    if (!l.Frame(frameWord, key.frame)) return Fail(file, n, "expected a frame number");
    if (l.count != frameWord + 1 + comps) return Fail(file, n, "wrong number of values");
    for (int c = 0; c < comps; ++c)
      if (!l.Number(frameWord + 1 + c, key.v[c])) return Fail(file, n, "expected a number");
    if (comps == 4) {
      const float len = std::sqrt(key.v[0] * key.v[0] + key.v[1] * key.v[1] + key.v[2] * key.v[2] +
                                  key.v[3] * key.v[3]);
      // Allows for rounding in the written values, then normalises what passes: 0 0 0 0.995 is
      // accepted and becomes 0 0 0 1, while 0 0 0 0.9 is refused.
      if (std::fabs(len - 1.0f) > 0.01f) return Fail(file, n, "rotation is not of unit length");
      for (float& v : key.v) v /= len;
    }
    // Equal frames are refused as well. Sampling divides by the distance between keys, and the
    // range check below looks only at the last key; both rely on this order.
    if (!track.keys.IsEmpty() && key.frame <= track.keys[track.keys.Count() - 1].frame)
      return Fail(file, n, "frames of a channel must rise");
    track.keys.Add(key);
    return true;
  };
  // Finds a track by name or adds an empty one, so the lines of several tracks may be mixed.
  // Adding to the list may move its elements, so the reference is good only until the next track
  // is added; the handlers use it at once.
  auto trackOf = [](Array<ClipSource::Track>& list, const String& name) -> ClipSource::Track& {
    for (ClipSource::Track& t : list)
      if (!strcmp(t.name.CStr(), name.CStr())) return t;
    ClipSource::Track* t = list.AddDefault();
    t->name = name;
    return *t;
  };
  // Runs parallel to out.loops, so that a range refused after the last line can still be reported
  // with its own line number.
  Array<uint32_t> loopLines(kMem_AnimData);
  const bool ok = ForEachLine(text, length, [&](const Line& l, uint32_t n) {
    float f;
    if (l.Is(0, "rig") && l.count == 2) {
      out.rigName = l.Word(1);
    } else if (l.Is(0, "fps") && l.count == 2) {
      if (!l.Number(1, f) || f <= 0.0f || f > 240.0f) return Fail(file, n, "fps outside 0-240");
      out.fps = f;
    } else if (l.Is(0, "duration") && l.count == 2) {
      if (!l.Number(1, f) || f <= 0.0f || f > 600.0f)
        return Fail(file, n, "duration outside 0-600 s");
      out.duration = f;
    } else if (l.Is(0, "uncompressed") && l.count == 1) {
      out.uncompressed = true;
    } else if (l.Is(0, "loop") && l.count == 3) {
      AnimLoopRange r;
      if (!l.Number(1, r.start) || !l.Number(2, r.end))
        return Fail(file, n, "loop takes two times");
      out.loops.Add(r);
      loopLines.Add(n);
    } else if (l.Is(0, "rotation") && l.count >= 3) {
      return addKey(trackOf(out.rotations, l.Word(1)), l, 2, 4, n);
    } else if (l.Is(0, "translation") && l.count >= 3) {
      return addKey(trackOf(out.translations, l.Word(1)), l, 2, 3, n);
    } else if (l.Is(0, "scale") && l.count >= 3) {
      return addKey(trackOf(out.scales, l.Word(1)), l, 2, 3, n);
    } else if (l.Is(0, "float") && l.count >= 3) {
      return addKey(trackOf(out.floats, l.Word(1)), l, 2, 1, n);
    } else if (l.Is(0, "root") && l.Is(1, "rotation")) {
      // Root tracks have no name; the kind takes the name's place, so the frame number is again
      // word 2.
      return addKey(out.rootRotation, l, 2, 4, n);
    } else if (l.Is(0, "root") && l.Is(1, "translation")) {
      return addKey(out.rootTranslation, l, 2, 3, n);
    } else if (l.Is(0, "event") && l.count >= 3) {
      ClipSource::Event e;
      if (!l.Number(1, e.time)) return Fail(file, n, "event takes a time");
      const char* rest = l.words[2];
      // Takes everything from the third word to the end of the line, with its inner blanks, so the
      // text is not bound by the limit of 24 words.
      e.text.Assign(rest, uint32_t(l.end - rest));
      out.events.Add(e);
    } else {
      return Fail(file, n, "unknown statement");
    }
    return true;
  });
  if (!ok) return false;
  // Computed only now because fps and duration may stand below the keys. At 2 s and 30 fps it is
  // 60, so a key at frame 60 passes and one at 61 does not.
  const uint32_t last = out.FrameCount() - 1;
  auto inRange = [&](const Array<ClipSource::Track>& list) {
    for (const ClipSource::Track& t : list)
      if (!t.keys.IsEmpty() && t.keys[t.keys.Count() - 1].frame > last) return false;
    return true;
  };
  if (!inRange(out.rotations) || !inRange(out.translations) || !inRange(out.scales) ||
      !inRange(out.floats) ||
      (!out.rootRotation.keys.IsEmpty() && out.rootRotation.keys.Last().frame > last) ||
      (!out.rootTranslation.keys.IsEmpty() && out.rootTranslation.keys.Last().frame > last))
    return Fail(file, 0, "a key lies past the clip's last frame");
  if (out.rigName.IsEmpty()) return Fail(file, 0, "no rig named");
  // The duration may come after the loops: ranges are checked once it is known,
  // as the loader checks them.
  for (uint32_t i = 0; i < out.loops.Count(); ++i) {
    const AnimLoopRange& r = out.loops[i];
    // A range may end exactly at the clip's end but may not be empty: in a 2 s clip, 0.5 to 2
    // passes, while 2 to 2 and 0.5 to 2.5 fail.
    if (!(r.start >= 0.0f && r.start < r.end && r.end <= out.duration)) {
      char what[96];
      snprintf(what, sizeof what, "loop %g to %g is not a range inside the clip's %g s", r.start,
               r.end, out.duration);
      return Fail(file, loopLines[i], what);
    }
  }
  return true;
}
