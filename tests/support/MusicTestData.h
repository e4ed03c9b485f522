#pragma once
// A music project for the player's tests and the demo's checks: three 16 s
// looping cues on the "music" category, "Music/Normal" and "Music/Battle" with
// sync points every 0.5 s, "Music/Calm" without; and the set of the three
// states (tempo 120, lead-in 1 s, 3 s in a state, on the measure, Calm on the
// beat) as MusicSet text.
#include <string>

#include "audio/AudioBankData.h"
#include "support/AudioTestData.h"

namespace musictest {

inline paudio::Project MusicProject(paudio::Bank* bank, float seconds = 16.f) {
  paudio::SubSound beats = audiotest::Tone(220.f, seconds);
  for (uint32_t ms = 0; ms < uint32_t(seconds * 1000.f); ms += 500) beats.syncMs.push_back(ms);
  bank->sounds = {beats, audiotest::Tone(330.f, seconds)};
  paudio::Project p;
  p.name = "Music";
  p.bank = "Music";
  p.categories = {{"master", -1}, {"music", 0}, {"FX", 0}};
  const char* names[] = {"Music/Normal", "Music/Battle", "Music/Calm"};
  for (int i = 0; i < 3; ++i) {
    paudio::ProjectEvent e = audiotest::Event(i + 1, names[i], -1, i == 2 ? 1 : 0);
    e.loops = true;
    p.events.push_back(e);
  }
  return p;
}

inline AudioProgrammerReport MusicReport(float seconds = 16.f) {
  AudioProgrammerReport report;
  const char* names[] = {"Music/Normal", "Music/Battle", "Music/Calm"};
  for (int i = 0; i < 3; ++i) {
    SoundProperties* p = report.events.AddDefault();
    p->name = Name(names[i]);
    p->id = i + 1;
    p->loops = true;
    p->duration = seconds;
  }
  return report;
}

inline std::string BattleSetText(const char* calmRule = "kMTR_OnBeat") {
  std::string states;
  for (const char* state : {"Normal", "Battle", "Calm"}) {
    const bool calm = std::string(state) == "Calm";
    states += std::string(state) + " = MusicState { MusicCue = \"Music/" + state +
              "\"; Tempo = 120; LeadInTime = 1; TransitionRule = " +
              (calm ? calmRule : "kMTR_OnMeasure") + "; };\n";
  }
  return "MusicSet { MinTimeBetweenStates = 3; MusicStates = {\n" + states + "}; }\n";
}

}  // namespace musictest
