/*
 * A test fixture base that builds the simulation, resource manager and sound manager anew for each
 * test and takes them down again. SetUp registers a container holding the names from Effects(),
 * parses each text into an Effect and puts it into the entry found by that name, so Ref and Play
 * reach it like a loaded resource. Tests then step time with Tick and read what was played from
 * the sound manager's call list through SoundsStarted. The managers are process-wide, so TearDown
 * has to empty them before the next test starts.
 */
#pragma once
// The effect tests' world: the four simulation worlds, a resource manager whose
// effects come from texts given by the test, and a sound manager without output
// that knows the cues "Beep" and "Hum".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Thread.h"
#include "effects/Effect.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"
#include "effects/EffectsStartup.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

class EffectWorld : public ::testing::Test {
 protected:
  // Name and text of each effect the test plays; set before SetUp runs.
  virtual std::vector<std::pair<std::string, std::string>> Effects() const = 0;

  static void SetUpTestSuite() {
    InitMainThread();
    InitEffectsGlobals();
  }
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    m = new Rs_InstanceMgr;
    std::vector<RsFakeContainer::Item> items;
    // The list is kept in a local because the items below are built from c_str() pointers into its
    // strings.
    const auto effects = Effects();
    for (const auto& e : effects) items.push_back({e.first.c_str(), EffectDescriptor()});
    files = std::make_unique<RsFakeContainer>("effects", items);
    ASSERT_TRUE(files->EnsureRegistered());
    Rs_RegisterFileNames(0, files.get());
    for (const auto& e : effects) {
      Effect* effect = ReadEffectText(e.second.c_str(), uint32_t(e.second.size()), e.first.c_str());
      ASSERT_NE(effect, nullptr) << e.first;
      RsHandle h = kRsNullHandle;
      rs_ref::FromName(&h, e.first.c_str(), EffectDescriptor());
      ASSERT_TRUE(RsHandleIsValid(h)) << e.first;
      // One reference per effect is held from before the object is set until TearDown.
      held.push_back(std::make_unique<RsRef<Effect>>(h));
      rs_ref::SetObject(&h, EffectDescriptor(), effect);
    }
    SoundManager& sound = SoundManager::Instance();
    sound.Init();
    for (const char* cue : {"Beep", "Hum"}) sound.AddCue(Name(cue), 0.f, nullptr, 0);
    // Drops what the setup itself caused, so that SoundsStarted counts only the test's own sounds.
    sound.ClearKitCalls();
  }
  void TearDown() override {
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
    // The second call takes the components queued since the first one.
    Component::DeleteQueued();
    EffectManager::Shutdown();
    SoundManager& sound = SoundManager::Instance();
    sound.StopAllSounds();
    sound.Update(0.f);
    sound.Shutdown();
    // The references go while the resource manager still exists.
    held.clear();
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      // The exchange empties the entry, so nothing later finds the deleted object through it. The
      // low bit of the word is not part of the address: 0x1001 stands for the object at 0x1000.
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }

 public:
  static RsRef<Effect> Ref(const char* name) {
    RsRef<Effect> ref;
    ref.SetName(name);
    return ref;
  }

 protected:
  static EffectHandle Play(const char* name, bool start = true, uint32_t mask = kEK_All,
                           float factor = 1.f) {
    return EffectManager::Instance().CreateEffect(Ref(name), {0.f, 0.f, 0.f}, 1.f, quat::kIdentity,
                                                  0, nullptr, mask, factor, start);
  }
  static void Tick(float dt = 0.25f) { EffectManager::Instance().Tick(dt); }
  // The sounds the kit was asked to start since the last call.
  static int SoundsStarted() {
    int n = 0;
    for (const String& call : SoundManager::Instance().KitCalls())
      n += strncmp(call.CStr(), "play ", 5) == 0;
    // Makes the result a difference: a second call with nothing played in between returns 0.
    SoundManager::Instance().ClearKitCalls();
    return n;
  }

  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<Effect>>> held;
};
