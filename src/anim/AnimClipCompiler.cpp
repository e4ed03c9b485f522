// Compiles clip sources into animation resources, and the extension loaders of the
// rig and clip texts.
#include <cmath>
#include <cstring>

#include "anim/AnimSource.h"
#include "anim/CompressedClipWriter.h"
#include "anim/Rig.h"
#include "core/Log.h"
#include "core/LooseFile.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/Rs_Descriptor.h"

namespace {

using Source = CompressedClipSource;

// Exact, case-sensitive search that returns the first match, or -1 when the rig lacks the name.
// CompileClip relies on the -1 to refuse a clip before an index is narrowed or used as a
// subscript.
int32_t JointIndex(const Rig& rig, const String& name) {
  for (uint32_t i = 0; i < rig.m_jointCount; ++i)
    if (!strcmp(rig.JointName(uint8_t(i)), name.CStr())) return int32_t(i);
  return -1;
}

// Same search over the float channels. The result is the rig's channel number, not the position
// the track will have in the clip.
int32_t ChannelIndex(const Rig& rig, const String& name) {
  for (uint32_t i = 0; i < rig.m_channelCount; ++i)
    if (!strcmp(rig.ChannelName(i), name.CStr())) return int32_t(i);
  return -1;
}

// A source track sampled at every frame; constant when every frame is within
// `tolerance` of the first.
Source::Channel Sampled(const ClipSource::Track& track, int kind, uint32_t frames, float tolerance,
                        uint16_t target) {
  Source::Channel c;
  c.target = target;
  const uint32_t comps = Source::Components(kind);
  float first[4] = {0, 0, 0, 1};
  bool constant = true;
  for (uint32_t f = 0; f < frames; ++f) {
    // The rotation identity; for other kinds only the first comps values are compared and stored.
    float v[4] = {0, 0, 0, 1};
    ClipSource::Evaluate(track, kind == Source::kRotation, f, v);
    // Rotations keep to one hemisphere so that neighbours interpolate short.
    if (kind == Source::kRotation && f > 0) {
      // The previous sample is read back from the stored values, after its own flip, so the chosen
      // sign carries along the whole track.
      const float* prev = c.values.Data() + 4 * (f - 1);
      if (prev[0] * v[0] + prev[1] * v[1] + prev[2] * v[2] + prev[3] * v[3] < 0)
        for (float& x : v) x = -x;
    }
    if (f == 0) memcpy(first, v, sizeof first);
    // Frames are held against the first one, not their neighbour, so a slow drift counts: with
    // tolerance 0.01 the values 0, 0.008, 0.016 are not constant. The test is strict, so tolerance
    // 0 accepts exactly equal frames, and a negative tolerance can never be met, which callers use
    // to forbid the constant form.
    for (uint32_t k = 0; k < comps; ++k)
      if (std::fabs(v[k] - first[k]) > tolerance) constant = false;
    c.values.Append(v, comps);
  }
  // A constant channel holds one sample instead of one per frame, so code that steps through
  // values by frame must look at the flag first.
  if (constant) {
    c.constant = true;
    c.values.Resize(comps);
  }
  return c;
}

// Float channels have no tolerance of their own and fall to the default, the position tolerance.
float Tolerance(const AnimCompressionParams& p, int kind) {
  switch (kind) {
    case Source::kRotation:
      return p.m_rotationTolerance;
    case Source::kScale:
      return p.m_scaleTolerance;
    case Source::kTranslation:
      return p.m_positionTolerance;
    default:
      return p.m_positionTolerance;
  }
}

// Parses each event text into an object and hands it to the resource. On failure the events added
// so far stay in r, and the caller drops them by deleting r.
bool ReadEvents(const ClipSource& source, AnimResource& r, const char* file) {
  for (const ClipSource::Event& e : source.events) {
    TextInputDataStream stream(e.text.CStr(), e.text.Length());
    RTTIObject* object = nullptr;
    if (!ReadObject(stream, object) || !object ||
        !object->GetType()->IsA(AnimEvent::StaticType())) {
      // Covers both a failed read, where object may still be null, and a well-formed object of the
      // wrong type, which is not yet owned by r.
      delete object;
      LOG_ERROR(kLogCh_Anim, "Anim source \"%s\": event at %g is not an event: %s", file, e.time,
                e.text.CStr());
      return false;
    }
    r.m_events.Add({static_cast<AnimEvent*>(object), e.time});
  }
  // Stored in time order, equal times as written.
  for (uint32_t i = 1; i < r.m_events.Count(); ++i)
    for (uint32_t j = i; j > 0 && r.m_events[j].m_time < r.m_events[j - 1].m_time; --j) {
      // Swapping only on a strictly smaller time keeps equal times in place: A at 2, B at 1, C at
      // 1 becomes B, C, A.
      const AnimEventKey t = r.m_events[j];
      r.m_events[j] = r.m_events[j - 1];
      r.m_events[j - 1] = t;
    }
  return true;
}

}  // namespace

// Checks all names first, then builds the resource's shared tables, and last attaches either a
// raw-key or a compressed clip. Returns a new resource the caller owns, or null; each failure
// after the allocation of r must delete it.
AnimResource* CompileClip(const ClipSource& src, const Rig& rig,
                          const AnimCompressionParams& params, bool uncompressed, const char* file,
                          ClipReport* report) {
  ClipReport local;
  ClipReport& rep = report ? *report : local;
  // Reset up front, so a reused report carries nothing over. After a failure it may be partly
  // filled.
  rep = ClipReport();
  const uint32_t frames = src.FrameCount();
  // Targets: every rig joint is a track; float channels in rig channel order.
  Array<int32_t> floatChannels(kMem_AnimData);
  // floatChannels runs parallel to src.floats: entry i is the rig channel of float track i.
  for (const ClipSource::Track& t : src.floats) {
    const int32_t c = ChannelIndex(rig, t.name);
    if (c < 0) {
      LOG_ERROR(kLogCh_Anim, "Anim source \"%s\": rig has no channel \"%s\"", file, t.name.CStr());
      return nullptr;
    }
    floatChannels.Add(c);
  }
  const Array<ClipSource::Track>* jointLists[3] = {&src.rotations, &src.scales, &src.translations};
  // Once this passes, the later JointIndex calls cannot return -1, so they are used unchecked as
  // subscripts and cast to uint16_t.
  for (const Array<ClipSource::Track>* list : jointLists)
    for (const ClipSource::Track& t : *list)
      if (JointIndex(rig, t.name) < 0) {
        LOG_ERROR(kLogCh_Anim, "Anim source \"%s\": rig has no joint \"%s\"", file, t.name.CStr());
        return nullptr;
      }
  // Channel order of the clip: rising rig channel index.
  Array<uint32_t> order(kMem_AnimData);
  // Sorts positions, not tracks: rig channels 5, 2, 7 give order 1, 0, 2, and m_channelMap then
  // reads 2, 5, 7.
  for (uint32_t i = 0; i < floatChannels.Count(); ++i) order.Add(i);
  for (uint32_t i = 1; i < order.Count(); ++i)
    for (uint32_t j = i; j > 0 && floatChannels[order[j]] < floatChannels[order[j - 1]]; --j) {
      const uint32_t t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }

  auto* r = new (kMem_AnimData) AnimResource;
  r->m_duration = src.duration;
  r->m_inverseDuration = 1.0f / src.duration;
  r->m_stamp = 0;
  if (!r->AllocSideTables(uint8_t(rig.m_jointCount), uint8_t(order.Count()))) {
    delete r;
    return nullptr;
  }
  // Track i drives joint i, including joints the source does not animate.
  for (uint32_t i = 0; i < rig.m_jointCount; ++i) r->m_trackJoints[i] = uint8_t(i);
  for (uint32_t i = 0; i < order.Count(); ++i)
    r->m_channelMap[i] = uint8_t(floatChannels[order[i]]);
  for (const AnimLoopRange& l : src.loops) r->m_loopRanges.Add(l);
  // Root motion summary: average velocity and turn.
  float rootStart[4] = {0, 0, 0, 0}, rootEnd[4] = {0, 0, 0, 0};
  ClipSource::Evaluate(src.rootTranslation, false, 0, rootStart);
  ClipSource::Evaluate(src.rootTranslation, false, frames - 1, rootEnd);
  // Net displacement over time, not path length: a root that moves from 0 to 3 in 1.5 seconds
  // gives 2, and one that returns to its start gives 0.
  r->m_rootVelocity = {(rootEnd[0] - rootStart[0]) / src.duration,
                       (rootEnd[1] - rootStart[1]) / src.duration,
                       (rootEnd[2] - rootStart[2]) / src.duration};
  r->m_motionSpeed = vec3::Length(r->m_rootVelocity);
  float q0[4] = {0, 0, 0, 1}, q1[4] = {0, 0, 0, 1};
  ClipSource::Evaluate(src.rootRotation, true, 0, q0);
  ClipSource::Evaluate(src.rootRotation, true, frames - 1, q1);
  // The absolute value treats q and -q as the same rotation.
  const float dot = std::fabs(q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3]);
  // The arc cosine of the dot is half the angle, hence the doubling; fmin keeps rounding above 1
  // from making a NaN. A quarter turn has dot 0.7071, so 1.571 radians, or 0.785 per second over
  // two seconds. The rate has no sign, and a full turn reads as 0.
  r->m_turnRate = 2.0f * std::acos(std::fmin(1.0f, dot)) / src.duration;
  if (!ReadEvents(src, *r, file)) {
    delete r;
    return nullptr;
  }
  // Source key bytes: every frame of every animated channel, as floats.
  for (const Array<ClipSource::Track>* list : jointLists)
    rep.sourceKeyBytes += list->Count() * frames * (list == &src.rotations ? 16u : 12u);
  rep.sourceKeyBytes += src.floats.Count() * frames * 4u;
  rep.sourceKeyBytes += (src.rootRotation.keys.IsEmpty() ? 0u : frames * 16u) +
                        (src.rootTranslation.keys.IsEmpty() ? 0u : frames * 12u);

  // This path keeps the authored keys as they are: no sampling, tolerances or encodings, so those
  // report fields stay at their reset values.
  if (uncompressed || src.uncompressed) {
    auto* clip = new (kMem_AnimData) UncompressedSkeletalAnimation;
    clip->m_duration = src.duration;
    clip->m_rigName = src.rigName;
    clip->m_tracks.Resize(rig.m_jointCount);
    for (uint32_t i = 0; i < rig.m_jointCount; ++i)
      clip->m_tracks[i].name = Name(rig.JointName(uint8_t(i)));
    // Copies each key as comps floats followed directly by its time in seconds, so every key type
    // passed in must have that layout. Frame 15 at 30 fps is stored as 0.5.
    auto keysOf = [&](const ClipSource::Track& t, auto& out, int comps) {
      for (const ClipSource::Key& k : t.keys) {
        auto* key = out.AddDefault();
        memcpy(key, k.v, sizeof(float) * comps);
        const float time = float(k.frame) / src.fps;
        memcpy(reinterpret_cast<float*>(key) + comps, &time, 4);
        rep.storedKeyBytes += uint32_t(sizeof *key);
      }
    };
    for (const ClipSource::Track& t : src.rotations)
      keysOf(t, clip->m_tracks[JointIndex(rig, t.name)].rotations, 4);
    for (const ClipSource::Track& t : src.translations)
      keysOf(t, clip->m_tracks[JointIndex(rig, t.name)].translations, 3);
    for (const ClipSource::Track& t : src.scales)
      keysOf(t, clip->m_tracks[JointIndex(rig, t.name)].scales, 3);
    clip->m_floatTracks.Resize(order.Count());
    // Same order as m_channelMap, so float track i belongs to the rig channel in entry i.
    for (uint32_t i = 0; i < order.Count(); ++i) {
      clip->m_floatTracks[i].name = Name(src.floats[order[i]].name.CStr());
      keysOf(src.floats[order[i]], clip->m_floatTracks[i].keys, 1);
    }
    keysOf(src.rootRotation, clip->m_root.rotations, 4);
    keysOf(src.rootTranslation, clip->m_root.translations, 3);
    // The clip is not attached to r yet, so both have to be deleted here.
    if (!clip->Validate(file)) {
      delete clip;
      delete r;
      return nullptr;
    }
    r->m_clip = clip;
    return r;
  }

  Source s;
  s.fps = src.fps;
  s.duration = src.duration;
  s.frameCount = frames;
  s.blockFrames = 32;
  s.jointCount = uint16_t(rig.m_jointCount);
  s.floatCount = uint16_t(order.Count());
  // The list order must match the kind values, since kind also picks the channel array, the
  // component count and the tolerance.
  const Array<ClipSource::Track>* kindLists[3] = {&src.rotations, &src.scales, &src.translations};
  for (int kind = 0; kind < 3; ++kind)
    for (const ClipSource::Track& t : *kindLists[kind])
      s.channels[kind].Add(
          Sampled(t, kind, frames, Tolerance(params, kind), uint16_t(JointIndex(rig, t.name))));
  // The target is the place in the sorted order; m_channelMap leads from there to the rig channel.
  for (uint32_t i = 0; i < order.Count(); ++i)
    s.channels[Source::kFloat].Add(Sampled(src.floats[order[i]], Source::kFloat, frames,
                                           params.m_positionTolerance, uint16_t(i)));
  if (!src.rootRotation.keys.IsEmpty()) {
    s.hasRootRotation = true;
    s.rootRotation = Sampled(src.rootRotation, Source::kRotation, frames, 0.0f, 0);
    // Resampling with -1 keeps every frame even if the root never turns, so ChooseKeys gets a full
    // channel. Root translation below asks for that directly.
    if (s.rootRotation.constant)
      s.rootRotation = Sampled(src.rootRotation, Source::kRotation, frames, -1.0f, 0);
    ChooseKeys(s, Source::kRotation, Anim::kACT_None, params.m_rootMotionTolerance, s.rootRotation);
  }
  if (!src.rootTranslation.keys.IsEmpty()) {
    s.hasRootTranslation = true;
    s.rootTranslation = Sampled(src.rootTranslation, Source::kTranslation, frames, -1.0f, 0);
    ChooseKeys(s, Source::kTranslation, Anim::kACT_None, params.m_rootMotionTolerance,
               s.rootTranslation);
  }
  // Each kind takes the smallest encoding whose decoded values stay within its
  // tolerance at every frame; keys are chosen for that encoding's interpolation.
  static const uint8_t kCandidates[4][2] = {{Anim::kACT_Smallest3_48, Anim::kACT_None},
                                            {Anim::kACT_Half, Anim::kACT_None},
                                            {Anim::kACT_Half, Anim::kACT_None},
                                            {Anim::kACT_Half, Anim::kACT_None}};
  Array<uint8_t> block(kMem_AnimData);
  for (int kind = 0; kind < 4; ++kind) {
    const float tol = kind == Source::kFloat ? params.m_positionTolerance : Tolerance(params, kind);
    // Kinds are settled one after another, and only the error of the current kind decides. If the
    // first candidate misses the tolerance, the second is tried, and it stands even if it misses
    // too.
    for (int c = 0; c < 2; ++c) {
      s.encodings[kind] = kCandidates[kind][c];
      for (Source::Channel& ch : s.channels[kind])
        if (!ch.constant) ChooseKeys(s, kind, s.encodings[kind], tol, ch);
      // Each trial writes the whole block, because the error is measured by decoding it.
      if (!WriteCompressedClip(s, block)) {
        delete r;
        return nullptr;
      }
      float error[5];
      MeasureError(s, block.Data(), error);
      if (error[kind] <= tol) break;
    }
  }
  if (!WriteCompressedClip(s, block)) {
    delete r;
    return nullptr;
  }
  // The block as the game will load it: checked, then measured by decoding.
  CompressedSkeletalAnimation* clip =
      CompressedSkeletalAnimation::Load(block.Data(), block.Count(), file);
  if (!clip) {
    delete r;
    return nullptr;
  }
  MeasureError(s, clip->Header(), rep.largestError);
  memcpy(rep.encodings, s.encodings, 4);
  // This is the size of the whole block, whereas the uncompressed path adds up key structs only.
  rep.storedKeyBytes = block.Count();
  r->m_clip = clip;
  return r;
}

// --- extension loaders ---

namespace {

// Read at each clip load, so a change affects later loads and not clips already built.
bool g_clipsUncompressed = false;

bool ReadText(const char* path, LooseFileBytes& bytes) {
  if (bytes.Read(path, 16u << 20, kMem_AnimData) != LooseFileBytes::kOk) {
    LOG_ERROR(kLogCh_Anim, "Anim source \"%s\" cannot be read", path);
    return false;
  }
  return true;
}

// Returns a rig the caller must delete, or null when reading or parsing fails.
Rig* LoadRigText(const char* path) {
  LooseFileBytes bytes;
  if (!ReadText(path, bytes)) return nullptr;
  RigBuilder builder;
  if (!ParseRigSource(bytes.Data(), bytes.Size(), builder, path)) return nullptr;
  return builder.Build(path);
}

void* RigLoader(const char* path, const Rs_Descriptor*) { return LoadRigText(path); }

void* ClipLoader(const char* path, const Rs_Descriptor*) {
  LooseFileBytes bytes;
  if (!ReadText(path, bytes)) return nullptr;
  ClipSource source;
  if (!ParseClipSource(bytes.Data(), bytes.Size(), source, path)) return nullptr;
  // The rig's text lies beside the clip's.
  String rigPath;
  const char* slash = strrchr(path, '/');
  // The slash is kept: "anims/run.cliptext" with rig "grunt" gives "anims/grunt.rigtext". Without
  // a slash the rig path is just the file name.
  if (slash) rigPath.Assign(path, uint32_t(slash - path + 1));
  rigPath.Append(source.rigName.CStr());
  rigPath.Append(".rigtext");
  Rig* rig = LoadRigText(rigPath.CStr());
  if (!rig) return nullptr;
  AnimCompressionParams params;
  AnimResource* r = CompileClip(source, *rig, params, g_clipsUncompressed, path);
  // The rig serves only the compile, so the resource must not keep pointers into it.
  delete rig;
  return r;
}

}  // namespace

void SetClipLoaderUncompressed(bool uncompressed) { g_clipsUncompressed = uncompressed; }

void RegisterAnimSourceLoaders() {
  // The static initialiser runs the registration once; later calls do nothing.
  static const bool done = [] {
    // Each new entry goes to the head of its type's list.
    if (Rs_Descriptor* rig = RegisterRigResourceType()) {
      Rs_Descriptor::AddExtensionLoaders("rigtext", rig);
      // Patches the head entry, which is the one just added, so this must directly follow
      // AddExtensionLoaders.
      const_cast<RsExtensionEntry*>(rig->GetExtensionLoaders())->loader = &RigLoader;
    }
    if (Rs_Descriptor* anim = RegisterAnimResourceType()) {
      Rs_Descriptor::AddExtensionLoaders("cliptext", anim);
      const_cast<RsExtensionEntry*>(anim->GetExtensionLoaders())->loader = &ClipLoader;
    }
    return true;
  }();
  (void)done;
}
