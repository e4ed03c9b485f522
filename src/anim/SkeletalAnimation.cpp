/*
 * Turns stored or built clips into joint transforms, float values and root movement at a given
 * time. ReadSkeletalAnimation takes the kind word off the header and hands the rest to the
 * matching reader; the uncompressed reader fills a clip section by section, in the order Write
 * puts the sections out, and runs Validate before handing the clip over. That check matters later,
 * because sampling divides by the gap between neighbouring key times without testing it. Key
 * sampling leaves alone whatever has no keys, so the caller's starting values show through.
 */
#include "anim/SkeletalAnimation.h"

#include <cmath>
#include <cstring>

#include "anim/CompressedAnimation.h"
#include "anim/Rig.h"
#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"

// Widens the data to whole alignment blocks and packs the result. With 200 bytes at an address 16
// past a 128-byte boundary, offset is 16 and (16 + 200 + 127) / 128 * 128 gives a size of 256,
// packed as 256 << 8 | 16. The offset is at most 127, so it fits the low 8 bits; the size has to
// fit the 24 bits above.
SampleMemoryRange SampleMemoryRange::For(const void* data, uint32_t length) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  const uintptr_t a = length < 128 ? 16 : 128;
  const uintptr_t offset = address % a;
  SampleMemoryRange r;
  r.start = address - offset;
  const uint32_t size = uint32_t((offset + length + a - 1) / a * a);
  r.sizeAndOffset = size << 8 | uint32_t(offset);
  return r;
}

// Samples the root at both times, carries the end pose across the wraps, then expresses it
// relative to the start pose. For a root moving evenly by 2 units over a 1 s clip without turning,
// t0 = 0.75, t1 = 0.25 and loops = 1 give a = 1.5, b = 0.5 + 2 = 2.5 and a delta of 1.
void SkeletalAnimation::GetRootMotionDelta(Transform& out, float t0, float t1,
                                           int32_t loops) const {
  // Starting from identity matters: a root track without keys for some component leaves that
  // component as it is here.
  JointTransform a = JointTransform::kIdentity, b = JointTransform::kIdentity;
  if (!SampleRoot(a, t0)) {
    out = {{0, 0, 0}, quat::kIdentity};
    return;
  }
  SampleRoot(b, t1);
  if (loops != 0) {
    JointTransform e = JointTransform::kIdentity;
    SampleRoot(e, GetDuration());
    // Negating as unsigned gives the right count even for INT32_MIN, whose negation does not fit
    // an int32_t.
    const uint32_t n = loops < 0 ? 0u - uint32_t(loops) : uint32_t(loops);
    for (uint32_t i = 0; i < n; ++i) {
      // Each forward wrap adds one full clip's movement, e, to b; each backward wrap takes it off
      // again.
      if (loops > 0) JointTransform::Multiply(b, b, e);
      else JointTransform::Relative(b, e, b);
    }
  }
  JointTransform d;
  JointTransform::Relative(b, a, d);
  out = JointTransform::ToTransform(d);
}

bool SkeletalAnimation::Write(BinaryStreamWriter& header, BinaryStreamWriter&) const {
  return header.WriteU32(m_kind);
}

// --- key lists ---

namespace {

// The first i with key[i].time <= t <= key[i + 1].time, or -1. Times rise
// strictly, so the weight's divisor is never 0.
template <class Key>
int32_t FindSegment(const Array<Key>& keys, float t, float& w) {
  // Keys at 0, 1 and 3 with t = 2 give i = 1 and w = 0.5. A t exactly on an inner key falls in the
  // earlier segment with w = 1. A list of one key has no segment and gives -1, with w left alone.
  const uint32_t n = keys.Count();
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (keys[i].time <= t && t <= keys[i + 1].time) {
      w = (t - keys[i].time) / (keys[i + 1].time - keys[i].time);
      return int32_t(i);
    }
  }
  return -1;
}

}  // namespace

void SampleKeys(const Array<VectorKey>& keys, float t, float* out3) {
  if (keys.IsEmpty()) return;
  float w = 0.0f;
  const int32_t i = FindSegment(keys, t, w);
  // This also covers a time before the first key, which takes the last key's value too, and a list
  // of one key.
  if (i < 0) {
    const vec3 v = keys[keys.Count() - 1].value;
    out3[0] = v.x, out3[1] = v.y, out3[2] = v.z;
    return;
  }
  const vec3 a = keys[uint32_t(i)].value, b = keys[uint32_t(i) + 1].value;
  out3[0] = a.x * (1.0f - w) + b.x * w;
  out3[1] = a.y * (1.0f - w) + b.y * w;
  out3[2] = a.z * (1.0f - w) + b.z * w;
}

void SampleKeys(const Array<RotationKey>& keys, float t, quat& out) {
  if (keys.IsEmpty()) return;
  float w = 0.0f;
  const int32_t i = FindSegment(keys, t, w);
  if (i < 0) {
    out = keys[keys.Count() - 1].rotation;
    return;
  }
  // Slerp turns at an even rate between the two keys, which a blend per component would not.
  quat::Slerp(out, keys[uint32_t(i)].rotation, keys[uint32_t(i) + 1].rotation, w);
}

void SampleKeys(const Array<FloatKey>& keys, float t, float& out) {
  if (keys.IsEmpty()) return;
  float w = 0.0f;
  const int32_t i = FindSegment(keys, t, w);
  if (i < 0) {
    out = keys[keys.Count() - 1].value;
    return;
  }
  out = keys[uint32_t(i)].value * (1.0f - w) + keys[uint32_t(i) + 1].value * w;
}

// --- uncompressed ---

namespace {

// Each vector is passed as the address of its x and three floats are written from there, so y and
// z must follow x in memory.
void SampleTrack(const AnimTrack& track, float t, JointTransform& out) {
  SampleKeys(track.scales, t, &out.scale.x);
  SampleKeys(track.translations, t, &out.translation.x);
  SampleKeys(track.rotations, t, out.rotation);
}

template <class Key>
bool TimesRise(const Array<Key>& keys) {
  // NaN fails isfinite, and the negated comparison refuses equal times as well as falling ones: 0,
  // 1, 1 fails at i = 2. Empty lists pass, since SampleKeys handles them.
  for (uint32_t i = 0; i < keys.Count(); ++i) {
    if (!std::isfinite(keys[i].time)) return false;
    if (i > 0 && !(keys[i].time > keys[i - 1].time)) return false;
  }
  return true;
}

bool TrackTimesRise(const AnimTrack& t) {
  return TimesRise(t.rotations) && TimesRise(t.translations) && TimesRise(t.scales);
}

}  // namespace

// The entries hold plain pointers, so the clip deletes the objects itself. This also cleans up
// after a clip that is dropped halfway through reading.
UncompressedSkeletalAnimation::~UncompressedSkeletalAnimation() {
  for (AnimObjectEntry& e : m_objects) delete e.object;
}

// Scale keys alone do not count as root motion, although SampleRoot does sample them.
bool UncompressedSkeletalAnimation::HasRootMotion() const {
  return !m_root.translations.IsEmpty() || !m_root.rotations.IsEmpty();
}

void UncompressedSkeletalAnimation::SamplePose(JointTransform* out, float time,
                                               uint32_t count) const {
  // Entries of out past the clip's tracks stay as the caller left them.
  if (count > m_tracks.Count()) count = m_tracks.Count();
  for (uint32_t i = 0; i < count; ++i) SampleTrack(m_tracks[i], time, out[i]);
}

void UncompressedSkeletalAnimation::SampleFloatChannels(float* out, float time,
                                                        uint32_t count) const {
  if (count > m_floatTracks.Count()) count = m_floatTracks.Count();
  for (uint32_t i = 0; i < count; ++i) SampleKeys(m_floatTracks[i].keys, time, out[i]);
}

// True even when the root has no keys: out then keeps the caller's values, and GetRootMotionDelta
// arrives at identity from its identity start.
bool UncompressedSkeletalAnimation::SampleRoot(JointTransform& out, float time) const {
  SampleTrack(m_root, time, out);
  return true;
}

// Stops at the first failed check, so a clip logs one message at most. The float pairs are not
// checked, as no sampling here depends on them.
bool UncompressedSkeletalAnimation::Validate(const char* file) const {
  if (!std::isfinite(m_duration) || m_duration <= 0.0f) {
    LOG_ERROR(kLogCh_Anim, "Clip \"%s\": duration %g is not a positive time", file, m_duration);
    return false;
  }
  for (uint32_t i = 0; i < m_tracks.Count(); ++i)
    if (!TrackTimesRise(m_tracks[i])) {
      LOG_ERROR(kLogCh_Anim, "Clip \"%s\": keys of joint track %u do not rise in time", file, i);
      return false;
    }
  for (uint32_t i = 0; i < m_floatTracks.Count(); ++i)
    if (!TimesRise(m_floatTracks[i].keys)) {
      LOG_ERROR(kLogCh_Anim, "Clip \"%s\": keys of float track %u do not rise in time", file, i);
      return false;
    }
  if (!TrackTimesRise(m_root)) {
    LOG_ERROR(kLogCh_Anim, "Clip \"%s\": keys of the root track do not rise in time", file);
    return false;
  }
  return true;
}

namespace {

// Treats the keys as a flat run of floats, so floatsPerKey has to match the key struct: 5 for a
// quaternion and its time, 4 for a vector, 2 for a single value. Three VectorKeys come out as the
// count 3 and then 12 floats.
bool WriteKeys(BinaryStreamWriter& w, const void* keys, uint32_t count, uint32_t floatsPerKey) {
  if (!w.WriteU32(count)) return false;
  const auto* f = static_cast<const float*>(keys);
  for (uint32_t i = 0; i < count * floatsPerKey; ++i)
    if (w.WriteFloat(f[i]) != 1) return false;
  return true;
}

// Scales go before translations, unlike the field order in AnimTrack. ClipReader::Track reads in
// this same order, so the two must change together.
bool WriteTrack(BinaryStreamWriter& w, const AnimTrack& t) {
  return w.WriteString(t.name.CStr()) >= 0 && w.WriteU32(t.value) &&
         WriteKeys(w, t.rotations.Data(), t.rotations.Count(), 5) &&
         WriteKeys(w, t.scales.Data(), t.scales.Count(), 4) &&
         WriteKeys(w, t.translations.Data(), t.translations.Count(), 4);
}

}  // namespace

bool UncompressedSkeletalAnimation::Write(BinaryStreamWriter& header,
                                          BinaryStreamWriter& data) const {
  // Once ok turns false nothing more is written, through the short-circuits and the loop
  // conditions. The start and end tags let the reader notice that it has lost its place.
  bool ok = SkeletalAnimation::Write(header, data) && header.WriteU32(kStartTag) &&
            header.WriteFloat(m_duration) == 1 && header.WriteFloat(m_secondFloat) == 1 &&
            header.WriteU32(m_value) && header.WriteU32(m_tracks.Count());
  for (uint32_t i = 0; ok && i < m_tracks.Count(); ++i) ok = WriteTrack(header, m_tracks[i]);
  ok = ok && header.WriteU32(m_floatTracks.Count());
  for (uint32_t i = 0; ok && i < m_floatTracks.Count(); ++i) {
    const FloatTrack& t = m_floatTracks[i];
    ok = header.WriteString(t.name.CStr()) >= 0 && header.WriteU32(t.value) &&
         WriteKeys(header, t.keys.Data(), t.keys.Count(), 2);
  }
  ok = ok && WriteTrack(header, m_root) && header.WriteU32(m_objects.Count());
  // Each object is stored as text and a missing one as the text's null mark, so the entry and its
  // value still take their place in the list. The stream is deleted whether or not the write
  // succeeded.
  for (uint32_t i = 0; ok && i < m_objects.Count(); ++i) {
    TextOutputDataStream* text = TextOutputDataStream::Create();
    if (m_objects[i].object) WriteObject(*text, m_objects[i].object);
    else text->WriteNull();
    ok = header.WriteU32(m_objects[i].value) && header.WriteString(text->GetText().CStr()) >= 0;
    delete text;
  }
  // The array counts floats but the stored count is in pairs: 6 floats are written as a count of
  // 3.
  ok = ok && WriteKeys(header, m_floatPairs.Data(), m_floatPairs.Count() / 2, 2);
  ok = ok && header.WriteString(m_rigName.IsEmpty() ? nullptr : m_rigName.CStr()) >= 0;
  return ok && header.WriteU32(kEndTag);
}

namespace {

// Reads the sections of one clip with shared bounds checks and error reports. Its read methods
// return false on failure, so callers can chain them and stop at the first that fails.
struct ClipReader {
  BinaryStreamReader& r;
  bool swap;
  const char* file;
  bool failed = false;

  uint64_t Remaining() const {
    File* f = r.GetFile();
    const int64_t left = f->GetSize() - f->Tell();
    return left > 0 ? uint64_t(left) : 0;
  }
  // Logs the first failure and stays quiet after that. Returning false lets callers pass the
  // result straight on.
  bool Fail(const char* section, const char* what, uint64_t value) {
    if (!failed)
      LOG_ERROR(kLogCh_Anim, "Clip \"%s\": %s: %s %llu", file, section, what,
                (unsigned long long)value);
    failed = true;
    return false;
  }
  bool U32(uint32_t& v, const char* section) {
    return r.ReadU32(&v) == 1 || Fail(section, "cut short at byte", r.GetFile()->Tell());
  }
  bool F32(float& v, const char* section) {
    return r.ReadFloat(&v) == 1 || Fail(section, "cut short at byte", r.GetFile()->Tell());
  }
  bool Name(::Name& out, const char* section) {
    char buffer[256];
    if (r.ReadString(sizeof buffer, buffer) < 0)
      return Fail(section, "name cut short at byte", r.GetFile()->Tell());
    out = ::Name(buffer);
    return true;
  }
  // A count of keys of `bytes` each, then the keys, swapped float by float.
  template <class Key>
  bool Keys(Array<Key>& keys, const char* section) {
    uint32_t count = 0;
    if (!U32(count, section)) return false;
    // The product is taken in 64 bits: 0x20000000 keys of 8 bytes make 4 GiB, which would wrap to
    // 0 in 32 bits and pass. Checking before the resize keeps a wrong count from causing a huge
    // allocation.
    if (uint64_t(count) * sizeof(Key) > Remaining())
      return Fail(section, "key count past the remaining bytes:", count);
    keys.SetCapacityExact(count);
    keys.Resize(count);
    const uint32_t bytes = count * uint32_t(sizeof(Key));
    if (bytes && r.GetFile()->Read(keys.Data(), bytes) != int32_t(bytes))
      return Fail(section, "keys cut short at byte", r.GetFile()->Tell());
    // The keys were read as raw bytes from the file, not through r's own number reads, so their
    // byte order is settled here. Swapping word by word works because the key structs hold nothing
    // but 32-bit floats.
    if (swap) {
      auto* words = reinterpret_cast<uint32_t*>(keys.Data());
      for (uint32_t i = 0; i < bytes / 4; ++i) words[i] = __builtin_bswap32(words[i]);
    }
    return true;
  }
  bool Track(AnimTrack& t, const char* section) {
    return Name(t.name, section) && U32(t.value, section) && Keys(t.rotations, section) &&
           Keys(t.scales, section) && Keys(t.translations, section);
  }
};

}  // namespace

UncompressedSkeletalAnimation* ReadUncompressedAnimation(BinaryStreamReader& header,
                                                         ByteOrder order, const char* file) {
  ClipReader in{header, order == ByteOrder::kBigEndian, file ? file : "clip"};
  auto* clip = new (kMem_AnimData) UncompressedSkeletalAnimation;
  // Deletes the partly filled clip along with the objects it already holds. In the returns below
  // the comma operator logs first, then runs this and yields its null.
  auto fail = [&] {
    delete clip;
    return nullptr;
  };
  uint32_t tag = 0;
  if (!in.U32(tag, "start tag")) return fail();
  if (tag != UncompressedSkeletalAnimation::kStartTag)
    return in.Fail("start tag", "wrong value", tag), fail();
  uint32_t count = 0;
  if (!in.F32(clip->m_duration, "header") || !in.F32(clip->m_secondFloat, "header") ||
      !in.U32(clip->m_value, "header") || !in.U32(count, "joint tracks"))
    return fail();
  // Every track takes at least 20 bytes: a bound before anything is allocated.
  if (uint64_t(count) * 20 > in.Remaining())
    return in.Fail("joint tracks", "count past the remaining bytes:", count), fail();
  clip->m_tracks.Resize(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!in.Track(clip->m_tracks[i], "joint tracks")) return fail();
  if (!in.U32(count, "float tracks")) return fail();
  // The same bound for a float track, which needs at least 12 bytes: with 1000 bytes left, a count
  // of 100 would need 1200 and is refused.
  if (uint64_t(count) * 12 > in.Remaining())
    return in.Fail("float tracks", "count past the remaining bytes:", count), fail();
  clip->m_floatTracks.Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    FloatTrack& t = clip->m_floatTracks[i];
    if (!in.Name(t.name, "float tracks") || !in.U32(t.value, "float tracks") ||
        !in.Keys(t.keys, "float tracks"))
      return fail();
  }
  if (!in.Track(clip->m_root, "root track") || !in.U32(count, "objects")) return fail();
  if (uint64_t(count) * 8 > in.Remaining())
    return in.Fail("objects", "count past the remaining bytes:", count), fail();
  clip->m_objects.Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    AnimObjectEntry& e = clip->m_objects[i];
    if (!in.U32(e.value, "objects")) return fail();
    uint8_t* text = nullptr;
    // The buffer from ReadBlock belongs to this loop and is freed on the failing path as well as
    // at the end of each round.
    const int32_t n = header.ReadBlock(&text);
    if (n < 0) {
      MemoryManager::Instance().Free(text);
      return in.Fail("objects", "text cut short at byte", header.GetFile()->Tell()), fail();
    }
    if (text && n > 0) {
      // A stored closing zero is kept out of the length: the text ab with its zero has n = 3 and
      // length 2.
      const uint32_t length = text[n - 1] ? uint32_t(n) : uint32_t(n - 1);
      TextInputDataStream stream(reinterpret_cast<const char*>(text), length);
      RTTIObject* object = nullptr;
      // An object that cannot be read is dropped and its entry stays with a null object and its
      // value; the clip still loads.
      if (!stream.ReadNull() && !ReadObject(stream, object)) {
        delete object;
        object = nullptr;
      }
      e.object = object;
    }
    MemoryManager::Instance().Free(text);
  }
  // FloatKey serves as a plain pair of floats here, so that Keys can do the bounds check and the
  // swap. Three pairs become six floats.
  Array<FloatKey> pairs(kMem_AnimData);
  if (!in.Keys(pairs, "float pairs")) return fail();
  clip->m_floatPairs.Resize(pairs.Count() * 2);
  if (pairs.Count()) memcpy(clip->m_floatPairs.Data(), pairs.Data(), pairs.Count() * 8);
  char rigName[260];
  if (header.ReadString(sizeof rigName, rigName) < 0)
    return in.Fail("rig name", "cut short at byte", header.GetFile()->Tell()), fail();
  if (rigName[0]) {
    clip->m_rigName.Assign(rigName);
    // Without a manager the name is still kept, but m_rig stays at its initial none value.
    if (Rs_InstanceMgr::Get()) {
      RsHandle handle;
      rs_ref::FromName(&handle, rigName, RegisterRigResourceType());
      clip->m_rig = handle;
    }
  }
  if (!in.U32(tag, "end tag")) return fail();
  if (tag != UncompressedSkeletalAnimation::kEndTag)
    return in.Fail("end tag", "wrong value", tag), fail();
  if (!clip->Validate(in.file)) return fail();
  return clip;
}

SkeletalAnimation* ReadSkeletalAnimation(BinaryStreamReader& header, ByteOrder order, MemFile* data,
                                         bool adoptData, const char* file) {
  // The name goes into the log formats below, so null is replaced before anything can be logged.
  if (!file) file = "clip";
  uint32_t kind = 0;
  if (header.ReadU32(&kind) != 1) {
    LOG_ERROR(kLogCh_Anim, "Clip \"%s\": kind: cut short in a header of %lld bytes", file,
              (long long)header.GetFile()->GetSize());
    return nullptr;
  }
  switch (kind) {
    case kAnimKind_Uncompressed:
      return ReadUncompressedAnimation(header, order, file);
    case kAnimKind_Compressed:
      if (!data) {
        LOG_ERROR(kLogCh_Anim, "Clip \"%s\": compressed clip without a data part", file);
        return nullptr;
      }
      if (adoptData) return ReadCompressedAnimation(*data, file);
      // Without adoption the block is what lies between the current position and the end: at
      // position 64 of 1000 bytes, 936 bytes.
      return CompressedSkeletalAnimation::Load(data->Data() + data->Tell(),
                                               uint32_t(data->GetSize() - data->Tell()), file);
    default:
      // kAnimKind_Pose ends up here too, since no reader exists for it.
      LOG_ERROR(kLogCh_Anim, "Clip \"%s\": kind: %u is not a stored clip kind", file, kind);
      return nullptr;
  }
}

// --- pose ---

PoseAnimation::PoseAnimation(const JointTransform* pose, uint32_t count)
    : SkeletalAnimation(kAnimKind_Pose), m_count(count) {
  if (count) {
    m_pose = static_cast<JointTransform*>(
        MemoryManager::Instance().Alloc(sizeof(JointTransform) * count, 16, kMem_AnimRuntime));
    // After a failed allocation the pose counts as empty, so the samplers copy nothing and do not
    // touch the null pointer.
    if (!m_pose) m_count = 0;
    else memcpy(static_cast<void*>(m_pose), pose, sizeof(JointTransform) * count);
  }
}

PoseAnimation::~PoseAnimation() { MemoryManager::Instance().Free(m_pose); }

// The time is ignored, and joints past the stored pose keep the caller's values.
void PoseAnimation::SamplePose(JointTransform* out, float, uint32_t count) const {
  const uint32_t n = count < m_count ? count : m_count;
  if (n) memcpy(static_cast<void*>(out), m_pose, sizeof(JointTransform) * n);
}

void PoseAnimation::SampleFloatChannels(float* out, float, uint32_t count) const {
  // The pose reports no channels, yet all count entries are zeroed, so a caller asking for more
  // still gets defined values.
  for (uint32_t i = 0; i < count; ++i) out[i] = 0.0f;
}

bool PoseAnimation::GetSampleMemory(SampleMemoryRange& out, uint32_t jointCount) const {
  // The same clamp as in SamplePose, so the range covers the joints that would be copied.
  const uint32_t n = jointCount < m_count ? jointCount : m_count;
  out = SampleMemoryRange::For(m_pose, n * uint32_t(sizeof(JointTransform)));
  return true;
}
