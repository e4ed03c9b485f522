// Any bytes as a music set's text. Nothing is read outside the bytes, every
// object made is freed, a state that loads is one the player can use, and an
// accepted set plays 30 s on the offline kit, its states asked for in turn.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/AudioBankData.h"
#include "audio/MusicPlayer.h"
#include "core/Log.h"
#include "platform/audio/AudioFormats.h"
#include "resources/FileSystem.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A project "Music" of one 2 s looping cue "Music/Normal" with sync points every
// 0.5 s and one "Music/Calm" without, under a folder of its own.
void StartKit() {
  char folder[] = "/tmp/fuzz_music_XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  const std::string root = folder;
  std::system(("mkdir -p " + root + "/Win/Audio/Music").c_str());
  paudio::Bank bank;
  for (int i = 0; i < 2; ++i) {
    paudio::SubSound s;
    s.frames = s.loopEnd = 96000;
    s.data.assign(size_t(s.frames) * 2, 0);
    for (uint32_t k = 0; k < s.frames; k += 7) s.data[2 * k + 1] = uint8_t(k & 0x3f);
    if (i == 0)
      for (uint32_t ms = 0; ms < 2000; ms += 500) s.syncMs.push_back(ms);
    bank.sounds.push_back(s);
  }
  paudio::Project p;
  p.name = p.bank = "Music";
  p.categories = {{"master", -1}, {"music", 0}};
  AudioProgrammerReport report;
  const char* names[] = {"Music/Normal", "Music/Calm"};
  for (int i = 0; i < 2; ++i) {
    paudio::ProjectEvent e;
    e.id = i + 1;
    e.path = names[i];
    e.category = 1;
    e.loops = true;
    e.layers.push_back({uint32_t(i), 1.f});
    p.events.push_back(e);
    SoundProperties* r = report.events.AddDefault();
    r->name = Name(names[i]);
    r->id = i + 1;
    r->loops = true;
    r->duration = 2.f;
  }
  SoundConfig config;
  config.memoryMB = 2;
  WriteFile(root + "/Win/Audio/Music/Music.fev", paudio::WriteProject(p, config.ProjectKey()));
  WriteFile(root + "/Win/Audio/Music/Music.fsb", paudio::WriteBank(bank));
  FileSystem::SetReadRoot(root.c_str());
  paudio::KitOptions options;
  options.backend = paudio::Backend::Offline;
  SoundManager& sound = SoundManager::Instance();
  if (!sound.Init(config, options) || !sound.LoadProject("Music")) std::abort();
  sound.RegisterProgrammerReport(report, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    new Rs_InstanceMgr;
    RegisterMusicDataTypes();
    StartKit();
    return true;
  }();
  (void)started;
  if (size > (1 << 16)) return 0;
  // An exact-size copy so ASan sees any read past the end.
  std::vector<char> bytes(data, data + size);
  MusicSet* set = ReadMusicSetText(bytes.data(), uint32_t(bytes.size()), "fuzz");
  if (!set) return 0;
  std::vector<Name> states;
  for (int32_t s = set->musicStates.NextIndex(-1); s >= 0; s = set->musicStates.NextIndex(s)) {
    const MusicState& state = set->musicStates.EntryAt(uint32_t(s)).value;
    if (!CheckMusicState(state).IsEmpty()) __builtin_trap();
    states.push_back(set->musicStates.EntryAt(uint32_t(s)).key);
  }
  if (!std::isfinite(set->minTimeBetweenStates)) __builtin_trap();
  SoundManager& sound = SoundManager::Instance();
  MusicPlayer& player = MusicPlayer::Instance();
  {
    RsRef<MusicSet> ref;
    ref.SetObject(set);  // the anonymous instance owns it now
    player.SetCurrent(ref, false);
    std::vector<float> block;
    for (int frame = 0; frame < 300; ++frame) {
      if (!states.empty() && frame % 40 == 20)
        player.GotoState(states[size_t(frame / 40) % states.size()], frame % 80 == 20);
      sound.Update(0.1f);
      sound.Kit()->RenderOffline(4800, &block);
      const float beat = player.BeatPhase(), measure = player.MeasurePhase();
      if (!(beat >= 0.f && beat <= 1.f) || !(measure >= 0.f && measure <= 1.f)) __builtin_trap();
    }
    player.SetCurrent(RsRef<MusicSet>(), false);
    sound.StopAllSounds();
    sound.Update(0.1f);
  }
  Rs_InstanceMgr::Get()->UnloadTypes(kRsCat_Audio, false, true);
  return 0;
}
