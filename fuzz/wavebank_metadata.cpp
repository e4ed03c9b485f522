// Any bytes as a streaming voice bank's two metadata texts, wave data first,
// the marker list after the first "~" byte. Nothing is read outside the bytes;
// metadata the check accepts loads as a bank behind markers already there,
// every entry it fills points inside the marker table, and each of its lines
// can be asked of the voice cache; refused metadata changes no entry.
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/AudioBankData.h"
#include "audio/VoiceCache.h"
#include "core/LineCode.h"
#include "core/Log.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    new Rs_InstanceMgr;
    RegisterAudioBankDataTypes();
    return true;
  }();
  (void)registered;
  if (size > (1 << 16)) return 0;
  const uint8_t* cut = static_cast<const uint8_t*>(std::memchr(data, '~', size));
  const size_t first = cut ? size_t(cut - data) : size;
  // Exact-size copies so ASan sees any read past the end.
  std::vector<uint8_t> waveText(data, data + first);
  std::vector<uint8_t> markerText(cut ? cut + 1 : data + size, data + size);
  auto* waves = static_cast<AudioWavebankData*>(
      Rs_LoadTextResource(reinterpret_cast<const char*>(waveText.data()), uint32_t(waveText.size()),
                          AudioWavebankDataDescriptor()));
  auto* markers = static_cast<AudioWavbankMarkers*>(
      Rs_LoadTextResource(reinterpret_cast<const char*>(markerText.data()),
                          uint32_t(markerText.size()), AudioWavbankMarkersDescriptor()));
  if (waves && markers) {
    VoiceStreams& streams = VoiceStreams::Instance();
    streams.Clear();
    // Another bank's markers ahead, so the new ones sit behind a base.
    AudioWavebankData before;
    AudioWavbankMarkers earlier;
    for (uint16_t m = 0; m < 10; ++m) earlier.cuePoints.Add(m);
    const uint32_t lines = LineCode::Count() + 4;
    if (!streams.AddBank(before, earlier, "earlier.fsb", lines, nullptr)) __builtin_trap();
    const bool accepted = VoiceStreams::Check(*waves, *markers).IsEmpty();
    String why;
    if (streams.AddBank(*waves, *markers, "fuzz.fsb", lines, &why) != accepted) __builtin_trap();
    if (accepted != why.IsEmpty()) __builtin_trap();
    for (const VoiceStreamEntry& entry : streams.Entries()) {
      if (!entry.HasWave()) continue;
      if (!accepted) __builtin_trap();
      if (uint64_t(entry.FirstMarker()) + entry.MarkerCount() > streams.Markers().Count())
        __builtin_trap();
    }
    VoiceCache& cache = VoiceCache::Instance();
    cache.Configure(1, 0);
    SoundProperties flat;
    for (const LineCodeValue& line : waves->wavNames) cache.Acquire(line.code, 0, flat);
    cache.Clear();
    cache.Configure(0, 0);
    streams.Clear();
  }
  if (waves)
    AudioWavebankDataDescriptor()->GetManager()->DeleteObject(AudioWavebankDataDescriptor(), waves);
  if (markers)
    AudioWavbankMarkersDescriptor()->GetManager()->DeleteObject(AudioWavbankMarkersDescriptor(),
                                                                markers);
  if (LineCode::Count() > 100000) LineCode::ReleaseNames();
  return 0;
}
