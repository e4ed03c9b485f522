// Any bytes as a combo pose, a combo record and pads (the text before the first
// zero byte is the pose, up to the second the record, the rest the pads). What
// reads is written and read again with the same moves and hot weapons, its damage
// window is computed, and the pose's moves are drawn from 300 times with a
// generator seeded from the bytes: every draw gives a record or none, never a
// crash. Then the pose is a hero's axe's root ("Root") and the record its move
// "A1" (on a clip "Clip"), and the pads drive the hero 300 ticks: its place and
// stamina stay sound. Must end and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <memory>

#include "PlayerRun.h"
#include "anim/AnimStartup.h"
#include "anim/BlendTestClips.h"
#include "anim/CoSkeleton.h"
#include "combat/CoWeapon.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Random.h"
#include "gameplay/inventory/CoInventory.h"
#include "player/combo/ComboData.h"
#include "player/combo/ComboStartup.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/stubs/ControllerConfig.h"

namespace {

// The pads' walk: the hero on the fuzzed graph, in a resource manager of its own.
void Walk(const char* poseText, uint32_t poseLength, const char* animText, uint32_t animLength,
          const uint8_t* pads, size_t padCount) {
  auto* instances = new Rs_InstanceMgr;
  auto* files = new RsFakeContainer("combo walk", {{"Clip", RegisterAnimResourceType()},
                                                   {"A1", ComboAnimDescriptor()},
                                                   {"Root", ComboPoseDescriptor()}});
  std::vector<std::unique_ptr<RsRef<AnimResource>>> held;  // any type: only counted
  auto install = [&](const char* name, const Rs_Descriptor* type, void* object) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    if (!RsHandleIsValid(h)) {
      type->GetManager()->DeleteObject(type, object);
      return;
    }
    held.push_back(std::make_unique<RsRef<AnimResource>>(h));
    rs_ref::SetObject(&h, type, object);
  };
  const std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
  if (!files->EnsureRegistered()) {
    delete files;
  } else {
    Rs_RegisterFileNames(0, files);
    blend_test::ClipShape shape;
    shape.joints = 2;
    install("Clip", RegisterAnimResourceType(),
            blend_test::MakeRecord(blend_test::MakeCompressedClip(shape), 1.f).release());
    // Read again after the names exist, so that "@A1", "@Root" and "@Clip" resolve.
    if (ComboAnim* anim = ReadComboAnimText(animText, animLength, "walk.CbAnm"))
      install("A1", ComboAnimDescriptor(), anim);
    if (ComboPose* pose = ReadComboPoseText(poseText, poseLength, "walk.CbPos"))
      install("Root", ComboPoseDescriptor(), pose);
    static ControllerConfig config = [] {
      ControllerConfig c;
      c.m_stickInputs[kSI_Move] = 0;
      c.m_buttonInputs[kBI_PrimaryMeleeAttack] = BUTTON_X;
      c.m_buttonInputs[kBI_Evade] = BUTTON_A;
      return c;
    }();
    CoControllerTrelPlayer* p =
        player_fuzz::MakeHero([](CoControllerTrelPlayer& c) { c.m_controlsOverride = &config; });
    Entity* hero = p->GetOwner();
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig.get());
    hero->AddComponent(skeleton);
    auto* inventory = new (kMem_Entity) CoInventory();
    hero->AddComponent(inventory);
    Entity* axe = Entity::Create(Name("Axe"), hero->GetWorld());
    Domain::GetKnown(kKD_Debug)->AddEntity(axe);
    axe->AddComponent(new (kMem_Entity) CoTransform());
    auto* weapon = new (kMem_Entity) CoWeapon();
    weapon->m_basePose.SetName("Root");
    axe->AddComponent(weapon);
    inventory->SetSlot(kSLOT_Melee, axe);
    inventory->EquipSlot(kSLOT_Melee, false);
    player_fuzz::Drive(p, pads, padCount, 300);
    player_fuzz::TearDown();
  }
  held.clear();
  for (uint32_t i = 0; i < instances->GetEntryCount(); ++i) {
    const uint64_t w = instances->GetEntry(i)->object.exchange(0);
    if (!w) continue;
    const Rs_Descriptor* t =
        Rs_DescriptorRegistry::Instance().Get(instances->GetEntry(i)->TypeIndex());
    if (t) t->GetManager()->DeleteObject(t, reinterpret_cast<void*>(w & ~uint64_t(1)));
  }
  instances->Shutdown();  // closes the names too
  delete instances;
}

bool Setup() {
  InitMainThread();
  InitAnimGlobals();
  InitPlayerControlGlobals();
  for (int channel : {kLogCh_Game, kLogCh_Rsrc, kLogCh_Stream, kLogCh_Anim, kLogCh_Lua, kLogCh_Sim})
    Log::Get().SetThreshold(channel, -1);
  return true;
}

template <class T>
String Written(const T& object) {
  TextOutputDataStream stream;
  RsClassTextFunctions<T>::Write(&object, stream);
  return stream.GetText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = memchr(data, 0, size);
  const size_t poseLength = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
  const size_t animAt = zero ? poseLength + 1 : size;
  const void* second = memchr(data + animAt, 0, size - animAt);
  const size_t animLength =
      second ? size_t(static_cast<const uint8_t*>(second) - data) - animAt : size - animAt;
  const size_t padAt = second ? animAt + animLength + 1 : size;
  // The walk first, in a manager of its own; then the reads below in another.
  Walk(text, uint32_t(poseLength), text + animAt, uint32_t(animLength), data + padAt, size - padAt);
  auto* instances = new Rs_InstanceMgr;
  ComboPose* pose = ReadComboPoseText(text, uint32_t(poseLength), "fuzz.CbPos");
  ComboAnim* anim = ReadComboAnimText(text + animAt, uint32_t(animLength), "fuzz.CbAnm");
  if (pose) {
    const String again = Written(*pose);
    ComboPose* copy = ReadComboPoseText(again.CStr(), again.Length(), "again.CbPos");
    if (!copy || copy->m_transitions.Count() != pose->m_transitions.Count() ||
        copy->m_evasionTransitions.Count() != pose->m_evasionTransitions.Count())
      abort();
    delete copy;
    uint32_t seed = 0;
    for (size_t i = 0; i < size && i < 4; ++i) seed = seed << 8 | data[i];
    Random random(seed);
    const uint32_t moves = pose->m_transitions.Count();
    for (int tick = 0; moves && tick < 300; ++tick) {
      RsRef<ComboAnim> drawnAnim;
      RsRef<ComboPose> drawnPose;
      if (DrawComboTransition(pose->m_transitions[uint32_t(tick) % moves], random, &drawnAnim,
                              &drawnPose) &&
          drawnAnim.IsNull())
        abort();
    }
  }
  if (anim) {
    const String again = Written(*anim);
    ComboAnim* copy = ReadComboAnimText(again.CStr(), again.Length(), "again.CbAnm");
    if (!copy || copy->m_hotWeapons.Count() != anim->m_hotWeapons.Count()) abort();
    delete copy;
    anim->ComputeDamageWindow();
    if (anim->m_hasDamageWindow != (anim->m_damageWindowEnd - anim->m_damageWindowStart > 0.f))
      abort();
  }
  delete pose;
  delete anim;
  instances->Shutdown();
  delete instances;
  return 0;
}
