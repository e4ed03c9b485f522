#pragma once
// The player's world with a small combo graph in the resource manager: clips
// "Clip1" (1 s) and "Clip12" (1.2 s), records "A1", "A2", "A3" and "A1C" and
// poses "Root", "P1", "P2", each installed from text by the test that needs it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PlayerWorld.h"
#include "anim/AnimResource.h"
#include "anim/AnimStartup.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "gameplay/inventory/CoInventory.h"
#include "RecordingWeapon.h"
#include "player/combo/ComboData.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/Component.h"

namespace player_test {

class ComboWorldTest : public PlayerWorldTest {
 public:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    SetMeleeWeaponFinder(&FindRecording);
    m = new Rs_InstanceMgr;
    std::vector<RsFakeContainer::Item> items;
    for (const char* c : {"Clip1", "Clip12"}) items.push_back({c, RegisterAnimResourceType()});
    for (const char* a : {"A1", "A2", "A3", "A1C"}) items.push_back({a, ComboAnimDescriptor()});
    for (const char* p : {"Root", "P1", "P2"}) items.push_back({p, ComboPoseDescriptor()});
    AddItems(items);
    files = std::make_unique<RsFakeContainer>("combos", items);
    ASSERT_TRUE(files->EnsureRegistered());
    Rs_RegisterFileNames(0, files.get());
    for (auto [name, duration] : {std::pair{"Clip1", 1.f}, std::pair{"Clip12", 1.2f}}) {
      blend_test::ClipShape shape;
      shape.duration = duration;
      shape.joints = 2;
      auto record = blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), duration);
      clips.push_back(record.get());
      Install(name, RegisterAnimResourceType(), record.release());
    }
  }
  void TearDown() override {
    SetMeleeWeaponFinder(nullptr);
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
    PlayerWorldTest::TearDown();
    held.clear();
    for (uint32_t i = 0; i < m->GetEntryCount(); ++i) {
      const uint64_t w = m->GetEntry(i)->object.exchange(0);
      if (!w) continue;
      const Rs_Descriptor* t = Rs_DescriptorRegistry::Instance().Get(m->GetEntry(i)->TypeIndex());
      if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
    }
    m->Shutdown();
    delete m;
    (void)files.release();  // the manager's shutdown closed it
  }
  // More names for the fake container, for fixtures built on this one.
  virtual void AddItems(std::vector<RsFakeContainer::Item>& items) { (void)items; }
  void Install(const char* name, const Rs_Descriptor* type, void* object) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    ASSERT_TRUE(RsHandleIsValid(h)) << name;
    held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    rs_ref::SetObject(&h, type, object);
  }
  // A record or pose read from text and installed under the name.
  ComboAnim* InstallAnim(const char* name, const std::string& text) {
    ComboAnim* a = ReadComboAnimText(text.c_str(), uint32_t(text.size()), name);
    EXPECT_NE(a, nullptr) << text;
    if (a) Install(name, ComboAnimDescriptor(), a);
    return a;
  }
  ComboPose* InstallPose(const char* name, const std::string& text) {
    ComboPose* p = ReadComboPoseText(text.c_str(), uint32_t(text.size()), name);
    EXPECT_NE(p, nullptr) << text;
    if (p) Install(name, ComboPoseDescriptor(), p);
    return p;
  }
  // A fighter: transform, skeleton, team, health and an inventory whose melee
  // slot holds a recording weapon, in hand.
  Entity* Fighter(const char* name, vec3 at, TeamType team = kTEAM_Player0) {
    Entity* e = Prop(name, at, team, true);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig.get());
    e->AddComponent(skeleton);
    auto* inventory = new (kMem_Entity) CoInventory();
    e->AddComponent(inventory);
    Entity* axe = Prop("Axe", at);
    weapon = new (kMem_Entity) RecordingWeapon();
    axe->AddComponent(weapon);
    inventory->SetSlot(kSLOT_Melee, axe);
    inventory->EquipSlot(kSLOT_Melee, false);
    return e;
  }
  template <class T>
  static RsRef<T> Ref(const char* name) {
    RsRef<T> ref;
    ref.SetName(name);
    return ref;
  }

  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
  std::vector<AnimResource*> clips;   // Clip1, Clip12 (owned by the manager)
  RecordingWeapon* weapon = nullptr;  // the last fighter's
  Rs_InstanceMgr* m = nullptr;
  std::unique_ptr<RsFakeContainer> files;
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;  // any type: only counted
};

}  // namespace player_test
