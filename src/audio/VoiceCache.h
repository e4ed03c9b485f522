#pragma once
// Recorded voice lines: the voice stream table (per line code, the wave of the
// current audio language's streaming banks), the marker table of the loaded
// banks and the bank file list, and the voice cache that opens line waves from
// the banks and keeps the recently used ones within a memory budget, turning
// each wave's markers into sync points once the wave has opened. Main thread.
#include <cstdint>

#include "audio/AudioBankData.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/String.h"
#include "platform/audio/AudioKit.h"

struct SoundCue;

// One line's wave. The marker word keeps the count in bits 0-3 and the index of
// the first marker above them in 32 bits, so the markers of many banks never
// wrap onto another line's.
struct VoiceStreamEntry {
  static constexpr uint16_t kNone = 0xFFFF;
  uint16_t subsound = kNone;
  uint16_t file = kNone;
  uint16_t duration = 0;  // seconds, a half float
  uint32_t markerWord = 0;

  uint32_t MarkerCount() const { return markerWord & 15u; }
  uint32_t FirstMarker() const { return markerWord >> 4; }
  bool HasWave() const { return subsound != kNone && file != kNone; }
};

class VoiceStreams {
 public:
  static VoiceStreams& Instance();

  // The entry of a line; null for none (-1) or a line outside the table.
  const VoiceStreamEntry* Find(int32_t line) const;
  // Seconds; 0 for a line without a wave.
  float Duration(int32_t line) const;
  const Array<VoiceStreamEntry>& Entries() const { return m_entries; }
  const Array<uint16_t>& Markers() const { return m_markers; }
  const Array<String>& Files() const { return m_files; }
  // The file name of an entry; null when it has none.
  const char* FileOf(const VoiceStreamEntry& entry) const;

  // Grows the table to `lines` entries (new ones empty, the rest kept), then
  // gives each wave of the bank its entry, its markers appended behind those of
  // the banks before it. False (nothing changed but the growth) with the reason
  // when the metadata cannot be used.
  bool AddBank(const AudioWavebankData& data, const AudioWavbankMarkers& markers,
               const char* fileName, uint32_t lines, String* why);
  void Clear();

  // Why a bank's metadata cannot be used (lists of different lengths, a marker
  // range past its markers, a length negative, non-finite or above
  // kMaxSeconds, more waves than the table can index); empty when it can.
  static String Check(const AudioWavebankData& data, const AudioWavbankMarkers& markers);
  static constexpr float kMaxSeconds = 90.f;

 private:
  Array<VoiceStreamEntry> m_entries{kMem_Sound};
  Array<uint16_t> m_markers{kMem_Sound};
  Array<String> m_files{kMem_Sound};
};

class VoiceCache {
 public:
  struct Entry {
    paudio::SoundId sound = 0;
    uint32_t bytes = 0;
    uint32_t lastUse = 0;  // milliseconds
  };
  // Markers of an opened wave still to become sync points; `done` of them have.
  struct SyncJob {
    paudio::SoundId sound = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t done = 0;
  };

  // The kit's open modes of a line's wave: low memory, non-blocking, compressed
  // in software, no loop; 2D, head-relative 3D or world 3D.
  static constexpr uint32_t kMode2D = 0x8010249;
  static constexpr uint32_t kModeHeadRelative = 0x8050251;
  static constexpr uint32_t kModeWorld = 0x8090251;
  static constexpr uint32_t kBytesPerSecond = 15360;

  static VoiceCache& Instance();

  // From the configuration's "voiceLRUMaxMB" and "voiceLRUBufferMB": the
  // ceiling (0 turns voice lines off) and the size each frame trims toward.
  void Configure(int32_t maxMB, int32_t bufferMB);
  uint32_t Ceiling() const { return m_ceiling; }
  uint32_t TrimTarget() const { return m_trimTarget; }
  uint32_t Used() const { return m_used; }

  // The line's wave, opened through the kit when it is not cached; null when
  // the line has none, the cache cannot make room or the kit fails.
  paudio::SoundId Acquire(int32_t line, uint32_t nowMs, const SoundProperties& properties);
  const Entry* Find(int32_t line) const;
  // Opens the line's wave ahead of its play, when voice lines are on and the
  // cue has properties.
  void Preload(SoundCue& cue, int32_t line);
  // One wave evicted toward the trim target, then the sync-point jobs.
  void Update(uint32_t nowMs);
  // Releases every wave; the table and the jobs empty.
  void Clear();
  // True when the cache is within the target or one wave not in use (the
  // least recently used) was released.
  bool EvictOne(uint32_t target, uint32_t nowMs);
  const Array<SyncJob>& SyncJobs() const { return m_jobs; }
  uint32_t Count() const { return m_entries.Count(); }

  static uint32_t Estimate(float seconds) {
    return seconds > 0.f ? uint32_t(double(seconds) * kBytesPerSecond) : 0u;
  }
  // The system tick count in milliseconds, or the clock tests and tools set.
  static uint32_t NowMs();
  using Clock = uint32_t (*)();
  static void SetClock(Clock clock);

 private:
  void Release(int32_t line, const Entry& entry);

  HashTable<int32_t, Entry> m_entries{kMem_Sound};
  Array<SyncJob> m_jobs{kMem_Sound};
  uint32_t m_trimTarget = 0;
  uint32_t m_ceiling = 0;
  uint32_t m_used = 0;
};
