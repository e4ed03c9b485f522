#pragma once
// Worlds with an active session whose players are plain transforms, trigger
// entities placed and turned at will, and a listener that records what it hears.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../WorldTestClasses.h"
#include "core/Thread.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/TempDir.h"
#include "cutscene/CutsceneManager.h"
#include "rules/GameProfile.h"
#include "world/components/CoPlayerTrigger.h"
#include "world/stubs/ClimateManager.h"
#include "world/level/LevelData.h"
#include "world/stubs/RecordingSceneGraph.h"

inline quat YawQuat(float degrees) {
  const float half = degrees * 3.14159265358979f / 360.0f;
  return {0.0f, std::sin(half), 0.0f, std::cos(half)};
}

// Names of the occupants' entities, in record order ("-" for a gone one).
inline std::string Names(const Array<TriggerOccupant>& records) {
  std::string out;
  for (const TriggerOccupant& r : records) {
    Entity* e = const_cast<EntityRef&>(r.entity).Get();
    out += out.empty() ? "" : ",";
    out += e ? e->GetBaseName().CStr() : "-";
  }
  return out;
}

// Records every notification as "+entered -left".
class RecordingListener : public ITriggerVolumeListener {
 public:
  void OnTriggerVolumeChanged(CoTriggerVolume* trigger, const Array<TriggerOccupant>& entered,
                              const Array<TriggerOccupant>& left) override {
    (void)trigger;
    heard.push_back("+" + Names(entered) + " -" + Names(left));
    if (removeOnCall) removeOnCall->RemoveListener(toRemove);
  }
  std::vector<std::string> heard;
  CoTriggerVolume* removeOnCall = nullptr;
  ITriggerVolumeListener* toRemove = nullptr;
};

class TriggerTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    InitMainThread();
    RegisterLevelTypes();
    // Resource references (cutscenes, climates, object data) need the registry.
    // Names resolve to files that exist; placeholder types load them empty.
    for (const char* file : {"cs/One.Cutscene", "cs/Two.Cutscene", "cs/Three.Cutscene",
                             "Weather/Fog.Climt", "Weather/Storm.Climt"})
      m_resourceDir.Write(file, "");
    File::SetReadRoot(m_resourceDir.Path().c_str());
    m_resources = new Rs_InstanceMgr;
    m_resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_resources->GetIoMgr()->Start();
    m_resources->StartResourceThread();
    SessionManager::Instance().SetGameProfile(&m_profile);
    ClimateManager::Get().Reset();
    RecordingSceneGraph::Get().Reset();
    CutsceneManager::Instance().Reset();
  }
  void TearDown() override {
    CutsceneManager::Instance().Reset();
    RulesTest::TearDown();
    SessionManager::Instance().SetGameProfile(nullptr);
    ClimateManager::Get().Reset();
    RecordingSceneGraph::Get().Reset();
    m_resources->Shutdown();
    delete m_resources;
    File::SetReadRoot("");
  }
  // An entity with a transform at the position, appended to the player slots.
  Entity* AddPlayer(const char* name, vec3 position) {
    Entity* e = Placed(name, position);
    m_rules.GetPlayers().Add(EntityRef(e));
    return e;
  }
  Entity* Placed(const char* name, vec3 position) {
    Entity* e = MakeEntity(name);
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    t->SetLocalPosition(position);
    e->AddComponent(t);
    return e;
  }
  static void Move(Entity* e, vec3 position) {
    static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform))->SetLocalPosition(position);
  }
  // A trigger component of class T on a new entity at the position and yaw.
  template <class T>
  T* MakeTrigger(vec3 position = {0, 0, 0}, float yaw = 0.0f, const char* name = "Trigger") {
    Entity* e = MakeEntity(name);
    auto* trigger = static_cast<T*>(T::StaticType()->Create());
    trigger->SetLocalTransform(YawQuat(yaw), position);
    e->AddComponent(trigger);
    return trigger;
  }
  // An oriented box of the half extents centred on the trigger.
  static void Cube(CoTriggerVolume* trigger, vec3 half) {
    trigger->SetBox({{-half.x, -half.y, -half.z}, half});
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) World(0)->Step();
  }
  GameProfile m_profile;
  TempDir m_resourceDir;
  Rs_InstanceMgr* m_resources = nullptr;
};
