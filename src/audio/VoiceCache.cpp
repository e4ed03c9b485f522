/*
 * Builds one shared table of voice lines from bank metadata and opens their waves on demand within
 * a byte budget. AddBank checks a bank and writes the entries that Acquire reads to estimate a
 * wave's size, make room and open it without waiting. Acquire queues the wave's markers as a job,
 * and later Update calls turn them into sync points. The cache table, job list and used-byte count
 * must change together, so eviction goes through Release. Configure has to run first, since the
 * ceiling starts at zero and refuses all waves.
 */
#include "audio/VoiceCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/SoundManager.h"
#include "core/math/HalfFloat.h"
#include "platform/Time.h"

namespace {

uint16_t HalfOf(float seconds) {
  uint32_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  return FloatToHalf(bits);
}

// The cast keeps the low 32 bits, so the count wraps after about 49.7 days; EvictOne's unsigned
// subtraction still gives the right age across one wrap.
uint32_t SystemMs() { return uint32_t(platform::time::PerfCounter() / 1000000); }

VoiceCache::Clock g_voiceClock = nullptr;

}  // namespace

VoiceStreams& VoiceStreams::Instance() {
  static VoiceStreams streams;
  return streams;
}

const VoiceStreamEntry* VoiceStreams::Find(int32_t line) const {
  if (line < 0 || uint32_t(line) >= m_entries.Count()) return nullptr;
  return &m_entries[uint32_t(line)];
}

float VoiceStreams::Duration(int32_t line) const {
  const VoiceStreamEntry* entry = Find(line);
  return entry && entry->HasWave() ? HalfToFloat(entry->duration) : 0.f;
}

const char* VoiceStreams::FileOf(const VoiceStreamEntry& entry) const {
  // An entry without a file holds 0xFFFF, and AddBank stops the list at 65,535 names, so that
  // value always fails this test.
  return entry.file < m_files.Count() ? m_files[entry.file].CStr() : nullptr;
}

String VoiceStreams::Check(const AudioWavebankData& data, const AudioWavbankMarkers& markers) {
  String why;
  const uint32_t waves = data.wavNames.Count();
  if (data.wavLengths.Count() != waves || markers.cueIndices.Count() != waves) {
    why.Format("WavNames has %u waves, WavLengths %u, CueIndices %u", waves,
               data.wavLengths.Count(), markers.cueIndices.Count());
    return why;
  }
  if (waves >= VoiceStreamEntry::kNone) {
    why.Format("%u waves, more than a bank can index", waves);
    return why;
  }
  for (uint32_t i = 0; i < waves; ++i) {
    const float length = data.wavLengths[i];
    if (!std::isfinite(length) || length < 0.f || length > kMaxSeconds) {
      why.Format("wave %u: length %g is not within 0 to %g s", i, double(length),
                 double(kMaxSeconds));
      return why;
    }
    const uint32_t word = markers.cueIndices[i];
    // The low four bits count and the rest locate: word 84 means 4 markers from index 5, so the
    // bank needs at least 9 CuePoints.
    if ((word >> 4) + (word & 15u) > markers.cuePoints.Count()) {
      why.Format("wave %u: markers %u to %u past the %u CuePoints", i, word >> 4,
                 (word >> 4) + (word & 15u), markers.cuePoints.Count());
      return why;
    }
  }
  return why;
}

bool VoiceStreams::AddBank(const AudioWavebankData& data, const AudioWavbankMarkers& markers,
                           const char* fileName, uint32_t lines, String* why) {
  if (m_entries.Count() < lines) m_entries.Resize(lines);
  String fault = Check(data, markers);
  int32_t file = -1;
  for (uint32_t i = 0; i < m_files.Count() && file < 0; ++i)
    if (std::strcmp(m_files[i].CStr(), fileName) == 0) file = int32_t(i);
  if (file < 0 && m_files.Count() >= VoiceStreamEntry::kNone && fault.IsEmpty())
    fault = "the bank file list is full";
  if (!fault.IsEmpty()) {
    if (why) *why = fault;
    m_entries.Compact();
    return false;
  }
  if (file < 0) file = int32_t(m_files.Add(String(fileName)));
  // The 32-bit base: past 4,095 markers a 12-bit one would point lines at
  // another bank's words.
  const uint32_t base = m_markers.Count();
  m_markers.Append(markers.cuePoints.Data(), markers.cuePoints.Count());
  for (uint32_t i = 0; i < data.wavNames.Count(); ++i) {
    const int32_t line = data.wavNames[i].code;
    if (line < 0 || uint32_t(line) >= m_entries.Count()) continue;
    VoiceStreamEntry& entry = m_entries[uint32_t(line)];
    entry.subsound = uint16_t(i);
    // Adding base * 16 moves the first index and leaves the count bits alone: word 84 with 5,000
    // markers before it becomes 80084, which is 4 markers from index 5005.
    entry.markerWord = markers.cueIndices[i] + base * 16u;
    entry.file = uint16_t(file);
    entry.duration = HalfOf(data.wavLengths[i]);
  }
  m_entries.Compact();
  return true;
}

void VoiceStreams::Clear() {
  m_entries.Free();
  m_markers.Free();
  m_files.Free();
}

VoiceCache& VoiceCache::Instance() {
  static VoiceCache cache;
  return cache;
}

uint32_t VoiceCache::NowMs() { return g_voiceClock ? g_voiceClock() : SystemMs(); }

void VoiceCache::SetClock(Clock clock) { g_voiceClock = clock; }

void VoiceCache::Configure(int32_t maxMB, int32_t bufferMB) {
  const int64_t mb = 1 << 20;
  // With 64 and 8 MB the ceiling is 67,108,864 bytes and the trim target 58,720,256. The 64-bit
  // product is cut to what the 32-bit fields hold, and a buffer larger than the maximum gives a
  // target of 0.
  const int64_t ceiling = maxMB > 0 ? std::min<int64_t>(int64_t(maxMB) * mb, 0xFFFFFFFFll) : 0;
  const int64_t trim = int64_t(maxMB) - (bufferMB > 0 ? bufferMB : 0);
  m_ceiling = uint32_t(ceiling);
  m_trimTarget = uint32_t(std::clamp<int64_t>(trim * mb, 0, ceiling));
}

const VoiceCache::Entry* VoiceCache::Find(int32_t line) const {
  const auto* found = m_entries.Find(line);
  return found ? &found->value : nullptr;
}

paudio::SoundId VoiceCache::Acquire(int32_t line, uint32_t nowMs,
                                    const SoundProperties& properties) {
  if (auto* cached = m_entries.Find(line)) {
    cached->value.lastUse = nowMs;
    return cached->value.sound;
  }
  VoiceStreams& streams = VoiceStreams::Instance();
  const VoiceStreamEntry* entry = streams.Find(line);
  const uint32_t estimate = entry ? Estimate(streams.Duration(line)) : 0u;
  // Zero covers a missing entry, a line without a wave and a zero length, so entry is not null
  // below this point.
  if (estimate == 0) return 0;
  // Evicts for the size the cache will have after this wave: a 10 s line needs 153,600 bytes, so
  // that much comes off the target. At most one wave goes, so the ceiling still has to be tested
  // next, in 64 bits so the sum can't wrap.
  EvictOne(m_trimTarget > estimate ? m_trimTarget - estimate : 0u, nowMs);
  if (uint64_t(m_ceiling) < uint64_t(estimate) + m_used) return 0;
  const char* file = streams.FileOf(*entry);
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!file || !kit) return 0;
  const uint32_t mode = !properties.is3D          ? kMode2D
                        : properties.headRelative ? kModeHeadRelative
                                                  : kModeWorld;
  paudio::SoundExInfo info;
  info.numSubSounds = 1;
  info.includedSubSound = entry->subsound;
  info.key = SoundManager::Instance().ProjectKey();
  info.type = 8;
  paudio::SoundId sound = 0;
  if (kit->CreateSound(file, mode, &info, &sound) != paudio::kOk || !sound) return 0;
  const uint32_t count = entry->MarkerCount();
  // Markers work in pairs, so an odd count gets no job; the wave is still opened, without sync
  // points.
  if (count != 0 && count % 2 == 0 &&
      uint64_t(entry->FirstMarker()) + count <= streams.Markers().Count())
    m_jobs.Add(SyncJob{sound, entry->FirstMarker(), count, 0});
  m_entries.Insert(line, Entry{sound, estimate, nowMs});
  m_used += estimate;
  return sound;
}

void VoiceCache::Preload(SoundCue& cue, int32_t line) {
  if (m_ceiling == 0 || !cue.Resolve()) return;
  const SoundManager::CueInfo* info = SoundManager::Instance().FindCueInfo(cue);
  if (info) Acquire(line, NowMs(), info->properties);
}

bool VoiceCache::EvictOne(uint32_t target, uint32_t nowMs) {
  if (m_used <= target) return true;
  const VoiceStreams& streams = VoiceStreams::Instance();
  int32_t oldest = -1;
  uint32_t oldestAge = 0;
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i)) {
    const auto& slot = m_entries.EntryAt(uint32_t(i));
    const uint32_t age = nowMs - slot.value.lastUse;
    // A wave counts as in use for its length plus one second after its last Acquire: a 3 s line
    // can't go until more than 4,000 ms have passed.
    const double inUse = (double(streams.Duration(slot.key)) + 1.0) * 1000.0;
    if (double(age) <= inUse) continue;
    if (oldest < 0 || age > oldestAge) {
      oldest = i;
      oldestAge = age;
    }
  }
  if (oldest < 0) return false;
  const auto& slot = m_entries.EntryAt(uint32_t(oldest));
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!kit || kit->SoundRelease(slot.value.sound) != paudio::kOk) return false;
  // Copied because Release removes the slot and then still reads the entry's byte count.
  const int32_t line = slot.key;
  const Entry entry = slot.value;
  Release(line, entry);
  return true;
}

void VoiceCache::Release(int32_t line, const Entry& entry) {
  // Drops the sound's jobs so Update doesn't ask the kit about a released id; j stays put after a
  // removal because another job may now fill that place.
  for (uint32_t j = 0; j < m_jobs.Count();)
    if (m_jobs[j].sound == entry.sound) m_jobs.RemoveAt(j);
    else ++j;
  m_entries.Remove(line);
  m_used = m_used > entry.bytes ? m_used - entry.bytes : 0;
}

void VoiceCache::Update(uint32_t nowMs) {
  EvictOne(m_trimTarget, nowMs);
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  if (!kit) return;
  const Array<uint16_t>& markers = VoiceStreams::Instance().Markers();
  for (uint32_t j = 0; j < m_jobs.Count();) {
    SyncJob& job = m_jobs[j];
    paudio::SoundId sub = 0;
    uint32_t state = 0;
    // The wave opens in the background, so a job that isn't ready waits for the next Update while
    // the others go on.
    if (kit->GetSubSound(job.sound, 0, &sub) != paudio::kOk || !sub ||
        kit->GetOpenState(sub, &state) != paudio::kOk || state != paudio::kOpen_Ready) {
      ++j;
      continue;
    }
    // A refused point leaves the job where it stopped: the points before it
    // are not added twice, which would break the pairs.
    while (job.done < job.count && job.first + job.done < markers.Count() &&
           kit->AddSyncPoint(sub, uint32_t(markers[job.first + job.done]) * 2u) == paudio::kOk)
      ++job.done;
    if (job.done >= job.count) m_jobs.RemoveAt(j);
    else ++j;
  }
}

// The budget set by Configure stays. Sounds are released while the table still lists them, then
// table, jobs and byte count are reset together.
void VoiceCache::Clear() {
  paudio::EventSystem* kit = SoundManager::Instance().Kit();
  for (int32_t i = m_entries.NextIndex(-1); i >= 0; i = m_entries.NextIndex(i))
    if (kit) kit->SoundRelease(m_entries.EntryAt(uint32_t(i)).value.sound);
  m_entries = HashTable<int32_t, Entry>(kMem_Sound);
  m_jobs.Free();
  m_used = 0;
}
