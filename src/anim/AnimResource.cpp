/*
 * Loads, saves and queries one animation record: a clip, its byte tables, timing values, loop
 * ranges and event keys. Read takes the header's sections in stored order through ReadParts, which
 * logs and stops at the first section it refuses, and then settles who keeps the clip's data
 * buffer. Write emits the same sections in the same order, so the two must change together.
 * LoadAnimResource and the manager's ConstructObject both build a record through Read and delete
 * it when that fails. The rest registers compression parameters, enumerations and the resource
 * type.
 */
#include "anim/AnimResource.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "anim/ReadBuffer.h"
#include "core/Log.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/ValueCodec.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"

namespace {
// Rounds up to a multiple of 16: 0 stays 0, 1 gives 16, 16 stays 16 and 17 gives 32.
uint32_t RoundUp16(uint32_t n) { return (n + 15u) & ~15u; }

// The class the key'th "Event=" of the text names, for the message that refuses it.
void EventClassNameOf(const char* text, uint32_t length, uint32_t key, char* out, size_t size) {
  const std::string_view all(text, length);
  size_t at = 0;
  for (uint32_t seen = 0;; ++at) {
    at = all.find("Event=", at);
    if (at == std::string_view::npos) {
      snprintf(out, size, "?");
      return;
    }
    // A match counts only at the start of the text or after one of these separators, so a longer
    // attribute name that merely ends in "Event=" is passed over. Keys count from 0, and the
    // loop's own step moves past a rejected or earlier match.
    const char before = at ? all[at - 1] : '{';
    if ((before == '{' || before == ';' || before == ' ' || before == '\n') && seen++ == key) break;
  }
  size_t n = 0;
  // Skips the six characters of "Event=" and copies the name while leaving room for the
  // terminator, so a buffer of 64 holds at most 63 characters.
  for (at += 6; at < all.size() && n + 1 < size &&
                (isalnum(uint8_t(all[at])) || all[at] == '_' || all[at] == ':');
       ++at)
    out[n++] = all[at];
  out[n] = 0;
}
}  // namespace

// The joint and channel tables point into the one side block, so only that block is freed. The
// record owns its event objects, and this also cleans up a record whose reading stopped halfway.
AnimResource::~AnimResource() {
  delete m_clip;
  MemoryManager::Instance().Free(m_sideTables);
  for (AnimEventKey& key : m_events) delete key.m_event;
}

// One block aligned to 16 bytes holds both tables, the channel map starting at the next multiple
// of 16 after the joints. With 20 joints and 3 channels the block is 48 bytes and the map starts
// at 32. Two zero counts succeed without a block and leave the pointers null.
bool AnimResource::AllocSideTables(uint8_t n1, uint8_t n2) {
  MemoryManager::Instance().Free(m_sideTables);
  m_sideTables = m_trackJoints = m_channelMap = nullptr;
  m_trackJointCount = n1;
  m_channelCount = n2;
  const uint32_t size = RoundUp16(n1) + RoundUp16(n2);
  if (!size) return true;
  m_sideTables = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(size, 16, kMem_AnimData));
  if (!m_sideTables) return false;
  memset(m_sideTables, 0, size);
  m_trackJoints = m_sideTables;
  m_channelMap = m_sideTables + RoundUp16(n1);
  return true;
}

bool AnimResource::Read(MemFile* data, BinaryStreamReader& header, ByteOrder order, bool adoptData,
                        const char* file) {
  const bool ok = ReadParts(data, header, order, adoptData, file);
  // A clip that decodes the read buffer in place keeps it only when the whole
  // record was read; otherwise the buffer's manager frees it.
  if (adoptData && m_clip && m_clip->GetKind() == kAnimKind_Compressed) {
    if (ok) anim_buffer::Adopt(data->Data());
    else static_cast<CompressedSkeletalAnimation*>(m_clip)->Disown();
  }
  return ok;
}

// Expects the header to stand at the start of the clip. A false result leaves the record partly
// filled, fit only to be deleted, as both loaders do.
bool AnimResource::ReadParts(MemFile* data, BinaryStreamReader& header, ByteOrder order,
                             bool adoptData, const char* file) {
  if (!file) file = "anim";
  File* in = header.GetFile();
  // Logs and answers false, so a check can report and leave in one statement.
  auto refuse = [&](const char* section, const char* what, double value) {
    LOG_ERROR(kLogCh_Anim, "AnimResource \"%s\": %s: %s %g", file, section, what, value);
    return false;
  };
  // Reads bytes with no order conversion. A length of zero succeeds without touching the pointer,
  // which may be null for an empty table.
  auto raw = [&](void* out, uint32_t n) { return !n || in->Read(out, n) == int32_t(n); };
  m_readSize = data ? int32_t(data->GetSize()) : 0;
  m_clip = ReadSkeletalAnimation(header, order, data, adoptData, file);
  if (!m_clip) return false;
  uint8_t counts[2];
  if (!raw(&m_stamp, 8) || !raw(counts, 2))
    return refuse("stamp", "cut short at byte", double(in->Tell()));
  // The stamp was read as raw bytes, so its order is converted here; the counts are single bytes
  // and need no conversion.
  if (order == ByteOrder::kBigEndian) m_stamp = __builtin_bswap64(m_stamp);
  if (!AllocSideTables(counts[0], counts[1]))
    return refuse("side tables", "no memory for", counts[0]);
  if (!raw(m_trackJoints, counts[0]) || !raw(m_channelMap, counts[1]))
    return refuse("side tables", "cut short at byte", double(in->Tell()));
  if (m_trackJointCount != m_clip->GetJointCount())
    return refuse("track joints", "count differs from the clip's joints:", m_trackJointCount);
  // Strict ascent also rules out duplicates: joints 2, 5, 5 are refused at entry 2. The loop
  // starts at 1, so a table of one joint or none passes.
  for (uint32_t i = 1; i < m_trackJointCount; ++i)
    if (m_trackJoints[i] <= m_trackJoints[i - 1])
      return refuse("track joints", "not strictly ascending at entry", i);
  if (m_channelCount != m_clip->GetFloatChannelCount())
    return refuse("channel map", "count differs from the clip's float channels:", m_channelCount);
  // These seven values have the same order as the array in Write. The inverse duration is taken as
  // stored, not worked out from the duration.
  float floats[7];
  for (float& f : floats)
    if (header.ReadFloat(&f) != 1) return refuse("values", "cut short at byte", double(in->Tell()));
  m_duration = floats[0];
  m_inverseDuration = floats[1];
  m_rootVelocity = {floats[2], floats[3], floats[4]};
  m_motionSpeed = floats[5];
  m_turnRate = floats[6];
  uint32_t ranges = 0;
  if (header.ReadU32(&ranges) != 1)
    return refuse("loop ranges", "cut short at byte", double(in->Tell()));
  // The count is checked before Resize, so a corrupt one cannot ask for a huge array. Each range
  // takes 8 bytes, and the product is formed in 64 bits because a count of 0x20000000 would wrap
  // to 0 in 32.
  if (uint64_t(ranges) * 8 > uint64_t(in->GetSize() - in->Tell()))
    return refuse("loop ranges", "count past the remaining bytes:", ranges);
  m_loopRanges.Resize(ranges);
  for (AnimLoopRange& r : m_loopRanges) {
    if (header.ReadFloat(&r.start) != 1 || header.ReadFloat(&r.end) != 1)
      return refuse("loop ranges", "cut short at byte", double(in->Tell()));
    // Stated as a negated condition so that a value that is not a number is refused too. An empty
    // range with equal ends fails, while an end exactly at the duration passes.
    if (!(r.start >= 0.0f && r.start < r.end && r.end <= m_duration))
      return refuse("loop ranges", "range outside the clip, starting at", r.start);
  }
  if (!header.ExpectU32(kEventTag))
    return refuse("event tag", "missing at byte", double(in->Tell()) - 4);
  // The length is checked here, so that the refusal names the record and the value.
  const int64_t textAt = in->Tell();
  uint32_t textBytes = 0;
  if (header.ReadU32(&textBytes) != 1)
    return refuse("event text", "length cut short at byte", double(textAt));
  if (int64_t(textBytes) > in->GetSize() - in->Tell())
    return refuse("event text", "length runs past the header's end:", textBytes);
  // ReadBlock reads the length itself, so the stream goes back to where the length starts.
  in->Seek(textAt, File::kSeek_Start);
  uint8_t* text = nullptr;
  const int32_t length = header.ReadBlock(&text);
  if (length < 0) {
    MemoryManager::Instance().Free(text);
    return refuse("event text", "cut short at byte", double(in->Tell()));
  }
  static const char kEmpty[1] = {0};
  // A block of at most one byte counts as no text. Trailing zero bytes are then cut from longer
  // ones, so six bytes holding three letters and three zeros give a length of 3.
  const char* chars = length > 1 ? reinterpret_cast<const char*>(text) : kEmpty;
  uint32_t textLength = length > 1 ? uint32_t(length) : 0;
  while (textLength && chars[textLength - 1] == 0) --textLength;
  bool eventsOk = true;
  if (textLength) {
    TextInputDataStream stream(chars, textLength);
    ValueCodec<Array<AnimEventKey>>::Read(stream, m_events);
    eventsOk = !stream.HasError();
  }
  // A key whose class is unknown is refused alone; the clip and its other keys load.
  uint32_t kept = 0;
  // Packs the usable keys towards the front in their order; kept never passes i, so no unread key
  // is overwritten. If the second of three keys has no event, the third moves to entry 1 and kept
  // ends at 2. After a stream error nothing is moved.
  for (uint32_t i = 0; i < m_events.Count() && eventsOk; ++i) {
    if (m_events[i].m_event) {
      m_events[kept++] = m_events[i];
      continue;
    }
    char className[64];
    EventClassNameOf(chars, textLength, i, className, sizeof className);
    LOG_ERROR(kLogCh_Anim,
              "AnimResource \"%s\": event text: key %u at %g names \"%s\", no event class: "
              "key dropped",
              file, i, double(m_events[i].m_time), className);
  }
  // Cuts off the tail, whose usable event pointers have already been copied forward; otherwise the
  // destructor would delete such an event twice.
  if (eventsOk) m_events.Resize(kept);
  // Freed only here, because the message for a dropped key still looks up its class name in this
  // text.
  MemoryManager::Instance().Free(text);
  if (!eventsOk) return refuse("event text", "keys refused, count", m_events.Count());
  // Keys must rise in time for the window search: out of order they are sorted,
  // equal times keeping their stored order.
  bool sorted = true;
  for (uint32_t i = 1; i < m_events.Count(); ++i)
    if (m_events[i].m_time < m_events[i - 1].m_time) sorted = false;
  if (!sorted) {
    LOG_WARN(kLogCh_Anim, "AnimResource \"%s\": event text: keys out of time order, sorted", file);
    // Insertion sort: each key moves left past strictly later ones and stops at an equal time.
    // Times 0.1, 0.4, 0.2 need a single swap.
    for (uint32_t i = 1; i < m_events.Count(); ++i)
      for (uint32_t j = i; j > 0 && m_events[j].m_time < m_events[j - 1].m_time; --j) {
        const AnimEventKey t = m_events[j];
        m_events[j] = m_events[j - 1];
        m_events[j - 1] = t;
      }
  }
  // Finding the tag here confirms that the sections before it used up the bytes they were meant
  // to.
  if (!header.ExpectU32(kEndTag))
    return refuse("end tag", "missing at byte", double(in->Tell()) - 4);
  return true;
}

// Sections must leave in the order ReadParts takes them. Each step runs only while the earlier
// ones succeeded, so the first failure skips the remaining writes and the answer is false.
bool AnimResource::Write(BinaryStreamWriter& header, BinaryStreamWriter& data) const {
  if (!m_clip || !m_clip->Write(header, data)) return false;
  File* out = header.GetFile();
  const uint8_t counts[2] = {m_trackJointCount, m_channelCount};
  bool ok = out->Write(&m_stamp, 8) == 8 && out->Write(counts, 2) == 2;
  // An empty table is skipped, since its pointer may be null.
  if (ok && m_trackJointCount)
    ok = out->Write(m_trackJoints, m_trackJointCount) == m_trackJointCount;
  if (ok && m_channelCount) ok = out->Write(m_channelMap, m_channelCount) == m_channelCount;
  const float floats[7] = {m_duration,       m_inverseDuration, m_rootVelocity.x, m_rootVelocity.y,
                           m_rootVelocity.z, m_motionSpeed,     m_turnRate};
  for (float f : floats) ok = ok && header.WriteFloat(f) == 1;
  ok = ok && header.WriteU32(m_loopRanges.Count());
  for (const AnimLoopRange& r : m_loopRanges)
    ok = ok && header.WriteFloat(r.start) == 1 && header.WriteFloat(r.end) == 1;
  ok = ok && header.WriteU32(kEventTag);
  TextOutputDataStream* text = TextOutputDataStream::Create();
  text->Reset();
  // Keys are stored as text, in the form ReadParts parses back, so an event class is found again
  // by its name.
  ValueCodec<Array<AnimEventKey>>::Write(*text, m_events);
  ok = ok && header.WriteString(text->GetText().CStr()) >= 0;
  delete text;
  return ok && header.WriteU32(kEndTag);
}

// Appends events with t0 <= time < t1. An event at 0.5 belongs to the window from 0.5 to 0.8 and
// not to the one from 0.2 to 0.5, so adjoining windows deliver it once. Stopping at the first key
// at or past t1 relies on the ascending order ReadParts sets up. The pointers handed out still
// belong to the record.
void AnimResource::CollectEvents(Array<AnimEvent*>& out, float t0, float t1) const {
  for (const AnimEventKey& key : m_events) {
    if (t1 <= key.m_time) break;
    if (t0 <= key.m_time) out.Add(key.m_event);
  }
}

AnimResource* LoadAnimResource(const uint8_t* header, uint32_t headerSize, const uint8_t* data,
                               uint32_t dataSize, const char* file) {
  // Named after the file: the stream reader's own refusals name their stream.
  MemFile headerFile(file ? file : "anim header", header, headerSize, true);
  MemFile dataFile(file ? file : "anim data", data, dataSize, true);
  BinaryStreamReader reader(&headerFile, ByteOrder::kLittleEndian);
  auto* record = new (kMem_AnimData) AnimResource;
  // Adoption is off, so Read does not hand the data buffer over to the clip's keeping. On success
  // the caller owns the returned record.
  if (!record->Read(&dataFile, reader, ByteOrder::kLittleEndian, false, file)) {
    delete record;
    return nullptr;
  }
  return record;
}

// --- manager ---

void* AnimResourceRsMgr::ConstructObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                         uint32_t*, const Array<MemFile*>& data, RsFile* source,
                                         MemFile* header) {
  const char* file = source && source->GetPath() ? source->GetPath() : "anim";
  if (!header) {
    LOG_ERROR(kLogCh_Anim, "AnimResource \"%s\": the read has no header part", file);
    return nullptr;
  }
  BinaryStreamReader reader(header, ByteOrder::kLittleEndian);
  auto* record = new (kMem_AnimData) AnimResource;
  // Only the first data part is used. Adoption is asked for only when there is one, because Read
  // takes the buffer's address from it.
  MemFile* part = data.IsEmpty() ? nullptr : data[0];
  if (!record->Read(part, reader, ByteOrder::kLittleEndian, part != nullptr, file)) {
    delete record;
    return nullptr;
  }
  return record;
}

// The secondary file receives the header and the main file the clip's data. A missing object or
// file ends the call quietly, and a failed write is only logged, as there is no result to return.
void AnimResourceRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                   void* object, uint32_t* outReadInfo, File* secondary,
                                   File* main) {
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !secondary || !main) return;
  BinaryStreamWriter header(secondary, ByteOrder::kLittleEndian);
  BinaryStreamWriter data(main, ByteOrder::kLittleEndian);
  if (!static_cast<const AnimResource*>(object)->Write(header, data))
    LOG_ERROR(kLogCh_Anim, "AnimResource: writing the munged form failed");
}

// Adds a fixed amount, the size of the data part read, a byte per joint and per channel, and 8
// bytes per loop range. With 1000 data bytes, 20 joints, 3 channels and 2 ranges the answer is
// 1155. Event keys and the padding of the side tables are not counted.
uint32_t AnimResourceRsMgr::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  if (!object) return 0;
  const auto* r = static_cast<const AnimResource*>(object);
  return 116 + uint32_t(r->m_readSize) + r->m_trackJointCount + r->m_channelCount +
         8 * r->m_loopRanges.Count();
}

// --- compression parameters and enumerations ---

RTTI_DEFINE_CLASS(AnimCompressionParams, RsMungeParams, kMem_Object)
void AnimCompressionParams::DeclareAttributes(AttributeList& list) {
  // Of these attributes only the compression type is given an explicit default here.
  REFLECT_MEMBER(list, AnimCompressionParams, m_compressionType, "CompressionType")
      ->SetDefault(Any(kDelta));
  REFLECT_MEMBER(list, AnimCompressionParams, m_rotationCompression, "RotationCompression");
  REFLECT_MEMBER(list, AnimCompressionParams, m_scaleCompression, "ScaleCompression");
  REFLECT_MEMBER(list, AnimCompressionParams, m_translationCompression, "TranslationCompression");
  REFLECT_MEMBER(list, AnimCompressionParams, m_morphCompression, "MorphCompression");
  REFLECT_MEMBER(list, AnimCompressionParams, m_positionTolerance, "PositionTolerance");
  REFLECT_MEMBER(list, AnimCompressionParams, m_rotationTolerance, "RotationTolerance");
  REFLECT_MEMBER(list, AnimCompressionParams, m_scaleTolerance, "ScaleTolerance");
  REFLECT_MEMBER(list, AnimCompressionParams, m_minMorphDelta, "MinMorphDelta");
  REFLECT_MEMBER(list, AnimCompressionParams, m_rootMotionTolerance, "RootMotionTolerance");
  REFLECT_MEMBER(list, AnimCompressionParams, m_restrictJoints, "RestrictJoints");
}

// The name is registered exactly as spelled in the call, so qualified enumerators keep their
// prefix, as in "Anim::kACT_Half". Renaming an enumerator therefore changes the name it is
// registered under.
#define ANIM_ENUM(name) EnumRegistry::Register(#name, name)

void RegisterAnimEnums() {
  ANIM_ENUM(kSpline);
  ANIM_ENUM(kWavelet);
  ANIM_ENUM(kDelta);
  ANIM_ENUM(kUncompressed);
  ANIM_ENUM(kPiecewise);

  ANIM_ENUM(kFloat);
  ANIM_ENUM(kHalf);
  ANIM_ENUM(kBitpack);
  ANIM_ENUM(kSmallest3);
  ANIM_ENUM(kOptimal);

  ANIM_ENUM(Anim::kACT_None);
  ANIM_ENUM(Anim::kACT_Half);
  ANIM_ENUM(Anim::kACT_Smallest3_48);
  ANIM_ENUM(Anim::kACT_Smallest3_32);
  ANIM_ENUM(Anim::kACT_Bitpacked);

  // In the stack's registration order: the first thirteen as they were added.
  ANIM_ENUM(kAP_AnimSimulation);
  ANIM_ENUM(kAP_Breathe);
  ANIM_ENUM(kAP_Idle);
  ANIM_ENUM(kAP_Turn);
  ANIM_ENUM(kAP_Movement);
  ANIM_ENUM(kAP_Gesture);
  ANIM_ENUM(kAP_Overlay);
  ANIM_ENUM(kAP_TavimoBindpose);
  ANIM_ENUM(kAP_AIAnim);
  ANIM_ENUM(kAP_AIAnimOverlay);
  ANIM_ENUM(kAP_AIAnimOverlay2);
  ANIM_ENUM(kAP_Tavimo);
  ANIM_ENUM(kAP_FaceAnim);
  ANIM_ENUM(kAP_FootIK);
  ANIM_ENUM(kAP_SecondaryIK);
  ANIM_ENUM(kAP_HeadLook);
  ANIM_ENUM(kAP_LeftEye);
  ANIM_ENUM(kAP_RightEye);
  ANIM_ENUM(kAP_EyeBlink);
  ANIM_ENUM(kAP_RootAdjust);
  ANIM_ENUM(kAP_Simulation);
  ANIM_ENUM(kAP_Cinematic);
  ANIM_ENUM(kAP_CinematicOverlay);
  ANIM_ENUM(kAP_CinematicOverlay2);
  ANIM_ENUM(kAP_CinematicLipsync);
  ANIM_ENUM(kAP_Gib);
}

bool RegisterAnimResourceClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(AnimCompressionParams)};
  return RegisterClasses("animation resources", kClasses);
}

namespace {
AnimResourceRsMgr g_animManager;
Rs_Descriptor g_animType("AnimResource", "Anim", "Animation Resource", sizeof(AnimResource),
                         kRsCat_Animation, 0x110, 0, 0, &g_animManager);
}  // namespace

Rs_Descriptor* RegisterAnimResourceType() {
  // The static local registers the type on the first call, and later calls return the same
  // descriptor. The null arguments stand where a type such as AnimMap passes its attributes and
  // text functions; this record is read and written in binary by its manager.
  static Rs_Descriptor* const type =
      Rs_Descriptor::Register(&g_animType, nullptr, nullptr, nullptr);
  return type;
}
