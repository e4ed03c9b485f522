#pragma once
// Voice lines on disk for the voice and language tests: the test project over
// the recording kit, a running resource system over munged files in a fresh
// read root, streaming banks of tone waves with their wave data and marker
// resources, and line codes by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/AudioBankData.h"
#include "audio/SoundManager.h"
#include "audio/VoiceCache.h"
#include "core/LineCode.h"
#include "core/Thread.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/AudioTestData.h"
#include "support/TempDir.h"

namespace voicetest {

inline int Code(const char* name) {
  int code = -1;
  LineCode::FromText(code, name);
  return code;
}

// One wave of a bank: its line, length, tone and markers (2 ms units).
struct Wave {
  const char* line;
  float seconds;
  float hz = 440.f;
  std::vector<uint16_t> markers = {};
};

class VoiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMainThread();
    RegisterAudioBankDataTypes();
    File::SetReadRoot(dir.Path().c_str());
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    paudio::Bank bank;
    const paudio::Project project = audiotest::TestProject(&bank);
    dir.Write("Win/Audio/Test/Test.fev",
              audiotest::BytesOf(paudio::WriteProject(project, config.ProjectKey())));
    dir.Write("Win/Audio/Test/Test.fsb", audiotest::BytesOf(paudio::WriteBank(bank)));
    config.memoryMB = 4;
    config.voiceCacheMaxMB = 2;
    config.voiceCacheBufferMB = 1;
    options.backend = paudio::Backend::Recording;
  }
  void TearDown() override {
    sound.Shutdown();
    VoiceCache::SetClock(nullptr);
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
  }

  // The kit started and the test project's programmer event registered as
  // "Test/Tones/Programmer", 2D.
  void StartSound() {
    ASSERT_TRUE(sound.Init(config, options));
    ASSERT_TRUE(sound.LoadProject("Test"));
    AudioProgrammerReport report;
    SoundProperties* programmer = report.events.AddDefault();
    programmer->name = Name("Test/Tones/Programmer");
    programmer->id = 5;
    sound.RegisterProgrammerReport(report, 0);
  }

  template <class T>
  void Munge(const std::string& name, T& object) {
    const Rs_Descriptor* descriptor = RsDescriptorOf<T>::Get();
    const RsNameRecord* record = instances->InternName(name.c_str(), descriptor);
    ASSERT_NE(record, nullptr);
    char munged[File::kMaxPath];
    ASSERT_TRUE(RsAssetFile::MakeMungedName(record->name, descriptor, munged, sizeof munged));
    Array<uint8_t> bytes(kMem_Temp1);
    ASSERT_TRUE(Rs_MungeObject(descriptor, &object, nullptr, &bytes));
    dir.Write(std::string("Win/Munged/") + munged,
              std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  }

  // The bank "PROJECT_LANGUAGE": its waves in one streaming bank file and the
  // two metadata resources; `withFile` false leaves the bank file out.
  void WriteBank(const std::string& project, const std::string& language,
                 const std::vector<Wave>& waves, bool withFile = true) {
    AudioWavebankData data;
    AudioWavbankMarkers markers;
    paudio::Bank bank;
    for (const Wave& w : waves) {
      data.wavNames.Add(LineCodeValue{Code(w.line)});
      data.wavLengths.Add(w.seconds);
      markers.cueIndices.Add(uint16_t(markers.cuePoints.Count() << 4 | w.markers.size()));
      for (uint16_t m : w.markers) markers.cuePoints.Add(m);
      bank.sounds.push_back(audiotest::Tone(w.hz, w.seconds));
    }
    WriteMetadata(project + "_" + language, language, data, markers);
    if (withFile)
      dir.Write("Win/Audio/" + project + "_" + language + "/" + language + "_Streaming.fsb",
                audiotest::BytesOf(paudio::WriteBank(bank)));
  }
  void WriteMetadata(const std::string& bank, const std::string& language, AudioWavebankData& data,
                     AudioWavbankMarkers& markers) {
    const std::string name = "Audio/SoundBanks/" + bank + "/" + language + "_Streaming_Win";
    Munge(name, data);
    Munge(name, markers);
  }

  TempDir dir;
  Rs_InstanceMgr* instances = nullptr;
  SoundConfig config;
  paudio::KitOptions options;
  SoundManager& sound = SoundManager::Instance();
};

}  // namespace voicetest
