// Any bytes as an effect's text: read, and when accepted its timeline assigned
// through the editing view (sorted), written and read back; then played as the
// effect "Fuzz" (which may name itself) with every event kind, ticked 300 times
// with pauses, restarts and releases, and cleared. Must end, stay inside its
// buffers and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Thread.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/SimulationManager.h"

namespace {

// The resources and worlds, made once for the process; "Fuzz" holds each run's effect.
struct Stage {
  Rs_InstanceMgr* instances = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  RsRef<Effect> fuzz;
  Effect* installed = nullptr;

  Stage() {
    InitMainThread();
    InitEffectsGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    atexit([] {
      SoundManager::Instance().Shutdown();
      SimulationManager::Instance().Shutdown();
    });
    instances = new Rs_InstanceMgr;
    files = std::make_unique<RsFakeContainer>(
        "fuzz", std::vector<RsFakeContainer::Item>{{"Fuzz", EffectDescriptor()}});
    files->EnsureRegistered();
    Rs_RegisterFileNames(0, files.get());
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, "Fuzz", EffectDescriptor());
    fuzz = RsRef<Effect>(h);
    installed = new (kMem_Effect) Effect;
    rs_ref::SetObject(&h, EffectDescriptor(), installed);
    SoundManager::Instance().Init();
    SoundManager::Instance().AddCue(Name("Beep"), 0.f, nullptr, 0);
  }
};

void Play(Stage& stage, const uint8_t* data, size_t size) {
  EffectManager& manager = EffectManager::Instance();
  std::vector<EffectHandle> handles;
  handles.push_back(manager.CreateEffect(stage.fuzz, {0, 0, 0}, 1.f, quat::kIdentity, 0, nullptr,
                                         kEK_All, 1.f, true));
  handles.push_back(manager.CreateEffect(stage.fuzz, {1, 0, 0}, 2.f, quat::kIdentity, 1, nullptr,
                                         kEK_All, 0.5f, false));
  for (uint32_t tick = 0; tick < 300; ++tick) {
    // The input's bytes, read again from the start, steer what happens.
    const uint8_t b = size ? data[tick % size] : 0;
    EffectInstance* instance = handles[tick % handles.size()].Resolve();
    switch (b % 16) {
      case 0:
        if (instance) instance->Pause();
        break;
      case 1:
        if (instance) instance->Start();
        break;
      case 2:
        if (instance) instance->Stop();
        break;
      case 3:
        manager.ReleaseEffect(handles[tick % handles.size()], (b & 16) != 0);
        break;
      case 4:
        if (handles.size() < 16)
          handles.push_back(manager.CreateEffect(stage.fuzz, {0, 0, 0}, 1.f, quat::kIdentity, 0,
                                                 nullptr, kEK_All, 1.f, true));
        break;
      case 5:
        if (instance) instance->SetTransform(quat::kIdentity, {float(b), 0, 0});
        break;
      default:
        break;
    }
    manager.Tick(1.f / 30.f);
  }
  manager.ClearAll();
  // Each run starts with no sound records: a kept or silent one would otherwise
  // live on into the next run, and past the last.
  SoundManager& sound = SoundManager::Instance();
  sound.StopAllSounds();
  sound.Shutdown();
  sound.Init();
  sound.AddCue(Name("Beep"), 0.f, nullptr, 0);
}

Stage* g_stage = nullptr;

}  // namespace

// Before the runs, so that the kept stage counts as no run's leak.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_stage = new Stage;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_stage) LLVMFuzzerInitialize(nullptr, nullptr);
  Stage* stage = g_stage;
  if (size > 1 << 16) return 0;
  Effect* effect = ReadEffectText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz");
  if (!effect) return 0;
  effect->SetTimeline(effect->GetTimeline());
  for (uint32_t i = 1; i < effect->Events().Count(); ++i)
    if (effect->Events()[i]->m_startTime < effect->Events()[i - 1]->m_startTime) abort();
  const String text = WriteEffectText(*effect);
  Effect* back = ReadEffectText(text.CStr(), text.Length(), "fuzz");
  if (!back || back->Events().Count() != effect->Events().Count()) abort();
  delete back;
  stage->installed->TakeFrom(*effect);
  delete effect;
  Play(*stage, data, size);
  return 0;
}
