// Any bytes as an event project under the built-in key, beside a small fixed bank:
// a refused one names its fault; an accepted one loads into an offline kit, and
// its events play for a second of mix.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/AudioFormats.h"
#include "platform/audio/AudioKit.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    std::string f = "/tmp/fuzz_audio_project_" + std::to_string(getpid());
    std::filesystem::create_directories(f + "/P");
    return f + "/";
  }();
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  paudio::Project project;
  std::string error;
  if (!paudio::ReadProject(data, size, paudio::kDefaultProjectKey, &project, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  // Two short sub-sounds, one of them stereo, under the name the project gives its bank.
  paudio::Bank bank;
  for (uint32_t channels : {1u, 2u}) {
    paudio::SubSound s;
    s.channels = channels;
    s.frames = s.loopEnd = 4800;
    s.syncMs = {10, 50};
    s.data.assign(size_t(s.frames) * channels * 2, 0x10);
    bank.sounds.push_back(s);
  }
  const std::vector<uint8_t> bankBytes = paudio::WriteBank(bank);
  WriteFile(Folder() + "P/" + project.bank + ".fsb", bankBytes.data(), bankBytes.size());
  WriteFile(Folder() + "P/P.fev", data, size);

  paudio::EventSystem* kit = nullptr;
  if (paudio::EventSystem::Create(paudio::KitOptions{}, &kit) != paudio::kOk) __builtin_trap();
  kit->Init(32, paudio::kInit_RightHanded, 6);
  kit->SetMediaPath(Folder().c_str());
  paudio::ProjectLoadInfo info;
  info.key = paudio::kDefaultProjectKey;
  paudio::ProjectId id = 0;
  if (kit->LoadProject("P/P.fev", info, &id) == paudio::kOk) {
    for (size_t e = 0; e < project.events.size() && e < 16; ++e) {
      paudio::EventId instance = 0;
      if (kit->GetProjectEvent(id, project.events[e].id, paudio::kMode_NonBlocking, &instance) !=
          paudio::kOk)
        continue;
      const paudio::vec3k at{float(e), 0.f, 2.f};
      kit->EventSet3DAttributes(instance, &at, nullptr);
      kit->EventSetParameterValue(instance, 0, 0.5f);
      kit->EventStart(instance);
    }
    std::vector<float> out;
    kit->RenderOffline(48000, &out);
    kit->Update();
  } else if (kit->LastError().empty()) {
    __builtin_trap();
  }
  kit->Release();
  std::remove((Folder() + "P/" + project.bank + ".fsb").c_str());
  return 0;
}
